// The built program over a tree that changes under it: a process of the test
// creates, moves, renames and removes files and directories all through the
// tree, those the program is listing among them, while the program counts
// the whole tree again and again. Each run ends by itself on the report or on
// the change-directory screen (a directory the walk listed has gone, or has
// another name, when the count reaches it), with status 0 and nothing on its
// error output (no crash, leak or sanitizer report). It never counts more
// files, nor searches more directories, than there were at its start plus
// those that came during it. A file moved, or in a directory renamed, comes
// under a new name: it is rightly counted again where the walk meets it
// twice, so it counts as one that came.

#include "support/program_run.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int runs = 50;
// A run takes a fraction of a second, even under ThreadSanitizer.
constexpr unsigned run_limit_seconds = 60;
const char* const echo = "C:\\*.* /S";

// Entries now and entries that came, as the changing process keeps them in
// memory it shares with the test: each count goes up before the entry comes
// and down once it has gone, so that a count read at any time is never
// below what is there.
struct Census {
    std::atomic<std::int64_t> files_present{0};
    std::atomic<std::int64_t> files_come{0};
    std::atomic<std::int64_t> dirs_present{0};
    std::atomic<std::int64_t> dirs_come{0};
    std::atomic<std::int64_t> changes{0};
    // Off: directories are only made, so that a run can get to its report.
    std::atomic<bool> directories_go{true};
    std::atomic<bool> stop{false};
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the census is shared between processes");

// One directory of the changing tree and the files the changer made or
// found there. Leaves hold no directory: only they are renamed or removed.
struct ChangingDir {
    std::string path;  // relative to the root
    std::vector<std::string> files;
    bool leaf = true;
    bool removable = false;  // made by the changer
};

// 16 directories of 100 files at the top, enough for the drive to look
// entries up on threads, each with 4 leaves of 10 files; and one directory
// of 9,000 files with long names (some 700 KiB of records), large enough to
// be read in parts where the file system lists by hash.
std::vector<TreeItem> starting_tree(std::vector<ChangingDir>& dirs)
{
    std::vector<TreeItem> items;
    ChangingDir big{"BIG", {}, false, false};
    for (int i = 0; i < 9000; ++i)
        big.files.push_back("a file name long enough to fill blocks, number " + std::to_string(i) + ".txt");
    dirs.push_back(big);
    for (int top = 0; top < 16; ++top) {
        ChangingDir dir{"D" + std::to_string(top), {}, false, false};
        for (int i = 0; i < 100; ++i)
            dir.files.push_back("f" + std::to_string(i) + ".txt");
        dirs.push_back(dir);
        for (int leaf = 0; leaf < 4; ++leaf) {
            ChangingDir sub{dir.path + "/S" + std::to_string(leaf), {}, true, false};
            for (int i = 0; i < 10; ++i)
                sub.files.push_back("g" + std::to_string(i) + ".dat");
            dirs.push_back(sub);
        }
    }
    for (const ChangingDir& dir : dirs) {
        items.push_back(tree_dir(dir.path));
        for (const std::string& file : dir.files)
            items.push_back(tree_file(dir.path + "/" + file, file.size()));
    }
    return items;
}

// Changes the tree at `root` at random until told to stop, one change at a
// time, keeping `census`.
class Changer {
public:
    Changer(const fs::path& root, std::vector<ChangingDir> dirs, Census& census)
        : root_(root), dirs_(std::move(dirs)), census_(census)
    {
    }

    void run()
    {
        while (!census_.stop.load()) {
            change();
            census_.changes.fetch_add(1);
            // Room for the program on a machine of few processors.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

private:
    void change()
    {
        switch (pick(census_.directories_go ? 8 : 6)) {
        case 0:
        case 1: return create_file(pick_dir());
        case 2:
        case 3: return remove_file(pick_dir());
        case 4: return move_file(pick_dir(), pick_dir());
        case 5: return make_leaf();
        case 6: return remove_leaf(pick_dir());
        case 7: return rename_leaf(pick_dir());
        }
    }

    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }
    // The large directory (the first) a quarter of the time, so that it
    // changes while it is read, in parts or whole.
    ChangingDir& pick_dir() { return pick(4) == 0 ? dirs_.front() : dirs_[pick(dirs_.size())]; }
    std::string new_name(const char* prefix) { return prefix + std::to_string(++names_); }
    fs::path full(const ChangingDir& dir, const std::string& file = {}) const
    {
        return file.empty() ? root_ / dir.path : root_ / dir.path / file;
    }

    void create_file(ChangingDir& dir)
    {
        const std::string name = new_name("n") + ".new";
        census_.files_present.fetch_add(1);
        census_.files_come.fetch_add(1);
        const int fd = ::open(full(dir, name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            census_.files_present.fetch_sub(1);
            return;
        }
        ::close(fd);
        dir.files.push_back(name);
    }

    void remove_file(ChangingDir& dir)
    {
        if (dir.files.empty())
            return;
        const std::size_t at = pick(dir.files.size());
        if (::unlink(full(dir, dir.files[at]).c_str()) == 0)
            census_.files_present.fetch_sub(1);
        dir.files.erase(dir.files.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void move_file(ChangingDir& from, ChangingDir& to)
    {
        if (from.files.empty() || &from == &to)
            return;
        const std::size_t at = pick(from.files.size());
        const std::string name = new_name("m") + ".mov";
        census_.files_come.fetch_add(1);
        if (::rename(full(from, from.files[at]).c_str(), full(to, name).c_str()) == 0)
            to.files.push_back(name);
        from.files.erase(from.files.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // A new leaf of three files in one of the top directories.
    void make_leaf()
    {
        ChangingDir parent = pick_dir();
        if (parent.leaf)
            return;
        ChangingDir leaf{parent.path + "/" + new_name("L"), {}, true, true};
        census_.dirs_present.fetch_add(1);
        census_.dirs_come.fetch_add(1);
        if (::mkdir(full(leaf).c_str(), 0755) != 0) {
            census_.dirs_present.fetch_sub(1);
            return;
        }
        dirs_.push_back(leaf);
        for (int i = 0; i < 3; ++i)
            create_file(dirs_.back());
    }

    void remove_leaf(ChangingDir& leaf)
    {
        if (!leaf.removable)
            return;
        while (!leaf.files.empty())
            remove_file(leaf);
        if (::rmdir(full(leaf).c_str()) == 0)
            census_.dirs_present.fetch_sub(1);
        dirs_.erase(dirs_.begin() + (&leaf - dirs_.data()));
    }

    // Renamed in its own directory: the files in it come under new names.
    void rename_leaf(ChangingDir& leaf)
    {
        if (!leaf.leaf)
            return;
        const std::string path = fs::path(leaf.path).parent_path().string() + "/" + new_name("R");
        census_.dirs_come.fetch_add(1);
        census_.files_come.fetch_add(static_cast<std::int64_t>(leaf.files.size()));
        if (::rename(full(leaf).c_str(), (root_ / path).c_str()) == 0)
            leaf.path = path;
    }

    fs::path root_;
    std::vector<ChangingDir> dirs_;
    Census& census_;
    std::mt19937 random_{20240610};
    std::uint64_t names_ = 0;
};

// The census in memory shared with a forked child, which changes the tree
// until the census says stop.
class ChangingProcess {
public:
    ChangingProcess(const fs::path& root, const std::vector<ChangingDir>& dirs, std::int64_t files)
    {
        void* shared = ::mmap(nullptr, sizeof(Census), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return;
        census_ = new (shared) Census();
        census_->files_present = files;
        census_->dirs_present = static_cast<std::int64_t>(dirs.size()) + 1;
        child_ = ::fork();
        if (child_ == 0) {
            Changer(root, dirs, *census_).run();
            ::_exit(0);
        }
    }
    ChangingProcess(const ChangingProcess&) = delete;
    ChangingProcess& operator=(const ChangingProcess&) = delete;
    ~ChangingProcess()
    {
        stop();
        if (census_ != nullptr)
            ::munmap(census_, sizeof(Census));
    }

    bool running() const { return census_ != nullptr && child_ > 0; }
    Census& census() { return *census_; }

    // True when the child stopped of itself when asked.
    bool stop()
    {
        if (!running())
            return false;
        census_->stop = true;
        int status = 0;
        const bool waited = ::waitpid(child_, &status, 0) == child_;
        child_ = -1;
        return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    Census* census_ = nullptr;
    pid_t child_ = -1;
};

TEST(ChangingTree, EachRunEndsOnTheReportOrTheChangeDirectoryScreen)
{
    TempTree tree("filtally-changing");
    TempTree scratch("filtally-changing-run");
    ASSERT_FALSE(scratch.root().empty());
    std::vector<ChangingDir> dirs;
    const std::vector<TreeItem> items = starting_tree(dirs);
    ASSERT_EQ(tree.build(items), "");
    const auto files = static_cast<std::int64_t>(items.size() - dirs.size());

    ChangingProcess changing(tree.root(), dirs, files);
    ASSERT_TRUE(changing.running());
    Census& census = changing.census();
    int reports = 0;
    std::int64_t changes_during_runs = 0;
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        // Every other run, directories are renamed and removed too.
        census.directories_go = i % 2 == 0;
        const Totals at_start{census.files_present, 0, census.dirs_present};
        const Totals come_before{census.files_come, 0, census.dirs_come};
        const std::int64_t changes_before = census.changes;
        const ProgramRun run = run_program({FILTALLY_BINARY, "C:\\", "*.*", "/S"}, tree.root(), scratch.root(),
                                           run_limit_seconds);
        changes_during_runs += census.changes - changes_before;
        const std::int64_t most_files = at_start.files + census.files_come - come_before.files;
        const std::int64_t most_dirs = at_start.dirs + census.dirs_come - come_before.dirs;

        ASSERT_FALSE(run.end.timed_out) << "the run hung";
        EXPECT_EQ(run.end.signal, 0);
        EXPECT_EQ(run.end.status, 0);
        EXPECT_EQ(run.errors, "");
        const Ending ending = read_ending(run.output, echo, true);
        if (ending.kind == EndingKind::report) {
            ++reports;
            EXPECT_LE(ending.totals.files, most_files) << ending;
            EXPECT_LE(ending.totals.dirs, most_dirs) << ending;
        } else {
            EXPECT_EQ(ending.kind, EndingKind::change_directory) << run.output;
        }
    }
    EXPECT_TRUE(changing.stop()) << "the changing process failed";
    EXPECT_GE(changes_during_runs, runs) << "the tree hardly changed while the program ran";
    EXPECT_GT(reports, 0) << "no run got to its report";
}

}  // namespace
