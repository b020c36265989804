// The directories that searches could not list because the user may not
// read them, each kept once with the DOS path it was first searched by.
// Shared by the files of the DOS layer only; dos.h gives what they hold.
#pragma once

#include "sys/dos_drives.h"

#include <string_view>

// For a search of `dir`, which the volume of `drive` (drive number 1 to 26)
// has just found it cannot list, named by `directory_text` from the drive's
// current directory: asks the volume whether the user may not read it and
// keeps it the first time it is so. May throw std::bad_alloc.
void note_unlistable(int drive_number, DosDrive& drive, DirId dir, std::string_view directory_text);

// Remembers that the search of `dir` on drive `drive_number` was named by
// `directory_text` from the drive's current directory, should one of its
// entries turn out not to be describable. Copies the text (bounded); takes
// no memory.
void note_search_begun(int drive_number, const DosDrive& drive, DirId dir, std::string_view directory_text) noexcept;

// For an entry of `dir` that the volume of `drive` could not describe
// (passed over by the search): asks the volume, once a directory, whether
// the user may not look into `dir` (a directory readable but not
// searchable), and keeps it the first time it is so. May throw
// std::bad_alloc.
void note_undescribed(int drive_number, DosDrive& drive, DirId dir);
