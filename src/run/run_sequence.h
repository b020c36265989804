// The program's run: every phase once, in a fixed order.
#pragma once

// Runs FILTALLY over the command line (the count includes the program's own
// name) on the drives and screen installed. Gives the exit status, 0.
int run_filtally(int argument_count, const char* const* arguments);
