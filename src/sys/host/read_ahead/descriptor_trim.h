// The descriptors' trim and closing at the end. Where workers are many, one
// of them closes all but a few hundred of the directories' descriptors as
// the second searches begin, which would otherwise be closed at the end, in
// the run's time; and as the volume goes, the workers share out closing
// those left (closing a directory frees what the kernel keeps of its
// reading). Called by the facade (as the second searches begin) and by Jobs
// (a worker with nothing else to do, a worker ending). Owns the one flag of
// a trim queued, under the pool's lock.
#pragma once

#include "sys/host/read_ahead/part.h"
#include "sys/host/descriptors.h"
#include "sys/host/read_ahead/job.h"
#include "sys/host/read_ahead/lock_table.h"
#include "sys/host/read_ahead/run_facts.h"
#include "sys/host/worker_pool.h"

#include <cstddef>

class DescriptorTrim : private ReadAheadPart {
public:
    explicit DescriptorTrim(const ReadAheadCommon& common) noexcept : ReadAheadPart(common) {}

    void queue_trim(const PoolHeld&) noexcept;
    // The trim, taken into `job` when it is queued.
    bool take(Job& job, const PoolHeld&) noexcept;
    // Does the trim job.
    void trim() noexcept;
    void farewell(std::size_t worker, std::size_t workers) noexcept;

private:
    bool trim_queued_ = false;  // a job is to close descriptors (queue_trim); under the lock
};
