// The listing budget of the read-ahead: which listings are dropped to make
// room, in what order, and which are read again ahead of the count pass.
#include "sys/host/read_ahead.h"

#include <algorithm>
#include <mutex>

void ReadAhead::search_begins(DirId dir) noexcept
{
    HostDirectory& directory = table_[dir];
    const std::uint32_t searches = ++directory.searches;
    if (dir == searching_ && searches > 1)
        return;
    const DirId left = searching_;
    searching_ = dir;
    // The walk order is read by workers only once the second searches have
    // begun, and the lists of listings that may go only here: the lock is
    // needed only then, and to make room.
    std::unique_lock<PoolLock> hold(pool_.mutex(), std::defer_lock);
    if ((searches == 1 && counting_) || (searches == 2 && !counting_))
        hold.lock();
    try {
        if (searches == 1) {
            directory.walk_position = static_cast<std::uint32_t>(order_.size());
            order_.push_back(dir);
        }
        leave(left);
    } catch (...) {
        // Not dropped to make room, then.
    }
    if (searches == 2 && !counting_) {
        counting_ = true;
        queue_reads_again();
        queue_trim();
    }
    if (memory_.full()) {
        if (!hold.owns_lock())
            hold.lock();
        make_room(dir);
    }
}

// Under the lock: whether the listings kept for the second searches take
// more than their half of the budget.
bool ReadAhead::keeps_too_much() const noexcept
{
    return !counting_ && passed_bytes_ > kept_whole_most();
}

// The most the listings searched once may keep whole: where listings are
// packed, which takes a fifth of their room, only the first few are.
std::size_t ReadAhead::kept_whole_most() const noexcept
{
    return packs_listings() ? memory_.budget() / 16 : memory_.budget() / 2;
}

// Under the lock: whether listings searched once are packed rather than
// dropped. Only where workers are few: many read a tree again side by side
// in less time than the searching thread takes to pack it.
// The room of the packs: with the listings kept whole, seven eighths of the
// budget; the few workers read ahead in the rest.
std::size_t ReadAhead::packs_room() const noexcept
{
    return memory_.budget() / 8 * 7 - kept_whole_most();
}

bool ReadAhead::packs_listings() const noexcept
{
    constexpr std::size_t many_workers = 4;
    return !alone_ && pool_.running() < many_workers;
}

// The searches have left `dir`. Its listing may now go to
// make room: at once when it has been searched twice, else only once the
// listings kept for the second searches fill half the budget.
void ReadAhead::leave(DirId dir)
{
    const HostDirectory& directory = table_[dir];
    if (directory.state != ReadState::ready || dir == searching_)
        return;
    if (directory.searches > 1) {
        dead_.push_back(dir);
    } else if (!counting_) {
        passed_.push_back(dir);
        passed_bytes_ += directory.listing->bytes;
    }
}

void ReadAhead::ReadQueue::push(std::uint32_t depth, double place, DirId dir, bool first_of_run)
{
    if (first_of_run || !building_ || building_depth_ != depth) {
        close_run();
        if (depth >= depths_.size())
            depths_.resize(depth + std::size_t{1});
        std::vector<Run>& runs = depths_[depth].runs;
        if (runs.size() == runs.capacity())
            runs.reserve(2 * runs.size() + 16);  // so that closing the run cannot fail
        const auto at = static_cast<std::uint32_t>(depths_[depth].dirs.size());
        building_run_ = Run{place, at, at};
        building_depth_ = depth;
    }
    depths_[depth].dirs.push_back(dir);
    building_ = true;
    ++building_run_.end;
    lowest_ = std::min<std::size_t>(lowest_, depth);
    ++size_;
}

// The run being queued goes into its depth's heap (whose room is reserved).
void ReadAhead::ReadQueue::close_run() noexcept
{
    if (!building_)
        return;
    std::vector<Run>& runs = depths_[building_depth_].runs;
    runs.push_back(building_run_);
    std::push_heap(runs.begin(), runs.end(), later);
    building_ = false;
}

DirId ReadAhead::ReadQueue::pop() noexcept
{
    close_run();
    while (depths_[lowest_].runs.empty())
        ++lowest_;
    Depth& depth = depths_[lowest_];
    Run& first = depth.runs.front();
    const DirId dir = depth.dirs[first.next++];
    if (first.next == first.end) {
        std::pop_heap(depth.runs.begin(), depth.runs.end(), later);
        depth.runs.pop_back();
        if (depth.runs.empty())
            depth.dirs.clear();
    }
    --size_;
    return dir;
}

// Under the lock. Throws std::bad_alloc.
void ReadAhead::queue_read(DirId dir, std::uint32_t depth, double place, bool first_of_run)
{
    reads_.push(depth, place, dir, first_of_run);
}

// Under the lock: the directories searched once whose listings are gone are
// queued to be read again, in the order they were first searched.
void ReadAhead::queue_reads_again() noexcept
{
    if (alone_)
        return;
    std::size_t jobs = 0;
    try {
        for (const DirId dir : order_) {
            HostDirectory& directory = table_[dir];
            if (directory.state != ReadState::unread || directory.searches > 1)
                continue;
            queue_read(dir, 0, directory.walk_position, jobs == 0);  // before any first read, in the second searches' order
            directory.state = ReadState::queued;
            ++jobs;
        }
    } catch (...) {
        // The rest are read when searched.
    }
    // With no worker to take them, the searching thread reads them as it
    // comes to them, queued or not.
    if (jobs != 0 && pool_.ready())
        pool_.offer(jobs);
}

// Under the lock, with the budget full: drops listings until it has room
// or none can go. Those searched twice go first. Before the second searches
// begin, the listings searched once are kept for them while they fill half
// the budget (the rest is room to read ahead in); beyond that the latest
// searched go, as the second searches come in the order of the first.
void ReadAhead::make_room(DirId searched) noexcept
{
    std::size_t dropped = 0;
    for (DirId victim = 0; memory_.full() || keeps_too_much(); ++dropped) {
        // Listings searched twice go in the order they were left, which is
        // the order they were read in, so that the blocks they were cut from
        // empty one after the other; the newest first would leave a few in
        // each block. Those searched once go newest first: their second
        // searches come last.
        victim = take_victim(dead_, searched, true);
        if (victim == 0 && keeps_too_much())
            victim = take_victim(passed_, searched, false);
        if (victim == 0)
            break;
        drop(victim);
    }
    // About one listing read for each dropped: waking every worker for the
    // room of a few would only send most back to sleep.
    if (dropped != 0)
        pool_.offer(std::min(reads_.size(), 2 * dropped));
}

// Under the lock: the newest directory of `candidates` (the oldest when
// `oldest`) whose listing may go, neither the one held nor the one about to
// be searched, taken off the list with those passed on the way whose
// listings have gone already; 0 when there is none.
DirId ReadAhead::take_victim(std::deque<DirId>& candidates, DirId searched, bool oldest) noexcept
{
    std::size_t i = oldest ? 0 : candidates.size();
    while (oldest ? i < candidates.size() : i-- > 0) {
        const DirId dir = candidates[i];
        if (dir == searched || dir == current_) {
            if (oldest)
                ++i;  // going back, the loop's test steps on
            continue;
        }
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
        if (table_[dir].state == ReadState::ready)
            return dir;
    }
    return 0;
}

// Under the lock: `dir` loses its listing, to be read again when searched,
// or ahead of that once the second searches have begun.
void ReadAhead::drop(DirId dir) noexcept
{
    HostDirectory& directory = table_[dir];
    if (directory.searches == 1 && !counting_) {
        passed_bytes_ -= directory.listing->bytes;
        pack(dir);
    }
    unhold(directory.listing);
    directory.listing = nullptr;
    directory.state = ReadState::unread;
}

// Under the lock: packs the listing of `dir`, searched once and about to be
// dropped, for its second search, when listings are packed, nobody else
// holds it and its pack fits in the packs' room.
void ReadAhead::pack(DirId dir) noexcept
{
    HostDirectory& directory = table_[dir];
    if (!packs_listings() || directory.listing->holders != 1 ||
        packed_bytes_ >= packs_room())
        return;
    std::unique_ptr<ListingPack> packed = ListingPack::pack(*directory.listing, memory_, pack_scratch_);
    if (!packed || packed_bytes_ + packed->bytes() > packs_room())
        return;
    packed_bytes_ += packed->bytes();
    directory.pack = packed.release();
}
