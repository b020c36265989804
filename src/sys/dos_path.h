// Path texts as DOS reads them: an optional drive ("C:"), then a directory
// path that is absolute ("\X\Y") or relative to the drive's current
// directory ("X\Y", ".", ".."), walked one component at a time on a volume.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "sys/dos_pattern.h"
#include "sys/volume.h"

// Takes a leading "X:" off `path`. `drive` becomes 1 to 26 for a letter
// (either case) or 0 when the path names no drive; `rest` is what follows.
// False when a colon follows something that is not a letter.
bool split_drive(std::string_view path, int& drive, std::string_view& rest) noexcept;

// The steps of a drive's last walks, by their place in the path: a walk that
// takes the same step again (the same name from the same directory) takes it
// from here, without asking the volume. Kept only for a volume whose
// subdirectories stay what they were once found (Volume::subdirectories_stay).
struct WalkMemory {
    struct Step {
        DirId from;
        NameForm name;
        DirId to;
    };
    static constexpr std::size_t steps_most = 64;  // a 128-character path has no more components
    std::array<Step, steps_most> steps{};
    std::size_t known = 0;
};

// Walks `path` (without drive) on `volume`. A leading backslash starts at the
// root, anything else at `dir`; an empty path names `dir` itself. "." stays,
// ".." goes up ("..", at the root, stays there), any other component is
// turned into its DOS name and looked up as a subdirectory. When `text` is
// not null it follows the walk: the directory's path below the root, "" at
// the root, "TEST\SUB" below. True with `dir` (and `text`) set to the
// directory named; false, with both left as they were, when a component is
// empty (doubled or trailing backslash), not a valid name, holds a wildcard,
// or names no subdirectory. May throw std::bad_alloc while `text` grows.
// With `memory`, the steps it holds are taken from it and the others kept
// there.
bool resolve_directory(Volume& volume, std::string_view path, DirId& dir, std::string* text,
                       WalkMemory* memory = nullptr);
