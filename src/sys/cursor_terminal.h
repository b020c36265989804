// Which terminals the screen may drive with cursor sequences.
#pragma once

// Whether a terminal of type `term` (the TERM variable; null when it is not
// set) is one known to clear and move its cursor by the ANSI sequences: the
// xterm, screen, tmux, VT100-and-later, Linux console and rxvt families and
// the common terminals of their kind, each name with any "-variant" after
// it ("xterm-256color", "screen.xterm-256color"). Not so for a TERM unset or
// empty, "dumb", or any other name: such a terminal is given plain lines.
bool moves_cursor(const char* term) noexcept;
