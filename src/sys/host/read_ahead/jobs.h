// The jobs of the read-ahead, their queues and priority, and publishing.
// The workers (PoolWork) and the searching thread while it waits take jobs
// here under the pool's lock, those the searching thread will ask for
// soonest first: shares of work someone waits for, checks, look-ups of a
// listing's batches, then reads in walk order (ReadQueue), then the trim.
// A job is done outside the lock (run) and finished under it. A listing
// read is published here: its directory ready, and the work it brings (its
// batches after the first, the subdirectories the walk will list) queued.
// Work cut into shares (Shares) is shared out here too, for a read in parts
// and for naming a large directory (NamingHelpers). Called by the pool's
// threads, the facade, DirectoryReading, ListingBudget and DepthFirst. Owns
// the queues of look-ups, shares and reads, and the workers' scratch.
#pragma once

#include "sys/host/read_ahead/part.h"
#include "sys/host/descriptors.h"
#include "sys/host/directory_table.h"
#include "sys/host/listing_memory.h"
#include "sys/host/read_ahead/job.h"
#include "sys/host/read_ahead/lock_table.h"
#include "sys/host/read_ahead/read_queue.h"
#include "sys/host/read_ahead/run_facts.h"
#include "sys/host/read_ahead/shares.h"
#include "sys/host/worker_pool.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DescriptorTrim;
class DirectoryReading;
class ListingBudget;
class StatBatches;
class StillThereChecks;

class Jobs final : public PoolWork, public NamingHelpers, private ReadAheadPart {
public:
    struct Parts {
        DirectoryReading& reading;
        StatBatches& batches;
        StillThereChecks& checks;
        DescriptorTrim& trim;
        ListingBudget& budget;
    };
    Jobs(const ReadAheadCommon& common, std::size_t most_workers, const Parts& parts);

    bool take(Job& job, const PoolHeld& held) noexcept;
    void run(Job& job, ReadScratch& scratch) noexcept;
    void finish(Job& job, const PoolHeld& held) noexcept;
    Listing* publish(DirId dir, Listing* listing, bool final, bool first_listing, const PoolHeld& held) noexcept;
    // Throws std::bad_alloc.
    void queue_read(DirId dir, std::uint32_t depth, double place, bool first_of_run, const PoolHeld&);
    // Queues the listing's batches after the first and, for a first listing,
    // the subdirectories the walk will list; gives the jobs queued.
    std::size_t queue_work(DirId dir, Listing& listing, bool first_listing, const PoolHeld& held) noexcept;
    std::size_t reads_queued(const PoolHeld&) const noexcept { return reads_.size(); }
    // A read ahead ran out of memory: no more are begun.
    bool short_of_memory(const PoolHeld&) const noexcept { return short_of_memory_; }
    void share_out(const std::shared_ptr<Shares>& shares, ReadScratch* scratch) noexcept;
    template <typename Done>
    void wait_helping(std::unique_lock<PoolLock>& hold, ReadScratch& scratch, Done done) noexcept;
    // The read-ahead gave way: the workers' scratch goes, and nothing queued
    // is done.
    void clear(const PoolHeld& held) noexcept;
    // The volume goes: the listings the look-ups queued hold are let go.
    void let_go(const PoolHeld& held) noexcept;

    // NamingHelpers
    std::size_t threads() noexcept override;
    void run_all(std::size_t tasks, const std::function<void(std::size_t)>& run) noexcept override;

private:
    // PoolWork
    bool take_job(std::size_t worker) noexcept override;
    void do_job(std::size_t worker) noexcept override;
    void job_done(std::size_t worker) noexcept override;
    void farewell(std::size_t worker, std::size_t workers) noexcept override;

    std::size_t work_brought(DirId dir, const Listing& listing, bool first_listing, const PoolHeld&) const noexcept;
    std::size_t walked_children(const HostDirectory& directory) const noexcept;
    void take_share(const Job& job, ReadScratch& scratch) noexcept;

    DirectoryReading& reading_;
    StatBatches& batches_;
    StillThereChecks& checks_;
    DescriptorTrim& trim_;
    ListingBudget& budget_;
    std::deque<Job> look_ups_;           // batches to look up; under the lock
    std::deque<Job> shares_;             // shares of work someone waits for (Shares); under the lock
    ReadQueue reads_;                    // directories to read, the soonest searched first; under the lock
    std::vector<std::unique_ptr<Worker>> workers_;
    bool short_of_memory_ = false;       // a read ahead ran out of memory; under the lock
};

// Under the lock held by `hold`, by the searching thread: until `done()`
// holds, does the jobs queued for the workers, and sleeps only when there
// are none; a thread that would only wait works instead.
template <typename Done>
void Jobs::wait_helping(std::unique_lock<PoolLock>& hold, ReadScratch& scratch, Done done) noexcept
{
    while (!done()) {
        Job job;
        if (!take(job, PoolHeld(hold))) {
            pool_.wait_until(hold, done);
            return;
        }
        hold.unlock();
        run(job, scratch);
        hold.lock();
        finish(job, PoolHeld(hold));
    }
}
