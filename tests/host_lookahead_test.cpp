// The tree read ahead on workers, within a listing budget: every search
// finds what it finds without them, whatever the budget (a listing
// dropped for room is read again) and with large directories read in parts
// by several threads, whole runs leave the same screens,
// entries that vanish after the listing are passed over alike, and a volume
// goes cleanly, with its threads and their descriptors, even while they are
// busy. Where no worker starts at first, the searching thread reads ahead
// itself, within the budget and in pace with the walk.
#include "sys/host/host_volume.h"

#include "sys/dos.h"

#include "support/child_run.h"
#include "support/process_run.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Thread counts each case runs with: none (every entry looked up when a
// search asks), one, and several.
const std::size_t thread_counts[] = {0, 1, 4};

// Directories of more than two of these bytes are read in parts by several
// threads where the file system allows it: those of a few hundred entries.
constexpr std::size_t small_parts = 1024;

// With `started_at_first` false, the volume starts no worker until the file
// system keeps it waiting, as on one processor.
HostVolumeSettings with_workers(std::size_t workers, std::size_t budget = default_listing_budget,
                                std::size_t part_bytes = default_part_bytes, bool started_at_first = true)
{
    HostVolumeSettings settings;
    settings.first_workers = started_at_first ? workers : 0;
    settings.most_workers = workers;
    settings.listing_budget = budget;
    settings.part_bytes = part_bytes;
    return settings;
}

// Worker counts and listing budgets each case runs with: nothing ahead;
// workers with room for the whole tree; and budgets that hold a few
// listings or none, so that listings are dropped and read again, or packed
// and unpacked where workers are few; and directories read in parts, read
// again in parts where the budget holds none; and workers none of which
// starts at first (the searching thread reads ahead itself, depth first),
// with budgets that hold all, a few listings or none.
struct VolumeSetup {
    std::size_t workers;
    std::size_t budget;
    std::size_t part_bytes = default_part_bytes;
    bool started_at_first = true;
};
const VolumeSetup setups[] = {{0, default_listing_budget}, {1, default_listing_budget}, {4, default_listing_budget},
                              {4, 16 * 1024},          {4, 0},                  {1, 0},
                              {0, 24 * 1024},          {2, 24 * 1024},
                              {4, default_listing_budget, small_parts}, {2, 0, small_parts},
                              {4, default_listing_budget, default_part_bytes, false},
                              {4, 24 * 1024, default_part_bytes, false},
                              {4, 0, default_part_bytes, false}};

HostVolumeSettings settings_of(const VolumeSetup& setup)
{
    return with_workers(setup.workers, setup.budget, setup.part_bytes, setup.started_at_first);
}

std::string volume_setup_name(const VolumeSetup& setup)
{
    return std::to_string(setup.workers) + " workers" + (setup.started_at_first ? "" : ", none at first") +
           ", budget " + std::to_string(setup.budget) + ", parts of " + std::to_string(setup.part_bytes);
}

std::string record_text(const FindRecord& record)
{
    return std::string(record.name) + " " + std::to_string(record.attribute) + " " +
           std::to_string(find_record_size(record)) + " " + std::to_string(record.time) + " " +
           std::to_string(record.date);
}

// The records of the search `pattern` under `mask`, in the order found.
std::vector<std::string> search(const std::string& pattern, unsigned mask)
{
    std::vector<std::string> found;
    FindRecord record;
    for (int result = dos_find_first(pattern.c_str(), mask, &record); result == 0; result = dos_find_next(&record))
        found.push_back(record_text(record));
    return found;
}

// Every kind of entry a host directory holds, and directories with enough
// entries to be looked up on the threads.
std::vector<TreeItem> every_kind_tree()
{
    std::vector<TreeItem> items{
        tree_file("plain.txt", 10),
        tree_file("ro.txt", 20, 0444),
        tree_file("noperm.dat", 30, 0),
        tree_file(".hidden.txt", 40),
        tree_file(".git/config", 50),
        tree_file("LongFileName.txt", 60),
        tree_file("big.bin", 5000000000ULL),
        tree_file("empty.txt", 0),
        tree_symlink("tofile", "plain.txt"),
        tree_symlink("todir", "SUB"),
        tree_symlink("dangling", "nowhere"),
        tree_symlink("loop", "loop"),
        tree_fifo("PIPE"),
        tree_socket("SOCK"),
        tree_dir("LOCKED", 0),
        tree_file("SUB/deep/x.txt", 7),
        tree_file("SUB/deep/.h", 8),
    };
    for (int d = 0; d < 4; ++d) {
        for (int i = 0; i < 150; ++i) {
            const std::string dir = "MANY" + std::to_string(d) + "/";
            items.push_back(tree_file(dir + "file-" + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".dat"),
                                      static_cast<std::uint64_t>(d * 1000 + i), i % 7 == 0 ? 0444 : -1));
            if (i % 10 == 0)
                items.push_back(tree_file(dir + ".dot" + std::to_string(i), 1));
            if (i % 20 == 0)
                items.push_back(tree_symlink(dir + "link" + std::to_string(i), "file-1.dat"));
        }
        items.push_back(tree_dir("MANY" + std::to_string(d) + "/INNER"));
    }
    return items;
}

// All the records of the searches the walk and the count make, and a few
// others, over every directory reached from the root breadth-first, on a
// volume with `threads` lookup threads.
std::vector<std::string> all_records(const fs::path& root, const HostVolumeSettings& settings)
{
    struct Search {
        const char* pattern;
        unsigned mask;
    };
    const Search searches[] = {{"*.*", 0x10}, {"*.*", 0x23}, {"*.TXT", 0x23}, {"*.*", 0x16}, {"FILE-?.*", 0x00}};
    dos_mount(3, make_host_volume(root.string(), settings));
    dos_select_drive(3);
    std::vector<std::string> records;
    std::deque<std::string> dirs{"C:\\"};
    while (!dirs.empty()) {
        const std::string dir = dirs.front();
        dirs.pop_front();
        for (const Search& s : searches) {
            records.push_back(dir + s.pattern + " " + std::to_string(s.mask));
            for (const std::string& record : search(dir + s.pattern, s.mask)) {
                records.push_back(record);
                const std::string name = record.substr(0, record.find(' '));
                if (s.mask == 0x10 && record.find(" 16 ") != std::string::npos && name != "." && name != "..")
                    dirs.push_back(dir + name + "\\");
            }
        }
    }
    dos_reset();
    return records;
}

class HostLookahead : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(tree_.root().empty()); }
    void TearDown() override { dos_reset(); }

    TempTree tree_{"filtally-lookahead"};
};

TEST_F(HostLookahead, SearchesFindTheSameWithAndWithoutThreads)
{
    ASSERT_EQ(tree_.build(every_kind_tree()), "");
    const std::size_t before = open_descriptors();
    const std::vector<std::string> alone = all_records(tree_.root(), with_workers(0));
    // What the searches must show at all: sizes past 4 GiB, read-only files,
    // the directories of the tree.
    EXPECT_NE(std::find_if(alone.begin(), alone.end(),
                           [](const std::string& r) { return r.rfind("BIG.BIN 32 5000000000 ", 0) == 0; }),
              alone.end());
    EXPECT_NE(std::find_if(alone.begin(), alone.end(),
                           [](const std::string& r) { return r.rfind("RO.TXT 33 20 ", 0) == 0; }),
              alone.end());
    EXPECT_NE(std::find(alone.begin(), alone.end(), "C:\\MANY3\\INNER\\*.* 16"), alone.end());
    EXPECT_NE(std::find(alone.begin(), alone.end(), "C:\\SUB\\DEEP\\*.* 16"), alone.end());
    for (const VolumeSetup& setup : setups) {
        SCOPED_TRACE(volume_setup_name(setup));
        EXPECT_EQ(all_records(tree_.root(), settings_of(setup)), alone);
        EXPECT_EQ(open_descriptors(), before) << "descriptors left open";
    }
}

// The name, attribute and size of each entry the search `pattern` finds
// under mask 0, in the order of their names.
std::vector<std::string> names_and_sizes(const std::string& pattern)
{
    std::vector<std::string> found;
    for (const std::string& record : search(pattern, 0x00)) {
        std::istringstream fields(record);
        std::string name, attribute, size;
        fields >> name >> attribute >> size;
        found.push_back(name + " " + attribute + " " + size);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Where no worker starts at first, the first search reads the tree below
// ahead, each directory's entries looked up with it, while the listings fit
// the budget: a file removed from a deep directory afterwards is still
// found there, with its size, and one added is not; with a budget that holds
// nothing the deep directory is read when it is searched.
TEST_F(HostLookahead, OnOneProcessorTheFirstSearchReadsTheTreeBelowWithinTheBudget)
{
    ASSERT_EQ(tree_.build({tree_file("A/B/C/old.txt", 42), tree_file("A/B/C/kept.txt", 7), tree_file("A/x.txt", 1),
                           tree_dir("D/E")}),
              "");
    for (const std::size_t budget : {default_listing_budget, std::size_t{0}}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        dos_mount(3, make_host_volume(tree_.root().string(), with_workers(4, budget, default_part_bytes, false)));
        dos_select_drive(3);
        ASSERT_EQ(search("C:\\*.*", 0x10).size(), 2u);
        const fs::path deep = tree_.root() / "A" / "B" / "C";
        ASSERT_TRUE(fs::remove(deep / "old.txt"));
        std::ofstream(deep / "new.txt") << "new";
        const std::vector<std::string> expected =
            budget != 0 ? std::vector<std::string>{"KEPT.TXT 32 7", "OLD.TXT 32 42"}
                        : std::vector<std::string>{"KEPT.TXT 32 7", "NEW.TXT 32 3"};
        EXPECT_EQ(names_and_sizes("C:\\A\\B\\C\\*.*"), expected);
        dos_reset();
        fs::remove(deep / "new.txt");
        std::ofstream(deep / "old.txt") << std::string(42, 'x');
    }
}

// Reading ahead alone keeps pace with the walk: the first search reads a
// few hundred directories ahead, depth first, not the whole tree, so that
// a walk that ends early has not waited for the rest. Of 600 directories
// below one, the first is read ahead and the last is not.
TEST_F(HostLookahead, OnOneProcessorTheReadingAheadKeepsPaceWithTheWalk)
{
    std::vector<TreeItem> items;
    for (int i = 0; i < 600; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "A/D%03d/f.txt", i);
        items.push_back(tree_file(name, 1));
    }
    ASSERT_EQ(tree_.build(items), "");
    dos_mount(3, make_host_volume(tree_.root().string(), with_workers(4, default_listing_budget,
                                                                      default_part_bytes, false)));
    dos_select_drive(3);
    ASSERT_EQ(search("C:\\*.*", 0x10).size(), 1u);
    // The host lists a directory in no set order: find its first and last.
    std::vector<std::string> listed;
    for (const std::string& record : search("C:\\A\\*.*", 0x10)) {
        const std::string name = record.substr(0, record.find(' '));
        if (name != "." && name != "..")
            listed.push_back(name);
    }
    ASSERT_EQ(listed.size(), 600u);
    const std::string first = listed.front();
    const std::string last = listed.back();
    for (const std::string& dir : {first, last})
        std::ofstream(tree_.root() / "A" / dir / "new.txt") << "new";
    EXPECT_EQ(names_and_sizes("C:\\A\\" + first + "\\*.*"), std::vector<std::string>{"F.TXT 32 1"});
    EXPECT_EQ(names_and_sizes("C:\\A\\" + last + "\\*.*"),
              (std::vector<std::string>{"F.TXT 32 1", "NEW.TXT 32 3"}));
}

// A directory of thousands of names that need aliases, read by a worker,
// has its names ordered on the other workers too: the same names, numbered
// alike, as one thread gives them.
TEST_F(HostLookahead, ALargeDirectorySharedOutToNameIsNamedAsByOneThread)
{
    std::vector<TreeItem> items{tree_dir("A"), tree_dir("B"), tree_file("C/x.txt", 1)};
    std::mt19937 random(8);
    for (int i = 0; i < 10000; ++i) {
        const int number = static_cast<int>(random() % 10000000);
        items.push_back(tree_file("BIG/" + std::string(i % 3 == 0 ? "Document_" : "document_") +
                                      std::to_string(number) + "-" + std::to_string(i) + ".txt",
                                  static_cast<std::uint64_t>(i)));
    }
    ASSERT_EQ(tree_.build(items), "");
    const auto records = [this](const HostVolumeSettings& settings) {
        dos_mount(3, make_host_volume(tree_.root().string(), settings));
        dos_select_drive(3);
        std::vector<std::string> found = search("C:\\*.*", 0x10);  // the workers start on the root's subdirectories
        const std::vector<std::string> big = search("C:\\BIG\\*.*", 0x00);
        found.insert(found.end(), big.begin(), big.end());
        dos_reset();
        return found;
    };
    const std::vector<std::string> alone = records(with_workers(0));
    ASSERT_EQ(alone.size(), 4u + 10000u);
    for (const VolumeSetup& setup : {VolumeSetup{4, default_listing_budget}, VolumeSetup{2, 0, small_parts}}) {
        SCOPED_TRACE(volume_setup_name(setup));
        EXPECT_EQ(records(settings_of(setup)), alone);
    }
}

// The whole program over a tree of many small and a few large directories,
// breadth-first five levels down: the same screen and totals whatever the
// workers and the budget, with and without /S and for a mask that selects.
TEST_F(HostLookahead, WholeRunsShowTheSameScreens)
{
    std::vector<TreeItem> items;
    std::vector<std::string> level{"TOP"};
    for (int depth = 0; depth < 5; ++depth) {
        std::vector<std::string> next;
        for (std::size_t d = 0; d < level.size(); ++d) {
            const int files = (d % 7 == 3) ? 700 : 12;
            for (int f = 0; f < files; ++f)
                items.push_back(tree_file(level[d] + "/file" + std::to_string(f) + (f % 3 ? ".dat" : ".txt"),
                                          static_cast<std::uint64_t>(depth * 1000 + f)));
            items.push_back(tree_file(level[d] + "/.hidden", 5));
            for (int c = 0; c < 3; ++c)
                next.push_back(level[d] + "/sub" + std::to_string(c));
        }
        level = next;
    }
    ASSERT_EQ(tree_.build(items), "");
    const std::string root = tree_.root().string();
    const std::vector<std::vector<std::string>> command_lines{
        {"C:\\TOP", "*.*", "/S"}, {"C:\\TOP", "*.TXT", "/S"}, {"C:\\TOP", "*.*"}};
    for (const std::vector<std::string>& arguments : command_lines) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1] + (arguments.size() > 2 ? " /S" : ""));
        const RunOutcome alone = run_in_child(arguments, [&] {
            dos_mount(3, make_host_volume(root, with_workers(0)));
            dos_select_drive(3);
        });
        EXPECT_TRUE(alone.exited && alone.returned);
        EXPECT_GT(alone.file_count, 0);
        for (const VolumeSetup& setup : setups) {
            SCOPED_TRACE(volume_setup_name(setup));
            const RunOutcome run = run_in_child(arguments, [&] {
                dos_mount(3, make_host_volume(root, settings_of(setup)));
                dos_select_drive(3);
            });
            EXPECT_EQ(run.screen, alone.screen);
            EXPECT_EQ(run.file_count, alone.file_count);
            EXPECT_EQ(run.byte_count, alone.byte_count);
            EXPECT_EQ(run.dir_count, alone.dir_count);
        }
    }
}

// More directories than the count keeps descriptors for: as it begins, a
// worker closes all but a few hundred, and the count, which reads dropped
// listings again where the budget holds none, opens what it needs anew while
// the closing goes on: the same screen and totals as without workers.
TEST_F(HostLookahead, CountAfterMostDescriptorsAreClosedCountsTheSame)
{
    std::vector<TreeItem> items;
    for (int a = 0; a < 30; ++a) {
        for (int b = 0; b < 25; ++b)
            items.push_back(tree_file("T/D" + std::to_string(a) + "/E" + std::to_string(b) + "/f.txt",
                                      static_cast<std::uint64_t>(a * 100 + b)));
    }
    ASSERT_EQ(tree_.build(items), "");
    const std::string root = tree_.root().string();
    const std::vector<std::string> arguments{"C:\\T", "*.*", "/S"};
    const auto run = [&](const HostVolumeSettings& settings) {
        return run_in_child(arguments, [&] {
            dos_mount(3, make_host_volume(root, settings));
            dos_select_drive(3);
        });
    };
    const RunOutcome alone = run(with_workers(0));
    ASSERT_TRUE(alone.exited && alone.returned);
    ASSERT_EQ(alone.file_count, 750);
    for (const VolumeSetup& setup : {VolumeSetup{4, default_listing_budget}, VolumeSetup{4, 0},
                                     VolumeSetup{8, 16 * 1024}}) {
        SCOPED_TRACE(volume_setup_name(setup));
        const RunOutcome counted = run(settings_of(setup));
        EXPECT_EQ(counted.screen, alone.screen);
        EXPECT_EQ(counted.file_count, alone.file_count);
        EXPECT_EQ(counted.byte_count, alone.byte_count);
        EXPECT_EQ(counted.dir_count, alone.dir_count);
    }
}

// The listing is read, then files vanish and one becomes a directory before
// the search that would look them up begins: each is passed over, with
// threads or without, and the rest keep their own details.
TEST_F(HostLookahead, EntriesVanishedAfterTheListingPassedOver)
{
    for (const std::size_t threads : thread_counts) {
        SCOPED_TRACE(std::to_string(threads) + " lookup threads");
        const fs::path dir = tree_.root() / ("V" + std::to_string(threads));
        std::vector<TreeItem> items;
        for (int i = 0; i < 200; ++i)
            items.push_back(tree_file(dir.filename().string() + "/f" + std::to_string(i) + ".dat",
                                      static_cast<std::uint64_t>(i)));
        ASSERT_EQ(tree_.build(items), "");
        dos_mount(3, make_host_volume(dir.string(), with_workers(threads)));
        dos_select_drive(3);
        Volume& volume = *dos_volume(3);
        EntryName entry;
        ASSERT_TRUE(volume.entry_name(volume.root(), 199, entry)) << "listed whole";
        for (int i = 0; i < 200; i += 2)
            ASSERT_TRUE(fs::remove(dir / ("f" + std::to_string(i) + ".dat")));
        ASSERT_TRUE(fs::remove(dir / "f1.dat"));
        ASSERT_TRUE(fs::create_directory(dir / "f1.dat"));

        std::set<std::string> expected;
        for (int i = 3; i < 200; i += 2)
            expected.insert("F" + std::to_string(i) + ".DAT 32 " + std::to_string(i));
        std::set<std::string> found;
        for (const std::string& record : search("C:\\*.*", 0x10))
            found.insert(record.substr(0, record.rfind(' ', record.rfind(' ') - 1)));
        EXPECT_EQ(found, expected);
        dos_reset();
    }
}

// Searches left after their first record, over directories whose lookups
// (or reads in parts) are still under way, and the volume then dropped at
// once: its threads stop
// and it closes every descriptor it or they held.
TEST_F(HostLookahead, VolumeDroppedWhileLookupsAreUnderWay)
{
    std::vector<TreeItem> items;
    for (int d = 0; d < 8; ++d) {
        for (int i = 0; i < 2000; ++i)
            items.push_back(tree_file("D" + std::to_string(d) + "/f" + std::to_string(i), 1));
    }
    ASSERT_EQ(tree_.build(items), "");
    const std::size_t before = open_descriptors();
    for (const std::size_t threads : thread_counts) {
        SCOPED_TRACE(std::to_string(threads) + " lookup threads");
        for (int drop_after = 1; drop_after <= 8; drop_after *= 2) {
            dos_mount(3, make_host_volume(tree_.root().string(),
                                          with_workers(threads, default_listing_budget, small_parts)));
            dos_select_drive(3);
            for (int d = 0; d < drop_after; ++d) {
                FindRecord record;
                ASSERT_EQ(dos_find_first(("C:\\D" + std::to_string(d) + "\\*.*").c_str(), 0x10, &record), 0);
                EXPECT_EQ(find_record_size(record), record.attribute == 0x10 ? 0u : 1u) << record.name;
            }
            dos_reset();
            EXPECT_EQ(open_descriptors(), before);
        }
    }
}

}  // namespace
