// Path texts as DOS reads them: an optional drive ("C:"), then a directory
// path that is absolute ("\X\Y") or relative to the drive's current
// directory ("X\Y", ".", ".."), walked one component at a time on a volume.
#pragma once

#include <string>
#include <string_view>

#include "sys/volume.h"

// Takes a leading "X:" off `path`. `drive` becomes 1 to 26 for a letter
// (either case) or 0 when the path names no drive; `rest` is what follows.
// False when a colon follows something that is not a letter.
bool split_drive(std::string_view path, int& drive, std::string_view& rest) noexcept;

// Walks `path` (without drive) on `volume`. A leading backslash starts at the
// root, anything else at `dir`; an empty path names `dir` itself. "." stays,
// ".." goes up ("..", at the root, stays there), any other component is
// turned into its DOS name and looked up as a subdirectory. When `text` is
// not null it follows the walk: the directory's path below the root, "" at
// the root, "TEST\SUB" below. True with `dir` (and `text`) set to the
// directory named; false, with both left as they were, when a component is
// empty (doubled or trailing backslash), not a valid name, holds a wildcard,
// or names no subdirectory. May throw std::bad_alloc while `text` grows.
bool resolve_directory(Volume& volume, std::string_view path, DirId& dir, std::string* text);
