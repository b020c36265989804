// The command-line check and the usage screen.
#pragma once

#include <cstdint>

// The 43 characters a start path may hold.
extern const char path_charset[];

// 1 when `text` holds at least one character and each is in path_charset.
int path_chars_ok(const char* text);
// 1 when the command line is good; 0 after drawing the usage screen.
std::int16_t check_arguments(int argument_count, const char* path_text, const char* mask_text,
                             const char* switch_text);
