// Bounded text routines over NUL-terminated buffers of a known room.
#pragma once

#include <cstddef>

// Copies `source` into `target` (room bytes, terminator included). 1 when the
// whole text fit; 0 when it was cut to fit. `target` is always terminated.
int copy_text(char* target, std::size_t room, const char* source);
// Appends `source` to the text in `target`, as copy_text does.
int append_text(char* target, std::size_t room, const char* source);
// Turns the letters a to z into A to Z; every other byte stays as it is.
void upper_text(char* text);
