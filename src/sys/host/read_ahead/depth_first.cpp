// The one-core depth-first reading (depth_first.h).
#include "sys/host/read_ahead/depth_first.h"

#include "sys/host/read_ahead/jobs.h"
#include "sys/host/read_ahead/listing_holders.h"
#include "sys/host/read_ahead/shares.h"
#include "sys/host/read_ahead/stat_batches.h"

#include <mutex>

// By the searching thread, with no worker running, once it has read a
// directory itself: reads on ahead, depth first from the first directory
// searched, the directories the walk will list, each one's entries looked
// up as soon as it is read, up to `depth_first_turn` of them, and while the
// listings fit the budget. Read so, a directory is opened and read just
// after its entry was looked up in its parent, while what the kernel keeps
// of it is still in the processor's caches; the breadth-first order of the
// searches comes back to it only after a whole level of others. The turns
// keep the reading ahead in pace with the walk, which may end on a fatal
// error long before the tree is read. Nothing read here is final (a
// failure leaves the directory to be read when it is searched). Stops once
// the file system keeps it waiting: the threads the pool then starts take
// over.
void DepthFirst::read_ahead_depth_first() noexcept
{
    try {
        if (!depth_first_begun_) {
            depth_first_begun_ = true;
            depth_first_.push_back(facts_.order.front());
        }
        for (std::size_t read = 0; read < depth_first_turn && !depth_first_.empty();) {
            const DirId dir = depth_first_.back();
            Job job;
            const DepthFirstStep step = take_depth_first_read(dir, job);
            if (step == DepthFirstStep::ends)
                return;  // taken up again at the next turn
            depth_first_.pop_back();
            if (step == DepthFirstStep::read) {
                ++read;
                if (!read_and_look_up(job))
                    continue;
            } else if (step == DepthFirstStep::look_up) {
                look_up_rest(dir, *job.listing);
            }
            // A directory the walk read (or one just read) leads on to its
            // own subdirectories.
            if (table_[dir].known.load(std::memory_order_acquire))
                push_walked_children(dir);
        }
    } catch (...) {
        // What is not read ahead is read when it is searched.
    }
}

// The read `job` of read_ahead_depth_first, published, with every entry of
// its listing looked up; false when nothing was read.
bool DepthFirst::read_and_look_up(Job& job) noexcept
{
    const WaitMeter meter(pool_.measure_next());
    jobs_.run(job, scratch_);
    const bool waited = meter.waited();
    tell_parent_entry(job.dir);  // while no worker runs, before the pool may start some
    Listing* listing = finish_depth_first_read(job, meter.measured(), waited);
    if (listing == nullptr)
        return false;
    look_up_rest(job.dir, *listing);
    return true;
}

// By the searching thread, once read_ahead_depth_first has read `dir`: its
// entry in its parent's first listing, passed by when that was looked up,
// takes the details the directory's own stat found, unless it was looked up
// since. Only the searching thread writes the entries of a batch done, and
// no worker runs.
void DepthFirst::tell_parent_entry(DirId dir) noexcept
{
    const HostDirectory& directory = table_[dir];
    const std::uint32_t told = directory.told_time.load(std::memory_order_acquire);
    const HostDirectory& parent = table_[directory.parent];
    if (dir == 0 || told == 0 || parent.state.load(std::memory_order_acquire) != ReadState::ready)
        return;
    Listing& listing = *parent.listing;
    const std::uint32_t index = directory.entry_index;
    if (!listing.made_children || index >= listing.count || listing.batch_of(index).load() != batch_done)
        return;
    HostEntry& entry = listing.entries[index];
    if (entry.state == DetailState::unknown)
        store_sizeless_details(entry, static_cast<std::uint16_t>(told), static_cast<std::uint16_t>(told >> 16));
}

// The subdirectories of `dir` the walk will list, pushed to be read ahead
// depth first, the first of them first. Throws std::bad_alloc.
void DepthFirst::push_walked_children(DirId dir)
{
    const HostDirectory& directory = table_[dir];
    for (std::uint32_t i = directory.child_count; i-- > 0;) {
        const DirId child = directory.first_child + i;
        if (table_[child].walked)
            depth_first_.push_back(child);
    }
}

// The next step of read_ahead_depth_first, at `dir`: its read, taken into
// `job`; the look-up of its listing, held in `job`, when it is ready (read
// by its search, whose look-ups may not have begun); passed by, when it has
// been read otherwise or is being read; or the end of reading ahead for
// now, when the budget is full, threads run or memory ran short.
DepthFirst::DepthFirstStep DepthFirst::take_depth_first_read(DirId dir, Job& job) noexcept
{
    std::lock_guard<PoolLock> hold(pool_.mutex());
    const PoolHeld held(hold);
    if (pool_.running() != 0)
        hand_to_workers(held);  // what was pushed since they started
    if (memory_.full() || jobs_.short_of_memory(held) || facts_.alone || pool_.running() != 0)
        return DepthFirstStep::ends;
    HostDirectory& directory = table_[dir];
    if (directory.state == ReadState::ready) {
        ++directory.listing->holders;
        job = Job{JobKind::look_up, dir};
        job.listing = directory.listing;
        return DepthFirstStep::look_up;
    }
    // One read before was dropped for room since, to be read again ahead of
    // the count in its order, or could not be read, and its search reads it.
    if (directory.state != ReadState::unread || directory.read_before)
        return DepthFirstStep::passed;
    directory.state = ReadState::reading;
    job = Job{JobKind::read, dir};
    job.leaves_walked_children = true;
    directory.read_before = true;
    return DepthFirstStep::read;
}

// Publishes the listing a read of read_ahead_depth_first made and tells the
// pool whether it waited, when measured. Gives that listing, held once more
// for the caller to look up the rest of (let go by look_up_rest); null when
// nothing was read.
Listing* DepthFirst::finish_depth_first_read(Job& job, bool measured, bool waited) noexcept
{
    Listing* listing = job.listing;
    std::lock_guard<PoolLock> hold(pool_.mutex());
    jobs_.finish(job, PoolHeld(hold));
    if (measured)
        pool_.job_measured(waited);
    const HostDirectory& directory = table_[job.dir];
    if (listing == nullptr || directory.state != ReadState::ready || directory.listing != listing)
        return nullptr;
    ++listing->holders;
    return listing;
}

// Looks up the batches of `listing`, held, that nobody has claimed, but for
// the entries of the subdirectories the walk lists (read next, each tells
// its own), and lets go of it.
void DepthFirst::look_up_rest(DirId dir, Listing& listing) noexcept
{
    for (std::uint32_t batch = 0; batch < listing.batch_count; ++batch) {
        if (claim(listing.batches[batch]))
            batches_.look_up_batch(dir, listing, batch, scratch_.clock, false, true);
    }
    std::lock_guard<PoolLock> hold(pool_.mutex());
    unhold(memory_, &listing, PoolHeld(hold));
}
