// The built program on a file system that keeps every lookup waiting, made
// so by strace delaying each stat, pinned to one, two and three processors:
// the drive's workers grow past the ones it starts with on that many (none
// on one processor), as the work waits rather than computes, and the run
// counts exactly what is there. The same tree, read without waiting, on one
// processor starts no worker at all.

#include "support/files.h"
#include "support/process_run.h"
#include "support/program_run.h"
#include "support/sanitizers.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Threads the program starts with on `processors` processors, before any
// job was seen to wait: one a processor, none on one.
std::size_t first_workers(std::size_t processors)
{
    return processors <= 1 ? 0 : processors;
}

class SlowFileSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (thread_sanitized)
            GTEST_SKIP() << "strace and ThreadSanitizer's runtime do not run together";
        if (!strace_can_trace())
            GTEST_SKIP() << "strace cannot trace here";
        ASSERT_FALSE(scratch_.root().empty());
        ASSERT_EQ(tree_.build(slow_tree(true_totals_)), "");
    }

    // Runs the program on the tree pinned to `processors` (taskset), under
    // strace with `trace_options`; the threads it started, and checks that it
    // counted the tree exactly.
    std::size_t traced_run(const std::string& processors, const std::vector<std::string>& trace_options)
    {
        const std::string trace = (scratch_.root() / "trace").string();
        std::vector<std::string> command{"taskset", "-c", processors, "strace", "-f", "-qq", "-o", trace};
        command.insert(command.end(), trace_options.begin(), trace_options.end());
        command.insert(command.end(), {FILTALLY_BINARY, "C:\\", "*.*", "/S"});
        const ProgramRun run = run_program(command, tree_.root(), scratch_.root(), run_limit_seconds, [] {
            leak_checks_off_for_tracing();
            return true;
        });
        EXPECT_FALSE(run.end.timed_out);
        EXPECT_EQ(run.end.status, 0) << run.errors;
        const Ending ending = read_ending(run.output, "C:\\*.* /S", true);
        EXPECT_EQ(ending.kind, EndingKind::report) << run.output;
        EXPECT_EQ(ending.totals, true_totals_);
        return threads_started(trace);
    }

    TempTree tree_{"filtally-slow-fs"};
    TempTree scratch_{"filtally-slow-fs-run"};
    Totals true_totals_;
};

TEST_F(SlowFileSystem, WaitingLookupsBringMoreWorkersAndTheSameTotals)
{
    for (const std::size_t wanted : {1, 2, 3}) {
        // On a machine with fewer processors, as many as it has.
        const std::size_t processors = std::min(wanted, processors_allowed());
        const std::string pinned = first_processors(processors);
        SCOPED_TRACE("on processors " + pinned);
        const std::size_t started =
            traced_run(pinned, {"-e", "trace=newfstatat,clone,clone3", "-e", std::string("inject=") + stat_delay});
        EXPECT_GT(started, first_workers(processors)) << "the workers did not grow on a slow file system";
    }
}

// Read from the kernel's caches, nothing waits: on one processor the
// searching thread reads the tree alone. (Only the thread starts are traced,
// through a filter, so that the other calls are not stopped by the tracer,
// which would make them wait.)
TEST_F(SlowFileSystem, ATreeThatDoesNotWaitStartsNoWorkerOnOneProcessor)
{
    const std::size_t started = traced_run(first_processors(1), {"--seccomp-bpf", "-e", "trace=clone,clone3"});
    EXPECT_EQ(started, 0u) << "workers started on one processor for a tree read from the caches";
}

}  // namespace
