// The descriptors' trim and closing at the end (descriptor_trim.h).
#include "sys/host/read_ahead/descriptor_trim.h"

#include <mutex>

namespace {

// The descriptors left open once the second searches begin, where workers
// are many: the searches open little more, and each descriptor still open
// at the end is closed then, while the program waits.
constexpr std::size_t kept_for_second_searches = 512;
// With fewer workers, closing them would take a processor from the searching
// thread.
constexpr std::size_t workers_to_trim = 4;

}  // namespace

// Under the lock, as the second searches begin: where workers are many (so
// that one is free while the searching thread goes on), one of them closes
// the descriptors beyond those the second searches keep.
void DescriptorTrim::queue_trim(const PoolHeld&) noexcept
{
    if (facts_.alone || pool_.running() < workers_to_trim)
        return;
    trim_queued_ = true;
    pool_.offer(1);
}

// Under the lock, last, and only for a worker: the searching thread has
// better to do.
bool DescriptorTrim::take(Job& job, const PoolHeld&) noexcept
{
    if (!trim_queued_ || facts_.alone)
        return false;
    trim_queued_ = false;
    job.kind = JobKind::trim;
    return true;
}

void DescriptorTrim::trim() noexcept
{
    descriptors_.keep_at_most(kept_for_second_searches);
}

// Closing a directory frees what the kernel keeps of its reading: the
// workers share that out at the end rather than leave it all to one thread.
void DescriptorTrim::farewell(std::size_t worker, std::size_t workers) noexcept
{
    bool ending = false;
    {
        std::lock_guard<PoolLock> hold(pool_.mutex());
        ending = facts_.ending;
    }
    if (ending)
        descriptors_.close_unheld(worker, workers);
}
