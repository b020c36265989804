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

extern std::int32_t file_count;
// Bytes are summed in 64 bits: today's trees pass 2 GiB.
extern std::int64_t byte_count;
extern std::int32_t dir_count;
