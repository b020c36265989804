// The screen of a real terminal, driven with ANSI sequences.
#pragma once

#include "sys/screen.h"

#include <memory>

// A screen over standard output. When standard output is a terminal,
// everything goes there in order; otherwise clearing and positioning go to
// the controlling terminal when one can be opened (else nowhere) and the text
// goes to standard output alone, or nowhere when standard output was closed
// when the screen was made. Every call has written its bytes on return.
std::unique_ptr<Screen> make_terminal_screen();
