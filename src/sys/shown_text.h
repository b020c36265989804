// Text from outside the program made safe to show on a terminal: every
// control character it holds is shown as a stand-in, so that no byte of it
// acts on the terminal (moves the cursor, sets the title, rings the bell).
#pragma once

#include <cstddef>

// The character shown in place of each control character.
constexpr char CONTROL_STAND_IN = '?';

// Appends `source` to the text in `target` (room bytes, terminator
// included), with each control character replaced by CONTROL_STAND_IN: the
// C0 controls 0x00-0x1F, DEL 0x7F, and the C1 controls, both a byte 0x80-0x9F
// that is not part of a valid UTF-8 character and U+0080-U+009F encoded in
// UTF-8 (its two bytes make one stand-in). Printable text, valid UTF-8
// included, and any other byte are copied as they are. 1 when the whole text
// fit; 0 when it was cut (never inside a character). `target` is always
// terminated.
int append_shown(char* target, std::size_t room, const char* source);
