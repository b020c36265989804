// The built program under limits on its address space (RLIMIT_AS, ulimit -v)
// from ample down to below what it needs, on a tree of 100,000 files: every
// run ends on the exact report or on one of the program's fatal screens,
// never on a report with other totals. Memory never changes the count.

#include "support/program_run.h"
#include "support/sanitizers.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr unsigned run_limit_seconds = 120;
const char* const echo = "C:\\*.* /S";
constexpr rlim_t megabyte = 1024 * 1024;
// The least limit that must still give the exact report.
constexpr rlim_t least_exact_megabytes = 64;

// Mostly small directories, a few large ones, and names that all need
// aliases in the large ones: 400 directories of 200 files and 4 of 5,000,
// 100,000 files in all.
std::vector<TreeItem> wide_tree(Totals& totals)
{
    std::vector<TreeItem> items;
    totals = {0, 0, 1};
    const auto add_dir = [&](const std::string& dir, int files, const std::string& stem) {
        ++totals.dirs;
        for (int i = 0; i < files; ++i) {
            const auto size = static_cast<std::uint64_t>(i % 13);
            items.push_back(tree_file(dir + "/" + stem + std::to_string(i) + ".txt", size));
            ++totals.files;
            totals.bytes += static_cast<std::int64_t>(size);
        }
    };
    for (int dir = 0; dir < 400; ++dir)
        add_dir("d" + std::to_string(dir / 20) + "/s" + std::to_string(dir % 20), 200, "f");
    totals.dirs += 20;  // the d* parents
    for (int dir = 0; dir < 4; ++dir)
        add_dir("big" + std::to_string(dir), 5000, "document_");
    return items;
}

class AddressSpaceLimit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tree_ = new TempTree("filtally-address-space");
        tree_error_ = tree_->root().empty() ? "no temporary directory" : tree_->build(wide_tree(totals_));
    }
    static void TearDownTestSuite()
    {
        delete tree_;
        tree_ = nullptr;
    }

    void SetUp() override
    {
        if (address_sanitized || thread_sanitized)
            GTEST_SKIP() << "a sanitizer's runtime reserves more address space than any limit here";
        ASSERT_EQ(tree_error_, "");
    }

    // A whole-tree run with its address space limited to `megabytes`.
    static Ending run_limited(rlim_t megabytes, ProgramRun& run)
    {
        run = run_program({FILTALLY_BINARY, "C:\\", "*.*", "/S"}, tree_->root(), scratch_.root(), run_limit_seconds,
                          [megabytes] {
                              const rlimit limit{megabytes * megabyte, megabytes * megabyte};
                              return setrlimit(RLIMIT_AS, &limit) == 0;
                          });
        return read_ending(run.output, echo, true);
    }

    static TempTree* tree_;
    static std::string tree_error_;
    static Totals totals_;
    static TempTree scratch_;
};

TempTree* AddressSpaceLimit::tree_ = nullptr;
std::string AddressSpaceLimit::tree_error_;
Totals AddressSpaceLimit::totals_;
TempTree AddressSpaceLimit::scratch_{"filtally-address-space-run"};

TEST_F(AddressSpaceLimit, EveryLimitGivesTheExactReportOrAFatalScreen)
{
    // Below about 6 MB the loader itself cannot map the C library.
    const rlim_t limits[] = {4096, 512, 128, 64, 48, 32, 24, 16, 12, 10, 8};
    rlim_t least_exact = 0;  // of the limits from the top down that all gave the exact report
    bool fatal_seen = false;
    for (const rlim_t megabytes : limits) {
        SCOPED_TRACE("address space limited to " + std::to_string(megabytes) + " MB");
        ProgramRun run;
        const Ending ending = run_limited(megabytes, run);
        EXPECT_FALSE(run.end.timed_out);
        EXPECT_EQ(run.end.status, 0);
        ASSERT_NE(ending.kind, EndingKind::unknown) << run.output << run.errors;
        if (ending.kind == EndingKind::report) {
            EXPECT_EQ(ending.totals, totals_) << "memory changed the count";
            if (ending.totals == totals_ && !fatal_seen)
                least_exact = megabytes;
        } else {
            fatal_seen = true;
        }
    }
    RecordProperty("least_exact_megabytes", std::to_string(least_exact));
    EXPECT_NE(least_exact, 0u);
    EXPECT_LE(least_exact, least_exact_megabytes) << "the exact report needs more address space than it did";
    EXPECT_TRUE(fatal_seen) << "no limit was low enough to end the run: the table does not reach below the least";
}

}  // namespace
