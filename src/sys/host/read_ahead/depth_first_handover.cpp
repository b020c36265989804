// Where the searching thread read ahead alone (one processor) until the file
// system kept it waiting, the workers that then start take over what that
// reading had still to do (depth_first.h).
#include "sys/host/read_ahead/depth_first.h"

#include "sys/host/read_ahead/jobs.h"

// The directories left on the reading's way are queued for the workers:
// those not yet read to be read, and of those read, their batches nobody has
// claimed to be looked up and their subdirectories to be read. The workers
// then keep as many calls in flight as they are; else only the listings read
// from then on would bring them work, and the searching thread would read
// the rest one after the other as it came to them.
void DepthFirst::hand_to_workers(const PoolHeld& held) noexcept
{
    std::size_t jobs = 0;
    try {
        for (const DirId dir : depth_first_) {
            HostDirectory& directory = table_[dir];
            if (directory.state == ReadState::unread && !directory.read_before) {
                jobs_.queue_read(dir, directory.depth, directory.place, true, held);
                directory.state = ReadState::queued;
                ++jobs;
            } else if (directory.state == ReadState::ready) {
                jobs += jobs_.queue_work(dir, *directory.listing, true, held);
            }
        }
    } catch (...) {
        // What is not queued is read or looked up when a search needs it.
    }
    depth_first_.clear();
    pool_.offer(jobs);
}
