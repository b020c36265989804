#include "support/program_run.h"

#include "support/child_run.h"
#include "support/files.h"
#include "support/screens.h"

#include <algorithm>
#include <iterator>
#include <regex>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The text after `label` up to the end of its line in `output`, or empty.
std::string labelled(const std::string& output, const std::string& label)
{
    const std::size_t at = output.find(label);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + label.size();
    return output.substr(start, output.find('\n', start) - start);
}

// A grouped number as the report shows it; -1 when it is none.
std::int64_t report_number(const std::string& text)
{
    if (!std::regex_match(text, std::regex("[0-9]{1,3}(,[0-9]{3})*")))
        return -1;
    std::string digits;
    for (char c : text) {
        if (c != ',')
            digits += c;
    }
    return std::stoll(digits);
}

// The lines a run wrote to a file, with no terminal to move on, each as the
// screen row it would show as: tabs expanded, 80 columns.
std::vector<std::string> written_rows(const std::string& output)
{
    std::vector<std::string> rows;
    for (const std::string& line : split_lines(output))
        rows.push_back(expected_screen({line})[0]);
    return rows;
}

// The rows a run that ends on `screen` writes to a file: the notice, then
// the rows of `screen` that hold text, in order, the notice's own left out.
std::vector<std::string> rows_written_for(const std::vector<std::string>& screen)
{
    const std::string notice_row = notice_screen()[9];
    // Without a terminal the notice does not move to its column.
    std::vector<std::string> rows = expected_screen({notice_row.substr(notice_row.find_first_not_of(' '))});
    rows.resize(1);
    const std::string blank_row(notice_row.size(), ' ');
    std::copy_if(screen.begin(), screen.end(), std::back_inserter(rows),
                 [&](const std::string& row) { return row != blank_row && row != notice_row; });
    return rows;
}

bool written_as(const std::string& output, const std::vector<std::string>& screen)
{
    return written_rows(output) == rows_written_for(screen);
}

// Whether `output` is the search-failed screen of either routine; fills in
// the directory and cause it names.
bool search_failed_ending(const std::string& output, Ending& ending)
{
    const std::string directory = labelled(output, "a directory: ");
    const std::string cause = labelled(output, "Cause: ");
    for (const char* routine : {"dir_setup", "count_files"}) {
        if (!directory.empty() && written_as(output, search_failed_screen(routine, directory, cause))) {
            ending.directory = directory;
            ending.cause = cause;
            return true;
        }
    }
    return false;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Totals& totals)
{
    return out << "{files " << totals.files << ", bytes " << totals.bytes << ", dirs " << totals.dirs << "}";
}

std::string grouped(std::int64_t value)
{
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

ProgramRun run_program(const std::vector<std::string>& command, const fs::path& drive_c, const fs::path& scratch,
                       unsigned limit_seconds, const std::function<bool()>& prepare)
{
    const fs::path output_file = scratch / "output";
    const fs::path errors_file = scratch / "errors";
    const int output = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errors = ::open(errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ProgramRun run;
    if (output >= 0 && errors >= 0) {
        run.end = run_process(command, [&] {
            const int nothing = ::open("/dev/null", O_RDONLY);
            return nothing >= 0 && ::dup2(nothing, 0) == 0 && ::dup2(output, 1) == 1 && ::dup2(errors, 2) == 2 &&
                   ::chdir(drive_c.c_str()) == 0 && (!prepare || prepare());
        }, limit_seconds);
    }
    for (int fd : {output, errors}) {
        if (fd >= 0)
            ::close(fd);
    }
    run.output = file_text(output_file);
    run.errors = file_text(errors_file);
    return run;
}

std::ostream& operator<<(std::ostream& out, EndingKind kind)
{
    switch (kind) {
    case EndingKind::report: return out << "the report";
    case EndingKind::change_directory: return out << "the change-directory screen";
    case EndingKind::search_failed: return out << "the search-failed screen";
    case EndingKind::other_fatal: return out << "a fatal screen";
    case EndingKind::unknown: return out << "no screen of the program";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const Ending& ending)
{
    out << ending.kind;
    if (ending.kind == EndingKind::report)
        out << " of " << ending.totals;
    if (ending.kind == EndingKind::change_directory || ending.kind == EndingKind::search_failed)
        out << " for " << ending.directory;
    if (ending.kind == EndingKind::search_failed)
        out << " (" << ending.cause << ")";
    return out;
}

Ending read_ending(const std::string& output, const std::string& echo, bool whole_tree)
{
    Ending ending;
    const Totals totals{report_number(labelled(output, "Total Files Counted: ")),
                        report_number(labelled(output, "Total Bytes Counted: ")),
                        report_number(labelled(output, "Total Directories Searched: "))};
    const std::string directory = labelled(output, "a new directory: ");
    if (totals.files >= 0 && totals.bytes >= 0 && totals.dirs >= 0 &&
        written_as(output, report_screen(echo, grouped(totals.files), grouped(totals.bytes), grouped(totals.dirs),
                                         whole_tree))) {
        ending.kind = EndingKind::report;
        ending.totals = totals;
    } else if (!directory.empty() && written_as(output, change_directory_screen(directory))) {
        ending.kind = EndingKind::change_directory;
        ending.directory = directory;
    } else if (search_failed_ending(output, ending)) {
        ending.kind = EndingKind::search_failed;
    } else if (written_as(output, later_directory_memory_screen()) ||
               written_as(output, first_directory_memory_screen()) || written_as(output, unrecorded_start_screen())) {
        ending.kind = EndingKind::other_fatal;
    }
    return ending;
}
