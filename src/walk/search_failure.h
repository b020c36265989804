// The end of a run whose directory search the drive could not finish.
#pragma once

// Ends the run through terminal_error with the message made of `routine`,
// " - Failed while searching\n", "a directory: ", `path`, "\nCause: " and the
// cause the drive gave. For a search that gave DOS_FAIL_ON_CRITICAL_ERROR:
// the directory may hold entries the search could not return, and no total
// may leave them out. Never returns.
[[noreturn]] void search_failed(const char* routine, const char* path);
