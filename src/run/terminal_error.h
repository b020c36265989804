// The one fatal exit of the directory walk and the count pass.
#pragma once

// Puts back the drive and directory current at start, shows the program's
// name and `message` from row 7 of a cleared screen, and ends the program
// with status 0. Never returns.
[[noreturn]] void terminal_error(const char* message);
