// The 11-byte form of DOS names and search patterns: 8 name bytes and 3
// extension bytes, blank-padded, upper case. Searches compare an entry's form
// with a pattern's form byte by byte; paths look names up by their text.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

using NameForm = std::array<char, 11>;

// Longest NAME.EXT text of a form, without the terminator.
constexpr std::size_t NAME_TEXT_MAX = 12;

// Builds the form of one path component by the DOS rule: a-z taken as A-Z,
// name part and extension cut to 8 and 3, "*" filling the rest of its field
// with "?", "." and ".." kept as they are. True with `form` set; false for an
// empty text, a second dot, a leading dot other than "." and "..", a character
// not allowed in names, or a wildcard when `wildcards` is false.
bool build_name_form(std::string_view text, bool wildcards, NameForm& form) noexcept;

// The form of an entry's name as a volume lists it ("NAME.EXT", valid 8.3).
// False when the text does not have that shape.
bool entry_name_form(std::string_view name, NameForm& form) noexcept;

// True when every byte of `name` equals the byte of `pattern` or the pattern
// byte is "?".
bool form_matches(const NameForm& pattern, const NameForm& name) noexcept;

// Writes the NAME.EXT text of `form` (trailing blanks dropped, the dot only
// before a non-blank extension) and its terminator into `text`, which has
// room for NAME_TEXT_MAX + 1 bytes. Gives the length written.
std::size_t form_text(const NameForm& form, char* text) noexcept;
