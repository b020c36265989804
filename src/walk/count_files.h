// The count pass over the directory list.
#pragma once

#include "walk/dir_list.h"

#include <cstddef>

// Writes the drive part of `path` ("C:" when its second character is a
// colon, else "") into `drive`, which has room for DRIVE_TEXT_ROOM bytes.
void parse_directory(const char* path, char* drive);
// Counts, in every directory from `first` along `next`, the entries matching
// `mask` into file_count and byte_count. Leaves the start path's drive current
// with its current directory as it found it. Ends the program on any failure,
// and when a total would pass the largest value its type holds (never a
// total cut short).
void count_files(const DirNode* first, const char* mask);
