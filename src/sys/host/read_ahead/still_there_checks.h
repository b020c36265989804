// The count pass's still-there checks: whether a directory the second
// searches enter is still there, looked up afresh in its parent. Once the
// second searches have begun, the directories they will enter next are
// queued to be looked up ahead by workers, in batches, about eight for each
// worker; the searching thread takes each answer (CheckState, lock_table.h),
// waits out a check under way, and looks itself where nobody has (taking
// back a check still queued). A parent that ChangeTimes finds unchanged
// answers for the directories entered next below it. Called by the facade (still_there, the searching thread), by
// Jobs (taking and running a batch) and the facade's give_way. Owns the
// queue of batches (under the pool's lock), how far it reaches, and the
// searching thread's last parent answer.
#pragma once

#include "sys/host/read_ahead/part.h"
#include "sys/host/descriptors.h"
#include "sys/host/directory_table.h"
#include "sys/host/read_ahead/change_times.h"
#include "sys/host/read_ahead/job.h"
#include "sys/host/read_ahead/lock_table.h"
#include "sys/host/read_ahead/run_facts.h"
#include "sys/host/worker_pool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

class StillThereChecks : private ReadAheadPart {
public:
    StillThereChecks(const ReadAheadCommon& common, ChangeTimes& change_times) noexcept
        : ReadAheadPart(common), change_times_(change_times)
    {
    }

    // By the searching thread: whether `dir` is still there.
    bool still_there(DirId dir) noexcept;
    // The next batch queued, taken into `job`; false when there is none.
    bool take(Job& job, const PoolHeld&) noexcept;
    // Looks up the directories of a check job (by a worker).
    void check_batch(const Job& job) noexcept;
    // The read-ahead gave way: nothing queued is looked up ahead.
    void clear(const PoolHeld&) noexcept { checks_.clear(); }

private:
    // Batches queued ahead of the second searches for each worker.
    static constexpr std::size_t check_batches_ahead = 8;
    // Tries of a check under way before the searching thread sleeps on it:
    // tens of microseconds, the time of a few checks.
    static constexpr unsigned check_wait_spins = 2000;

    CheckState check(DirId dir) noexcept;
    CheckState check(const HeldDirectory& parent, DirId dir) noexcept;
    CheckState check_vouched(const HeldDirectory& parent, DirId dir, std::optional<bool>& unchanged) noexcept;
    CheckState take_check(HostDirectory& directory) noexcept;
    void wait_for_check(const std::atomic<CheckState>& state) noexcept;
    void queue_checks_after(DirId dir) noexcept;

    ChangeTimes& change_times_;
    struct QueuedChecks {
        std::uint32_t first;  // walk position
        std::uint32_t count;
    };
    std::deque<QueuedChecks> checks_;    // batches to look up in their parents; under the lock
    std::size_t checks_queued_to_ = 0;   // the walk positions below this have been queued
    // The parent whose stat the searching thread last compared, the walk
    // position below which that answers for its subdirectories, and whether
    // it found the parent unchanged.
    DirId looked_up_parent_ = 0;
    std::size_t parent_answers_until_ = 0;
    bool parent_was_unchanged_ = false;
};
