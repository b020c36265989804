// The built program under a low limit on open descriptors (ulimit -n 32), on
// a tree both deeper and wider than the limit: 200 chains of directories side
// by side, each 40 deep, every directory holding one file. A walk of it in
// breadth-first order meets 200 directories at each depth, each below its
// own chain, so the drive cannot keep every directory it will come back to
// open: it counts the same whatever it has to close and open again.

#include "support/program_run.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int chains = 200;
constexpr int depth = 40;
constexpr rlim_t low_limit = 32;
// Even sanitized, a run takes a few seconds at most.
constexpr unsigned run_limit_seconds = 120;
const char* const echo = "C:\\*.* /S";

// One-letter names keep the deepest DOS path (C:\W000\A\B\...) well within
// the 127 characters a path may have.
std::vector<TreeItem> deep_wide_tree(Totals& totals)
{
    std::vector<TreeItem> items;
    totals = {0, 0, 1};
    for (int chain = 0; chain < chains; ++chain) {
        std::string dir = "W" + std::to_string(chain / 100) + std::to_string(chain / 10 % 10) + std::to_string(chain % 10);
        for (int level = 0; level <= depth; ++level) {
            if (level > 0)
                dir += "/" + std::string(1, static_cast<char>('A' + (level - 1) % 26));
            const auto size = static_cast<std::uint64_t>(level % 7 + chain % 3);
            items.push_back(tree_file(dir + "/f.txt", size));
            ++totals.files;
            totals.bytes += static_cast<std::int64_t>(size);
            ++totals.dirs;
        }
    }
    return items;
}

TEST(DescriptorLimit, LowLimitCountsTheSameAsNone)
{
    TempTree tree("filtally-deep-wide");
    TempTree scratch("filtally-deep-wide-run");
    ASSERT_FALSE(scratch.root().empty());
    Totals true_totals;
    ASSERT_EQ(tree.build(deep_wide_tree(true_totals)), "");
    const std::vector<std::string> command{FILTALLY_BINARY, "C:\\", "*.*", "/S"};

    const ProgramRun unlimited = run_program(command, tree.root(), scratch.root(), run_limit_seconds);
    const ProgramRun limited = run_program(command, tree.root(), scratch.root(), run_limit_seconds, [] {
        const rlimit limit{low_limit, low_limit};
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    });
    for (const ProgramRun* run : {&unlimited, &limited}) {
        SCOPED_TRACE(run == &limited ? "at most 32 descriptors" : "no low limit");
        EXPECT_FALSE(run->end.timed_out);
        EXPECT_EQ(run->end.status, 0);
        EXPECT_EQ(run->errors, "");
        const Ending ending = read_ending(run->output, echo, true);
        EXPECT_EQ(ending.kind, EndingKind::report) << run->output;
        EXPECT_EQ(ending.totals, true_totals);
    }
}

}  // namespace
