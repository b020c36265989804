// The boxed report that ends a complete run.
#pragma once

#include "run/globals.h"

#include <cstddef>
#include <cstdint>

// Room for the longest grouped value, the largest byte total, 2^128 - 1:
// 39 digits and 12 commas.
constexpr std::size_t GROUPED_TEXT_ROOM = 52;

// Writes `value` in decimal with a comma between groups of three digits, a
// minus sign first when negative. Writes at most `room` bytes; a text that
// would not fit leaves the buffer empty.
void group_digits(std::int64_t value, char* text, std::size_t room);
// The same for a byte total, whole.
void group_digits(ByteTotal value, char* text, std::size_t room);
// Shows the report from the start path (as the walk left it, `path_room`
// bytes of room), the mask, the switch flag and the totals.
void summary_report(char* path_text, std::size_t path_room, char* mask_text, std::size_t mask_room);
