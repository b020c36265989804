// The listing budget. Reading ahead pauses while the listings fill the
// memory budget; what the searching thread needs is read whatever the
// budget. To make room, listings the searches have passed are dropped:
// those searched twice first (the count is over for them); then, while the
// second searches have not begun, those kept for them beyond half the
// budget, the latest first. Where a listing searched once can be packed
// small (listing_pack.h), it is packed rather than dropped where workers
// are few, while the packs and the listings kept take no more than seven
// eighths of the budget. When the second searches begin, the listings
// dropped are queued to be read again (or unpacked) ahead of them, in their
// order. Called by the searching thread (the facade's search_begins), by
// Jobs (a published listing's pack goes) and by the facade's give_way and
// end. Owns the lists of listings that may go, the searching thread's, the
// packs' bytes and the packing scratch; the packs themselves hang on the
// directories' records.
#pragma once

#include "sys/host/read_ahead/part.h"
#include "sys/host/directory_table.h"
#include "sys/host/listing_memory.h"
#include "sys/host/listing_pack.h"
#include "sys/host/read_ahead/lock_table.h"
#include "sys/host/read_ahead/run_facts.h"
#include "sys/host/worker_pool.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class Jobs;

class ListingBudget : private ReadAheadPart {
public:
    ListingBudget(const ReadAheadCommon& common, Jobs& jobs) noexcept : ReadAheadPart(common), jobs_(jobs)
    {
    }

    // The searches have left `dir` for `searching` (with the lock held once
    // counting). Throws std::bad_alloc.
    void leave(DirId dir, DirId searching);
    void make_room(DirId searched, const PoolHeld& held) noexcept;
    void queue_reads_again(const PoolHeld& held) noexcept;
    void discard_pack(HostDirectory& directory, const PoolHeld&) noexcept;
    // The read-ahead gave way: no listing is kept to be dropped.
    void forget(const PoolHeld&) noexcept;

private:
    bool keeps_too_much(const PoolHeld& held) const noexcept;
    bool packs_listings(const PoolHeld&) const noexcept;
    std::size_t packs_room(const PoolHeld& held) const noexcept;
    std::size_t kept_whole_most(const PoolHeld& held) const noexcept;
    DirId take_victim(std::deque<DirId>& candidates, DirId searched, bool oldest, const PoolHeld&) noexcept;
    void drop(DirId dir, const PoolHeld& held) noexcept;
    void pack(DirId dir, const PoolHeld& held) noexcept;

    Jobs& jobs_;
    std::deque<DirId> passed_;           // searched once and left, with their listings, oldest first
    std::size_t passed_bytes_ = 0;       // of those listings
    std::size_t packed_bytes_ = 0;       // of the packs kept for the second searches; under the lock
    std::vector<std::uint8_t> pack_scratch_;  // where the searching thread packs
    std::deque<DirId> dead_;             // searched twice and left, with their listings, oldest first
};
