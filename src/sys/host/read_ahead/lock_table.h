// The read-ahead's one lock, the pool's (PoolLock), and what it guards; and
// the token a method takes to say that it runs with that lock held. Every
// part of the read-ahead (the folder read_ahead/) and the facade take it.
//
// Under the pool's lock:
//   | what                                          | written by                 | part                |
//   |-----------------------------------------------|----------------------------|---------------------|
//   | the jobs queued: look-ups, shares, reads      | any thread                 | Jobs, ReadQueue     |
//   | the checks queued                             | the searching thread       | StillThereChecks    |
//   | a directory's ReadState changes, its listing, | the thread that takes or   | Jobs (publish),     |
//   |   its pack, read_before                       |   publishes it             |   ListingBudget     |
//   | Listing::holders (the directory, each job)    | any thread                 | listing_holders.h   |
//   | the packs' bytes                              | the searching thread       | ListingBudget       |
//   | alone, ending (RunFacts)                      | the searching thread       | facade              |
//   | short of memory (a read ahead ran out)        | a thread reading ahead     | Jobs                |
//   | counting and the walk order, once counting    | the searching thread       | facade              |
//   | the trim queued                               | searching thread, a worker | DescriptorTrim      |
//   | part descriptors reserved                     | a thread reading in parts  | DirectoryReading    |
//   | the pool's threads, offers and waits          | WorkerPool                 | worker_pool.h       |
// The budget's lists of listings that may go (passed, dead) are the
// searching thread's; it changes them under the lock where it drops
// listings, which the workers publish beside.
//
// Lock-free protocols on a directory's record (HostDirectory) and listing:
//   | fact                 | written by                             | read by                                  |
//   |----------------------|----------------------------------------|------------------------------------------|
//   | state == ready       | under the lock, `listing` stored first | the searching thread without the lock    |
//   |                      |                                        |   (only it drops a listing)              |
//   | known, children      | once (release), by the one thread that | any thread (acquire): find_subdirectory, |
//   |                      |   reads the first listing              |   the walk's children, depth-first       |
//   | listed change, inode | that thread, before `known`            | the checks, once the parent is known     |
//   |                      |   (DirectoryReading::own_details)      |   (ChangeTimes::parent_unchanged)        |
//   | told time/size/      | whoever stats the directory: its entry | the thread reading the directory         |
//   |   change/inode       |   in its parent (StatBatches) or its   |   (own_details, acquire on told_time),   |
//   |                      |   own descriptor; told_time last       |   depth-first's tell_parent_entry        |
//   | check (CheckState)   | none->queued: the searching thread;    | the searching thread takes the answer    |
//   |                      |   queued->checking->answer: a worker;  |   (->none), or a queued one back; it     |
//   |                      |   queued->none: the searching thread   |   waits out `checking`                   |
//   | a batch's state      | free->claimed: the claimer (CAS);      | whoever wants its entries waits for done |
//   |   (BatchState)       |   claimed->done: the claimer, after    |   (describe); once done, only the        |
//   |                      |   writing the batch's entries          |   searching thread writes those entries  |
//   | a share's state      | as a batch's (Shares)                  | the thread that shared out, waiting      |
//   | on_start_path        | the searching thread, before a read    | Descriptors, opening the directory       |
//   | part descriptors     | reserved under the lock, given back    | DirectoryReading::open_parts             |
//   |   left (atomic)      |   by any thread                        |                                          |
// Searches, walk position and the parents' answers of the checks are the
// searching thread's own.
#pragma once

#include "sys/host/worker_pool.h"

#include <cassert>
#include <mutex>

// A method that takes a `const PoolHeld&` runs with the pool's lock held:
// only a holder of that lock can make one.
class PoolHeld {
public:
    explicit PoolHeld(const std::lock_guard<PoolLock>& hold) noexcept { static_cast<void>(hold); }
    explicit PoolHeld(const std::unique_lock<PoolLock>& hold) noexcept
    {
        static_cast<void>(hold);
        assert(hold.owns_lock());
    }
    PoolHeld(const PoolHeld&) = delete;
    PoolHeld& operator=(const PoolHeld&) = delete;

private:
    // For the calls the pool makes with its lock held (PoolWork::take_job,
    // job_done, and what runs before its first thread starts).
    struct ByPool {};
    explicit PoolHeld(ByPool) noexcept {}
    friend class Jobs;
    friend class ReadAhead;
};
