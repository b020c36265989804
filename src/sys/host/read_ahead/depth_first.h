// The one-core depth-first reading. Where no worker starts at first (one
// processor), the searching thread reads the tree ahead itself, depth first
// from the first directory searched, a few hundred directories each time it
// must read one, while the listings fit the budget: each directory just
// after its parent, which the kernel's caches answer faster than the
// searches' breadth-first order, its entry there told by a stat of its own
// descriptor rather than of its name. Stops once the file system keeps it
// waiting: the threads the pool then starts take over what it had still to
// do. Called by the facade
// (after the searching thread read a first listing itself, while
// ReadAhead::reads_ahead_alone holds); the searching thread's only. Owns
// the stack of directories still to go.
#pragma once

#include "sys/host/read_ahead/part.h"
#include "sys/host/directory_reader.h"
#include "sys/host/directory_table.h"
#include "sys/host/listing_memory.h"
#include "sys/host/read_ahead/job.h"
#include "sys/host/read_ahead/lock_table.h"
#include "sys/host/read_ahead/run_facts.h"
#include "sys/host/worker_pool.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class Jobs;
class StatBatches;

class DepthFirst : private ReadAheadPart {
public:
    DepthFirst(const ReadAheadCommon& common, Jobs& jobs, StatBatches& batches, ReadScratch& scratch) noexcept
        : ReadAheadPart(common), jobs_(jobs), batches_(batches), scratch_(scratch)
    {
    }

    void read_ahead_depth_first() noexcept;
    // Under the lock, as the first worker is about to start, and again when
    // the reading next finds workers running: hands the workers what the
    // reading had still to do (depth_first_handover.cpp).
    void hand_to_workers(const PoolHeld& held) noexcept;

private:
    // Directories the searching thread reads ahead each time it must read one
    // itself, where it reads ahead alone.
    static constexpr std::size_t depth_first_turn = 256;
    enum class DepthFirstStep : std::uint8_t { read, look_up, passed, ends };

    bool read_and_look_up(Job& job) noexcept;
    void tell_parent_entry(DirId dir) noexcept;
    void push_walked_children(DirId dir);
    DepthFirstStep take_depth_first_read(DirId dir, Job& job) noexcept;
    Listing* finish_depth_first_read(Job& job, bool measured, bool waited) noexcept;
    void look_up_rest(DirId dir, Listing& listing) noexcept;

    Jobs& jobs_;
    StatBatches& batches_;
    ReadScratch& scratch_;            // the searching thread's
    std::vector<DirId> depth_first_;  // where that reading goes on, the next last
    bool depth_first_begun_ = false;
};
