// Parents' change times vouching for their subdirectories. Where the root's
// file system moves a directory's change time with its entries
// (change_times_follow_entries), a parent whose inode and change time are as
// a stat found them just before its first listing (a time settled before
// the run began) vouches for the subdirectories of that listing: one stat
// of the parent stands for the lookups of those entered one after the other
// below it. Owns the root's device and the settled time; the facts it keeps
// and compares live in each directory's record (listed and told, see
// lock_table.h). Called by DirectoryReading and StatBatches, which keep the
// facts, and by StillThereChecks, which compares them; by any thread.
#pragma once

#include "sys/host/read_ahead/part.h"
#include "sys/host/descriptors.h"
#include "sys/host/directory_table.h"

#include <cstdint>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

// Keeps in `directory`'s record its own size and DOS time, as a stat of it
// found them, with the change time that stat may vouch by (vouching_change).
void tell_own_details(HostDirectory& directory, const struct stat& st, std::uint16_t time, std::uint16_t date,
                      std::uint64_t change) noexcept;

class ChangeTimes : private ReadAheadPart {
public:
    // For the tree whose root is open as `root_fd`.
    ChangeTimes(const ReadAheadCommon& common, int root_fd) noexcept;

    // Keeps in `directory`'s record the change time (as vouching_change gives
    // it) and inode of a stat made before its first listing is read.
    static void remember_listed(HostDirectory& directory, std::uint64_t change, std::uint64_t inode) noexcept;
    std::uint64_t vouching_change(const struct stat& st) const noexcept;
    bool parent_unchanged(const HeldDirectory& parent, DirId dir) noexcept;
    std::optional<bool> stat_by_path(DirId dir, struct stat& st) noexcept;

private:
    // A change time this much older than the run's start is one no later
    // change can give again: timestamps are coarse (a clock tick; a second
    // or two on some file systems), so a change just after one made in the
    // same tick may leave the time as it was.
    static constexpr std::int64_t settled_change_age_ns = 3'000'000'000;

    bool stat_directory(const HeldDirectory& held, struct stat& st) noexcept;

    // Where the root's file system moves a directory's change time with its
    // entries: the root's device, and the change times (ns) below which a
    // directory's entries may be vouched for by its own; 0 where they may
    // not.
    dev_t root_device_ = 0;
    std::uint64_t settled_before_ = 0;
};
