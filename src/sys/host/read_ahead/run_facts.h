// The facts of a run that several parts of the read-ahead read: whether it
// gave way, is ending, whether the second searches have
// begun, the walk's order and the listing the volume holds. Owned by the
// facade (ReadAhead), which hands each part a reference.
#pragma once

#include "sys/volume.h"

#include <vector>

struct RunFacts {
    // Under the pool's lock.
    bool alone = false;            // the read-ahead gave way: nothing more is read ahead (facade)
    bool ending = false;           // the volume goes: workers close its descriptors as they end (facade)
    // The searching thread's; read by workers under the lock once counting.
    bool counting = false;         // a directory has been searched twice
    std::vector<DirId> order;      // in the order of their first search
    // The searching thread's own.
    DirId current = 0;             // whose listing the volume holds
};
