// The built program only reads: a whole run over a real tree is traced with
// strace, and every call that touches a file or a descriptor is held against
// what the program may do. It opens directories of its tree and nothing else
// of it, always read-only, and where a file system is mounted, a descriptor
// that reads nothing (O_PATH), to tell the file system's type; it asks for
// the type of nothing but directories. It opens the controlling terminal for
// writing; the C library reads its shared objects and the time zone. It creates, removes,
// renames and changes nothing, never changes its working directory, starts no
// other program, and writes only to standard output and to the terminal.

#include "support/files.h"
#include "support/mounts.h"
#include "support/process_run.h"
#include "support/sanitizers.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A traced run that has not ended by then has hung.
constexpr unsigned traced_run_limit_seconds = 120;

// One line of an strace log: the call's name, its arguments as printed, and
// its result ("3", "-1", "?").
struct TracedCall {
    std::string name;
    std::vector<std::string> arguments;
    std::string result;
    std::string line;
};

// Splits the text of an argument list at its top-level commas, keeping
// quoted strings, brackets and braces whole. `end` receives the position of
// the parenthesis that closes the list; npos for a call the program's end
// cut short ("<unfinished ...>", "<detached ...>"), whose arguments are
// those strace wrote before the mark.
std::vector<std::string> split_arguments(const std::string& text, std::size_t start, std::size_t& end)
{
    std::vector<std::string> arguments;
    std::string current;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            current += c;
            if (c == '\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}' || (c == ')' && depth > 0)) {
            --depth;
        } else if (c == ')') {
            end = i;
            if (!current.empty())
                arguments.push_back(current);
            return arguments;
        } else if (c == ',' && depth == 0) {
            arguments.push_back(current);
            current.clear();
            if (i + 1 < text.size() && text[i + 1] == ' ')
                ++i;
            continue;
        }
        current += c;
    }
    end = std::string::npos;
    const std::size_t mark = current.rfind(" <");
    if (mark != std::string::npos)
        current.erase(mark);
    if (!current.empty())
        arguments.push_back(current);
    return arguments;
}

// The calls of one log; lines that are no call (an exit notice) are left out.
std::vector<TracedCall> parse_trace(const std::string& log)
{
    std::vector<TracedCall> calls;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t open = line.find('(');
        if (line.empty() || line[0] == '+' || line[0] == '-' || open == std::string::npos)
            continue;
        TracedCall call;
        call.line = line;
        call.name = line.substr(0, open);
        std::size_t close = 0;
        call.arguments = split_arguments(line, open + 1, close);
        const std::size_t equals = close == std::string::npos ? close : line.find(" = ", close);
        if (equals != std::string::npos) {
            const std::size_t value = equals + 3;
            call.result = line.substr(value, line.find(' ', value) - value);
        }
        calls.push_back(call);
    }
    return calls;
}

// The text of a quoted strace string, its escapes decoded.
std::string unquoted(const std::string& argument)
{
    std::string text;
    if (argument.empty() || argument[0] != '"')
        return argument;
    for (std::size_t i = 1; i < argument.size() && argument[i] != '"'; ++i) {
        if (argument[i] != '\\' || i + 1 >= argument.size()) {
            text += argument[i];
            continue;
        }
        const char escape = argument[++i];
        switch (escape) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case 'v': text += '\v'; break;
        case 'f': text += '\f'; break;
        case 'x':
            text += static_cast<char>(std::stoi(argument.substr(i + 1, 2), nullptr, 16));
            i += 2;
            break;
        default:
            if (escape >= '0' && escape <= '7') {
                std::size_t digits = 1;
                while (digits < 3 && i + digits < argument.size() && argument[i + digits] >= '0' &&
                       argument[i + digits] <= '7')
                    ++digits;
                text += static_cast<char>(std::stoi(argument.substr(i, digits), nullptr, 8));
                i += digits - 1;
            } else {
                text += escape;
            }
        }
    }
    return text;
}

std::set<std::string> flag_set(const std::string& flags)
{
    std::set<std::string> set;
    std::istringstream in(flags);
    for (std::string flag; std::getline(in, flag, '|');)
        set.insert(flag);
    return set;
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Calls that create, remove, rename or change a file or directory, change
// the working directory, or start another program.
const std::set<std::string> changing_calls{
    "creat", "mkdir", "mkdirat", "rmdir", "unlink", "unlinkat", "rename", "renameat", "renameat2", "link", "linkat",
    "symlink", "symlinkat", "chmod", "fchmod", "fchmodat", "fchmodat2", "chown", "fchown", "fchownat", "lchown",
    "utime", "utimes", "utimensat", "futimesat", "truncate", "ftruncate", "fallocate", "mknod", "mknodat",
    "setxattr", "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr", "chdir", "fchdir",
    "chroot", "mount", "umount2", "swapon", "swapoff", "fork", "vfork", "clone", "clone3", "execveat",
};
// Calls that put data into a descriptor other than by write and writev.
const std::set<std::string> other_output_calls{
    "pwrite64", "pwritev", "pwritev2", "sendfile", "sendfile64", "splice", "tee", "vmsplice",
    "copy_file_range", "sendto", "sendmsg", "sendmmsg",
};
const std::set<std::string> open_calls{"open", "openat", "openat2", "open_by_handle_at"};

enum class FdKind { standard_output, terminal, directory, place, sanitizer_pipe, other };

// What one traced run did, and everything in it that a read-only run may not do.
struct TraceReview {
    std::vector<std::string> faults;
    int directory_opens = 0;
    int directory_reads = 0;
    std::map<std::string, int> directories_opened;  // names opened below a directory, by name
    int place_opens = 0;           // O_PATH descriptors of mount points
    int file_system_lookups = 0;   // fstatfs calls
    int terminal_opens = 0;        // successful opens of /dev/tty
    int terminal_open_tries = 0;
    int terminal_writes = 0;
    int output_writes = 0;         // to standard output
    std::set<std::string> other_opens;  // paths of allowed opens that are no directory of the tree
    int threads = 0;               // threads of the program itself that were started
    std::map<std::string, int> lookups;  // stats of a name relative to a directory, by name
    std::map<std::string, int> own_stats;  // stats of an open directory, by the name it was opened by
};

// A clone that starts a thread of the same program (sharing its memory),
// not another process.
bool starts_thread(const TracedCall& call)
{
    if ((call.name != "clone" && call.name != "clone3") || call.arguments.empty() || call.result == "-1")
        return false;
    const std::string& flags = call.arguments[0];
    return flags.find("CLONE_THREAD") != std::string::npos && flags.find("CLONE_VM") != std::string::npos;
}

bool read_only(const std::set<std::string>& flags)
{
    return flags.count("O_RDONLY") == 1 && flags.count("O_WRONLY") == 0 && flags.count("O_RDWR") == 0 &&
           flags.count("O_CREAT") == 0 && flags.count("O_TRUNC") == 0 && flags.count("O_APPEND") == 0 &&
           flags.count("O_TMPFILE") == 0;
}

// Files that are no part of the tree and that the process may read: the
// dynamic loader's cache and shared objects, and the time zone, which the C
// library reads for local time (the DOS dates). A sanitized build's runtime
// also reads its own /proc entries.
bool allowed_system_file(const std::string& path)
{
    return path == "/etc/ld.so.cache" || starts_with(path, "/lib") || starts_with(path, "/usr/lib/") ||
           path == "/etc/localtime" || starts_with(path, "/usr/share/zoneinfo/") ||
           (address_sanitized && starts_with(path, "/proc/self/"));
}

// The directories a address_sanitized build's runtime makes sure of (mkdir, which
// finds them there) before it could write a report into them: those above
// each log_path of the sanitizer options.
bool sanitizer_log_directory(const std::string& path)
{
    if (!address_sanitized)
        return false;
    for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* options = std::getenv(variable);
        std::istringstream in(options ? options : "");
        for (std::string option; std::getline(in, option, ':');) {
            if (starts_with(option, "log_path=") && starts_with(option.substr(9), path + "/"))
                return true;
        }
    }
    return false;
}

// The open flags of an open call's argument: as they are, or within
// openat2's {flags=..., resolve=...}.
std::string open_flags(const std::string& argument)
{
    const std::size_t at = argument.find("flags=");
    if (argument.empty() || argument[0] != '{' || at == std::string::npos)
        return argument;
    const std::size_t start = at + 6;
    return argument.substr(start, argument.find_first_of(",}", start) - start);
}

// Reviews an open, and notes the kind of the descriptor it gave in `fds`,
// and the name of a directory opened in `directory_names`.
void review_open(const TracedCall& call, TraceReview& review, std::map<long, FdKind>& fds,
                 std::map<long, std::string>& directory_names)
{
    const bool at = call.name != "open";
    const std::size_t path_at = at ? 1 : 0;
    if (call.name == "open_by_handle_at" || call.arguments.size() < path_at + 2) {
        review.faults.push_back("unexpected open: " + call.line);
        return;
    }
    const std::string path = unquoted(call.arguments[path_at]);
    const std::set<std::string> flags = flag_set(open_flags(call.arguments[path_at + 1]));
    const long fd = std::strtol(call.result.c_str(), nullptr, 10);
    const bool opened = !call.result.empty() && call.result != "-1" && fd >= 0;  // no result: cut short
    // One name below an open directory of the tree, or the start directory itself.
    const bool in_tree = (path == "." && !at) || (path == "." && call.arguments[0] == "AT_FDCWD") ||
                         (at && call.arguments[0] != "AT_FDCWD" && path != "." && path != ".." &&
                          path.find('/') == std::string::npos);
    FdKind kind = FdKind::other;
    if (path == "/dev/tty") {
        // The screen's one way to the terminal when standard output is not it.
        ++review.terminal_open_tries;
        const bool as_screen_opens_it = flags.count("O_WRONLY") == 1 && flags.count("O_NOCTTY") == 1 &&
                                        flags.count("O_CREAT") == 0 && flags.count("O_TRUNC") == 0 &&
                                        flags.count("O_APPEND") == 0;
        if (!as_screen_opens_it || review.terminal_open_tries > 1)
            review.faults.push_back("terminal opened otherwise than once for writing: " + call.line);
        kind = FdKind::terminal;
    } else if (flags.count("O_PATH") == 1) {
        ++review.place_opens;
        if (!in_tree || path == "." || flags.count("O_NOFOLLOW") == 0)
            review.faults.push_back("place opened outside the tree or through a link: " + call.line);
        kind = FdKind::place;
    } else if (flags.count("O_DIRECTORY") == 1) {
        ++review.directory_opens;
        if (!read_only(flags) || !in_tree)
            review.faults.push_back("directory opened outside the tree or not read-only: " + call.line);
        if (opened && path != ".")
            ++review.directories_opened[path];
        kind = FdKind::directory;
    } else if (allowed_system_file(path) && read_only(flags)) {
        review.other_opens.insert(path);
    } else {
        review.faults.push_back("file opened: " + call.line);
    }
    if (opened) {
        if (kind == FdKind::terminal)
            ++review.terminal_opens;
        fds[fd] = kind;
        if (kind == FdKind::directory)
            directory_names[fd] = path;
    }
}

// Copies the kind of `from` to the descriptor a dup call gave.
void review_dup(long from, const std::string& result, std::map<long, FdKind>& fds)
{
    const long to = std::strtol(result.c_str(), nullptr, 10);
    if (result == "-1" || to < 0)
        return;
    const auto found = fds.find(from);
    fds[to] = found == fds.end() ? FdKind::other : found->second;
}

void review_write(const TracedCall& call, TraceReview& review, const std::map<long, FdKind>& fds)
{
    const long fd = call.arguments.empty() ? -1 : std::strtol(call.arguments[0].c_str(), nullptr, 10);
    const auto found = fds.find(fd);
    const FdKind kind = found == fds.end() ? FdKind::other : found->second;
    if (kind == FdKind::standard_output)
        ++review.output_writes;
    else if (kind == FdKind::terminal)
        ++review.terminal_writes;
    else if (!(address_sanitized && kind == FdKind::sanitizer_pipe))
        review.faults.push_back("written elsewhere than to standard output or the terminal: " + call.line);
}

// fstat, or the fstatat of an empty path glibc makes of it.
bool stats_descriptor(const TracedCall& call)
{
    if (call.name == "fstat" || call.name == "fstat64")
        return !call.arguments.empty();
    return (call.name == "newfstatat" || call.name == "fstatat64" || call.name == "statx") &&
           call.arguments.size() >= 2 && unquoted(call.arguments[1]).empty() &&
           call.line.find("AT_EMPTY_PATH") != std::string::npos;
}

// Reviews the calls of one process. `stdout_open` tells whether the process
// was started with a standard output.
TraceReview review_trace(const std::vector<TracedCall>& calls, bool stdout_open)
{
    TraceReview review;
    std::map<long, FdKind> fds{{0, FdKind::other}, {2, FdKind::other}};
    if (stdout_open)
        fds[1] = FdKind::standard_output;
    std::map<long, std::string> directory_names;  // of the open directories, by descriptor
    int executions = 0;
    for (const TracedCall& call : calls) {
        const std::string& name = call.name;
        if (name == "execve") {
            if (++executions > 1)
                review.faults.push_back("another program started: " + call.line);
        } else if (name == "mkdir" && !call.arguments.empty() && sanitizer_log_directory(unquoted(call.arguments[0]))) {
            continue;
        } else if (starts_thread(call)) {
            ++review.threads;
        } else if (changing_calls.count(name) == 1) {
            review.faults.push_back("changing call: " + call.line);
        } else if (open_calls.count(name) == 1) {
            review_open(call, review, fds, directory_names);
        } else if (name == "close" && !call.arguments.empty()) {
            const long fd = std::strtol(call.arguments[0].c_str(), nullptr, 10);
            fds.erase(fd);
            directory_names.erase(fd);
        } else if (stats_descriptor(call)) {
            const auto found = directory_names.find(std::strtol(call.arguments[0].c_str(), nullptr, 10));
            if (found != directory_names.end())
                ++review.own_stats[found->second];
        } else if (name == "dup" && !call.arguments.empty()) {
            review_dup(std::strtol(call.arguments[0].c_str(), nullptr, 10), call.result, fds);
        } else if ((name == "dup2" || name == "dup3") && call.arguments.size() >= 2) {
            review_dup(std::strtol(call.arguments[0].c_str(), nullptr, 10), call.result, fds);
        } else if (name == "fcntl" && call.arguments.size() >= 2 && starts_with(call.arguments[1], "F_DUPFD")) {
            review_dup(std::strtol(call.arguments[0].c_str(), nullptr, 10), call.result, fds);
        } else if ((name == "pipe" || name == "pipe2") && !call.arguments.empty() && call.result == "0") {
            // "[3, 4]": a sanitizer runtime probes memory through a pipe of its own.
            std::istringstream ends(call.arguments[0].substr(1));
            long read_end = -1;
            long write_end = -1;
            char comma = 0;
            ends >> read_end >> comma >> write_end;
            fds[read_end] = FdKind::sanitizer_pipe;
            fds[write_end] = FdKind::sanitizer_pipe;
            if (!address_sanitized)
                review.faults.push_back("pipe made: " + call.line);
        } else if (name == "write" || name == "writev") {
            review_write(call, review, fds);
        } else if (other_output_calls.count(name) == 1) {
            review.faults.push_back("output call: " + call.line);
        } else if (name == "fstatfs" || name == "statfs" || name == "fstatfs64" || name == "statfs64") {
            ++review.file_system_lookups;
            const long fd = name.rfind("fstatfs", 0) == 0 && !call.arguments.empty()
                                ? std::strtol(call.arguments[0].c_str(), nullptr, 10)
                                : -1;
            const auto found = fds.find(fd);
            if (found == fds.end() || (found->second != FdKind::directory && found->second != FdKind::place))
                review.faults.push_back("file system asked for of no directory: " + call.line);
        } else if (name == "mmap" && call.arguments.size() >= 5 && call.arguments[4] != "-1" &&
                   call.arguments[3].find("MAP_SHARED") != std::string::npos &&
                   call.arguments[2].find("PROT_WRITE") != std::string::npos) {
            review.faults.push_back("file mapped for writing: " + call.line);
        } else if ((name == "newfstatat" || name == "fstatat64" || name == "statx") && call.arguments.size() >= 2 &&
                   call.arguments[0] != "AT_FDCWD") {
            ++review.lookups[unquoted(call.arguments[1])];
        } else if (name == "getdents64" || name == "getdents") {
            ++review.directory_reads;
        }
    }
    if (executions != 1)
        review.faults.push_back("the log does not begin with the program's start");
    return review;
}

// What can be seen of a tree's entries without reading them: kind, size,
// mode, owner, link target, modification and change times.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    std::vector<fs::path> to_visit{root};
    while (!to_visit.empty()) {
        const fs::path dir = to_visit.back();
        to_visit.pop_back();
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
            struct stat st;
            if (::lstat(entry.path().c_str(), &st) != 0)
                continue;
            std::ostringstream facts;
            facts << st.st_mode << ' ' << st.st_size << ' ' << st.st_uid << ' ' << st.st_nlink << ' '
                  << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << ' ' << st.st_ctim.tv_sec << '.'
                  << st.st_ctim.tv_nsec;
            if (S_ISLNK(st.st_mode))
                facts << " -> " << fs::read_symlink(entry.path(), error).string();
            entries[entry.path().string().substr(root.string().size())] = facts.str();
            if (S_ISDIR(st.st_mode))
                to_visit.push_back(entry.path());
        }
    }
    return entries;
}

// Where standard output goes, and whether there is a controlling terminal.
enum class Setting {
    file_without_terminal,  // the usual redirected run from a script
    file_with_terminal,     // redirected from an interactive shell, which is left alone
    terminal,               // standard output is the terminal itself
    closed_without_terminal,
};

const char* setting_name(Setting setting)
{
    switch (setting) {
    case Setting::file_without_terminal: return "output to a file, no terminal";
    case Setting::file_with_terminal: return "output to a file, with a controlling terminal";
    case Setting::terminal: return "output to the terminal";
    case Setting::closed_without_terminal: return "output closed, no terminal";
    }
    return "?";
}

struct TracedRun {
    ProcessEnd end;
    TraceReview review;
    std::string output;     // what reached the output file
    std::string terminal;   // what reached the terminal
    std::string strace_errors;
};

class ReadOnlyRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tree_.root().empty());
        ASSERT_FALSE(scratch_.root().empty());
        // ThreadSanitizer's runtime maps its shadow memory through a file of its
        // own in /tmp and reads /proc: a review of a traced run cannot tell
        // those apart from the program's own calls.
        if (thread_sanitized)
            GTEST_SKIP() << "the ThreadSanitizer runtime's own files would be taken for the program's";
        if (!strace_can_trace())
            GTEST_SKIP() << "strace is missing or cannot trace here (ptrace refused?)";
    }

    TracedRun traced(const std::vector<std::string>& arguments, Setting setting)
    {
        static int serial = 0;
        const fs::path run_dir = scratch_.root() / ("run" + std::to_string(++serial));
        fs::create_directory(run_dir);
        const fs::path trace_prefix = run_dir / "trace";
        const fs::path output_file = run_dir / "output";
        const fs::path error_file = run_dir / "strace-errors";
        std::vector<std::string> command{"strace", "-f", "-ff", "-qq", "-e", "trace=%file,%desc,%network,%process",
                                         "-e", "signal=none", "-o", trace_prefix.string(), FILTALLY_BINARY};
        command.insert(command.end(), arguments.begin(), arguments.end());

        int master = -1;
        int slave = -1;
        const bool with_terminal = setting == Setting::file_with_terminal || setting == Setting::terminal;
        if (with_terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no pty";
            return {};
        }
        const int output = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int errors = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string drive_c = tree_.root().string();
        const auto prepare = [&] {
            if (::chdir(drive_c.c_str()) != 0 || ::dup2(errors, 2) != 2)
                return false;
            leak_checks_off_for_tracing();
            if (with_terminal) {
                if (::ioctl(slave, TIOCSCTTY, 0) != 0 || ::dup2(slave, 0) != 0 ||
                    (setting == Setting::terminal && ::dup2(slave, 1) != 1))
                    return false;
                ::close(master);
                ::close(slave);
            } else {
                const int null = ::open("/dev/null", O_RDONLY);
                if (null < 0 || ::dup2(null, 0) != 0)
                    return false;
            }
            switch (setting) {
            case Setting::file_without_terminal:
            case Setting::file_with_terminal:
                return ::dup2(output, 1) == 1;
            case Setting::terminal:
                return true;
            case Setting::closed_without_terminal:
                return ::close(1) == 0;
            }
            return false;
        };
        TracedRun run;
        run.end = run_process(command, prepare, traced_run_limit_seconds, master);
        for (int fd : {output, errors, slave, master}) {
            if (fd >= 0)
                ::close(fd);
        }
        run.output = file_text(output_file);
        run.terminal = run.end.drained;
        run.strace_errors = file_text(error_file);

        // One log per thread: the one that starts the program comes first,
        // so its descriptors are known when the other threads' calls are read.
        std::vector<TracedCall> calls;
        std::vector<TracedCall> thread_calls;
        int program_logs = 0;
        int other_logs = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(run_dir)) {
            if (!starts_with(entry.path().filename().string(), "trace."))
                continue;
            const std::vector<TracedCall> more = parse_trace(file_text(entry.path()));
            const bool starts_program =
                std::any_of(more.begin(), more.end(), [](const TracedCall& call) { return call.name == "execve"; });
            if (!more.empty())
                ++(starts_program ? program_logs : other_logs);
            std::vector<TracedCall>& into = starts_program ? calls : thread_calls;
            into.insert(starts_program ? into.begin() : into.end(), more.begin(), more.end());
        }
        calls.insert(calls.end(), thread_calls.begin(), thread_calls.end());
        run.review = review_trace(calls, setting != Setting::closed_without_terminal);
        // A thread started as the program ends may be gone before strace
        // sees it, leaving no log, or before its first call, leaving an
        // empty one (its start then unfinished in its starter's log); a log
        // of calls by no thread started is another process's.
        if (program_logs != 1 || other_logs > run.review.threads)
            run.review.faults.push_back("processes traced: " + std::to_string(program_logs) +
                                        " starting the program, " + std::to_string(other_logs) + " others for " +
                                        std::to_string(run.review.threads) + " threads started");
        return run;
    }

    // Runs `arguments` traced in `setting` and expects a read-only run.
    TracedRun expect_read_only(const std::vector<std::string>& arguments, Setting setting)
    {
        std::string shown;
        for (const std::string& argument : arguments)
            shown += " " + argument;
        SCOPED_TRACE(std::string(setting_name(setting)) + ":" + shown);
        const TracedRun run = traced(arguments, setting);
        EXPECT_FALSE(run.end.timed_out);
        EXPECT_EQ(run.end.signal, 0);
        EXPECT_EQ(run.end.status, 0) << run.strace_errors;
        for (const std::string& fault : run.review.faults)
            ADD_FAILURE() << fault;
        EXPECT_LE(run.review.terminal_opens, 1);
        return run;
    }

    TempTree tree_{"filtally-readonly"};
    TempTree scratch_{"filtally-readonly-trace"};
};

// The review itself, on lines as strace writes them: each faulty call is
// caught, and what the program does in a good run is let through.
TEST(TraceReview, CatchesEveryFaultAndPassesAGoodRun)
{
    const std::string start = "execve(\"/bin/filtally\", [\"filtally\", \"C:\\\\\", \"*.*\"], 0x7ffc /* 9 vars */) = 0\n"
                              "openat(AT_FDCWD, \".\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 3\n";
    struct Case {
        const char* line;
        bool faulty;
    };
    const Case cases[] = {
        {"openat(AT_FDCWD, \"/etc/ld.so.cache\", O_RDONLY|O_CLOEXEC) = 4", false},
        {"openat(AT_FDCWD, \"/lib/x86_64-linux-gnu/libc.so.6\", O_RDONLY|O_CLOEXEC) = 4", false},
        {"openat(AT_FDCWD, \"/etc/localtime\", O_RDONLY|O_CLOEXEC) = 4", false},
        {"openat(3, \"new\\nline \\33[2J\\377\", O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_DIRECTORY) = 4", false},
        {"openat2(3, \"SUB\", {flags=O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_DIRECTORY, resolve=RESOLVE_NO_XDEV}, 24) = 4", false},
        {"openat2(3, \"PROC\", {flags=O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_DIRECTORY, resolve=RESOLVE_NO_XDEV}, 24) = -1 "
         "EXDEV (Invalid cross-device link)",
         false},
        {"openat(3, \"PROC\", O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_PATH) = 4", false},
        {"fstatfs(3, {f_type=EXT2_SUPER_MAGIC, f_bsize=4096, f_blocks=66053021, f_fsid={val=[0x1, 0x2]}, "
         "f_flags=ST_VALID|ST_RELATIME}) = 0",
         false},
        {"openat(AT_FDCWD, \"/dev/tty\", O_WRONLY|O_NOCTTY|O_CLOEXEC) = -1 ENXIO (No such device or address)", false},
        {"write(1, \"FILTALLY Is Hard\"..., 28) = 28", false},
        {"fcntl(3, F_DUPFD_CLOEXEC, 0) = 4", false},
        {"getdents64(3, 0x5600 /* 3 entries */, 32768) = 72", false},
        {"newfstatat(3, \"a.txt\", {st_mode=S_IFREG|0644, st_size=3, ...}, AT_SYMLINK_NOFOLLOW) = 0", false},
        {"mmap(NULL, 8192, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0) = 0x7f00", false},
        {"openat(3, \"a.txt\", O_RDONLY|O_CLOEXEC) = 4", true},
        {"openat(3, \"SUB\", O_RDWR|O_DIRECTORY) = -1 EISDIR (Is a directory)", true},
        {"openat(3, \"..\", O_RDONLY|O_DIRECTORY) = 4", true},
        {"openat(3, \"SUB/DEEP\", O_RDONLY|O_DIRECTORY) = 4", true},
        {"openat(AT_FDCWD, \"/etc\", O_RDONLY|O_DIRECTORY) = 4", true},
        {"openat(3, \"x\", O_WRONLY|O_CREAT|O_TRUNC, 0644) = 4", true},
        {"openat(3, \".\", O_RDWR|O_TMPFILE|O_DIRECTORY, 0600) = 4", true},
        {"openat(AT_FDCWD, \"/etc/passwd\", O_RDONLY) = 4", true},
        {"openat2(3, \"x\", {flags=O_WRONLY|O_CREAT|O_CLOEXEC, mode=0644, resolve=RESOLVE_NO_XDEV}, 24) = 4", true},
        {"openat2(AT_FDCWD, \"/etc\", {flags=O_RDONLY|O_DIRECTORY, resolve=0}, 24) = 4", true},
        {"openat(AT_FDCWD, \"/etc\", O_RDONLY|O_NOFOLLOW|O_PATH) = 4", true},
        {"openat(3, \"SUB/DEEP\", O_RDONLY|O_NOFOLLOW|O_PATH) = 4", true},
        {"openat(3, \"link\", O_RDONLY|O_PATH) = 4", true},
        {"fstatfs(1, {f_type=TMPFS_MAGIC, f_bsize=4096}) = 0", true},
        {"statfs(\"/\", {f_type=EXT2_SUPER_MAGIC, f_bsize=4096}) = 0", true},
        {"openat(AT_FDCWD, \"/lib/libc.so.6\", O_RDWR) = 4", true},
        {"openat(AT_FDCWD, \"/dev/tty\", O_RDONLY) = 4", true},
        {"open(\"/tmp/log\", O_WRONLY|O_APPEND) = 4", true},
        {"creat(\"x\", 0644) = 4", true},
        {"mkdirat(3, \"NEW\", 0755) = 0", true},
        {"unlinkat(3, \"a.txt\", 0) = 0", true},
        {"renameat2(3, \"a\", 3, \"b\", 0) = 0", true},
        {"fchmodat(3, \"a.txt\", 0644) = 0", true},
        {"utimensat(3, \"a.txt\", NULL, 0) = 0", true},
        {"ftruncate(3, 0) = -1 EINVAL (Invalid argument)", true},
        {"fallocate(3, 0, 0, 4096) = -1 EBADF (Bad file descriptor)", true},
        {"symlinkat(\"a\", 3, \"b\") = 0", true},
        {"fchdir(3) = 0", true},
        {"clone(child_stack=NULL, flags=CLONE_CHILD_SETTID|SIGCHLD) = 99", true},
        {"clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM|CLONE_SETTLS, "
         "child_tid=0x7f00, stack=0x7e00, stack_size=0x7fff80, tls=0x7f60} => {parent_tid=[99]}, 88) = 99",
         false},
        {"clone3({flags=CLONE_VM|CLONE_VFORK, exit_signal=SIGCHLD, stack=0x7e00, stack_size=0x9000}, 88) = 99", true},
        // Calls the program's end cut short: a thread's start, and an open
        // for writing, which is still one.
        {"clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM|CLONE_SETTLS, "
         "child_tid=0x7f00, stack=0x7e00, stack_size=0x7fff80, tls=0x7f60} <detached ...>",
         false},
        {"openat2(3, \"SUB\", {flags=O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_DIRECTORY, resolve=RESOLVE_NO_XDEV}, 24 "
         "<unfinished ...>",
         false},
        {"openat(3, \"x\", O_WRONLY|O_CREAT|O_TRUNC, 0644 <unfinished ...>", true},
        {"clone3({flags=CLONE_VM|CLONE_VFORK, exit_signal=SIGCHLD, stack=0x7e00, stack_size=0x9000} <detached ...>",
         true},
        {"fcntl(3, F_DUPFD_CLOEXEC, 0) = 5", false},
        {"newfstatat(5, \"b.txt\", {st_mode=S_IFREG|0644, st_size=3, ...}, AT_SYMLINK_NOFOLLOW) = 0", false},
        {"write(3, \"x\", 1) = -1 EBADF (Bad file descriptor)", true},
        {"write(2, \"error\\n\", 6) = 6", true},
        {"pwrite64(1, \"x\", 1, 0) = 1", true},
        {"mmap(NULL, 4096, PROT_READ|PROT_WRITE, MAP_SHARED, 3, 0) = 0x7f00", true},
    };
    for (const Case& c : cases) {
        const TraceReview review = review_trace(parse_trace(start + c.line + "\n"), true);
        EXPECT_EQ(!review.faults.empty(), c.faulty) << c.line;
    }
    // Descriptors are followed: the terminal's copy may be written, a closed
    // one reused for a directory may not, nor standard output once closed.
    const std::string terminal = "openat(AT_FDCWD, \"/dev/tty\", O_WRONLY|O_NOCTTY|O_CLOEXEC) = 1\n"
                                 "fcntl(1, F_DUPFD_CLOEXEC, 3) = 4\n"
                                 "close(1) = 0\n";
    EXPECT_TRUE(review_trace(parse_trace(start + terminal + "write(4, \"\\33[2J\", 4) = 4\n"), false).faults.empty());
    EXPECT_FALSE(review_trace(parse_trace(start + terminal + "write(1, \"x\", 1) = 1\n"), false).faults.empty());
    EXPECT_FALSE(review_trace(parse_trace(start + "close(3) = 0\nwrite(3, \"x\", 1) = 1\n"), true).faults.empty());
    EXPECT_FALSE(review_trace(parse_trace(start + "write(1, \"x\", 1) = 1\n"), false).faults.empty());
    // The type is asked for through a place's descriptor, never a closed one.
    const std::string place = "openat(3, \"PROC\", O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_PATH) = 4\n";
    const std::string type_of_4 = "fstatfs(4, {f_type=PROC_SUPER_MAGIC, f_bsize=4096}) = 0\n";
    const TraceReview probed = review_trace(parse_trace(start + place + type_of_4), true);
    EXPECT_TRUE(probed.faults.empty());
    EXPECT_EQ(probed.place_opens, 1);
    EXPECT_EQ(probed.file_system_lookups, 1);
    EXPECT_FALSE(review_trace(parse_trace(start + place + "close(4) = 0\n" + type_of_4), true).faults.empty());
    EXPECT_FALSE(review_trace(parse_trace(start + place + "write(4, \"x\", 1) = -1 EBADF\n"), true).faults.empty());
    EXPECT_FALSE(review_trace(parse_trace(start + start), true).faults.empty()) << "a second program";
    EXPECT_FALSE(review_trace(parse_trace(start.substr(start.find('\n') + 1)), true).faults.empty())
        << "no start of the program";
}

// Files of every kind and permission, links in and out of the tree and in
// loops, special files, hidden and locked directories, and more directories
// than the program keeps open at once.
std::vector<TreeItem> traced_tree(const fs::path& outside)
{
    std::vector<TreeItem> items{
        tree_file("top.txt", 10),
        tree_file("TEST/a.txt", 100),
        tree_file("TEST/ro.txt", 200, 0444),
        tree_file("TEST/noperm.dat", 300, 0),
        tree_file("TEST/.hidden", 400),
        tree_file("TEST/.git/config", 500),
        tree_file("TEST/LongFileName.txt", 600),
        tree_file("TEST/big.bin", 5000000),
        tree_symlink("TEST/tofile", "a.txt"),
        tree_symlink("TEST/todir", "SUB"),
        tree_symlink("TEST/loop", "loop"),
        tree_symlink("TEST/out", outside.string()),
        tree_symlink("TEST/dangling", "nowhere"),
        tree_fifo("TEST/PIPE"),
        tree_socket("TEST/SOCK"),
        tree_file("TEST/SUB/deep/deeper/x.txt", 7),
        tree_dir("TEST/LOCKED", 0),
    };
    for (int i = 0; i < 40; ++i)
        items.push_back(tree_file("TEST/MANY/D" + std::to_string(i) + "/f.txt", static_cast<std::uint64_t>(i)));
    return items;
}

TEST_F(ReadOnlyRun, WholeTreeRunsOnlyReadDirectories)
{
    const fs::path outside = scratch_.root() / "outside";
    ASSERT_EQ(build_tree(outside, {tree_file("OUT.TXT", 9)}), "");
    ASSERT_EQ(tree_.build(traced_tree(outside)), "");
    const std::map<std::string, std::string> before = snapshot(tree_.root());
    const std::map<std::string, std::string> outside_before = snapshot(outside);

    struct Case {
        std::vector<std::string> arguments;
        const char* shown;  // a line the output must hold
    };
    const Case cases[] = {
        {{"C:\\", "*.*", "/S"}, "Total Directories Searched: 47"},
        {{"C:\\TEST", "*.TXT", "/S"}, "Total Files Counted: 44"},
        {{"c:\\test", "*.*"}, "Total Files Counted: 6"},
        {{"C:\\NOPE", "*.*", "/S"}, "a new directory: C:\\NOPE"},
        {{"C:\\TEST"}, "EXAMPLE: FILTALLY c:\\test *.* /S"},
    };
    for (const Case& c : cases) {
        const TracedRun run = expect_read_only(c.arguments, Setting::file_without_terminal);
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
        EXPECT_EQ(run.review.terminal_opens, 0) << "there is no terminal to open";
        EXPECT_EQ(run.review.terminal_writes, 0);
        EXPECT_GT(run.review.output_writes, 0);
    }
    // The walk of the whole tree opened and read each directory it lists.
    const TracedRun whole = expect_read_only({"C:\\", "*.*", "/S"}, Setting::file_without_terminal);
    EXPECT_GE(whole.review.directory_opens, 47);
    EXPECT_GE(whole.review.directory_reads, 47);

    EXPECT_EQ(snapshot(tree_.root()), before) << "the tree changed";
    EXPECT_EQ(snapshot(outside), outside_before) << "the tree outside changed";
}

// Whichever thread looks an entry up, and whatever the mask: each file is
// stat'ed once in a run, each directory below the start once or twice: for
// its entry (in its parent, or, where its parent was read ahead by one
// thread alone, through its own descriptor as it is read), and for the check
// that it is still there when the count enters it: by name, or, once the
// tree has stood unchanged a few seconds, through its parent's stat, which
// then stands for the checks of the directories below it. With workers, one
// that reads a directory before its entry was looked up stats it through its
// descriptor too: once more at most.
TEST_F(ReadOnlyRun, EachEntryLookedUpOnce)
{
    std::vector<TreeItem> items;
    std::vector<std::string> dirs;
    for (int d = 0; d < 6; ++d) {
        const std::string dir = "D" + std::to_string(d) + (d % 2 == 0 ? "" : "/INNER" + std::to_string(d));
        dirs.push_back("D" + std::to_string(d));
        if (d % 2 != 0)
            dirs.push_back("INNER" + std::to_string(d));
        for (int i = 0; i < 150; ++i) {
            const std::string name = "d" + std::to_string(d) + "f" + std::to_string(i) + (i % 2 ? ".txt" : ".dat");
            items.push_back(tree_file(dir + "/" + name, static_cast<std::uint64_t>(i)));
        }
    }
    ASSERT_EQ(tree_.build(items), "");
    for (const char* mask : {"*.*", "*.TXT"}) {
        const TracedRun run = expect_read_only({"C:\\", mask, "/S"}, Setting::file_without_terminal);
        EXPECT_NE(run.output.find("Total Directories Searched: 10"), std::string::npos) << run.output;
        for (const TreeItem& item : items) {
            const std::string name = fs::path(item.path).filename().string();
            const auto found = run.review.lookups.find(name);
            EXPECT_EQ(found == run.review.lookups.end() ? 0 : found->second, 1) << mask << ": " << name;
        }
        for (const std::string& dir : dirs) {
            const auto by_name = run.review.lookups.find(dir);
            const auto own = run.review.own_stats.find(dir);
            const int named = by_name == run.review.lookups.end() ? 0 : by_name->second;
            const int through_descriptor = own == run.review.own_stats.end() ? 0 : own->second;
            EXPECT_LE(named, 2) << mask << ": " << dir;
            EXPECT_LE(through_descriptor, 2) << mask << ": " << dir;
            EXPECT_GE(named + through_descriptor, 1) << mask << ": " << dir << " never looked up";
            EXPECT_LE(named + through_descriptor, processors_allowed() == 1 ? 2 : 3) << mask << ": " << dir;
        }
    }
}

// Where file systems are mounted in the tree, only their type is asked for,
// through descriptors that read nothing: the kernel's own is never opened,
// a tmpfs is opened and read.
TEST_F(ReadOnlyRun, MountPointsOnlyLookedAt)
{
    const std::string why = mounts_unavailable();
    if (!why.empty())
        GTEST_SKIP() << "cannot mount file systems here (" << why << ")";
    ASSERT_EQ(tree_.build({tree_file("top.txt", 10), tree_dir("PROC"), tree_dir("MEM")}), "");
    const TestMount proc("proc", tree_.root() / "PROC");
    const TestMount mem("tmpfs", tree_.root() / "MEM", "mode=0755");
    ASSERT_EQ(proc.error(), "");
    ASSERT_EQ(mem.error(), "");
    ASSERT_EQ(build_tree(tree_.root() / "MEM", {tree_file("SUB/m.txt", 5)}), "");

    const TracedRun run = expect_read_only({"C:\\", "*.*", "/S"}, Setting::file_without_terminal);
    EXPECT_NE(run.output.find("Total Files Counted: 2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Total Directories Searched: 4"), std::string::npos) << run.output;
    EXPECT_EQ(run.review.directories_opened.count("PROC"), 0u) << "the proc mount was opened";
    EXPECT_EQ(run.review.directories_opened.count("MEM"), 1u) << "the tmpfs mount was not opened";
    EXPECT_GE(run.review.place_opens, 2);
    EXPECT_GE(run.review.file_system_lookups, 2);
}

TEST_F(ReadOnlyRun, TerminalNeverOpened)
{
    const fs::path outside = scratch_.root() / "outside";
    ASSERT_EQ(build_tree(outside, {tree_file("OUT.TXT", 9)}), "");
    ASSERT_EQ(tree_.build(traced_tree(outside)), "");
    const std::map<std::string, std::string> before = snapshot(tree_.root());
    const std::vector<std::string> whole_tree{"C:\\", "*.*", "/S"};

    // Redirected from a terminal: the text goes to the file, and the
    // terminal is left alone, not even opened.
    const TracedRun redirected = expect_read_only(whole_tree, Setting::file_with_terminal);
    EXPECT_EQ(redirected.review.terminal_open_tries, 0);
    EXPECT_EQ(redirected.review.terminal_writes, 0);
    EXPECT_NE(redirected.output.find("Total Directories Searched: 47"), std::string::npos);
    EXPECT_EQ(redirected.terminal, "");

    // On the terminal itself nothing is opened for it.
    const TracedRun on_terminal = expect_read_only(whole_tree, Setting::terminal);
    EXPECT_EQ(on_terminal.review.terminal_open_tries, 0);
    EXPECT_NE(on_terminal.terminal.find("Total Directories Searched: 47"), std::string::npos);

    // With standard output closed and no terminal, nothing is written at all,
    // not even into the directory that then becomes descriptor 1.
    const TracedRun closed = expect_read_only(whole_tree, Setting::closed_without_terminal);
    EXPECT_EQ(closed.review.output_writes + closed.review.terminal_writes, 0);
    EXPECT_GE(closed.review.directory_opens, 47);

    EXPECT_EQ(snapshot(tree_.root()), before) << "the tree changed";
}

}  // namespace
