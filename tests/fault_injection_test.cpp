// Whole runs of the built program over a real tree while strace makes one
// kind of system call fail: at the first calls of that kind the program
// itself makes (those of the loader before it are counted in a clean run and
// passed over), at later ones, or at every other one. Each run must end by
// itself, with status 0, on the report or on one of the program's fatal
// screens, whole. Its totals are never above the tree's; where the failure
// can be got past (a call interrupted by a signal, a thread that cannot be
// started, a descriptor that does not close cleanly) they are exact.
//
// strace counts each thread's calls on their own: a fault at the Nth call
// strikes the Nth call of every thread that makes that many.

#include "support/files.h"
#include "support/process_run.h"
#include "support/program_run.h"
#include "support/sanitizers.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A run, even traced and sanitized, takes well under a second on this tree.
constexpr unsigned run_limit_seconds = 30;
const std::vector<std::string> whole_tree_run{FILTALLY_BINARY, "C:\\", "*.*", "/S"};
const char* const echo = "C:\\*.* /S";

// Which of the program's calls of a kind fail: one, every other, or every
// one from a point on.
enum class Strike { first, second, middle, last, every_other, every, from_middle, from_last };
// What the totals must be: at most the tree's, or exactly the tree's; or,
// for a failure that does not pass, exactly the tree's unless the run ends
// on a fatal screen.
enum class Totalled { at_most, exact, exact_or_fatal };

struct FaultCase {
    const char* call;  // "thread" for whichever call starts a thread here
    const char* error;
    Strike strike;
    Totalled totals;
};

const char* strike_name(Strike strike)
{
    switch (strike) {
    case Strike::first: return "first";
    case Strike::second: return "second";
    case Strike::middle: return "middle";
    case Strike::last: return "last";
    case Strike::every_other: return "every_other";
    case Strike::every: return "every";
    case Strike::from_middle: return "from_middle";
    case Strike::from_last: return "from_last";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, const FaultCase& c)
{
    return out << c.call << " failing with " << c.error << " at the " << strike_name(c.strike) << " call";
}

constexpr Totalled at_most = Totalled::at_most;
constexpr Totalled exact = Totalled::exact;
constexpr Totalled exact_or_fatal = Totalled::exact_or_fatal;

// The first openat the program makes opens its start directory, and the
// first getdents64 reads it; EINTR anywhere is got past.
const FaultCase fault_cases[] = {
    {"openat", "EIO", Strike::first, at_most},
    {"openat", "ENOMEM", Strike::first, at_most},
    {"openat", "EMFILE", Strike::first, at_most},
    {"openat", "ENOENT", Strike::first, at_most},
    {"openat", "EAGAIN", Strike::first, at_most},
    {"openat", "EIO", Strike::middle, at_most},
    {"openat", "ENOMEM", Strike::middle, at_most},
    {"openat", "EMFILE", Strike::middle, at_most},
    {"openat", "ENOENT", Strike::middle, at_most},
    {"openat", "EAGAIN", Strike::middle, at_most},
    {"openat", "EINTR", Strike::first, exact},
    {"openat", "EINTR", Strike::second, exact},
    {"openat", "EINTR", Strike::middle, exact},
    {"openat", "EINTR", Strike::last, exact},
    {"openat", "EINTR", Strike::every_other, exact},

    // Each directory below the start is opened with openat2.
    {"openat2", "EIO", Strike::first, at_most},
    {"openat2", "ENOMEM", Strike::first, at_most},
    {"openat2", "EMFILE", Strike::first, at_most},
    {"openat2", "ENOENT", Strike::first, at_most},
    {"openat2", "EIO", Strike::middle, at_most},
    {"openat2", "ENOMEM", Strike::middle, at_most},
    {"openat2", "EMFILE", Strike::middle, at_most},
    {"openat2", "ENOENT", Strike::middle, at_most},
    {"openat2", "EINTR", Strike::first, exact},
    {"openat2", "EINTR", Strike::middle, exact},
    {"openat2", "EINTR", Strike::last, exact},
    {"openat2", "EINTR", Strike::every_other, exact},
    // A mount point: its file system's type is looked at, and it is crossed.
    {"openat2", "EXDEV", Strike::first, exact},
    {"openat2", "EXDEV", Strike::every_other, exact},
    {"openat2", "EXDEV", Strike::every, exact},
    // No openat2, or one a filter refuses: mount points are told by device.
    {"openat2", "ENOSYS", Strike::first, exact},
    {"openat2", "ENOSYS", Strike::every, exact},
    {"openat2", "EPERM", Strike::middle, exact},
    {"openat2", "EPERM", Strike::every, exact},
    {"openat2", "EINVAL", Strike::every, exact},

    {"getdents64", "EIO", Strike::first, at_most},
    {"getdents64", "ENOMEM", Strike::first, at_most},
    {"getdents64", "ENOENT", Strike::first, at_most},
    {"getdents64", "EIO", Strike::second, at_most},
    {"getdents64", "ENOMEM", Strike::second, at_most},
    {"getdents64", "ENOENT", Strike::second, at_most},
    {"getdents64", "EIO", Strike::middle, at_most},
    {"getdents64", "ENOMEM", Strike::middle, at_most},
    {"getdents64", "ENOENT", Strike::middle, at_most},
    {"getdents64", "EINTR", Strike::first, exact},
    {"getdents64", "EINTR", Strike::second, exact},
    {"getdents64", "EINTR", Strike::middle, exact},
    {"getdents64", "EINTR", Strike::last, exact},
    {"getdents64", "EINTR", Strike::every_other, exact},

    {"newfstatat", "EIO", Strike::first, at_most},
    {"newfstatat", "ENOMEM", Strike::first, at_most},
    {"newfstatat", "ENOENT", Strike::first, at_most},
    {"newfstatat", "EIO", Strike::second, at_most},
    {"newfstatat", "ENOMEM", Strike::second, at_most},
    {"newfstatat", "ENOENT", Strike::second, at_most},
    {"newfstatat", "EIO", Strike::middle, at_most},
    {"newfstatat", "ENOMEM", Strike::middle, at_most},
    {"newfstatat", "ENOENT", Strike::middle, at_most},
    {"newfstatat", "EINTR", Strike::first, exact},
    {"newfstatat", "EINTR", Strike::second, exact},
    {"newfstatat", "EINTR", Strike::middle, exact},
    {"newfstatat", "EINTR", Strike::every_other, exact},

    // The descriptor is gone whatever close says: nothing is lost.
    {"close", "EIO", Strike::first, exact},
    {"close", "EIO", Strike::middle, exact},
    {"close", "EIO", Strike::last, exact},
    {"close", "EINTR", Strike::first, exact},
    {"close", "EINTR", Strike::middle, exact},
    {"close", "EINTR", Strike::last, exact},
    {"close", "EINTR", Strike::every_other, exact},

    {"mmap", "ENOMEM", Strike::first, at_most},
    {"mmap", "EAGAIN", Strike::first, at_most},
    {"mmap", "ENOMEM", Strike::second, at_most},
    {"mmap", "EAGAIN", Strike::second, at_most},
    {"mmap", "ENOMEM", Strike::middle, at_most},
    {"mmap", "EAGAIN", Strike::middle, at_most},
    {"mmap", "ENOMEM", Strike::last, at_most},
    {"mmap", "EAGAIN", Strike::last, at_most},
    {"mmap", "EINTR", Strike::first, exact},
    {"mmap", "EINTR", Strike::second, exact},
    {"mmap", "EINTR", Strike::middle, exact},
    {"mmap", "EINTR", Strike::last, exact},
    {"mmap", "EINTR", Strike::every_other, exact},

    // Fewer threads, down to none, count the same.
    {"thread", "EAGAIN", Strike::first, exact},
    {"thread", "ENOMEM", Strike::first, exact},
    {"thread", "EAGAIN", Strike::second, exact},
    {"thread", "ENOMEM", Strike::second, exact},
    {"thread", "EAGAIN", Strike::every, exact},
    {"thread", "ENOMEM", Strike::every, exact},

    // Failures that last, from the walk's first directory, from the middle
    // of the walk and from the last calls (the count pass's, where it makes
    // them): no report may leave out what could not be read.
    {"getdents64", "EIO", Strike::every, exact_or_fatal},
    {"getdents64", "EIO", Strike::from_middle, exact_or_fatal},
    {"getdents64", "EIO", Strike::from_last, exact_or_fatal},
    {"getdents64", "ENOMEM", Strike::every, exact_or_fatal},
    {"getdents64", "ENOMEM", Strike::from_middle, exact_or_fatal},
    {"openat", "EIO", Strike::every, exact_or_fatal},
    {"openat", "EIO", Strike::from_middle, exact_or_fatal},
    {"openat", "EIO", Strike::from_last, exact_or_fatal},
    {"newfstatat", "EIO", Strike::every, exact_or_fatal},
    {"newfstatat", "EIO", Strike::from_middle, exact_or_fatal},
    {"newfstatat", "EIO", Strike::from_last, exact_or_fatal},
    {"mmap", "ENOMEM", Strike::every, exact_or_fatal},
    {"mmap", "ENOMEM", Strike::from_middle, exact_or_fatal},
    {"mmap", "ENOMEM", Strike::from_last, exact_or_fatal},
};

// How many calls of one kind a clean run made: its first thread before its
// first call on the tree (the loader's and the runtime's), and the most that
// one thread made after that (strace counts each thread's calls on its own).
struct CallCount {
    int before_tree = 0;
    int program = 0;
};

// Counts the calls named `call` in a log that strace wrote with -f -o: one
// call a line, after the thread's id; the first line is the first thread's.
// The program's first call on its tree opens the start directory, ".".
CallCount count_calls(const std::string& log, const std::string& call)
{
    static const std::regex call_line(R"(^(\d+) +(\w+)\((.*))");
    std::string first_thread;
    bool on_tree = false;
    int before_tree = 0;
    std::map<std::string, int> program_calls;  // by thread
    for (const std::string& line : split_lines(log)) {
        std::smatch match;
        if (!std::regex_search(line, match, call_line))
            continue;
        const std::string thread = match[1];
        if (first_thread.empty())
            first_thread = thread;
        if (thread == first_thread && !on_tree)
            on_tree = match[3].str().rfind("AT_FDCWD, \".\",", 0) == 0 || match[3].str().rfind("\".\",", 0) == 0;
        if (match[2] != call)
            continue;
        if (thread == first_thread && !on_tree)
            ++before_tree;
        else
            ++program_calls[thread];
    }
    CallCount count{before_tree, 0};
    for (const auto& calls : program_calls)
        count.program = std::max(count.program, calls.second);
    return count;
}

// The calls to fail, as strace's when= expression.
std::string when_expression(Strike strike, const CallCount& count)
{
    const int first = count.before_tree + 1;
    switch (strike) {
    case Strike::first: return std::to_string(first);
    case Strike::second: return std::to_string(first + 1);
    case Strike::middle: return std::to_string(count.before_tree + std::max(1, count.program / 2));
    case Strike::last: return std::to_string(count.before_tree + std::max(1, count.program));
    case Strike::every_other: return std::to_string(first) + "+2";
    case Strike::every: return std::to_string(first) + "+";
    case Strike::from_middle: return when_expression(Strike::middle, count) + "+";
    case Strike::from_last: return when_expression(Strike::last, count) + "+";
    }
    return "1";
}

// 16 directories of 200 files at the top, enough for the drive to look
// entries up on threads, each with 8 subdirectories of 20 files: 144
// directories below the start, 5,760 files.
std::vector<TreeItem> fault_tree(Totals& totals)
{
    std::vector<TreeItem> items;
    totals = {0, 0, 1};
    const auto add_file = [&](const std::string& path, std::uint64_t size) {
        items.push_back(tree_file(path, size));
        ++totals.files;
        totals.bytes += static_cast<std::int64_t>(size);
    };
    for (int top = 0; top < 16; ++top) {
        const std::string dir = "D" + std::to_string(top / 10) + std::to_string(top % 10);
        ++totals.dirs;
        for (int i = 0; i < 200; ++i)
            add_file(dir + "/f" + std::to_string(i) + ".txt", static_cast<std::uint64_t>(i % 7));
        for (int sub = 0; sub < 8; ++sub) {
            ++totals.dirs;
            for (int i = 0; i < 20; ++i)
                add_file(dir + "/S" + std::to_string(sub) + "/g" + std::to_string(i) + ".dat",
                         static_cast<std::uint64_t>(i % 5 + top));
        }
    }
    return items;
}

class FaultInjection : public ::testing::TestWithParam<FaultCase> {
protected:
    static void TearDownTestSuite() { tree_.reset(); }

    void SetUp() override
    {
        ASSERT_FALSE(scratch_.root().empty());
        if (thread_sanitized)
            GTEST_SKIP() << "under ThreadSanitizer a failed call would strike its runtime, which maps its memory "
                            "and starts a thread of its own, as often as the program";
        if (address_sanitized && std::string(GetParam().call) == "mmap")
            GTEST_SKIP() << "under AddressSanitizer a failed mmap strikes its allocator, which ends the process";
        if (!strace_can_trace())
            GTEST_SKIP() << "strace is missing or cannot trace here (ptrace refused?): no fault can be injected";
        // One tree for all the cases a process runs.
        if (!tree_) {
            tree_ = std::make_unique<TempTree>("filtally-faults");
            tree_error_ = tree_->root().empty() ? "no temporary directory" : tree_->build(fault_tree(true_totals_));
        }
        ASSERT_EQ(tree_error_, "");
    }

    // Runs the program under strace with `options` before it, its log in
    // the scratch directory; gives the run and the log.
    ProgramRun traced(const std::vector<std::string>& options, std::string& log)
    {
        const fs::path log_file = scratch_.root() / "strace.log";
        std::vector<std::string> command{"strace", "-f", "-qq", "--seccomp-bpf", "-o", log_file.string()};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), whole_tree_run.begin(), whole_tree_run.end());
        const ProgramRun run = run_program(command, tree_->root(), scratch_.root(), run_limit_seconds, [] {
            leak_checks_off_for_tracing();
            return true;
        });
        log = file_text(log_file);
        return run;
    }

    // The call that starts a thread here: clone3, or clone where the C
    // library has no clone3; empty when a clean run starts no thread.
    std::string thread_call()
    {
        std::string log;
        traced({"-e", "trace=clone,clone3"}, log);
        std::smatch match;
        return std::regex_search(log, match, std::regex(R"((clone3?)\([^)]*CLONE_THREAD)")) ? match[1].str()
                                                                                                   : std::string();
    }

    static std::unique_ptr<TempTree> tree_;
    static std::string tree_error_;
    static Totals true_totals_;
    TempTree scratch_{"filtally-faults-run"};
};

std::unique_ptr<TempTree> FaultInjection::tree_;
std::string FaultInjection::tree_error_;
Totals FaultInjection::true_totals_;

TEST_P(FaultInjection, RunEndsOnAScreenWithTotalsNeverAboveTheTree)
{
    const FaultCase& c = GetParam();
    std::string call = c.call;
    if (call == "thread") {
        call = thread_call();
        if (call.empty())
            GTEST_SKIP() << "a clean run starts no thread on this machine: there is none to keep from starting";
    }
    std::string clean_log;
    const ProgramRun clean = traced({"-e", "trace=" + call + ",openat,open"}, clean_log);
    ASSERT_EQ(read_ending(clean.output, echo, true).totals, true_totals_) << clean.output << clean.errors;
    const CallCount count = count_calls(clean_log, call);
    ASSERT_GT(count.program, 0) << "the program makes no " << call << " call of its own";

    const std::string inject = "inject=" + call + ":error=" + c.error + ":when=" + when_expression(c.strike, count);
    SCOPED_TRACE(inject + " (" + std::to_string(count.before_tree) + " calls before the tree, " +
                 std::to_string(count.program) + " after)");
    std::string log;
    const ProgramRun run = traced({"-e", "trace=" + call, "-e", inject}, log);
    const bool struck = log.find("(INJECTED)") != std::string::npos;
    // The program makes a call of this kind after the loader's, so the first
    // is always reached; later ones may not be in a run where threads share
    // the calls otherwise than in the clean one, or start fewer times.
    if (c.strike == Strike::first || c.strike == Strike::every_other || c.strike == Strike::every) {
        EXPECT_TRUE(struck) << "no call failed";
    }

    EXPECT_FALSE(run.end.timed_out) << "the run hung";
    EXPECT_EQ(run.end.signal, 0);
    EXPECT_EQ(run.end.status, 0);
    EXPECT_EQ(run.errors, "");
    const Ending ending = read_ending(run.output, echo, true);
    EXPECT_NE(ending.kind, EndingKind::unknown) << run.output;
    if (c.totals == exact || !struck) {
        EXPECT_EQ(ending.kind, EndingKind::report) << ending << "\n" << run.output;
        EXPECT_EQ(ending.totals, true_totals_);
    } else if (c.totals == exact_or_fatal) {
        if (ending.kind == EndingKind::report) {
            EXPECT_EQ(ending.totals, true_totals_) << "a failure was passed over";
        }
    } else if (ending.kind == EndingKind::report) {
        EXPECT_LE(ending.totals.files, true_totals_.files) << ending;
        EXPECT_LE(ending.totals.bytes, true_totals_.bytes) << ending;
        EXPECT_LE(ending.totals.dirs, true_totals_.dirs) << ending;
    }
}

std::string case_name(const ::testing::TestParamInfo<FaultCase>& info)
{
    return std::string(info.param.call) + "_" + info.param.error + "_" + strike_name(info.param.strike);
}

INSTANTIATE_TEST_SUITE_P(SingleFaults, FaultInjection, ::testing::ValuesIn(fault_cases), case_name);

// A tree whose one large directory (some 700 KiB of records) is read in
// parts, each through a descriptor of its own, while strace makes the calls
// on that directory fail: descriptors for its parts that cannot be opened
// leave fewer parts, or none, and the count is the same; a read of one of
// its parts that fails never leaves a report with smaller totals.
class PartedReadFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (thread_sanitized)
            GTEST_SKIP() << "under ThreadSanitizer a failed call would strike its runtime too";
        if (!strace_can_trace())
            GTEST_SKIP() << "strace is missing or cannot trace here (ptrace refused?): no fault can be injected";
        ASSERT_FALSE(tree_.root().empty());
        std::vector<TreeItem> items;
        totals_ = {0, 0, 3};
        for (int i = 0; i < 9000; ++i)
            items.push_back(tree_file("BIG/a file name long enough to fill blocks, number " + std::to_string(i) + ".txt",
                                      static_cast<std::uint64_t>(i % 7)));
        items.push_back(tree_file("BIG/SUB/inner.txt", 100));
        items.push_back(tree_file("small.txt", 1000));
        totals_.files = 9002;
        totals_.bytes = 1100;
        for (int i = 0; i < 9000; ++i)
            totals_.bytes += i % 7;
        ASSERT_EQ(tree_.build(items), "");
    }

    // The run under strace tracing only the calls `call` on the large
    // directory, with `options` after; gives the run and strace's log.
    ProgramRun traced(const std::string& call, const std::vector<std::string>& options, std::string& log)
    {
        const fs::path log_file = scratch_.root() / "strace.log";
        std::vector<std::string> command{"strace", "-f", "-qq", "--seccomp-bpf", "-o", log_file.string(),
                                         "-P", (tree_.root() / "BIG").string(), "-e", "trace=" + call};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), whole_tree_run.begin(), whole_tree_run.end());
        const ProgramRun run = run_program(command, tree_.root(), scratch_.root(), run_limit_seconds, [] {
            leak_checks_off_for_tracing();
            return true;
        });
        log = file_text(log_file);
        return run;
    }

    TempTree tree_{"filtally-parted"};
    TempTree scratch_{"filtally-parted-run"};
    Totals totals_;
};

TEST_F(PartedReadFaults, FewerPartsWhereTheirDescriptorsCannotBeOpenedAndNoSmallerTotals)
{
    std::string log;
    const ProgramRun clean = traced("openat", {}, log);
    ASSERT_EQ(read_ending(clean.output, echo, true).totals, totals_) << clean.output << clean.errors;
    if (log.find(", \".\", ") == std::string::npos)
        GTEST_SKIP() << "the large directory was not read in parts here (one processor, or a file system that "
                        "does not list by hash)";
    struct Fault {
        const char* call;
        const char* error;
        const char* when;  // of each thread's calls on the large directory
        Totalled totals;
    };
    const Fault faults[] = {
        {"openat", "EMFILE", "1+", exact},  // no descriptor for any part: read whole
        {"openat", "EMFILE", "2+", exact},  // two parts
        {"openat", "ENFILE", "2", exact},   // the parts before the one that failed
        {"openat", "EIO", "1+", exact},
        {"openat", "EINTR", "1+2", exact},
        {"getdents64", "EIO", "2", exact_or_fatal},
        {"getdents64", "EIO", "3+", exact_or_fatal},
        {"getdents64", "EINTR", "2+2", exact},
    };
    for (const Fault& fault : faults) {
        const std::string inject = std::string("inject=") + fault.call + ":error=" + fault.error + ":when=" + fault.when;
        SCOPED_TRACE(inject);
        const ProgramRun run = traced(fault.call, {"-e", inject}, log);
        EXPECT_NE(log.find("(INJECTED)"), std::string::npos) << "no call failed";
        EXPECT_FALSE(run.end.timed_out) << "the run hung";
        EXPECT_EQ(run.end.status, 0);
        EXPECT_EQ(run.errors, "");
        const Ending ending = read_ending(run.output, echo, true);
        if (fault.totals == exact) {
            EXPECT_EQ(ending.kind, EndingKind::report) << ending << "\n" << run.output;
        } else {
            EXPECT_NE(ending.kind, EndingKind::unknown) << run.output;
        }
        if (ending.kind == EndingKind::report) {
            EXPECT_EQ(ending.totals, totals_) << "a failure was passed over";
        }
    }
}

}  // namespace
