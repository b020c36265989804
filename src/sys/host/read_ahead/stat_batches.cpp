// The entries' lookups in batches (stat_batches.h).
#include "sys/host/read_ahead/stat_batches.h"

#include "sys/host/system_calls.h"

#include <algorithm>
#include <cerrno>

namespace {

// How often a long batch looks whether the pool is stopping.
constexpr std::uint32_t stop_check_every = 32;

}  // namespace

// Looks up, through the directory's descriptor, the entries of one claimed
// batch that are looked up ahead, and makes the batch done.
void StatBatches::look_up_batch(DirId dir, Listing& listing, std::uint32_t batch, DosClock& clock, bool final,
                              bool leaves_walked_children) noexcept
{
    const HeldDirectory held(descriptors_, dir);
    look_up_batch(held, listing, batch, clock, final, leaves_walked_children);
}

// Where `leaves_walked_children`, the entries of the subdirectories the walk
// lists are passed by: the directories are read next, and each tells its
// own entry then (tell_parent_entry).
void StatBatches::look_up_batch(const HeldDirectory& held, Listing& listing, std::uint32_t batch, DosClock& clock,
                              bool final, bool leaves_walked_children) noexcept
{
    const std::uint32_t first = batch * batch_entries;
    const std::uint32_t last = std::min(listing.count, first + batch_entries);
    // The subdirectory records were made from the first listing, one for
    // each directory entry in order: each is told what its entry shows.
    DirId subdirectory = listing.made_children ? table_[held.dir()].batch_first_children[batch] : 0;
    for (std::uint32_t i = first; held.fd() >= 0 && i < last; ++i) {
        HostEntry& entry = listing.entries[i];
        const bool directory = (entry.search_bits & ATTR_DIRECTORY) != 0;
        const bool left = leaves_walked_children && subdirectory != 0 && walked_subdirectory(entry);
        if (!left && looked_up_ahead(entry) && entry.state == DetailState::unknown)
            look_up_entry(held, listing, entry, clock, final, directory ? subdirectory : 0);
        if (directory && subdirectory != 0)
            ++subdirectory;
        if (!final && i % stop_check_every == 0 && pool_.stopping())
            break;
    }
    listing.batches[batch].store(batch_done);
    pool_.report_progress();
}

// Stats `entry` in `dir` without following a link. An entry gone, or become
// another kind than listed, has vanished, and so has one a `final` lookup
// may not describe; any other failure leaves its details unknown, and is
// the volume's failure when the lookup is `final`. A directory entry whose
// record is `subdirectory` tells that record its time and size.
void StatBatches::look_up_entry(const HeldDirectory& dir, const Listing& listing, HostEntry& entry, DosClock& clock,
                              bool final, DirId subdirectory) noexcept
{
    struct stat st;
    if (dir.fd() >= 0 && stat_at(dir.fd(), listing.host_name(entry), st)) {
        if (kind_of_mode(st.st_mode) != (entry.search_bits & kind_bits)) {
            entry.state = DetailState::vanished;
            return;
        }
        store_details(entry, st, clock);
        if (subdirectory != 0)
            tell_own_details(table_[subdirectory], st, entry.time, entry.date, change_times_.vouching_change(st));
        return;
    }
    const int error = dir.fd() >= 0 ? errno : dir.error();
    if (error == ENOENT || error == ENOTDIR || (final && failure_.answers_about_tree(error, dir.dir())))
        entry.state = DetailState::vanished;
    else if (final)
        failure_.fail(error);
}

// The record of the subdirectory at entry `index` of `listing`, the listing
// of `dir`; 0 when the entry is no directory or the records were made from
// another listing.
DirId StatBatches::subdirectory_of(DirId dir, const Listing& listing, std::uint32_t index) const noexcept
{
    if (!listing.made_children || (listing.entries[index].search_bits & ATTR_DIRECTORY) == 0)
        return 0;
    const std::uint32_t first = index - index % batch_entries;
    const auto directories_before = std::count_if(
        listing.entries + first, listing.entries + index,
        [](const HostEntry& entry) { return (entry.search_bits & ATTR_DIRECTORY) != 0; });
    return table_[dir].batch_first_children[index / batch_entries] + static_cast<DirId>(directories_before);
}
