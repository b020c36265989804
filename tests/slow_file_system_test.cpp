// The built program on a file system that keeps every lookup waiting, made
// so by strace delaying each stat: the drive's workers grow past the ones it
// starts with, as the work waits rather than computes, and the run counts
// exactly what is there.

#include "support/files.h"
#include "support/process_run.h"
#include "support/program_run.h"
#include "support/sanitizers.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each stat made to wait this long after the call, as a network file system
// waits on its server.
constexpr const char* stat_delay = "newfstatat:delay_exit=500";
constexpr unsigned run_limit_seconds = 120;

std::vector<TreeItem> slow_tree(Totals& totals)
{
    std::vector<TreeItem> items;
    totals = {0, 0, 1};
    for (int top = 0; top < 6; ++top) {
        for (int sub = 0; sub < 5; ++sub) {
            const std::string dir = "T" + std::to_string(top) + "/S" + std::to_string(sub);
            for (int file = 0; file < 12; ++file) {
                const auto size = static_cast<std::uint64_t>(top * 100 + sub * 10 + file);
                items.push_back(tree_file(dir + "/f" + std::to_string(file) + ".dat", size));
                ++totals.files;
                totals.bytes += static_cast<std::int64_t>(size);
            }
            ++totals.dirs;
        }
        ++totals.dirs;
    }
    return items;
}

// The threads a traced run started, from strace's own lines.
std::size_t threads_started(const std::string& trace_path)
{
    std::size_t started = 0;
    for (const std::string& line : split_lines(file_text(trace_path))) {
        const bool thread_start = line.find("clone3(") != std::string::npos ||
                                  (line.find("clone(") != std::string::npos && line.find("CLONE_THREAD") != std::string::npos);
        if (thread_start && line.find("= -1") == std::string::npos && line.find("<unfinished") == std::string::npos)
            ++started;
    }
    return started;
}

TEST(SlowFileSystem, WaitingLookupsBringMoreWorkersAndTheSameTotals)
{
    if (thread_sanitized)
        GTEST_SKIP() << "strace and ThreadSanitizer's runtime do not run together";
    if (!strace_can_trace())
        GTEST_SKIP() << "strace cannot trace here";
    TempTree tree("filtally-slow-fs");
    TempTree scratch("filtally-slow-fs-run");
    ASSERT_FALSE(scratch.root().empty());
    Totals true_totals;
    ASSERT_EQ(tree.build(slow_tree(true_totals)), "");
    const std::string trace = (scratch.root() / "trace").string();
    const std::vector<std::string> command{"strace", "-f", "-qq", "-o", trace, "-e", "trace=newfstatat,clone,clone3",
                                           "-e", std::string("inject=") + stat_delay,
                                           FILTALLY_BINARY, "C:\\", "*.*", "/S"};
    const ProgramRun run = run_program(command, tree.root(), scratch.root(), run_limit_seconds, [] {
        leak_checks_off_for_tracing();
        return true;
    });
    ASSERT_FALSE(run.end.timed_out);
    EXPECT_EQ(run.end.status, 0) << run.errors;
    const Ending ending = read_ending(run.output, "C:\\*.* /S", true);
    EXPECT_EQ(ending.kind, EndingKind::report) << run.output;
    EXPECT_EQ(ending.totals, true_totals);
    // One per processor to start with (none on one processor), and more
    // once the lookups are seen to wait.
    const std::size_t first = processors_allowed() <= 1 ? 0 : processors_allowed();
    EXPECT_GT(threads_started(trace), first) << "the workers did not grow on a slow file system";
}

}  // namespace
