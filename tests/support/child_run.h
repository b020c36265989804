// Runs the whole program in a child process, on drives and a virtual screen
// set up there, and brings back what it leaves: the screen, the exit status,
// the totals, and the current drive and directories.
#pragma once

#include "run/globals.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct RunOutcome {
    bool exited = false;         // ended through exit, with exit_status
    int exit_status = -1;
    bool returned = false;       // the run sequence returned to its caller
    std::vector<std::string> screen;  // 25 rows of 80 characters
    std::string errors;               // what was written beside the screen, on standard error
    int current_drive = 0;            // 1 = A
    std::map<char, std::string> current_dirs;  // per mounted drive, "\" or "\TEST"
    std::int64_t file_count = 0;
    ByteTotal byte_count = 0;
    std::int64_t dir_count = 0;
};

// `setup` runs in the child before the program: it mounts drives, changes
// directories, arms faults. `arguments` excludes the program's own name.
RunOutcome run_in_child(const std::vector<std::string>& arguments,
                        const std::function<void()>& setup);

// The same around any call of the program's routines: `body` runs in place
// of the run sequence; `returned` tells whether it came back.
RunOutcome run_call_in_child(const std::function<void()>& setup, const std::function<void()>& body);

// The decimal digits of `value`, ungrouped.
std::string decimal_text(ByteTotal value);

// The screen's rows as expected text: each row padded with blanks to 80
// characters, tabs expanded to stops every 8 columns; 25 rows in all.
std::vector<std::string> expected_screen(const std::vector<std::string>& rows);
