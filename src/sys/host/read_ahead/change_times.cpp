// Parents' change times vouching for their subdirectories (change_times.h).
#include "sys/host/read_ahead/change_times.h"

#include "sys/host/directory_reader.h"
#include "sys/host/system_calls.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

// 0 for a time before the epoch, which vouches for nothing.
std::uint64_t change_time_ns(const struct stat& st) noexcept
{
    if (st.st_ctim.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
}

}  // namespace

void tell_own_details(HostDirectory& directory, const struct stat& st, std::uint16_t time, std::uint16_t date,
                      std::uint64_t change) noexcept
{
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    directory.told_size.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX)),
                              std::memory_order_relaxed);
    directory.told_change.store(change, std::memory_order_relaxed);
    directory.told_inode.store(st.st_ino, std::memory_order_relaxed);
    directory.told_time.store(std::uint32_t{date} << 16 | time, std::memory_order_release);
}

ChangeTimes::ChangeTimes(const ReadAheadCommon& common, int root_fd) noexcept : ReadAheadPart(common)
{
    struct stat root;
    if (change_times_follow_entries(root_fd) && stat_open(root_fd, root)) {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        root_device_ = root.st_dev;
        settled_before_ = now > settled_change_age_ns ? static_cast<std::uint64_t>(now - settled_change_age_ns) : 0;
    }
}

// Keeps in `directory`'s record the change time (as vouching_change gives
// it) and inode of a stat made before its first listing is read.
void ChangeTimes::remember_listed(HostDirectory& directory, std::uint64_t change, std::uint64_t inode) noexcept
{
    directory.listed_change = change;
    directory.listed_inode = inode;
}

// The change time of `st`, a stat of a directory, where it may vouch for
// the directory's entries later: the root's file system keeps such times
// (change_times_follow_entries), the directory lies on it, and the time was
// settled before the run began. Else 0.
std::uint64_t ChangeTimes::vouching_change(const struct stat& st) const noexcept
{
    const std::uint64_t change = change_time_ns(st);
    return settled_before_ != 0 && st.st_dev == root_device_ && change < settled_before_ ? change : 0;
}

// Whether the parent of `dir` (`parent`, held where it was open) has the
// entries of its first listing still: its inode and change time are those
// a stat found just before that listing was read, and that time vouches
// for them (own_details, vouching_change). `dir`, a directory of that
// listing, is then still there, and needs no lookup of its own.
bool ChangeTimes::parent_unchanged(const HeldDirectory& parent, DirId dir) noexcept
{
    const HostDirectory& above = table_[table_[dir].parent];
    if (above.listed_change == 0)
        return false;
    struct stat st;
    return stat_directory(parent, st) && st.st_dev == root_device_ && st.st_ino == above.listed_inode &&
           change_time_ns(st) == above.listed_change;
}

// A stat of the directory `held`: of its descriptor where it is open, else
// by its path from the root. False when neither can be made.
bool ChangeTimes::stat_directory(const HeldDirectory& held, struct stat& st) noexcept
{
    if (held.fd() >= 0)
        return stat_open(held.fd(), st);
    return stat_by_path(held.dir(), st).value_or(false);
}

// A stat of `dir` by its path from the root, not following a last link,
// which opens nothing: whether it was made (errno telling why not); none
// when the path does not fit.
std::optional<bool> ChangeTimes::stat_by_path(DirId dir, struct stat& st) noexcept
{
    char path[PATH_MAX];
    if (!table_.host_path(dir, path, sizeof path))
        return std::nullopt;
    const HeldDirectory root(descriptors_, 0);
    return stat_at(root.fd(), path, st);
}
