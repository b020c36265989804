// The built program run as a user runs it from a script, on a real tree:
// started in the tree's root, which is its drive C:, in a session of its own
// with no terminal, standard input /dev/null and its output going to a file;
// and how such a run ended, read from what it wrote.
#pragma once

#include "support/process_run.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct Totals {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::int64_t dirs = 0;
    bool operator==(const Totals& other) const
    {
        return files == other.files && bytes == other.bytes && dirs == other.dirs;
    }
};
std::ostream& operator<<(std::ostream& out, const Totals& totals);

// `value` with its digits grouped by threes, as the report shows it: 12,345.
std::string grouped(std::int64_t value);

struct ProgramRun {
    ProcessEnd end;
    std::string output;  // what reached standard output
    std::string errors;  // and standard error, where a sanitizer reports
};

// Runs `command` (the program and its arguments, or a tool that starts it)
// in `drive_c`, its output and errors going through files in `scratch`;
// killed when it runs past `limit_seconds`. `prepare`, when given, runs in
// the child just before the command starts (false: the command is not run).
ProgramRun run_program(const std::vector<std::string>& command, const std::filesystem::path& drive_c,
                       const std::filesystem::path& scratch, unsigned limit_seconds,
                       const std::function<bool()>& prepare = {});

enum class EndingKind { report, change_directory, search_failed, other_fatal, unknown };

struct Ending {
    EndingKind kind = EndingKind::unknown;
    Totals totals;          // on the report
    std::string directory;  // the DOS path the change-directory or search-failed screen names
    std::string cause;      // the cause the search-failed screen gives
};
std::ostream& operator<<(std::ostream& out, EndingKind kind);
std::ostream& operator<<(std::ostream& out, const Ending& ending);

// How a run whose report echoes `echo` (such as "C:\*.* /S") ended, read
// from its whole output against the program's screens: the notice, then the
// report with whatever totals, the change-directory screen for whatever
// directory, the search-failed screen for whatever directory and cause, or
// another screen that ends a count (memory for the directory
// list ran out, the start could not be recorded); unknown for anything else.
Ending read_ending(const std::string& output, const std::string& echo, bool whole_tree);
