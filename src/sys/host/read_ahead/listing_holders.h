// Who holds a listing: its directory while it is ready, and each job that
// points at it. Counted under the pool's lock; the last to let go releases
// it. Called by every part that hands a listing to a job or drops one.
#pragma once

#include "sys/host/listing_memory.h"
#include "sys/host/read_ahead/lock_table.h"

inline void unhold(ListingMemory& memory, Listing* listing, const PoolHeld&) noexcept
{
    if (listing != nullptr && --listing->holders == 0)
        memory.release(listing);
}
