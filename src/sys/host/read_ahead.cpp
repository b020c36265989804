#include "sys/host/read_ahead.h"

#include "sys/host/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

// How often a long batch looks whether the pool is stopping.
constexpr std::uint32_t stop_check_every = 32;
// Jobs that one listing must bring before workers are started for them: a
// tree of a few directories is read sooner than threads are made.
constexpr std::size_t jobs_worth_starting = 4;

bool claim(std::atomic<std::uint8_t>& batch) noexcept
{
    std::uint8_t expected = batch_free;
    return batch.compare_exchange_strong(expected, batch_claimed);
}

}  // namespace

ReadAhead::ReadAhead(int root_fd, const ReadAheadSettings& settings)
    : memory_(settings.listing_budget),
      descriptors_(root_fd, settings.open_directories, settings.most_workers + 1,
                   [this](DirId dir) {
                       const HostDirectory& directory = table_[dir];
                       return DirectoryPlace{directory.parent, directory.host_name};
                   }),
      ahead_(settings.most_workers > 0),
      pool_(*this, settings.first_workers, settings.most_workers, [this] { descriptors_.make_table_room(); })
{
    workers_.resize(settings.most_workers);
}

ReadAhead::~ReadAhead()
{
    pool_.stop();
    for (const Job& job : look_ups_)
        unhold(job.listing);
    for (std::size_t dir = 0; dir < table_.size(); ++dir) {
        HostDirectory& directory = table_[static_cast<DirId>(dir)];
        if (directory.listing != nullptr)
            unhold(directory.listing);
    }
}

// Reads `dir` and makes its listing; null when it cannot. `again` when it
// has been read before (its descriptor may stand anywhere). The listing's
// time is the directory's own.
Listing* ReadAhead::read_directory(DirId dir, ReadScratch& scratch, bool again) noexcept
{
    const HeldDirectory held(descriptors_, dir);
    if (held.fd() < 0 || pool_.stopping())
        return nullptr;
    struct stat own;
    const bool own_known = stat_open(held.fd(), own);
    if (!read_listing(held.fd(), again, scratch))
        return nullptr;
    Listing* listing = memory_.make(scratch.draft, ahead_);
    if (listing == nullptr)
        return nullptr;
    if (own_known)
        scratch.clock.convert(own.st_mtime, listing->time, listing->date);
    else
        dos_time_date(0, listing->time, listing->date);
    return listing;
}

// Under the lock: makes `listing` the listing of `dir`, or, when it is null,
// leaves `dir` unreadable (`final`) or to be read again. The first listing
// of a directory gives its subdirectories their records. Work it brings is
// queued for the workers, all but the first batch, which is the reader's.
Listing* ReadAhead::publish(DirId dir, Listing* listing, bool final) noexcept
{
    HostDirectory& directory = table_[dir];
    if (listing == nullptr) {
        directory.state = final ? ReadState::failed : ReadState::unread;
        if (final && !directory.known.load(std::memory_order_relaxed))
            table_.mark_known(dir);
        pool_.report_progress_locked();
        return nullptr;
    }
    const bool first_listing = !directory.known.load(std::memory_order_relaxed);
    if (first_listing) {
        try {
            table_.add_children(dir, listing->entries, listing->count, listing->names);
        } catch (...) {
            table_.mark_known(dir);
        }
    }
    listing->holders = 1;
    directory.listing = listing;
    directory.state = ReadState::ready;
    const std::size_t jobs = work_brought(dir, *listing, first_listing);
    if (jobs != 0 && (pool_.started() || jobs >= jobs_worth_starting) && pool_.ready())
        pool_.offer(queue_work(dir, *listing, first_listing));
    pool_.report_progress_locked();
    return listing;
}

// Under the lock: the jobs a listing brings: its batches after the first,
// and, for a first listing, the subdirectories the walk will list.
std::size_t ReadAhead::work_brought(DirId dir, const Listing& listing, bool first_listing) const noexcept
{
    if (!ahead_)
        return 0;
    std::size_t jobs = listing.batch_count > 1 ? listing.batch_count - 1 : 0;
    const HostDirectory& directory = table_[dir];
    for (std::uint32_t i = 0; first_listing && i < directory.child_count; ++i)
        jobs += table_[directory.children[i]].walked;
    return jobs;
}

// Under the lock, with workers running: queues the listing's batches after
// the first and, for a first listing, the subdirectories the walk will list.
// Gives the number of jobs queued.
std::size_t ReadAhead::queue_work(DirId dir, Listing& listing, bool first_listing) noexcept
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
        for (std::uint32_t i = 0; i < directory.child_count; ++i) {
            const DirId id = directory.first_child + i;  // in the order the walk lists them
            HostDirectory& child = table_[id];
            if (!child.walked || child.state != ReadState::unread)
                continue;
            queue_read(id, child.depth, child.place);
            child.state = ReadState::queued;
            ++jobs;
        }
    } catch (...) {
        // What is not queued is read or looked up when a search needs it.
    }
    return jobs;
}

bool ReadAhead::take_job(std::size_t worker) noexcept
{
    try {
        if (!workers_[worker])
            workers_[worker] = std::make_unique<Worker>();
    } catch (...) {
        return false;
    }
    return take(workers_[worker]->job);
}

void ReadAhead::do_job(std::size_t worker) noexcept
{
    Worker& own = *workers_[worker];
    run(own.job, own.scratch);
}

// Under the lock: the next job, those the searching thread will ask for
// soonest first; false when there is none to do now.
bool ReadAhead::take(Job& job) noexcept
{
    while (!checks_.empty()) {
        const DirId dir = checks_.front();
        checks_.pop_front();
        if (table_[dir].check != CheckState::queued)
            continue;
        table_[dir].check = CheckState::checking;
        job = Job{JobKind::check, dir, nullptr, 0};
        return true;
    }
    while (!look_ups_.empty()) {
        job = look_ups_.front();
        look_ups_.pop_front();
        if (job.listing->batches[job.batch].load(std::memory_order_relaxed) == batch_free)
            return true;
        unhold(job.listing);
    }
    while (!reads_.empty() && !memory_.full()) {
        const DirId dir = reads_.top().dir;
        reads_.pop();
        HostDirectory& directory = table_[dir];
        if (directory.state != ReadState::queued)
            continue;
        directory.state = ReadState::reading;
        job = Job{JobKind::read, dir, nullptr, 0, directory.read_before};
        directory.read_before = true;
        return true;
    }
    job = Job{};
    return false;
}

// Does a job taken, reading into `scratch`. Nothing it finds is final.
void ReadAhead::run(Job& job, ReadScratch& scratch) noexcept
{
    if (job.kind == JobKind::check) {
        const CheckState found = check(job.dir);
        std::lock_guard<std::mutex> hold(pool_.mutex());
        table_[job.dir].check = found;
        pool_.report_progress_locked();
        return;
    }
    if (job.kind == JobKind::read) {
        Listing* listing = read_directory(job.dir, scratch, job.again);
        std::unique_lock<std::mutex> hold(pool_.mutex());
        if (publish(job.dir, listing, false) == nullptr || listing->batch_count == 0 ||
            !claim(listing->batches[0]))
            return;
        ++listing->holders;
        job.listing = listing;
        job.batch = 0;
        hold.unlock();
        look_up_batch(job.dir, *listing, 0, scratch.clock, false);
    } else if (claim(job.listing->batches[job.batch])) {
        look_up_batch(job.dir, *job.listing, job.batch, scratch.clock, false);
    }
    std::lock_guard<std::mutex> hold(pool_.mutex());
    unhold(job.listing);
}

// Looks up, through the directory's descriptor, the entries of one claimed
// batch that are looked up ahead, and makes the batch done.
void ReadAhead::look_up_batch(DirId dir, Listing& listing, std::uint32_t batch, DosClock& clock,
                              bool final) noexcept
{
    {
        const HeldDirectory held(descriptors_, dir);
        const std::uint32_t first = batch * batch_entries;
        const std::uint32_t last = std::min(listing.count, first + batch_entries);
        for (std::uint32_t i = first; held.fd() >= 0 && i < last; ++i) {
            HostEntry& entry = listing.entries[i];
            if (looked_up_ahead(entry) && entry.state == DetailState::unknown)
                look_up_entry(held.fd(), listing, entry, clock, final);
            if (i % stop_check_every == 0 && pool_.stopping())
                break;
        }
    }
    listing.batches[batch].store(batch_done);
    pool_.report_progress();
}

// Stats `entry` without following a link. An entry gone, or become another
// kind than listed, has vanished; any other failure leaves its details
// unknown unless the lookup is `final`.
void ReadAhead::look_up_entry(int dir_fd, const Listing& listing, HostEntry& entry, DosClock& clock,
                              bool final) noexcept
{
    struct stat st;
    if (dir_fd >= 0 && stat_at(dir_fd, listing.host_name(entry), st)) {
        if (kind_of_mode(st.st_mode) == (entry.search_bits & kind_bits))
            store_details(entry, st, clock);
        else
            entry.state = DetailState::vanished;
    } else if (final || errno == ENOENT || errno == ENOTDIR) {
        entry.state = DetailState::vanished;
    }
}

// Stats `dir` in its parent, without following a link: there when it is a
// directory still, gone when it is not or the parent has no such entry;
// none when that cannot be told now (no descriptor left, say), and the
// searching thread then looks itself.
CheckState ReadAhead::check(DirId dir) noexcept
{
    const HostDirectory& directory = table_[dir];
    const HeldDirectory parent(descriptors_, directory.parent);
    struct stat st;
    if (parent.fd() >= 0 && stat_at(parent.fd(), directory.host_name, st))
        return S_ISDIR(st.st_mode) ? CheckState::there : CheckState::gone;
    return errno == ENOENT || errno == ENOTDIR ? CheckState::gone : CheckState::none;
}

bool ReadAhead::still_there(DirId dir) noexcept
{
    if (!pool_.file_system_waits())
        return check(dir) == CheckState::there;
    HostDirectory& directory = table_[dir];
    std::unique_lock<std::mutex> hold(pool_.mutex());
    queue_checks_after(dir);
    pool_.wait_until(hold, [&directory] { return directory.check != CheckState::checking; });
    const CheckState found = directory.check;
    directory.check = CheckState::none;  // the next asking looks afresh
    if (found == CheckState::there || found == CheckState::gone)
        return found == CheckState::there;
    hold.unlock();
    return check(dir) == CheckState::there;
}

// Under the lock: the directories the second searches will enter after
// `dir`, as many as there are workers, are queued to be looked up, each
// once. Only once the second searches have begun, and on a file system slow
// enough that a lookup costs more than handing it over.
void ReadAhead::queue_checks_after(DirId dir) noexcept
{
    if (!counting_ || table_[dir].searches == 0 || !pool_.file_system_waits() || !pool_.ready())
        return;
    const std::size_t next = table_[dir].walk_position + std::size_t{1};
    const std::size_t last = std::min(order_.size(), next + pool_.running());
    std::size_t jobs = 0;
    try {
        for (std::size_t at = std::max(next, checks_queued_to_); at < last; ++at) {
            HostDirectory& ahead = table_[order_[at]];
            if (ahead.check != CheckState::none)
                continue;
            checks_.push_back(order_[at]);
            ahead.check = CheckState::queued;
            ++jobs;
            checks_queued_to_ = at + 1;
        }
    } catch (...) {
        // Those left are looked up when asked about.
    }
    pool_.offer(jobs);
}

// Looks up a batch the searching thread claimed, and, when the file system
// kept it waiting, lets the pool grow.
void ReadAhead::look_up_batch_measured(DirId dir, Listing& listing, std::uint32_t batch) noexcept
{
    const WaitMeter meter(ahead_ && pool_.measure_next());
    look_up_batch(dir, listing, batch, scratch_.clock, true);
    if (meter.measured()) {
        const bool waited = meter.waited();
        std::lock_guard<std::mutex> hold(pool_.mutex());
        pool_.job_measured(waited);
    }
}

void ReadAhead::wait_for_batch(const std::atomic<std::uint8_t>& batch) noexcept
{
    std::unique_lock<std::mutex> hold(pool_.mutex());
    wait_helping(hold, [&batch] { return batch.load() == batch_done; });
}

// Under the lock held by `hold`, by the searching thread: until `done()`
// holds, does the jobs queued for the workers, and sleeps only when there
// are none; a thread that would only wait works instead.
template <typename Done>
void ReadAhead::wait_helping(std::unique_lock<std::mutex>& hold, Done done) noexcept
{
    while (!done()) {
        Job job;
        if (!take(job)) {
            pool_.wait_until(hold, done);
            return;
        }
        hold.unlock();
        run(job, scratch_);
        hold.lock();
    }
}

// Under the lock.
void ReadAhead::unhold(Listing* listing) noexcept
{
    if (listing != nullptr && --listing->holders == 0)
        memory_.release(listing);
}

Listing* ReadAhead::listing(DirId dir) noexcept
{
    std::unique_lock<std::mutex> hold(pool_.mutex());
    HostDirectory& directory = table_[dir];
    current_ = dir;
    for (;;) {
        switch (directory.state) {
        case ReadState::ready:
            return directory.listing;
        case ReadState::failed:
            return nullptr;
        case ReadState::reading:
            wait_helping(hold, [&directory] { return directory.state != ReadState::reading; });
            continue;
        case ReadState::unread:
        case ReadState::queued:
            break;
        }
        directory.state = ReadState::reading;
        const bool again = directory.read_before;
        directory.read_before = true;
        hold.unlock();
        const WaitMeter meter(ahead_ && pool_.measure_next());
        Listing* listing = read_directory(dir, scratch_, again);
        const bool waited = meter.waited();
        hold.lock();
        if (meter.measured())
            pool_.job_measured(waited);
        return publish(dir, listing, true);
    }
}

void ReadAhead::know(DirId dir) noexcept
{
    if (!table_[dir].known.load(std::memory_order_acquire))
        listing(dir);
}

bool ReadAhead::describe(DirId dir, Listing& listing, std::uint32_t index) noexcept
{
    HostEntry& entry = listing.entries[index];
    if (looked_up_ahead(entry)) {
        std::atomic<std::uint8_t>& batch = listing.batch_of(index);
        if (claim(batch))
            look_up_batch_measured(dir, listing, index / batch_entries);
        else if (batch.load() != batch_done)
            wait_for_batch(batch);
    }
    if (entry.state == DetailState::unknown) {
        const HeldDirectory held(descriptors_, dir);
        look_up_entry(held.fd(), listing, entry, scratch_.clock, true);
    }
    return entry.state == DetailState::known;
}

