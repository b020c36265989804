// Path texts as DOS reads them: an optional drive ("C:"), then a directory
// path that is absolute ("\X\Y") or relative to the drive's current
// directory ("X\Y", ".", ".."), walked one component at a time on a volume.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/dos_pattern.h"
#include "sys/volume.h"

// Takes a leading "X:" off `path`. `drive` becomes 1 to 26 for a letter
// (either case) or 0 when the path names no drive; `rest` is what follows.
// False when a colon follows something that is not a letter.
bool split_drive(std::string_view path, int& drive, std::string_view& rest) noexcept;

// A drive's last walk from the root: the path as given, the path as the walk
// named it, and where each step led. A walk from the root whose path begins
// with the same components takes them from here, without asking the volume.
// Kept only for a volume whose subdirectories stay what they were once found
// (Volume::subdirectories_stay).
struct WalkMemory {
    static constexpr std::size_t text_room = 256;   // longer paths are walked, not remembered
    static constexpr std::size_t steps_most = 128;  // a component takes two bytes at least
    struct Step {
        std::uint16_t given_end;  // where the component ends in `given`
        std::uint16_t named_end;  // and in `named`
        DirId to;
    };
    std::array<char, text_room> given{};
    std::array<char, text_room> named{};
    std::array<Step, steps_most> steps{};
    std::size_t known = 0;  // steps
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
// With `memory`, a walk from the root takes what it can from there and is
// remembered there.
bool resolve_directory(Volume& volume, std::string_view path, DirId& dir, std::string* text,
                       WalkMemory* memory = nullptr);
