// The screen of a real terminal, driven with ANSI sequences.
#pragma once

#include "sys/screen.h"

#include <memory>

// A screen over standard output. When standard output is a terminal that
// moves its cursor (moves_cursor of TERM, cursor_terminal.h), everything goes
// there in order. Otherwise the text alone goes to standard output, as plain
// lines, and clearing and positioning do nothing: no terminal is cleared or
// moved when the output goes to a file or a pipe, and a terminal that cannot
// move its cursor gets no sequence. Standard output closed when the screen was
// made takes no text. What write_error writes goes to standard error. Every
// call has written its bytes on return.
std::unique_ptr<Screen> make_terminal_screen();
