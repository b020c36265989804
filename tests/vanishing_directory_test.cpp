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

#include <filesystem>
#include <memory>
#include <string>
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

TEST(VanishedDirectory, CountPassEndsOnTheChangeDirectoryMessage)
{
    const std::string odd = odd_directory_name();
    const std::vector<VanishCase> cases{
        {"a leaf two levels down with an odd name", "TEST/A/" + odd, "C:\\TEST\\A\\VANISH~1"},
        {"a directory with a subdirectory of its own", "TEST/B", "C:\\TEST\\B"},
        {"the start directory", "TEST", "C:\\TEST"},
    };
    for (const VanishCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree("filtally-vanish");
        ASSERT_EQ(tree.build({
                      tree_file("TEST/t.txt", 1), tree_file("TEST/A/a.txt", 2),
                      tree_file("TEST/A/" + odd + "/in.txt", 3), tree_file("TEST/B/B1/deep.txt", 4),
                      tree_file("TEST/C/c.txt", 5),
                  }),
                  "");
        const fs::path root = tree.root();
        const RunOutcome run = run_in_child({"C:\\TEST", "*.*", "/S"}, [&] {
            dos_mount(3, std::make_unique<RemovingAtFirstChange>(make_host_volume(root.string()), root / c.doomed));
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
}

// The same tree left alone gives the report, so the messages above come
// from the removal alone.
TEST(VanishedDirectory, UntouchedTreeGivesTheReport)
{
    const std::string odd = odd_directory_name();
    TempTree tree("filtally-vanish");
    ASSERT_EQ(tree.build({
                  tree_file("TEST/t.txt", 1), tree_file("TEST/A/a.txt", 2), tree_file("TEST/A/" + odd + "/in.txt", 3),
                  tree_file("TEST/B/B1/deep.txt", 4), tree_file("TEST/C/c.txt", 5),
              }),
              "");
    const std::string root = tree.root().string();
    const RunOutcome run = run_in_child({"C:\\TEST", "*.*", "/S"}, [&] {
        dos_mount(3, make_host_volume(root));
        dos_select_drive(3);
    });
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.screen, report_screen("C:\\TEST\\*.* /S", "5", "15", "6", true));
}

}  // namespace
