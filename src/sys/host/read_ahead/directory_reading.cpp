// Reading one directory into a listing (directory_reading.h).
#include "sys/host/read_ahead/directory_reading.h"

#include "sys/host/read_ahead/jobs.h"
#include "sys/host/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

DirectoryReading::DirectoryReading(const ReadAheadCommon& common, Jobs& jobs, ChangeTimes& change_times,
                                   Failure& failure, Parts parts) noexcept
    : ReadAheadPart(common),
      jobs_(jobs),
      change_times_(change_times),
      failure_(failure),
      part_bytes_(parts.bytes),
      part_descriptors_left_(parts.descriptors)
{
}

// The listing `pack` holds, as read_directory would give it; null, with
// `error` ENOMEM, when memory runs out.
Listing* DirectoryReading::unpack(const ListingPack& pack, ReadScratch& scratch, int& error) noexcept
{
    Listing* listing = pack.unpack(scratch.draft) ? memory_.make(scratch.draft, ahead_) : nullptr;
    if (listing == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    listing->time = pack.time();
    listing->date = pack.date();
    return listing;
}

// Reads the directory `held` and makes its listing; null, with `error` set to the cause
// (errno), when it cannot. `again` when it has been read before (its
// descriptor may stand anywhere). A read that is not `final` gives up when
// the pool stops. The listing's time is the directory's own.
Listing* DirectoryReading::read_directory(const HeldDirectory& held, ReadScratch& scratch, bool again, bool final,
                                   int& error) noexcept
{
    error = held.error();
    if (held.fd() < 0)
        return nullptr;
    if (!final && pool_.stopping()) {
        error = EINTR;
        return nullptr;
    }
    std::uint64_t size = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    const bool own_known = own_details(held, scratch.clock, !again, size, time, date);
    const std::size_t parts = own_known ? parts_worth(held.fd(), size) : 1;
    if (!(parts > 1 ? read_in_parts(held.fd(), parts, again, scratch) : read_listing(held.fd(), again, scratch))) {
        error = errno;
        return nullptr;
    }
    Listing* listing = memory_.make(scratch.draft, ahead_);
    if (listing == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    if (own_known) {
        listing->time = time;
        listing->date = date;
    } else {
        dos_time_date(0, listing->time, listing->date);
    }
    return listing;
}

// The size and DOS time of the open directory `held`: as its parent's
// listing told them where its entry there was looked up (the same inode, so
// the same stat), else from a stat of its own. False when neither can tell.
// Before its `first_read`, the stat that tells is one made before the read,
// and its change time and inode are kept for the second searches
// (parent_unchanged).
bool DirectoryReading::own_details(const HeldDirectory& held, DosClock& clock, bool first_read, std::uint64_t& size,
                            std::uint16_t& time, std::uint16_t& date) noexcept
{
    if (held.dir() != 0) {
        HostDirectory& directory = table_[held.dir()];
        const std::uint32_t told = directory.told_time.load(std::memory_order_acquire);
        if (told != 0) {
            size = directory.told_size.load(std::memory_order_relaxed);
            time = static_cast<std::uint16_t>(told);
            date = static_cast<std::uint16_t>(told >> 16);
            if (first_read)
                ChangeTimes::remember_listed(directory, directory.told_change.load(std::memory_order_relaxed),
                                directory.told_inode.load(std::memory_order_relaxed));
            return true;
        }
    }
    struct stat own;
    if (!stat_open(held.fd(), own))
        return false;
    size = own.st_size > 0 ? static_cast<std::uint64_t>(own.st_size) : 0;
    clock.convert(own.st_mtime, time, date);
    HostDirectory& directory = table_[held.dir()];
    const std::uint64_t change = change_times_.vouching_change(own);
    if (first_read)
        ChangeTimes::remember_listed(directory, change, own.st_ino);
    if (held.dir() != 0)
        tell_own_details(directory, own, time, date, change);
    return true;
}

// How many parts the open directory `fd`, of `size` bytes, is worth
// reading in; 1 when it is read whole by one thread.
std::size_t DirectoryReading::parts_worth(int fd, std::uint64_t size) const noexcept
{
    if (!ahead_ || part_bytes_ == 0 || size / part_bytes_ < 2 || !lists_in_hash_ranges(fd))
        return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(size / part_bytes_, most_parts));
}

// Reads the open directory `fd` as read_listing does, in up to `parts` parts
// where workers run to take some, each part on a descriptor of its own:
// this thread reads the first, then each that no other has taken, and waits
// for those others read.
bool DirectoryReading::read_in_parts(int fd, std::size_t parts, bool again, ReadScratch& scratch) noexcept
{
    std::shared_ptr<PartedRead> parted;
    try {
        parted = std::make_shared<PartedRead>(parts);
    } catch (...) {
        return read_listing(fd, again, scratch);
    }
    if (!open_parts(fd, parts, *parted))
        return read_listing(fd, again, scratch);
    jobs_.share_out(parted, &scratch);
    part_descriptors_left_.fetch_add(parted->count - 1);
    int error = 0;
    for (std::size_t part = 0; part < parted->count && error == 0; ++part)
        error = parted->errors[part];
    if (error == 0 && !join_ranges(parted->parts.get(), parted->count, scratch))
        error = errno;
    if (error != 0)
        scratch.draft.clear();  // it holds no listing
    parted->parts.reset();  // jobs still queued for its parts only look at their states
    errno = error;
    return error == 0;
}

// Opens for `parted` the descriptors of as many of the `parts` parts after
// the first as there are workers to read them and descriptors to spare, and
// splits the directory into as many parts as it then has (the first read
// through `fd`). False when it has no part but the first.
bool DirectoryReading::open_parts(int fd, std::size_t parts, PartedRead& parted) noexcept
{
    std::size_t wanted = 0;
    {
        std::lock_guard<PoolLock> hold(pool_.mutex());
        if (facts_.alone || !pool_.ready())
            return false;
        // Reserved under the lock, given back by any thread.
        wanted = std::min({parts - 1, pool_.running(), part_descriptors_left_.load()});
        part_descriptors_left_.fetch_sub(wanted);
    }
    parted.fds[0] = fd;
    parted.count = 1;
    while (parted.count <= wanted) {
        const int own = reopen_directory(fd);
        if (own < 0)
            break;  // fewer parts, then
        parted.fds[parted.count++] = own;
    }
    part_descriptors_left_.fetch_add(wanted + 1 - parted.count);
    split_hash_positions(parted.parts.get(), parted.count);
    return parted.count > 1;
}

// The listing of `dir`: its `pack` unpacked, which needs no descriptor, or
// else the directory read through a descriptor left in `held` (see
// read_directory). A directory read for the first time without
// subdirectories for the walk is spared.
Listing* DirectoryReading::read_or_unpack(DirId dir, const ListingPack* pack, bool again, bool final,
                                          ReadScratch& scratch, std::optional<HeldDirectory>& held,
                                          int& error) noexcept
{
    if (pack != nullptr)
        return unpack(*pack, scratch, error);
    held.emplace(descriptors_, dir);
    Listing* listing = read_directory(*held, scratch, again, final, error);
    if (listing != nullptr && !again)
        spare_if_leaf(*held, *listing);
    return listing;
}

// A directory first read without subdirectories for the walk has its
// descriptor closed first when room is needed: nothing is opened below it.
// (It is spared as `held` lets it go, in the same round of the descriptors'
// lock.)
void DirectoryReading::spare_if_leaf(HeldDirectory& held, const Listing& listing) noexcept
{
    if (std::none_of(listing.entries, listing.entries + listing.count, walked_subdirectory))
        held.spare_when_let_go();
}

// Outside the lock, by the thread that read `listing` (null when the read
// failed), the listing of `dir`: when it is the first, gives `dir`'s
// subdirectories their records, which makes `dir` known. Tells in
// `first_listing` whether it is. Null when memory runs out for the records:
// the listing is then let go (and a `final` read fails).
Listing* DirectoryReading::learn_children(DirId dir, Listing* listing, bool final, bool& first_listing) noexcept
{
    // Only the one thread reading `dir` makes it known.
    first_listing = !table_[dir].known.load(std::memory_order_acquire);
    if (listing == nullptr || !first_listing)
        return listing;
    try {
        table_.add_children(dir, listing->entries, listing->count, listing->names);
        listing->made_children = true;
        return listing;
    } catch (...) {
        // Without its subdirectories' records the directory is not read.
        memory_.release(listing);
        if (final)
            failure_.fail(ENOMEM);
        return nullptr;
    }
}
