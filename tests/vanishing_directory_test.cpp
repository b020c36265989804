// A directory removed from the host between the walk that listed it and the
// count pass: the whole run, in a child, over a real tree mounted as drive C:.
// The removal is made by the volume itself at the first change of directory,
// which the walk never makes and the count pass makes first of all.

#include "support/child_run.h"
#include "support/forwarding_volume.h"
#include "support/screens.h"
#include "support/temp_tree.h"

#include "sys/dos.h"
#include "sys/host/host_volume.h"
#include "sys/volume.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A host volume that removes one host directory when it is first asked
// whether a directory is still there.
class RemovingAtFirstChange final : public ForwardingVolume {
public:
    RemovingAtFirstChange(std::unique_ptr<Volume> host, fs::path doomed)
        : ForwardingVolume(std::move(host)), doomed_(std::move(doomed)) {}

    bool exists(DirId dir) override
    {
        if (!removed_) {
            removed_ = true;
            remove_tree(doomed_);
        }
        return ForwardingVolume::exists(dir);
    }

private:
    fs::path doomed_;
    bool removed_ = false;
};

// A directory name of 255 bytes with a line end, escapes and bytes that are
// no UTF-8; its DOS name is VANISH~1.
std::string odd_directory_name()
{
    std::string name = "vanish\n\x1b[2J\x1b]0;x\a\xff\xfe";
    name.resize(255, '\xe9');
    return name;
}

struct VanishCase {
    const char* what;
    std::string doomed;      // host path below drive C:'s directory
    std::string dos_path;    // the directory the count pass cannot enter
};

std::vector<VanishCase> vanish_cases()
{
    const std::string odd = odd_directory_name();
    return {
        {"a leaf two levels down with an odd name", "TEST/A/" + odd, "C:\\TEST\\A\\VANISH~1"},
        {"a directory with a subdirectory of its own", "TEST/B", "C:\\TEST\\B"},
        {"the start directory", "TEST", "C:\\TEST"},
    };
}

std::vector<TreeItem> vanish_tree()
{
    const std::string odd = odd_directory_name();
    return {
        tree_file("TEST/t.txt", 1), tree_file("TEST/A/a.txt", 2), tree_file("TEST/A/" + odd + "/in.txt", 3),
        tree_file("TEST/B/B1/deep.txt", 4), tree_file("TEST/C/c.txt", 5),
    };
}

void expect_change_directory_message(const fs::path& root, const VanishCase& c,
                                     const HostVolumeSettings& settings = HostVolumeSettings())
{
    const RunOutcome run = run_in_child({"C:\\TEST", "*.*", "/S"}, [&] {
        dos_mount(3, std::make_unique<RemovingAtFirstChange>(make_host_volume(root.string(), settings),
                                                             root / c.doomed));
        dos_select_drive(3);
    });
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.screen, fatal_screen({"count_files - Failed while changing to ", "a new directory: " + c.dos_path}));
    EXPECT_EQ(run.current_drive, 3);
    EXPECT_EQ(run.current_dirs.at('C'), "\\");
    EXPECT_FALSE(fs::exists(root / c.doomed)) << "the directory was removed";
}

TEST(VanishedDirectory, CountPassEndsOnTheChangeDirectoryMessage)
{
    for (const VanishCase& c : vanish_cases()) {
        SCOPED_TRACE(c.what);
        TempTree tree("filtally-vanish");
        ASSERT_EQ(tree.build(vanish_tree()), "");
        expect_change_directory_message(tree.root(), c);
    }
}

// Where a directory's change time has not moved since before its listing,
// its subdirectories are taken to be there without a lookup of their own;
// that holds only for a time settled some seconds before the run, so these
// trees are left that long first. The removal moves the time of the
// directory it removes from, and the count still stops there, whoever
// looks: the searching thread alone, workers ahead of it, or either by
// the parent's path from the root where few descriptors stay open.
TEST(VanishedDirectory, SettledTreeEndsOnTheChangeDirectoryMessageToo)
{
    HostVolumeSettings alone;
    alone.first_workers = 0;
    alone.most_workers = 0;
    HostVolumeSettings workers;
    workers.first_workers = 4;
    workers.most_workers = 4;
    HostVolumeSettings few_open = workers;
    few_open.open_directories = 1;
    HostVolumeSettings few_open_alone = alone;
    few_open_alone.open_directories = 1;
    const std::vector<std::pair<const char*, HostVolumeSettings>> setups{
        {"no workers", alone}, {"four workers", workers}, {"one directory held open", few_open},
        {"one directory held open, no workers", few_open_alone}};
    struct Prepared {
        std::unique_ptr<TempTree> tree;
        VanishCase c;
        const char* setup;
        HostVolumeSettings settings;
    };
    std::vector<Prepared> runs;
    for (const auto& [setup, settings] : setups) {
        for (const VanishCase& c : vanish_cases()) {
            runs.push_back(Prepared{std::make_unique<TempTree>("filtally-vanish"), c, setup, settings});
            ASSERT_EQ(runs.back().tree->build(vanish_tree()), "");
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    for (const Prepared& run : runs) {
        SCOPED_TRACE(std::string(run.c.what) + ", " + run.setup);
        expect_change_directory_message(run.tree->root(), run.c, run.settings);
    }
}

// The same tree left alone gives the report, so the messages above come
// from the removal alone.
TEST(VanishedDirectory, UntouchedTreeGivesTheReport)
{
    TempTree tree("filtally-vanish");
    ASSERT_EQ(tree.build(vanish_tree()), "");
    const std::string root = tree.root().string();
    const RunOutcome run = run_in_child({"C:\\TEST", "*.*", "/S"}, [&] {
        dos_mount(3, make_host_volume(root));
        dos_select_drive(3);
    });
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.screen, report_screen("C:\\TEST\\*.* /S", "5", "15", "6", true));
}

}  // namespace
