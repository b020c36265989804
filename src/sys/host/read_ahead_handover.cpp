// Where the searching thread read ahead alone (one processor) until the file
// system kept it waiting, the workers that then start take over what that
// reading had still to do.
#include "sys/host/read_ahead.h"

// Under the lock, by the searching thread, as the first worker is about to
// start, and again as the depth-first reading next finds workers running
// (for what it pushed meanwhile): the directories left on its way are queued
// for the workers, those not yet read to be read, and of those read, their
// batches nobody has claimed to be looked up and their subdirectories to be
// read. The workers then keep as many calls in flight as they are; else
// only the listings read from then on would bring them work, and the
// searching thread would read the rest one after the other as it came to
// them.
void ReadAhead::hand_depth_first_to_workers() noexcept
{
    try {
        for (const DirId dir : depth_first_) {
            HostDirectory& directory = table_[dir];
            if (directory.state == ReadState::unread && !directory.read_before) {
                queue_read(dir, directory.depth, directory.place, true);
                directory.state = ReadState::queued;
            } else if (directory.state == ReadState::ready) {
                queue_work(dir, *directory.listing, true);
            }
        }
    } catch (...) {
        // What is not queued is read or looked up when a search needs it.
    }
    depth_first_.clear();
}
