// The directory list: the start directory and every directory below it,
// breadth-first. The list is its own queue while it is built.
#pragma once

#include "sys/dos.h"

#include <cstddef>
#include <cstdint>

constexpr std::size_t DIR_PATH_ROOM = 128;

struct DirNode {
    char path[DIR_PATH_ROOM];  // at most 127 characters, with drive
    DirNode* next;
    DirNode* prev;
};

extern DirNode* list_head;

// Kinds of entry that classify_entry tells apart.
enum : std::int16_t {
    ENTRY_PLAIN_FILE = 1,
    ENTRY_DOT_DIRECTORY = 2,
    ENTRY_SUBDIRECTORY = 3,
    ENTRY_OTHER = 4,
    ENTRY_READ_ONLY_FILE = 6,
    ENTRY_HIDDEN_FILE = 7,
};

// The kind of one search result, from its whole attribute byte and the first
// character of its name. Only ENTRY_SUBDIRECTORY is listed.
std::int16_t classify_entry(FindRecord entry);
// Builds the list below `path` (the start path, ending in a backslash, in a
// buffer of the caller's; its trailing backslash is removed in place unless
// it follows a colon, and nothing else in it changes). The first node holds
// the start directory whole: a path relative to its drive's current
// directory ("C:TEST") gets that directory in front ("C:\TEST"), so every
// node's path names its directory whatever the drive's current directory
// later is. Sets list_head and dir_count. Ends the program on any failure.
void dir_setup(char* path);
