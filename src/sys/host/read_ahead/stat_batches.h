// Stat batches: the entries of a listing that the searches will describe,
// looked up in batches of batch_entries, each batch claimed by one thread
// (BatchState, lock_table.h), which marks it done once its entries' details
// are written. A subdirectory's entry tells that directory's record its own
// time and size (the told facts), so that its read needs no stat of its
// own. Called by Jobs (a worker's or the searching thread's batch), by the
// depth-first reading and by the facade's describe; any thread. Owns
// nothing: the details live in the listing.
#pragma once

#include "sys/host/read_ahead/part.h"
#include "sys/host/descriptors.h"
#include "sys/host/directory_table.h"
#include "sys/host/listing_memory.h"
#include "sys/host/read_ahead/change_times.h"
#include "sys/host/read_ahead/failure.h"
#include "sys/host/worker_pool.h"

#include <cstdint>

class StatBatches : private ReadAheadPart {
public:
    StatBatches(const ReadAheadCommon& common, ChangeTimes& change_times, Failure& failure) noexcept
        : ReadAheadPart(common), change_times_(change_times), failure_(failure)
    {
    }

    void look_up_batch(DirId dir, Listing& listing, std::uint32_t batch, DosClock& clock, bool final,
                       bool leaves_walked_children = false) noexcept;
    void look_up_batch(const HeldDirectory& held, Listing& listing, std::uint32_t batch, DosClock& clock,
                       bool final, bool leaves_walked_children = false) noexcept;
    void look_up_entry(const HeldDirectory& dir, const Listing& listing, HostEntry& entry, DosClock& clock,
                       bool final, DirId subdirectory = 0) noexcept;
    DirId subdirectory_of(DirId dir, const Listing& listing, std::uint32_t index) const noexcept;

private:
    ChangeTimes& change_times_;
    Failure& failure_;
};
