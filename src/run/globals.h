// The run's shared state: names, the switch flag, the drive and directory
// current at start, and the totals. Defined once in globals.cpp.
#pragma once

#include "sys/drive_routines.h"

#include <cstddef>
#include <cstdint>

constexpr std::size_t PROGRAM_NAME_ROOM = 16;
constexpr std::size_t VERSION_TEXT_ROOM = 32;

extern char program_name[PROGRAM_NAME_ROOM];
extern char version_text[VERSION_TEXT_ROOM];
// 1 when the command line held a third argument.
extern std::int16_t recursive;
extern char orig_drive[DRIVE_TEXT_ROOM];
extern char orig_dir[DIR_TEXT_ROOM];

// The byte total's type: 128 bits, which no tree can fill (2^64 files of
// 2^64 bytes each stay below 2^128).
using ByteTotal = unsigned __int128;

// Files in 64 bits; bytes past 2^64, a file's size being 64 bits.
extern std::int64_t file_count;
extern ByteTotal byte_count;
// Each directory counted holds a node of the directory list in memory, so
// no address space holds enough of them to fill 64 bits.
extern std::int64_t dir_count;
