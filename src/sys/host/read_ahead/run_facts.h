// The facts of a run that several parts of the read-ahead read: whether it
// gave way, is ending, whether the second searches have
// begun, the walk's order and the listing the volume holds. Owned by the
// facade (ReadAhead), which hands each part a reference.
#pragma once

#include "sys/volume.h"

#include <cstddef>
#include <vector>

// The size of a line of the processor's caches: what one thread writes often
// is kept off the lines that the others read on every job.
inline constexpr std::size_t cache_line = 64;

struct alignas(cache_line) RunFacts {
    // Under the pool's lock.
    bool alone = false;            // the read-ahead gave way: nothing more is read ahead (facade)
    bool ending = false;           // the volume goes: workers close its descriptors as they end (facade)
    // The searching thread's; read by workers under the lock once counting.
    // On a line of their own: the searching thread writes the order and the
    // listing held at each directory, the workers read `alone` at each job.
    alignas(cache_line) bool counting = false;  // a directory has been searched twice
    std::vector<DirId> order;      // in the order of their first search
    // The searching thread's own.
    DirId current = 0;             // whose listing the volume holds
};
