// Instants named by their local time, for tests of what the drive shows.
#pragma once

#include <ctime>

// The instant the local time given names, as mktime reads it (whether summer
// time holds is mktime's to tell).
std::time_t local_time(int year, int month, int day, int hour, int minute, int second);
