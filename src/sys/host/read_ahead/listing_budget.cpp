// The listing budget: dropping, packs, reading again (listing_budget.h).
#include "sys/host/read_ahead/listing_budget.h"

#include "sys/host/read_ahead/jobs.h"
#include "sys/host/read_ahead/listing_holders.h"

#include <algorithm>
#include <memory>

// Under the lock: whether the listings kept for the second searches take
// more than their half of the budget.
bool ListingBudget::keeps_too_much(const PoolHeld& held) const noexcept
{
    return !facts_.counting && passed_bytes_ > kept_whole_most(held);
}

// The most the listings searched once may keep whole: where listings are
// packed, which takes a fifth of their room, only the first few are.
std::size_t ListingBudget::kept_whole_most(const PoolHeld& held) const noexcept
{
    return packs_listings(held) ? memory_.budget() / 16 : memory_.budget() / 2;
}

// The room of the packs: with the listings kept whole, seven eighths of the
// budget; the few workers read ahead in the rest.
std::size_t ListingBudget::packs_room(const PoolHeld& held) const noexcept
{
    return memory_.budget() / 8 * 7 - kept_whole_most(held);
}

// Under the lock: whether listings searched once are packed rather than
// dropped. Only where workers are few: many read a tree again side by side
// in less time than the searching thread takes to pack it.
bool ListingBudget::packs_listings(const PoolHeld&) const noexcept
{
    constexpr std::size_t many_workers = 4;
    return !facts_.alone && pool_.running() < many_workers;
}

// The searches have left `dir`. Its listing may now go to
// make room: at once when it has been searched twice, else only once the
// listings kept for the second searches fill half the budget.
void ListingBudget::leave(DirId dir, DirId searching)
{
    const HostDirectory& directory = table_[dir];
    if (directory.state != ReadState::ready || dir == searching)
        return;
    if (directory.searches > 1) {
        dead_.push_back(dir);
    } else if (!facts_.counting) {
        passed_.push_back(dir);
        passed_bytes_ += directory.listing->bytes;
    }
}

// Under the lock: the directories searched once whose listings are gone are
// queued to be read again, in the order they were first searched.
void ListingBudget::queue_reads_again(const PoolHeld& held) noexcept
{
    if (facts_.alone)
        return;
    std::size_t jobs = 0;
    try {
        for (const DirId dir : facts_.order) {
            HostDirectory& directory = table_[dir];
            if (directory.state != ReadState::unread || directory.searches > 1)
                continue;
            // Before any first read, in the second searches' order.
            jobs_.queue_read(dir, 0, directory.walk_position, jobs == 0, held);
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
void ListingBudget::make_room(DirId searched, const PoolHeld& held) noexcept
{
    std::size_t dropped = 0;
    for (DirId victim = 0; memory_.full() || keeps_too_much(held); ++dropped) {
        // Listings searched twice go in the order they were left, which is
        // the order they were read in, so that the blocks they were cut from
        // empty one after the other; the newest first would leave a few in
        // each block. Those searched once go newest first: their second
        // searches come last.
        victim = take_victim(dead_, searched, true, held);
        if (victim == 0 && keeps_too_much(held))
            victim = take_victim(passed_, searched, false, held);
        if (victim == 0)
            break;
        drop(victim, held);
    }
    // About one listing read for each dropped: waking every worker for the
    // room of a few would only send most back to sleep.
    if (dropped != 0)
        pool_.offer(std::min(jobs_.reads_queued(held), 2 * dropped));
}

// Under the lock: the newest directory of `candidates` (the oldest when
// `oldest`) whose listing may go, neither the one held nor the one about to
// be searched, taken off the list with those passed on the way whose
// listings have gone already; 0 when there is none.
DirId ListingBudget::take_victim(std::deque<DirId>& candidates, DirId searched, bool oldest,
                                 const PoolHeld&) noexcept
{
    std::size_t i = oldest ? 0 : candidates.size();
    while (oldest ? i < candidates.size() : i-- > 0) {
        const DirId dir = candidates[i];
        if (dir == searched || dir == facts_.current) {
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
void ListingBudget::drop(DirId dir, const PoolHeld& held) noexcept
{
    HostDirectory& directory = table_[dir];
    if (directory.searches == 1 && !facts_.counting) {
        passed_bytes_ -= directory.listing->bytes;
        pack(dir, held);
    }
    unhold(memory_, directory.listing, held);
    directory.listing = nullptr;
    directory.state = ReadState::unread;
}

// Under the lock: packs the listing of `dir`, searched once and about to be
// dropped, for its second search, when listings are packed, nobody else
// holds it and its pack fits in the packs' room.
void ListingBudget::pack(DirId dir, const PoolHeld& held) noexcept
{
    HostDirectory& directory = table_[dir];
    if (!packs_listings(held) || directory.listing->holders != 1 ||
        packed_bytes_ >= packs_room(held))
        return;
    std::unique_ptr<ListingPack> packed = ListingPack::pack(*directory.listing, memory_, pack_scratch_);
    if (!packed || packed_bytes_ + packed->bytes() > packs_room(held))
        return;
    packed_bytes_ += packed->bytes();
    directory.pack = packed.release();
}

// Under the lock: the pack of `directory`, if it has one, goes.
void ListingBudget::discard_pack(HostDirectory& directory, const PoolHeld&) noexcept
{
    if (directory.pack == nullptr)
        return;
    packed_bytes_ -= directory.pack->bytes();
    delete directory.pack;
    directory.pack = nullptr;
}

void ListingBudget::forget(const PoolHeld&) noexcept
{
    passed_.clear();
    dead_.clear();
    passed_bytes_ = 0;
}
