// Small routines over drive and path texts, reaching the system only through
// the DOS services. None prints, none keeps state, none ends the program.
#pragma once

#include <cstddef>

// Room of a drive text ("C:" and the terminator) and of a directory text.
constexpr std::size_t DRIVE_TEXT_ROOM = 3;
constexpr std::size_t DIR_TEXT_ROOM = 128;

// Appends a backslash unless the text already ends in one; an empty text
// becomes "\". Nothing changes when the buffer (room bytes) has no place left.
void add_backslash(char* text, std::size_t room);
// Removes one trailing backslash unless it follows a colon; "\" becomes "".
void strip_backslash(char* text);
// Makes `path` (with or without drive) the current directory of its drive.
// 1 when it was made current, 0 when not.
int change_dir(const char* path);
// 1 for A up to 26 for Z, read from the first character; 0 for anything else.
int drive_number(const char* text);
// Selects the drive named by the first character: 0 when it is no capital
// letter; otherwise 1, whether or not a drive stands behind the letter.
int set_drv(const char* drive);
// Reads the current drive into `drive` (DRIVE_TEXT_ROOM bytes) and its current
// directory into `directory` (room bytes), such as "C:" and "\TEST\SUB".
// 1 when both were filled; 0 on failure, both left unchanged.
int getpars_dir(char* drive, char* directory, std::size_t room);
// Writes `path` into `whole` (room bytes) as DOS reads it: a path that names
// a drive but not its root ("C:TEST", "C:") starts at that drive's current
// directory, which is put in front ("C:\TEST" when it is the root,
// "C:\WORK\TEST" below \WORK). Any other path, and one on a letter with no
// drive behind it, is copied as it is. 1 when the text fit; 0 when it did
// not, with `whole` holding the path as typed, cut to fit.
int whole_path(const char* path, char* whole, std::size_t room);
