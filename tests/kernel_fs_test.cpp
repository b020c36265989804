// The built program over trees with file systems mounted inside them (as
// root, in a mount namespace of the test's own). A directory below the start
// on which one of the kernel's own file systems is mounted (proc, sysfs and
// the like) is searched and found empty: the tree counts exactly as it does
// with nothing mounted, screen for screen, while processes come and go and
// with or without openat2. A file system that holds files (tmpfs, ramfs,
// devtmpfs) is crossed: it counts as it does when counted on its own. A
// kernel file system chosen as the start directory, or on the way to it, is
// counted as any directory is.

#include "support/child_run.h"
#include "support/mounts.h"
#include "support/process_run.h"
#include "support/program_run.h"
#include "support/sanitizers.h"
#include "support/temp_tree.h"

#include "sys/dos.h"
#include "sys/host/host_volume.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A walk of all of /proc, the longest run here, takes well under a second.
constexpr unsigned run_limit_seconds = 120;
constexpr int runs_while_processes_churn = 5;
const std::vector<std::string> whole_tree{"C:\\", "*.*", "/S"};

// Short-lived processes coming and going while the object lives, as on a
// busy machine: a helper process keeps up to 32 children, each living 1 to
// 5 ms, so that /proc gains and loses directories all the time.
class ProcessChurn {
public:
    ProcessChurn()
    {
        void* shared = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return;
        shared_ = new (shared) Shared();
        helper_ = ::fork();
        if (helper_ == 0) {
            churn(*shared_);
            ::_exit(0);
        }
    }
    ProcessChurn(const ProcessChurn&) = delete;
    ProcessChurn& operator=(const ProcessChurn&) = delete;
    ~ProcessChurn()
    {
        if (helper_ > 0) {
            shared_->stop = true;
            ::waitpid(helper_, nullptr, 0);
        }
        if (shared_ != nullptr)
            ::munmap(shared_, sizeof(Shared));
    }

    bool running() const { return helper_ > 0; }
    std::int64_t born() const { return shared_->born.load(); }

private:
    struct Shared {
        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> born{0};
    };

    static void churn(Shared& shared)
    {
        constexpr int most_alive = 32;
        std::mt19937 random(14);
        int alive = 0;
        while (!shared.stop.load()) {
            while (alive > 0 && ::waitpid(-1, nullptr, WNOHANG) > 0)
                --alive;
            if (alive >= most_alive) {
                ::waitpid(-1, nullptr, 0);
                --alive;
                continue;
            }
            const auto life = static_cast<useconds_t>(1000 + random() % 4000);
            const pid_t child = ::fork();
            if (child == 0) {
                ::usleep(life);
                ::_exit(0);
            }
            if (child > 0) {
                ++alive;
                shared.born.fetch_add(1);
            }
        }
        for (; alive > 0; --alive)
            ::waitpid(-1, nullptr, 0);
    }

    Shared* shared_ = nullptr;
    pid_t helper_ = -1;
};

// One file system to mount in the tree; where it cannot be mounted here
// (the kernel lacks it), a case that does not need it goes on without it.
struct MountCase {
    const char* type;
    const char* where;
    const char* options;
    bool needed;
};

// The kernel's own file systems, each on a directory of the tree.
const MountCase kernel_mounts[] = {
    {"proc", "PROC", "", true},
    {"sysfs", "DEEP/SYS", "", true},
    {"cgroup2", "KERNEL/CGROUP2", "", false},
    {"cgroup", "KERNEL/CGROUP", "none,name=filtally-test", false},
    {"debugfs", "KERNEL/DEBUGFS", "", false},
    {"tracefs", "KERNEL/TRACEFS", "", false},
    {"securityfs", "KERNEL/SECFS", "", false},
    {"bpf", "KERNEL/BPF", "", false},
    {"pstore", "KERNEL/PSTORE", "", false},
    {"mqueue", "KERNEL/MQUEUE", "", false},
    {"fusectl", "KERNEL/FUSECTL", "", false},
    {"binfmt_misc", "KERNEL/BINFMT", "", false},
    {"devpts", "KERNEL/DEVPTS", "newinstance,ptmxmode=0666", false},
    {"configfs", "KERNEL/CONFIGFS", "", false},
    {"efivarfs", "KERNEL/EFIVARS", "", false},
};

// Files beside and between the mount points; every mount point is an empty
// directory of its own.
std::vector<TreeItem> kernel_mounts_tree()
{
    std::vector<TreeItem> items{
        tree_file("top.txt", 10),
        tree_file("DEEP/a.dat", 200),
        tree_file("DEEP/MORE/b.txt", 3000),
        tree_file("KERNEL/note.txt", 5),
    };
    for (const MountCase& c : kernel_mounts)
        items.push_back(tree_dir(c.where));
    return items;
}

class KernelFileSystems : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = mounts_unavailable();
        if (!why.empty())
            GTEST_SKIP() << "cannot mount file systems here (" << why << ")";
        ASSERT_FALSE(tree_.root().empty());
        ASSERT_FALSE(scratch_.root().empty());
    }

    // Unmounted before the trees go, the latest first.
    void TearDown() override
    {
        while (!mounts_.empty())
            mounts_.pop_back();
    }

    // Mounts `c` below the tree; empty when mounted, else what failed.
    std::string mount(const MountCase& c)
    {
        mounts_.push_back(std::make_unique<TestMount>(c.type, tree_.root() / c.where, c.options));
        const std::string error = mounts_.back()->error();
        if (!error.empty())
            mounts_.pop_back();
        return error;
    }

    // Mounts every case: those needed must be mounted, the others are left
    // out where they cannot be.
    void mount_all(const MountCase* first, const MountCase* last)
    {
        std::string left_out;
        for (const MountCase* c = first; c != last; ++c) {
            const std::string error = mount(*c);
            if (c->needed)
                ASSERT_EQ(error, "");
            else if (!error.empty())
                left_out += std::string(left_out.empty() ? "" : ", ") + c->type;
        }
        if (!left_out.empty())
            RecordProperty("not_mounted_here", left_out);
    }

    // The program run with `arguments`, drive C: being `drive_c` (the tree's
    // root unless given), behind `tool` when one is given.
    ProgramRun run(const std::vector<std::string>& arguments, const fs::path& drive_c = {},
                   const std::vector<std::string>& tool = {})
    {
        std::vector<std::string> command = tool;
        command.push_back(FILTALLY_BINARY);
        command.insert(command.end(), arguments.begin(), arguments.end());
        const bool traced = !tool.empty();
        return run_program(command, drive_c.empty() ? tree_.root() : drive_c, scratch_.root(), run_limit_seconds,
                           [traced] {
                               if (traced)
                                   leak_checks_off_for_tracing();
                               return true;
                           });
    }

    // The totals of a run that must end on its report.
    Totals report_totals(const std::vector<std::string>& arguments, const std::string& echo,
                         const fs::path& drive_c = {})
    {
        const ProgramRun done = run(arguments, drive_c);
        EXPECT_EQ(done.end.status, 0) << done.output << done.errors;
        EXPECT_EQ(done.errors, "");
        const Ending ending = read_ending(done.output, echo, arguments.size() == 3);
        EXPECT_EQ(ending.kind, EndingKind::report) << done.output;
        return ending.totals;
    }

    TempTree tree_{"filtally-kernel-fs"};
    TempTree scratch_{"filtally-kernel-fs-run"};
    std::vector<std::unique_ptr<TestMount>> mounts_;  // after the trees: unmounted before they are removed
};

void expect_same_run(const ProgramRun& run, const ProgramRun& unmounted)
{
    EXPECT_FALSE(run.end.timed_out) << "the run hung";
    EXPECT_EQ(run.end.signal, 0);
    EXPECT_EQ(run.end.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output, unmounted.output);
}

TEST_F(KernelFileSystems, MountedBelowTheStartFoundEmptyWhileProcessesComeAndGo)
{
    ASSERT_EQ(tree_.build(kernel_mounts_tree()), "");
    const ProgramRun unmounted = run(whole_tree);
    const auto mount_points = static_cast<std::int64_t>(std::size(kernel_mounts));
    // The root, DEEP, MORE, KERNEL, and the mount points.
    ASSERT_EQ(read_ending(unmounted.output, "C:\\*.* /S", true).totals, (Totals{4, 3215, 4 + mount_points}))
        << unmounted.output;

    mount_all(std::begin(kernel_mounts), std::end(kernel_mounts));
    ProcessChurn churn;
    ASSERT_TRUE(churn.running());
    const std::int64_t born_before = churn.born();
    for (int i = 0; i < runs_while_processes_churn; ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        expect_same_run(run(whole_tree), unmounted);
    }
    EXPECT_GT(churn.born() - born_before, runs_while_processes_churn) << "hardly a process came and went";
}

// Where the host has no openat2, or a filter refuses it, a mount point is
// told by its device number.
TEST_F(KernelFileSystems, FoundEmptyWithoutOpenat2)
{
    if (thread_sanitized)
        GTEST_SKIP() << "a failed call would strike the ThreadSanitizer runtime's own calls too";
    if (!strace_can_trace())
        GTEST_SKIP() << "strace is missing or cannot trace here: openat2 cannot be made to fail";
    ASSERT_EQ(tree_.build(kernel_mounts_tree()), "");
    const ProgramRun unmounted = run(whole_tree);
    mount_all(std::begin(kernel_mounts), std::end(kernel_mounts));
    for (const char* error : {"ENOSYS", "EPERM", "EINVAL"}) {
        SCOPED_TRACE(std::string("openat2 failing with ") + error);
        const std::vector<std::string> strace{
            "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat2", "-e",
            std::string("inject=openat2:error=") + error};
        expect_same_run(run(whole_tree, {}, strace), unmounted);
    }
}

// On a kernel file system chosen as the start, a directory that cannot be
// read (a process's, as the process ends) is found empty, whatever the
// error: the run ends on its report, not on the failed search's screen.
TEST_F(KernelFileSystems, FailuresOnAKernelFileSystemFindDirectoriesEmpty)
{
    if (thread_sanitized)
        GTEST_SKIP() << "a failed call would strike the ThreadSanitizer runtime's own calls too";
    if (!strace_can_trace())
        GTEST_SKIP() << "strace is missing or cannot trace here: no read can be made to fail";
    ASSERT_EQ(tree_.build({tree_dir("PROC")}), "");
    ASSERT_EQ(mount({"proc", "PROC", "", true}), "");
    for (const char* error : {"EINVAL", "EIO", "ESRCH"}) {
        SCOPED_TRACE(std::string("getdents64 failing with ") + error + " from each thread's third call on");
        const std::vector<std::string> strace{
            "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=getdents64", "-e",
            std::string("inject=getdents64:error=") + error + ":when=3+"};
        const ProgramRun done = run({"C:\\", "*.*"}, tree_.root() / "PROC", strace);
        EXPECT_EQ(done.end.status, 0);
        const Ending ending = read_ending(done.output, "C:\\*.*", false);
        EXPECT_EQ(ending.kind, EndingKind::report) << done.output;
        EXPECT_GT(ending.totals.files, 0);
    }
}

TEST_F(KernelFileSystems, FileSystemsThatHoldFilesAreCrossed)
{
    ASSERT_EQ(tree_.build({tree_file("top.txt", 10), tree_dir("MEM"), tree_dir("RAM"), tree_dir("DEV")}), "");
    const Totals unmounted = report_totals(whole_tree, "C:\\*.* /S");
    ASSERT_EQ(unmounted, (Totals{1, 10, 4}));

    ASSERT_EQ(mount({"tmpfs", "MEM", "mode=0755", true}), "");
    ASSERT_EQ(build_tree(tree_.root() / "MEM", {tree_file("m1.txt", 1000), tree_file("SUB/m2.txt", 500),
                                                tree_file("SUB/IN/DEEP/m3.txt", 3), tree_dir("PROC")}),
              "");
    // A kernel file system inside one that is crossed.
    ASSERT_EQ(mount({"proc", "MEM/PROC", "", true}), "");
    ASSERT_EQ(mount({"ramfs", "RAM", "mode=0755", true}), "");
    ASSERT_EQ(build_tree(tree_.root() / "RAM", {tree_file("r.txt", 77)}), "");
    // devtmpfs tells itself as tmpfs: crossed, its devices neither counted nor searched.
    const bool dev_mounted = mount({"devtmpfs", "DEV", "", false}).empty();

    const Totals mem = report_totals({"C:\\MEM", "*.*", "/S"}, "C:\\MEM\\*.* /S");
    EXPECT_EQ(mem, (Totals{3, 1503, 5}));
    const Totals ram = report_totals({"C:\\RAM", "*.*", "/S"}, "C:\\RAM\\*.* /S");
    EXPECT_EQ(ram, (Totals{1, 77, 1}));
    const Totals dev = dev_mounted ? report_totals({"C:\\DEV", "*.*", "/S"}, "C:\\DEV\\*.* /S") : Totals{0, 0, 1};
    // Each mount point counted once in the tree and once on its own.
    const Totals expected{unmounted.files + mem.files + ram.files + dev.files,
                          unmounted.bytes + mem.bytes + ram.bytes + dev.bytes,
                          unmounted.dirs + mem.dirs + ram.dirs + dev.dirs - 3};
    EXPECT_EQ(report_totals(whole_tree, "C:\\*.* /S"), expected);

    // With one descriptor kept open, directories are opened again by their
    // paths from the start, which stop at the mount points; the directories
    // past them are opened one at a time, and count the same.
    const std::string root = tree_.root().string();
    const RunOutcome reopening = run_in_child(whole_tree, [&] {
        HostVolumeSettings settings;
        settings.open_directories = 1;
        settings.most_workers = 0;
        dos_mount(3, make_host_volume(root, settings));
        dos_select_drive(3);
    });
    EXPECT_TRUE(reopening.exited && reopening.returned);
    EXPECT_EQ((Totals{reopening.file_count, static_cast<std::int64_t>(reopening.byte_count), reopening.dir_count}), expected);
}

// A start directory on a kernel file system, drive C: itself or named by the
// start path, even through a kernel mount point, counts as any directory:
// the same whichever way it is reached, and not found empty.
TEST_F(KernelFileSystems, KernelFileSystemChosenAsTheStartCounted)
{
    ASSERT_EQ(tree_.build({tree_file("top.txt", 10), tree_dir("PROC"), tree_dir("SYS")}), "");
    ASSERT_EQ(mount({"proc", "PROC", "", true}), "");
    ASSERT_EQ(mount({"sysfs", "SYS", "", true}), "");
    ASSERT_TRUE(fs::is_directory(tree_.root() / "SYS" / "kernel" / "mm"));

    const Totals proc_as_drive = report_totals({"C:\\", "*.*"}, "C:\\*.*", tree_.root() / "PROC");
    EXPECT_GT(proc_as_drive.files, 0);
    EXPECT_EQ(proc_as_drive.dirs, 1);
    EXPECT_EQ(report_totals({"C:\\PROC", "*.*"}, "C:\\PROC\\*.*"), proc_as_drive);

    const Totals sysfs_as_drive =
        report_totals(whole_tree, "C:\\*.* /S", tree_.root() / "SYS" / "kernel" / "mm");
    EXPECT_GT(sysfs_as_drive.files, 0);
    EXPECT_GT(sysfs_as_drive.dirs, 1);
    EXPECT_EQ(report_totals({"C:\\SYS\\KERNEL\\MM", "*.*", "/S"}, "C:\\SYS\\KERNEL\\MM\\*.* /S"), sysfs_as_drive);
}

}  // namespace
