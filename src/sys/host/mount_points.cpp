#include "sys/host/mount_points.h"

#include "sys/host/system_calls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>

#include <linux/magic.h>

namespace {

// Types <linux/magic.h> does not name everywhere.
constexpr std::uint32_t configfs_magic = 0x62656570;
constexpr std::uint32_t fusectl_magic = 0x65735543;
constexpr std::uint32_t mqueue_magic = 0x19800202;
constexpr std::uint32_t nfsd_magic = 0x6e667364;
constexpr std::uint32_t rpc_pipefs_magic = 0x67596969;
constexpr std::uint32_t functionfs_magic = 0xa647361;

// The file systems whose entries are the kernel's view of the running
// system (processes, devices, settings, namespaces), and autofs.
constexpr std::uint32_t without_files[] = {
    PROC_SUPER_MAGIC,     SYSFS_MAGIC,       CGROUP_SUPER_MAGIC,   CGROUP2_SUPER_MAGIC, RDTGROUP_SUPER_MAGIC,
    DEBUGFS_MAGIC,        TRACEFS_MAGIC,     SECURITYFS_MAGIC,     SELINUX_MAGIC,       SMACK_MAGIC,
    AAFS_MAGIC,           PSTOREFS_MAGIC,    EFIVARFS_MAGIC,       BPF_FS_MAGIC,        BINFMTFS_MAGIC,
    DEVPTS_SUPER_MAGIC,   NSFS_MAGIC,        BINDERFS_SUPER_MAGIC, XENFS_SUPER_MAGIC,   OPENPROM_SUPER_MAGIC,
    USBDEVICE_SUPER_MAGIC, configfs_magic,   fusectl_magic,        mqueue_magic,        nfsd_magic,
    rpc_pipefs_magic,     functionfs_magic,  AUTOFS_SUPER_MAGIC,
};

// Whether a file system of `type` (statfs's f_type) holds files to count.
bool holds_files(std::uint32_t type) noexcept
{
    return std::find(std::begin(without_files), std::end(without_files), type) == std::end(without_files);
}

// Cleared once the host turns openat2 down: mount points are then told by
// their device numbers.
std::atomic<bool> opens_below{true};

// The type of the file system mounted on the directory `name` of `dir_fd`,
// told through a descriptor that opens and mounts nothing. False with errno
// set when it cannot be told; ENOTDIR for an entry that is no directory.
bool mounted_type(int dir_fd, const char* name, std::uint32_t& type) noexcept
{
    const int place = open_place_at(dir_fd, name);
    if (place < 0)
        return false;
    struct stat st;
    bool known = stat_open(place, st);
    if (known && !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        known = false;
    }
    known = known && file_system_type(place, type);
    const int error = errno;
    close_descriptor(place);
    errno = error;
    return known;
}

// Opens the mount point `name` of `dir_fd` when what is mounted there holds
// files.
int enter_mount_point(int dir_fd, const char* name) noexcept
{
    std::uint32_t type = 0;
    if (!mounted_type(dir_fd, name, type))
        return -1;
    if (!holds_files(type)) {
        errno = EXDEV;
        return -1;
    }
    return open_directory_at(dir_fd, name);
}

// Without openat2: a mount point is an entry on another device than its
// directory, and a stat of it mounts nothing.
int open_by_device(int dir_fd, const char* name) noexcept
{
    struct stat directory;
    struct stat entry;
    if (!stat_open(dir_fd, directory) || !stat_at(dir_fd, name, entry))
        return -1;
    if (entry.st_dev != directory.st_dev)
        return enter_mount_point(dir_fd, name);
    return open_directory_at(dir_fd, name);
}

}  // namespace

int open_subdirectory(int dir_fd, const char* name) noexcept
{
    if (!opens_below.load(std::memory_order_relaxed))
        return open_by_device(dir_fd, name);
    const int fd = open_directory_below_at(dir_fd, name);
    if (fd >= 0)
        return fd;
    if (errno == EXDEV)
        return enter_mount_point(dir_fd, name);
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL)
        return -1;
    // No openat2, or one a filter refuses while the plain open succeeds:
    // the directory itself did not refuse.
    const bool missing = errno == ENOSYS;
    const int opened = open_by_device(dir_fd, name);
    if (missing || opened >= 0)
        opens_below.store(false, std::memory_order_relaxed);
    return opened;
}

int open_beneath(int dir_fd, const char* path) noexcept
{
    if (!opens_below.load(std::memory_order_relaxed))
        return -1;
    return open_directory_beneath(dir_fd, path);
}

bool describes_running_system(int dir_fd) noexcept
{
    std::uint32_t type = 0;
    return dir_fd >= 0 && file_system_type(dir_fd, type) && !holds_files(type);
}
