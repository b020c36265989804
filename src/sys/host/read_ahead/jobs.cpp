// The jobs, their queues and priority, publishing and shares (jobs.h).
#include "sys/host/read_ahead/jobs.h"

#include "sys/host/read_ahead/descriptor_trim.h"
#include "sys/host/read_ahead/directory_reading.h"
#include "sys/host/read_ahead/listing_budget.h"
#include "sys/host/read_ahead/listing_holders.h"
#include "sys/host/read_ahead/stat_batches.h"
#include "sys/host/read_ahead/still_there_checks.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace {

// Jobs that one listing must bring before workers are started for them: a
// tree of a few directories is read sooner than threads are made.
constexpr std::size_t jobs_worth_starting = 4;

}  // namespace

Jobs::Jobs(const ReadAheadCommon& common, std::size_t most_workers, const Parts& parts)
    : ReadAheadPart(common),
      reading_(parts.reading),
      batches_(parts.batches),
      checks_(parts.checks),
      trim_(parts.trim),
      budget_(parts.budget)
{
    workers_.resize(most_workers);
}

bool Jobs::take_job(std::size_t worker) noexcept
{
    try {
        if (!workers_[worker]) {
            workers_[worker] = std::make_unique<Worker>();
            workers_[worker]->scratch.naming.set_helpers(this);
        }
    } catch (...) {
        return false;
    }
    Job& job = workers_[worker]->job;
    const PoolHeld held(PoolHeld::ByPool{});
    return take(job, held) || trim_.take(job, held);
}

void Jobs::do_job(std::size_t worker) noexcept
{
    Worker& own = *workers_[worker];
    run(own.job, own.scratch);
}

void Jobs::job_done(std::size_t worker) noexcept
{
    finish(workers_[worker]->job, PoolHeld(PoolHeld::ByPool{}));
}

void Jobs::farewell(std::size_t worker, std::size_t workers) noexcept
{
    trim_.farewell(worker, workers);
}

// Under the lock: the next job, those the searching thread will ask for
// soonest first; false when there is none to do now.
bool Jobs::take(Job& job, const PoolHeld& held) noexcept
{
    job = Job{};
    if (facts_.alone)
        return false;
    while (!shares_.empty()) {
        job = std::move(shares_.front());
        shares_.pop_front();
        if (job.shares->states[job.batch].load(std::memory_order_relaxed) == batch_free)
            return true;
        job = Job{};
    }
    if (checks_.take(job, held))
        return true;
    while (!look_ups_.empty()) {
        job = look_ups_.front();
        look_ups_.pop_front();
        if (job.listing->batches[job.batch].load(std::memory_order_relaxed) == batch_free)
            return true;
        unhold(memory_, job.listing, held);
    }
    while (!reads_.empty() && !memory_.full() && !short_of_memory_) {
        const DirId dir = reads_.pop();
        HostDirectory& directory = table_[dir];
        if (directory.state != ReadState::queued)
            continue;
        directory.state = ReadState::reading;
        job = Job{JobKind::read, dir, nullptr, 0, directory.read_before};
        job.pack = directory.pack;
        directory.read_before = true;
        return true;
    }
    job = Job{};
    return false;
}

// Does a job taken, reading into `scratch`. Nothing it finds is final.
void Jobs::run(Job& job, ReadScratch& scratch) noexcept
{
    if (job.kind == JobKind::check) {
        checks_.check_batch(job);
        return;
    }
    if (job.kind == JobKind::trim) {
        trim_.trim();
        return;
    }
    if (job.kind == JobKind::share) {
        take_share(job, scratch);
        job.shares.reset();
        return;
    }
    if (job.kind == JobKind::read) {
        std::optional<HeldDirectory> held;
        int error = 0;
        bool first_listing = false;
        Listing* listing = reading_.learn_children(
            job.dir, reading_.read_or_unpack(job.dir, job.pack, job.again, false, scratch, held, error), false,
            first_listing);
        // The first batch, through the descriptor held for the read if any.
        const auto look_up_first_batch = [&] {
            if (held)
                batches_.look_up_batch(*held, *listing, 0, scratch.clock, false, job.leaves_walked_children);
            else
                batches_.look_up_batch(job.dir, *listing, 0, scratch.clock, false, job.leaves_walked_children);
        };
        if (listing != nullptr && listing->batch_count == 1 && claim(listing->batches[0])) {
            // A listing of one batch is looked up before it is published, and
            // published under the lock the next job is taken with: the
            // searching thread wants its details as soon as the listing.
            look_up_first_batch();
            job.listing = listing;
            job.unpublished = true;
            job.first_listing = first_listing;
            return;
        }
        std::unique_lock<PoolLock> hold(pool_.mutex());
        if (error == ENOMEM)
            short_of_memory_ = true;  // the searching thread needs what is left
        if (publish(job.dir, listing, false, first_listing, PoolHeld(hold)) == nullptr || listing->batch_count == 0 ||
            !claim(listing->batches[0]))
            return;
        ++listing->holders;
        job.listing = listing;
        job.batch = 0;
        hold.unlock();
        look_up_first_batch();
    } else if (claim(job.listing->batches[job.batch])) {
        batches_.look_up_batch(job.dir, *job.listing, job.batch, scratch.clock, false);
    }
    // The listing the job holds is let go (or published) in finish, under
    // the lock the next job is taken with.
}

// Under the lock, once a job is run: publishes the listing it read and
// looked up, or lets go of the one it held.
void Jobs::finish(Job& job, const PoolHeld& held) noexcept
{
    if (job.unpublished)
        publish(job.dir, job.listing, false, job.first_listing, held);
    else
        unhold(memory_, job.listing, held);
    job.listing = nullptr;
    job.unpublished = false;
}

// Under the lock: makes `listing` the listing of `dir` (learn_children has
// seen it), or, when it is null, leaves `dir` unreadable (`final`) or to be
// read again. Work a listing brings is queued for the workers, all but the
// first batch, which is the reader's.
Listing* Jobs::publish(DirId dir, Listing* listing, bool final, bool first_listing,
                       const PoolHeld& held) noexcept
{
    HostDirectory& directory = table_[dir];
    if (listing == nullptr) {
        directory.state = final ? ReadState::failed : ReadState::unread;
        if (final && !directory.known.load(std::memory_order_relaxed))
            table_.mark_known(dir);
        pool_.report_progress_locked();
        return nullptr;
    }
    listing->holders = 1;
    directory.listing = listing;
    directory.state = ReadState::ready;
    budget_.discard_pack(directory, held);
    const std::size_t jobs = work_brought(dir, *listing, first_listing, held);
    if (jobs != 0 && (pool_.started() || jobs >= jobs_worth_starting) && pool_.ready())
        pool_.offer(queue_work(dir, *listing, first_listing, held));
    pool_.report_progress_locked();
    return listing;
}

// Under the lock: the jobs a listing brings: its batches after the first,
// and, for a first listing, the subdirectories the walk will list.
std::size_t Jobs::work_brought(DirId dir, const Listing& listing, bool first_listing,
                               const PoolHeld&) const noexcept
{
    if (!ahead_ || facts_.alone)
        return 0;
    const std::size_t jobs = listing.batch_count > 1 ? listing.batch_count - 1 : 0;
    return jobs + (first_listing ? walked_children(table_[dir]) : 0);
}

// The subdirectories of `directory` that the walk lists.
std::size_t Jobs::walked_children(const HostDirectory& directory) const noexcept
{
    std::size_t walked = 0;
    for (std::uint32_t i = 0; i < directory.child_count; ++i)
        walked += table_[directory.children[i]].walked;
    return walked;
}

// Under the lock, with workers running: queues the listing's batches after
// the first and, for a first listing, the subdirectories the walk will list.
// Gives the number of jobs queued.
std::size_t Jobs::queue_work(DirId dir, Listing& listing, bool first_listing, const PoolHeld& held) noexcept
{
    std::size_t jobs = 0;
    try {
        for (std::uint32_t batch = 1; batch < listing.batch_count; ++batch) {
            if (listing.batches[batch].load(std::memory_order_relaxed) != batch_free)
                continue;
            look_ups_.push_back(Job{JobKind::look_up, dir, &listing, batch});
            ++listing.holders;
            ++jobs;
        }
        if (!first_listing)
            return jobs;
        const HostDirectory& directory = table_[dir];
        const std::size_t queued_before = jobs;
        for (std::uint32_t i = 0; i < directory.child_count; ++i) {
            const DirId id = directory.first_child + i;  // in the order the walk lists them
            HostDirectory& child = table_[id];
            if (!child.walked || child.state != ReadState::unread)
                continue;
            queue_read(id, child.depth, child.place, jobs == queued_before, held);
            child.state = ReadState::queued;
            ++jobs;
        }
    } catch (...) {
        // What is not queued is read or looked up when a search needs it.
    }
    return jobs;
}

// Under the lock. Throws std::bad_alloc.
void Jobs::queue_read(DirId dir, std::uint32_t depth, double place, bool first_of_run, const PoolHeld&)
{
    reads_.push(depth, place, dir, first_of_run);
}

// Queues the shares after the first for the workers, does each that none
// has taken, and waits for those taken.
void Jobs::share_out(const std::shared_ptr<Shares>& shares, ReadScratch* scratch) noexcept
{
    {
        std::lock_guard<PoolLock> hold(pool_.mutex());
        std::size_t queued = 0;
        try {
            for (std::uint32_t share = 1; share < shares->count && !facts_.alone; ++share) {
                Job job{JobKind::share};
                job.batch = share;
                job.shares = shares;
                shares_.push_back(std::move(job));
                ++queued;
            }
        } catch (...) {
            // The shares not queued are done here.
        }
        pool_.offer(queued);
    }
    for (std::size_t share = 0; share < shares->count; ++share) {
        if (claim(shares->states[share]))
            shares->run_claimed(share, scratch);
    }
    std::unique_lock<PoolLock> hold(pool_.mutex());
    pool_.wait_until(hold, [&shares] { return shares->all_done(); });
}

// Does a share of work someone waits for, unless another thread has
// claimed it.
void Jobs::take_share(const Job& job, ReadScratch& scratch) noexcept
{
    if (claim(job.shares->states[job.batch])) {
        job.shares->run_claimed(job.batch, &scratch);
        pool_.report_progress();
    }
}

// The workers running, and the calling thread.
std::size_t Jobs::threads() noexcept
{
    std::lock_guard<PoolLock> hold(pool_.mutex());
    return facts_.alone ? 1 : pool_.running() + 1;
}

// Shares the tasks out (share_out). With no memory to share them out, the
// calling thread runs them all.
void Jobs::run_all(std::size_t tasks, const std::function<void(std::size_t)>& run) noexcept
{
    std::shared_ptr<SharedTasks> shared;
    try {
        shared = std::make_shared<SharedTasks>(tasks, run);
    } catch (...) {
        for (std::size_t task = 0; task < tasks; ++task)
            run(task);
        return;
    }
    share_out(shared, nullptr);  // the tasks read nothing
}

void Jobs::clear(const PoolHeld& held) noexcept
{
    for (std::unique_ptr<Worker>& worker : workers_)
        worker.reset();
    let_go(held);
    look_ups_.clear();
    shares_.clear();
    while (!reads_.empty()) {
        HostDirectory& queued = table_[reads_.pop()];
        if (queued.state == ReadState::queued)
            queued.state = ReadState::unread;
    }
}

void Jobs::let_go(const PoolHeld& held) noexcept
{
    for (const Job& job : look_ups_)
        unhold(memory_, job.listing, held);
}
