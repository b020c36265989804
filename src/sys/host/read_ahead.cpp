#include "sys/host/read_ahead.h"

#include "sys/host/brief_lock.h"
#include "sys/host/host_failure.h"
#include "sys/host/mount_points.h"
#include "sys/host/system_calls.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>

namespace {

// How often a long batch looks whether the pool is stopping.
constexpr std::uint32_t stop_check_every = 32;
// Jobs that one listing must bring before workers are started for them: a
// tree of a few directories is read sooner than threads are made.
constexpr std::size_t jobs_worth_starting = 4;
// The descriptors left open once the second searches begin, where workers
// are many: the searches open little more, and each descriptor still open
// at the end is closed then, while the program waits.
constexpr std::size_t kept_for_second_searches = 512;
// With fewer workers, closing them would take a processor from the searching
// thread.
constexpr std::size_t workers_to_trim = 4;

bool claim(std::atomic<std::uint8_t>& batch) noexcept
{
    std::uint8_t expected = batch_free;
    return batch.compare_exchange_strong(expected, batch_claimed);
}

// 0 for a time before the epoch, which vouches for nothing.
std::uint64_t change_time_ns(const struct stat& st) noexcept
{
    if (st.st_ctim.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
}

// Keeps in `directory`'s record its own size and DOS time, as a stat of it
// found them, with the change time that stat may vouch by (vouching_change).
void tell_own_details(HostDirectory& directory, const struct stat& st, std::uint16_t time, std::uint16_t date,
                      std::uint64_t change) noexcept
{
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    directory.told_size.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX)),
                              std::memory_order_relaxed);
    directory.told_change.store(change, std::memory_order_relaxed);
    directory.told_inode.store(st.st_ino, std::memory_order_relaxed);
    directory.told_time.store(std::uint32_t{date} << 16 | time, std::memory_order_release);
}

}  // namespace

ReadAhead::ReadAhead(int root_fd, const ReadAheadSettings& settings)
    : memory_(settings.listing_budget),
      descriptors_(root_fd, settings.open_directories, settings.most_workers + 1,
                   [this](DirId dir) {
                       const HostDirectory& directory = table_[dir];
                       return DirectoryPlace{directory.parent, directory.host_name,
                                             directory.on_start_path.load(std::memory_order_relaxed)};
                   },
                   [this](DirId dir, char* path, std::size_t room) { return table_.host_path(dir, path, room); }),
      ahead_(settings.most_workers > 0),
      starts_alone_(settings.first_workers == 0),
      part_bytes_(settings.part_bytes),
      part_descriptors_left_(settings.part_descriptors),
      pool_(*this, settings.first_workers, settings.most_workers, [this] {
          descriptors_.make_table_room();
          hand_depth_first_to_workers();
      })
{
    workers_.resize(settings.most_workers);
    scratch_.naming.set_helpers(this);
    struct stat root;
    if (change_times_follow_entries(root_fd) && stat_open(root_fd, root)) {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        root_device_ = root.st_dev;
        settled_before_ = now > settled_change_age_ns ? static_cast<std::uint64_t>(now - settled_change_age_ns) : 0;
    }
}

ReadAhead::~ReadAhead()
{
    {
        std::lock_guard<PoolLock> hold(pool_.mutex());
        ending_ = true;
    }
    pool_.stop();
    for (const Job& job : look_ups_)
        unhold(job.listing);
    for (std::size_t dir = 0; dir < table_.size(); ++dir) {
        HostDirectory& directory = table_[static_cast<DirId>(dir)];
        if (directory.listing != nullptr)
            unhold(directory.listing);
        discard_pack(directory);
    }
}

// The listing `pack` holds, as read_directory would give it; null, with
// `error` ENOMEM, when memory runs out.
Listing* ReadAhead::unpack(const ListingPack& pack, ReadScratch& scratch, int& error) noexcept
{
    Listing* listing = pack.unpack(scratch.draft) ? memory_.make(scratch.draft, ahead_) : nullptr;
    if (listing == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    listing->time = pack.time();
    listing->date = pack.date();
    return listing;
}

// Under the lock: the pack of `directory`, if it has one, goes.
void ReadAhead::discard_pack(HostDirectory& directory) noexcept
{
    if (directory.pack == nullptr)
        return;
    packed_bytes_ -= directory.pack->bytes();
    delete directory.pack;
    directory.pack = nullptr;
}

// Reads the directory `held` and makes its listing; null, with `error` set to the cause
// (errno), when it cannot. `again` when it has been read before (its
// descriptor may stand anywhere). A read that is not `final` gives up when
// the pool stops. The listing's time is the directory's own.
Listing* ReadAhead::read_directory(const HeldDirectory& held, ReadScratch& scratch, bool again, bool final,
                                   int& error) noexcept
{
    error = held.error();
    if (held.fd() < 0)
        return nullptr;
    if (!final && pool_.stopping()) {
        error = EINTR;
        return nullptr;
    }
    std::uint64_t size = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    const bool own_known = own_details(held, scratch.clock, !again, size, time, date);
    const std::size_t parts = own_known ? parts_worth(held.fd(), size) : 1;
    if (!(parts > 1 ? read_in_parts(held.fd(), parts, again, scratch) : read_listing(held.fd(), again, scratch))) {
        error = errno;
        return nullptr;
    }
    Listing* listing = memory_.make(scratch.draft, ahead_);
    if (listing == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    if (own_known) {
        listing->time = time;
        listing->date = date;
    } else {
        dos_time_date(0, listing->time, listing->date);
    }
    return listing;
}

// The size and DOS time of the open directory `held`: as its parent's
// listing told them where its entry there was looked up (the same inode, so
// the same stat), else from a stat of its own. False when neither can tell.
// Before its `first_read`, the stat that tells is one made before the read,
// and its change time and inode are kept for the second searches
// (parent_unchanged).
bool ReadAhead::own_details(const HeldDirectory& held, DosClock& clock, bool first_read, std::uint64_t& size,
                            std::uint16_t& time, std::uint16_t& date) noexcept
{
    if (held.dir() != 0) {
        HostDirectory& directory = table_[held.dir()];
        const std::uint32_t told = directory.told_time.load(std::memory_order_acquire);
        if (told != 0) {
            size = directory.told_size.load(std::memory_order_relaxed);
            time = static_cast<std::uint16_t>(told);
            date = static_cast<std::uint16_t>(told >> 16);
            if (first_read)
                remember_listed(directory, directory.told_change.load(std::memory_order_relaxed),
                                directory.told_inode.load(std::memory_order_relaxed));
            return true;
        }
    }
    struct stat own;
    if (!stat_open(held.fd(), own))
        return false;
    size = own.st_size > 0 ? static_cast<std::uint64_t>(own.st_size) : 0;
    clock.convert(own.st_mtime, time, date);
    HostDirectory& directory = table_[held.dir()];
    const std::uint64_t change = vouching_change(own);
    if (first_read)
        remember_listed(directory, change, own.st_ino);
    if (held.dir() != 0)
        tell_own_details(directory, own, time, date, change);
    return true;
}

// Keeps in `directory`'s record the change time (as vouching_change gives
// it) and inode of a stat made before its first listing is read.
void ReadAhead::remember_listed(HostDirectory& directory, std::uint64_t change, std::uint64_t inode) noexcept
{
    directory.listed_change = change;
    directory.listed_inode = inode;
}

// The change time of `st`, a stat of a directory, where it may vouch for
// the directory's entries later: the root's file system keeps such times
// (change_times_follow_entries), the directory lies on it, and the time was
// settled before the run began. Else 0.
std::uint64_t ReadAhead::vouching_change(const struct stat& st) const noexcept
{
    const std::uint64_t change = change_time_ns(st);
    return settled_before_ != 0 && st.st_dev == root_device_ && change < settled_before_ ? change : 0;
}

ReadAhead::Shares::Shares(std::size_t most) : states(new std::atomic<std::uint8_t>[most])
{
    for (std::size_t i = 0; i < most; ++i)
        states[i].store(batch_free, std::memory_order_relaxed);
}

void ReadAhead::Shares::run_claimed(std::size_t share, ReadScratch* scratch) noexcept
{
    run(share, scratch);
    states[share].store(batch_done);
}

bool ReadAhead::Shares::all_done() const noexcept
{
    return std::all_of(states.get(), states.get() + count,
                       [](const std::atomic<std::uint8_t>& share) { return share.load() == batch_done; });
}

ReadAhead::PartedRead::PartedRead(std::size_t most)
    : Shares(most), parts(new ListingRange[most]), fds(new int[most]), errors(new int[most]())
{
    for (std::size_t i = 0; i < most; ++i)
        fds[i] = -1;
}

ReadAhead::PartedRead::~PartedRead()
{
    for (std::size_t i = 1; i < count; ++i)
        close_descriptor(fds[i]);
}

// Reads part `part` through its descriptor into `scratch`, and, but for the
// first part's, which is the reader's, closes that descriptor.
void ReadAhead::PartedRead::run(std::size_t part, ReadScratch* scratch) noexcept
{
    if (!read_range(fds[part], parts[part], *scratch))
        errors[part] = errno;
    if (part != 0) {
        close_descriptor(fds[part]);
        fds[part] = -1;
    }
}

ReadAhead::SharedTasks::SharedTasks(std::size_t tasks, const std::function<void(std::size_t)>& run_task)
    : Shares(tasks), run_task_(run_task)
{
    count = tasks;
}

void ReadAhead::SharedTasks::run(std::size_t task, ReadScratch* scratch) noexcept
{
    static_cast<void>(scratch);
    run_task_(task);
}

// How many parts the open directory `fd`, of `size` bytes, is worth
// reading in; 1 when it is read whole by one thread.
std::size_t ReadAhead::parts_worth(int fd, std::uint64_t size) const noexcept
{
    if (!ahead_ || part_bytes_ == 0 || size / part_bytes_ < 2 || !lists_in_hash_ranges(fd))
        return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(size / part_bytes_, most_parts));
}

// Reads the open directory `fd` as read_listing does, in up to `parts` parts
// where workers run to take some, each part on a descriptor of its own:
// this thread reads the first, then each that no other has taken, and waits
// for those others read.
bool ReadAhead::read_in_parts(int fd, std::size_t parts, bool again, ReadScratch& scratch) noexcept
{
    std::shared_ptr<PartedRead> parted;
    try {
        parted = std::make_shared<PartedRead>(parts);
    } catch (...) {
        return read_listing(fd, again, scratch);
    }
    if (!open_parts(fd, parts, *parted))
        return read_listing(fd, again, scratch);
    share_out(parted, &scratch);
    part_descriptors_left_.fetch_add(parted->count - 1);
    int error = 0;
    for (std::size_t part = 0; part < parted->count && error == 0; ++part)
        error = parted->errors[part];
    if (error == 0 && !join_ranges(parted->parts.get(), parted->count, scratch))
        error = errno;
    if (error != 0)
        scratch.draft.clear();  // it holds no listing
    parted->parts.reset();  // jobs still queued for its parts only look at their states
    errno = error;
    return error == 0;
}

// Opens for `parted` the descriptors of as many of the `parts` parts after
// the first as there are workers to read them and descriptors to spare, and
// splits the directory into as many parts as it then has (the first read
// through `fd`). False when it has no part but the first.
bool ReadAhead::open_parts(int fd, std::size_t parts, PartedRead& parted) noexcept
{
    std::size_t wanted = 0;
    {
        std::lock_guard<PoolLock> hold(pool_.mutex());
        if (alone_ || !pool_.ready())
            return false;
        // Reserved under the lock, given back by any thread.
        wanted = std::min({parts - 1, pool_.running(), part_descriptors_left_.load()});
        part_descriptors_left_.fetch_sub(wanted);
    }
    parted.fds[0] = fd;
    parted.count = 1;
    while (parted.count <= wanted) {
        const int own = reopen_directory(fd);
        if (own < 0)
            break;  // fewer parts, then
        parted.fds[parted.count++] = own;
    }
    part_descriptors_left_.fetch_add(wanted + 1 - parted.count);
    split_hash_positions(parted.parts.get(), parted.count);
    return parted.count > 1;
}

// Queues the shares after the first for the workers, does each that none
// has taken, and waits for those taken.
void ReadAhead::share_out(const std::shared_ptr<Shares>& shares, ReadScratch* scratch) noexcept
{
    {
        std::lock_guard<PoolLock> hold(pool_.mutex());
        std::size_t queued = 0;
        try {
            for (std::uint32_t share = 1; share < shares->count && !alone_; ++share) {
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
void ReadAhead::take_share(const Job& job, ReadScratch& scratch) noexcept
{
    if (claim(job.shares->states[job.batch])) {
        job.shares->run_claimed(job.batch, &scratch);
        pool_.report_progress();
    }
}

// The workers running, and the calling thread.
std::size_t ReadAhead::threads() noexcept
{
    std::lock_guard<PoolLock> hold(pool_.mutex());
    return alone_ ? 1 : pool_.running() + 1;
}

// Shares the tasks out (share_out). With no memory to share them out, the
// calling thread runs them all.
void ReadAhead::run_all(std::size_t tasks, const std::function<void(std::size_t)>& run) noexcept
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

// The listing of `dir`: its `pack` unpacked, which needs no descriptor, or
// else the directory read through a descriptor left in `held` (see
// read_directory). A directory read for the first time without
// subdirectories for the walk is spared.
Listing* ReadAhead::read_or_unpack(DirId dir, const ListingPack* pack, bool again, bool final, ReadScratch& scratch,
                                   std::optional<HeldDirectory>& held, int& error) noexcept
{
    if (pack != nullptr)
        return unpack(*pack, scratch, error);
    held.emplace(descriptors_, dir);
    Listing* listing = read_directory(*held, scratch, again, final, error);
    if (listing != nullptr && !again)
        spare_if_leaf(*held, *listing);
    return listing;
}

// Outside the lock, by the thread that read `listing` (null when the read
// failed), the listing of `dir`: when it is the first, gives `dir`'s
// subdirectories their records, which makes `dir` known. Tells in
// `first_listing` whether it is. Null when memory runs out for the records:
// the listing is then let go (and a `final` read fails).
Listing* ReadAhead::learn_children(DirId dir, Listing* listing, bool final, bool& first_listing) noexcept
{
    // Only the one thread reading `dir` makes it known.
    first_listing = !table_[dir].known.load(std::memory_order_acquire);
    if (listing == nullptr || !first_listing)
        return listing;
    try {
        table_.add_children(dir, listing->entries, listing->count, listing->names);
        listing->made_children = true;
        return listing;
    } catch (...) {
        // Without its subdirectories' records the directory is not read.
        memory_.release(listing);
        if (final)
            fail(ENOMEM);
        return nullptr;
    }
}

// Under the lock: makes `listing` the listing of `dir` (learn_children has
// seen it), or, when it is null, leaves `dir` unreadable (`final`) or to be
// read again. Work a listing brings is queued for the workers, all but the
// first batch, which is the reader's.
Listing* ReadAhead::publish(DirId dir, Listing* listing, bool final, bool first_listing) noexcept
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
    discard_pack(directory);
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
    if (!ahead_ || alone_)
        return 0;
    const std::size_t jobs = listing.batch_count > 1 ? listing.batch_count - 1 : 0;
    return jobs + (first_listing ? walked_children(table_[dir]) : 0);
}

// The subdirectories of `directory` that the walk lists.
std::size_t ReadAhead::walked_children(const HostDirectory& directory) const noexcept
{
    std::size_t walked = 0;
    for (std::uint32_t i = 0; i < directory.child_count; ++i)
        walked += table_[directory.children[i]].walked;
    return walked;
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
        const std::size_t queued_before = jobs;
        for (std::uint32_t i = 0; i < directory.child_count; ++i) {
            const DirId id = directory.first_child + i;  // in the order the walk lists them
            HostDirectory& child = table_[id];
            if (!child.walked || child.state != ReadState::unread)
                continue;
            queue_read(id, child.depth, child.place, jobs == queued_before);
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
        if (!workers_[worker]) {
            workers_[worker] = std::make_unique<Worker>();
            workers_[worker]->scratch.naming.set_helpers(this);
        }
    } catch (...) {
        return false;
    }
    Job& job = workers_[worker]->job;
    if (take(job))
        return true;
    // Last, and only for a worker: the searching thread has better to do.
    if (!trim_queued_ || alone_)
        return false;
    trim_queued_ = false;
    job.kind = JobKind::trim;
    return true;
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
    job = Job{};
    if (alone_)
        return false;
    while (!shares_.empty()) {
        job = std::move(shares_.front());
        shares_.pop_front();
        if (job.shares->states[job.batch].load(std::memory_order_relaxed) == batch_free)
            return true;
        job = Job{};
    }
    if (!checks_.empty()) {
        const QueuedChecks queued = checks_.front();
        checks_.pop_front();
        job.kind = JobKind::check;
        for (std::uint32_t at = queued.first; at < queued.first + queued.count; ++at)
            job.checks[job.batch++] = order_[at];
        return true;
    }
    while (!look_ups_.empty()) {
        job = look_ups_.front();
        look_ups_.pop_front();
        if (job.listing->batches[job.batch].load(std::memory_order_relaxed) == batch_free)
            return true;
        unhold(job.listing);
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
void ReadAhead::run(Job& job, ReadScratch& scratch) noexcept
{
    if (job.kind == JobKind::check) {
        check_batch(job);
        return;
    }
    if (job.kind == JobKind::trim) {
        descriptors_.keep_at_most(kept_for_second_searches);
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
        Listing* listing = learn_children(
            job.dir, read_or_unpack(job.dir, job.pack, job.again, false, scratch, held, error), false, first_listing);
        // The first batch, through the descriptor held for the read if any.
        const auto look_up_first_batch = [&] {
            if (held)
                look_up_batch(*held, *listing, 0, scratch.clock, false, job.leaves_walked_children);
            else
                look_up_batch(job.dir, *listing, 0, scratch.clock, false, job.leaves_walked_children);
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
        if (publish(job.dir, listing, false, first_listing) == nullptr || listing->batch_count == 0 ||
            !claim(listing->batches[0]))
            return;
        ++listing->holders;
        job.listing = listing;
        job.batch = 0;
        hold.unlock();
        look_up_first_batch();
    } else if (claim(job.listing->batches[job.batch])) {
        look_up_batch(job.dir, *job.listing, job.batch, scratch.clock, false);
    }
    // The listing the job holds is let go (or published) in finish, under
    // the lock the next job is taken with.
}

// A directory first read without subdirectories for the walk has its
// descriptor closed first when room is needed: nothing is opened below it.
// (It is spared as `held` lets it go, in the same round of the descriptors'
// lock.)
void ReadAhead::spare_if_leaf(HeldDirectory& held, const Listing& listing) noexcept
{
    if (std::none_of(listing.entries, listing.entries + listing.count, walked_subdirectory))
        held.spare_when_let_go();
}

// Under the lock, once a job is run: publishes the listing it read and
// looked up, or lets go of the one it held.
void ReadAhead::finish(Job& job) noexcept
{
    if (job.unpublished)
        publish(job.dir, job.listing, false, job.first_listing);
    else
        unhold(job.listing);
    job.listing = nullptr;
    job.unpublished = false;
}

// Closing a directory frees what the kernel keeps of its reading: the
// workers share that out at the end rather than leave it all to one thread.
void ReadAhead::farewell(std::size_t worker, std::size_t workers) noexcept
{
    bool ending = false;
    {
        std::lock_guard<PoolLock> hold(pool_.mutex());
        ending = ending_;
    }
    if (ending)
        descriptors_.close_unheld(worker, workers);
}

void ReadAhead::job_done(std::size_t worker) noexcept
{
    finish(workers_[worker]->job);
}

// Looks up, through the directory's descriptor, the entries of one claimed
// batch that are looked up ahead, and makes the batch done.
void ReadAhead::look_up_batch(DirId dir, Listing& listing, std::uint32_t batch, DosClock& clock, bool final,
                              bool leaves_walked_children) noexcept
{
    const HeldDirectory held(descriptors_, dir);
    look_up_batch(held, listing, batch, clock, final, leaves_walked_children);
}

// Where `leaves_walked_children`, the entries of the subdirectories the walk
// lists are passed by: the directories are read next, and each tells its
// own entry then (tell_parent_entry).
void ReadAhead::look_up_batch(const HeldDirectory& held, Listing& listing, std::uint32_t batch, DosClock& clock,
                              bool final, bool leaves_walked_children) noexcept
{
    const std::uint32_t first = batch * batch_entries;
    const std::uint32_t last = std::min(listing.count, first + batch_entries);
    // The subdirectory records were made from the first listing, one for
    // each directory entry in order: each is told what its entry shows.
    DirId subdirectory = listing.made_children ? table_[held.dir()].batch_first_children[batch] : 0;
    for (std::uint32_t i = first; held.fd() >= 0 && i < last; ++i) {
        HostEntry& entry = listing.entries[i];
        const bool directory = (entry.search_bits & ATTR_DIRECTORY) != 0;
        const bool left = leaves_walked_children && subdirectory != 0 && walked_subdirectory(entry);
        if (!left && looked_up_ahead(entry) && entry.state == DetailState::unknown)
            look_up_entry(held, listing, entry, clock, final, directory ? subdirectory : 0);
        if (directory && subdirectory != 0)
            ++subdirectory;
        if (!final && i % stop_check_every == 0 && pool_.stopping())
            break;
    }
    listing.batches[batch].store(batch_done);
    pool_.report_progress();
}

// Stats `entry` in `dir` without following a link. An entry gone, or become
// another kind than listed, has vanished, and so has one a `final` lookup
// may not describe; any other failure leaves its details unknown, and is
// the volume's failure when the lookup is `final`. A directory entry whose
// record is `subdirectory` tells that record its time and size.
void ReadAhead::look_up_entry(const HeldDirectory& dir, const Listing& listing, HostEntry& entry, DosClock& clock,
                              bool final, DirId subdirectory) noexcept
{
    struct stat st;
    if (dir.fd() >= 0 && stat_at(dir.fd(), listing.host_name(entry), st)) {
        if (kind_of_mode(st.st_mode) != (entry.search_bits & kind_bits)) {
            entry.state = DetailState::vanished;
            return;
        }
        store_details(entry, st, clock);
        if (subdirectory != 0)
            tell_own_details(table_[subdirectory], st, entry.time, entry.date, vouching_change(st));
        return;
    }
    const int error = dir.fd() >= 0 ? errno : dir.error();
    if (error == ENOENT || error == ENOTDIR || (final && answers_about_tree(error, dir.dir())))
        entry.state = DetailState::vanished;
    else if (final)
        fail(error);
}

// Whether a final failure with `error` in `dir` answers about the tree
// (host_failure.h), as every failure does on the kernel's own file systems.
bool ReadAhead::answers_about_tree(int error, DirId dir) noexcept
{
    if (tells_about_tree(error))
        return true;
    const HeldDirectory parent(descriptors_, dir == 0 ? 0 : table_[dir].parent);
    return describes_running_system(parent.fd());
}

// By the searching thread: whether `dir` is there, as check_vouched tells.
// What a parent's stat found, unchanged or not, answers for the directories
// entered next below it (as many as a batch of checks holds), as it does in
// a worker's batch: the parent is not stat'ed again for each.
CheckState ReadAhead::check(DirId dir) noexcept
{
    const HostDirectory& directory = table_[dir];
    const DirId parent = directory.parent;
    std::optional<bool> unchanged;
    if (parent == looked_up_parent_ && directory.walk_position < parent_answers_until_)
        unchanged = parent_was_unchanged_;
    if (unchanged.value_or(false))
        return CheckState::there;
    const bool parent_unasked = !unchanged;
    const HeldDirectory held(descriptors_, parent, HeldDirectory::IfOpen{});
    const CheckState found = check_vouched(held, dir, unchanged);
    if (parent_unasked) {
        looked_up_parent_ = parent;
        parent_answers_until_ = std::size_t{directory.walk_position} + check_batch_most;
        parent_was_unchanged_ = *unchanged;
    }
    return found;
}

// Stats `dir` in its parent, without following a link: there when it is a
// directory still, gone when it is not or the parent has no such entry;
// none when that cannot be told now (no descriptor left, say), and the
// searching thread then looks itself. Through the parent's descriptor
// `parent` where it was open; else the entry is looked up by its path from
// the root, which opens nothing (the walk opened each directory on it
// without following a link), and only a path too long for that goes through
// the parent opened again.
CheckState ReadAhead::check(const HeldDirectory& parent, DirId dir) noexcept
{
    const HostDirectory& directory = table_[dir];
    struct stat st;
    bool found = false;
    int error = 0;
    std::optional<bool> found_by_path;
    if (parent.fd() >= 0) {
        found = stat_at(parent.fd(), directory.host_name, st);
        error = errno;
    } else if ((found_by_path = stat_by_path(dir, st))) {
        found = *found_by_path;
        error = errno;
    } else {
        const HeldDirectory opened(descriptors_, directory.parent);
        found = opened.fd() >= 0 && stat_at(opened.fd(), directory.host_name, st);
        error = opened.fd() >= 0 ? errno : opened.error();
    }
    if (found)
        return S_ISDIR(st.st_mode) ? CheckState::there : CheckState::gone;
    return error == ENOENT || error == ENOTDIR ? CheckState::gone : CheckState::none;
}

// `dir` checked: there without a lookup of its own while its parent is
// unchanged, which `unchanged` tells once it has been looked up (the
// directories of one batch mostly share their parent).
CheckState ReadAhead::check_vouched(const HeldDirectory& parent, DirId dir, std::optional<bool>& unchanged) noexcept
{
    if (!unchanged)
        unchanged = parent_unchanged(parent, dir);
    return *unchanged ? CheckState::there : check(parent, dir);
}

// Whether the parent of `dir` (`parent`, held where it was open) has the
// entries of its first listing still: its inode and change time are those
// a stat found just before that listing was read, and that time vouches
// for them (own_details, vouching_change). `dir`, a directory of that
// listing, is then still there, and needs no lookup of its own.
bool ReadAhead::parent_unchanged(const HeldDirectory& parent, DirId dir) noexcept
{
    const HostDirectory& above = table_[table_[dir].parent];
    if (above.listed_change == 0)
        return false;
    struct stat st;
    return stat_directory(parent, st) && st.st_dev == root_device_ && st.st_ino == above.listed_inode &&
           change_time_ns(st) == above.listed_change;
}

// A stat of the directory `held`: of its descriptor where it is open, else
// by its path from the root. False when neither can be made.
bool ReadAhead::stat_directory(const HeldDirectory& held, struct stat& st) noexcept
{
    if (held.fd() >= 0)
        return stat_open(held.fd(), st);
    return stat_by_path(held.dir(), st).value_or(false);
}

// A stat of `dir` by its path from the root, not following a last link,
// which opens nothing: whether it was made (errno telling why not); none
// when the path does not fit.
std::optional<bool> ReadAhead::stat_by_path(DirId dir, struct stat& st) noexcept
{
    char path[PATH_MAX];
    if (!table_.host_path(dir, path, sizeof path))
        return std::nullopt;
    const HeldDirectory root(descriptors_, 0);
    return stat_at(root.fd(), path, st);
}

// Looks up the directories of a check job one after the other, each unless
// the searching thread took it back; the answer of each is set as it comes.
void ReadAhead::check_batch(const Job& job) noexcept
{
    // Directories next to each other in the walk mostly share their parent,
    // whose descriptor is held once for all of them.
    std::optional<HeldDirectory> parent;
    std::optional<bool> unchanged;
    for (std::uint32_t i = 0; i < job.batch && !pool_.stopping(); ++i) {
        HostDirectory& directory = table_[job.checks[i]];
        std::atomic<CheckState>& state = directory.check;
        CheckState queued = CheckState::queued;
        if (!state.compare_exchange_strong(queued, CheckState::checking))
            continue;
        if (!parent || parent->dir() != directory.parent) {
            parent.emplace(descriptors_, directory.parent, HeldDirectory::IfOpen{});
            unchanged.reset();
        }
        state.store(check_vouched(*parent, job.checks[i], unchanged));
        pool_.report_progress();
    }
}

bool ReadAhead::still_there(DirId dir) noexcept
{
    HostDirectory& directory = table_[dir];
    if (counting_ && ahead_ && !alone_ && directory.searches != 0)
        queue_checks_after(dir);
    const CheckState found = take_check(directory);
    if (found == CheckState::there || found == CheckState::gone)
        return found == CheckState::there;
    return check(dir) == CheckState::there;
}

// The answer a worker found for `directory`, leaving none; none when nobody
// has, and then nobody will. A check under way is waited for: looking again
// would look the directory up twice. The searching thread that catches up
// with a worker so first takes back the checks queued for the next few
// directories it enters, which the worker then passes by: it looks those up
// itself rather than follow the worker one directory at a time, waiting
// for each (where the workers share the processors with it, that took a
// third of the second searches' time).
CheckState ReadAhead::take_check(HostDirectory& directory) noexcept
{
    std::atomic<CheckState>& state = directory.check;
    for (;;) {
        CheckState found = state.load();
        if (found == CheckState::checking) {
            take_back_checks_after(directory.walk_position);
            wait_for_check(state);
            continue;
        }
        // A queued one taken back is looked up by the caller; a worker that
        // comes to it then passes it by.
        if (found == CheckState::none || state.compare_exchange_strong(found, CheckState::none))
            return found;
    }
}

// The checks queued for the directories the second searches enter just
// after the one at walk position `position`, taken back.
void ReadAhead::take_back_checks_after(std::size_t position) noexcept
{
    const std::size_t end = std::min(order_.size(), position + 1 + checks_taken_back);
    for (std::size_t at = position + 1; at < end; ++at) {
        CheckState queued = CheckState::queued;
        table_[order_[at]].check.compare_exchange_strong(queued, CheckState::none);
    }
}

// Until the check under way in `state` is over: a moment of trying, as a
// check takes microseconds, then asleep until a worker reports progress.
void ReadAhead::wait_for_check(const std::atomic<CheckState>& state) noexcept
{
    if (held_within(check_wait_spins, [&state] { return state.load() != CheckState::checking; }))
        return;
    std::unique_lock<PoolLock> hold(pool_.mutex());
    pool_.wait_until(hold, [&state] { return state.load() != CheckState::checking; });
}

// Under the lock, as the second searches begin: where workers are many (so
// that one is free while the searching thread goes on), one of them closes
// the descriptors beyond those the second searches keep.
void ReadAhead::queue_trim() noexcept
{
    if (alone_ || pool_.running() < workers_to_trim)
        return;
    trim_queued_ = true;
    pool_.offer(1);
}

// The directories the second searches will enter after `dir` are queued to
// be looked up ahead, in batches, each once: about eight batches for each
// worker, so that the searching thread queues more only now and then. Only
// once the second searches have begun.
void ReadAhead::queue_checks_after(DirId dir) noexcept
{
    const std::size_t next = table_[dir].walk_position + std::size_t{1};
    const bool file_system_waits = pool_.file_system_waits();
    const std::uint32_t batch = file_system_waits ? 1 : check_batch_most;
    if (checks_queued_to_ > next + batch)
        return;  // enough are queued ahead
    if (!pool_.started())
        return;  // no worker was ever needed: the searching thread looks itself
    std::unique_lock<PoolLock> hold(pool_.mutex());
    const std::size_t last = std::min(order_.size(), next + check_batches_ahead * batch * pool_.running());
    std::size_t jobs = 0;
    try {
        for (std::size_t at = std::max(next, checks_queued_to_); at < last; at += batch) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(batch, last - at));
            checks_.push_back(QueuedChecks{static_cast<std::uint32_t>(at), count});
            for (std::size_t i = at; i < at + count; ++i) {
                CheckState none = CheckState::none;
                table_[order_[i]].check.compare_exchange_strong(none, CheckState::queued);
            }
            ++jobs;
            checks_queued_to_ = at + count;
        }
    } catch (...) {
        // Those left are looked up when asked about.
    }
    // Each worker woken costs the searching thread microseconds; where the
    // lookups do not wait, a few keep ahead of it.
    pool_.offer(file_system_waits ? jobs : std::min(jobs, check_workers_woken));
}

// Looks up a batch the searching thread claimed, and, when the file system
// kept it waiting, lets the pool grow.
void ReadAhead::look_up_batch_measured(DirId dir, Listing& listing, std::uint32_t batch) noexcept
{
    const WaitMeter meter(ahead_ && pool_.measure_next());
    look_up_batch(dir, listing, batch, scratch_.clock, true);
    if (meter.measured()) {
        const bool waited = meter.waited();
        std::lock_guard<PoolLock> hold(pool_.mutex());
        pool_.job_measured(waited);
    }
}

void ReadAhead::wait_for_batch(const std::atomic<std::uint8_t>& batch) noexcept
{
    std::unique_lock<PoolLock> hold(pool_.mutex());
    wait_helping(hold, [&batch] { return batch.load() == batch_done; });
}

// Under the lock held by `hold`, by the searching thread: until `done()`
// holds, does the jobs queued for the workers, and sleeps only when there
// are none; a thread that would only wait works instead.
template <typename Done>
void ReadAhead::wait_helping(std::unique_lock<PoolLock>& hold, Done done) noexcept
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
        finish(job);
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
    HostDirectory& directory = table_[dir];
    current_ = dir;
    if (directory.state.load(std::memory_order_acquire) == ReadState::ready)
        return directory.listing;
    std::unique_lock<PoolLock> hold(pool_.mutex());
    for (;;) {
        switch (directory.state.load()) {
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
        const ListingPack* packed = directory.pack;
        directory.read_before = true;
        // Before the first search only the way to the start directory is read.
        if (order_.empty() || order_.front() == dir)
            directory.on_start_path.store(true, std::memory_order_relaxed);
        hold.unlock();
        const WaitMeter meter(ahead_ && pool_.measure_next());
        int error = 0;
        Listing* listing = read_final(dir, again, packed, error);
        const bool waited = meter.waited();
        if (listing == nullptr && !answers_about_tree(error, dir))
            fail(error);
        bool first_listing = false;
        listing = learn_children(dir, listing, true, first_listing);
        hold.lock();
        if (meter.measured())
            pool_.job_measured(waited);
        Listing* published = publish(dir, listing, true, first_listing);
        if (first_listing && reads_ahead_alone()) {
            hold.unlock();
            read_ahead_depth_first();
            hold.lock();
        }
        return published;
    }
}

// Under the lock: whether the searching thread, alone, reads ahead: the
// walk has begun and not ended, and no worker runs or has been asked for.
bool ReadAhead::reads_ahead_alone() const noexcept
{
    return ahead_ && starts_alone_ && !alone_ && pool_.running() == 0 && !pool_.file_system_waits() &&
           !order_.empty() && !counting_;
}

// By the searching thread, with no worker running, once it has read a
// directory itself: reads on ahead, depth first from the first directory
// searched, the directories the walk will list, each one's entries looked
// up as soon as it is read, up to `depth_first_turn` of them, and while the
// listings fit the budget. Read so, a directory is opened and read just
// after its entry was looked up in its parent, while what the kernel keeps
// of it is still in the processor's caches; the breadth-first order of the
// searches comes back to it only after a whole level of others. The turns
// keep the reading ahead in pace with the walk, which may end on a fatal
// error long before the tree is read. Nothing read here is final (a
// failure leaves the directory to be read when it is searched). Stops once
// the file system keeps it waiting: the threads the pool then starts take
// over.
void ReadAhead::read_ahead_depth_first() noexcept
{
    try {
        if (!depth_first_begun_) {
            depth_first_begun_ = true;
            depth_first_.push_back(order_.front());
        }
        for (std::size_t read = 0; read < depth_first_turn && !depth_first_.empty();) {
            const DirId dir = depth_first_.back();
            Job job;
            const DepthFirstStep step = take_depth_first_read(dir, job);
            if (step == DepthFirstStep::ends)
                return;  // taken up again at the next turn
            depth_first_.pop_back();
            if (step == DepthFirstStep::read) {
                ++read;
                if (!read_and_look_up(job))
                    continue;
            } else if (step == DepthFirstStep::look_up) {
                look_up_rest(dir, *job.listing);
            }
            // A directory the walk read (or one just read) leads on to its
            // own subdirectories.
            if (table_[dir].known.load(std::memory_order_acquire))
                push_walked_children(dir);
        }
    } catch (...) {
        // What is not read ahead is read when it is searched.
    }
}

// The read `job` of read_ahead_depth_first, published, with every entry of
// its listing looked up; false when nothing was read.
bool ReadAhead::read_and_look_up(Job& job) noexcept
{
    const WaitMeter meter(pool_.measure_next());
    run(job, scratch_);
    const bool waited = meter.waited();
    tell_parent_entry(job.dir);  // while no worker runs, before the pool may start some
    Listing* listing = finish_depth_first_read(job, meter.measured(), waited);
    if (listing == nullptr)
        return false;
    look_up_rest(job.dir, *listing);
    return true;
}

// By the searching thread, once read_ahead_depth_first has read `dir`: its
// entry in its parent's first listing, passed by when that was looked up,
// takes the details the directory's own stat found, unless it was looked up
// since. Only the searching thread writes the entries of a batch done, and
// no worker runs.
void ReadAhead::tell_parent_entry(DirId dir) noexcept
{
    const HostDirectory& directory = table_[dir];
    const std::uint32_t told = directory.told_time.load(std::memory_order_acquire);
    const HostDirectory& parent = table_[directory.parent];
    if (dir == 0 || told == 0 || parent.state.load(std::memory_order_acquire) != ReadState::ready)
        return;
    Listing& listing = *parent.listing;
    const std::uint32_t index = directory.entry_index;
    if (!listing.made_children || index >= listing.count || listing.batch_of(index).load() != batch_done)
        return;
    HostEntry& entry = listing.entries[index];
    if (entry.state == DetailState::unknown)
        store_sizeless_details(entry, static_cast<std::uint16_t>(told), static_cast<std::uint16_t>(told >> 16));
}

// The subdirectories of `dir` the walk will list, pushed to be read ahead
// depth first, the first of them first. Throws std::bad_alloc.
void ReadAhead::push_walked_children(DirId dir)
{
    const HostDirectory& directory = table_[dir];
    for (std::uint32_t i = directory.child_count; i-- > 0;) {
        const DirId child = directory.first_child + i;
        if (table_[child].walked)
            depth_first_.push_back(child);
    }
}

// The next step of read_ahead_depth_first, at `dir`: its read, taken into
// `job`; the look-up of its listing, held in `job`, when it is ready (read
// by its search, whose look-ups may not have begun); passed by, when it has
// been read otherwise or is being read; or the end of reading ahead for
// now, when the budget is full, threads run or memory ran short.
ReadAhead::DepthFirstStep ReadAhead::take_depth_first_read(DirId dir, Job& job) noexcept
{
    std::lock_guard<PoolLock> hold(pool_.mutex());
    if (pool_.running() != 0)
        hand_depth_first_to_workers();  // what was pushed since they started
    if (memory_.full() || short_of_memory_ || alone_ || pool_.running() != 0)
        return DepthFirstStep::ends;
    HostDirectory& directory = table_[dir];
    if (directory.state == ReadState::ready) {
        ++directory.listing->holders;
        job = Job{JobKind::look_up, dir};
        job.listing = directory.listing;
        return DepthFirstStep::look_up;
    }
    // One read before was dropped for room since, to be read again ahead of
    // the count in its order, or could not be read, and its search reads it.
    if (directory.state != ReadState::unread || directory.read_before)
        return DepthFirstStep::passed;
    directory.state = ReadState::reading;
    job = Job{JobKind::read, dir};
    job.leaves_walked_children = true;
    directory.read_before = true;
    return DepthFirstStep::read;
}

// Publishes the listing a read of read_ahead_depth_first made and tells the
// pool whether it waited, when measured. Gives that listing, held once more
// for the caller to look up the rest of (let go by look_up_rest); null when
// nothing was read.
Listing* ReadAhead::finish_depth_first_read(Job& job, bool measured, bool waited) noexcept
{
    Listing* listing = job.listing;
    std::lock_guard<PoolLock> hold(pool_.mutex());
    finish(job);
    if (measured)
        pool_.job_measured(waited);
    const HostDirectory& directory = table_[job.dir];
    if (listing == nullptr || directory.state != ReadState::ready || directory.listing != listing)
        return nullptr;
    ++listing->holders;
    return listing;
}

// Looks up the batches of `listing`, held, that nobody has claimed, but for
// the entries of the subdirectories the walk lists (read next, each tells
// its own), and lets go of it.
void ReadAhead::look_up_rest(DirId dir, Listing& listing) noexcept
{
    for (std::uint32_t batch = 0; batch < listing.batch_count; ++batch) {
        if (claim(listing.batches[batch]))
            look_up_batch(dir, listing, batch, scratch_.clock, false, true);
    }
    std::lock_guard<PoolLock> hold(pool_.mutex());
    unhold(&listing);
}

void ReadAhead::know(DirId dir) noexcept
{
    if (!table_[dir].known.load(std::memory_order_acquire))
        listing(dir);
}

bool ReadAhead::describe(DirId dir, Listing& listing, std::uint32_t index) noexcept
{
    HostEntry& entry = listing.entries[index];
    std::atomic<std::uint8_t>& batch = listing.batch_of(index);
    // Most batches are done by now; one that is needs no claim, which would
    // take its line of memory from the thread that did it.
    if (looked_up_ahead(entry) && batch.load() != batch_done) {
        if (claim(batch))
            look_up_batch_measured(dir, listing, index / batch_entries);
        else if (batch.load() != batch_done)
            wait_for_batch(batch);
    }
    if (entry.state == DetailState::unknown) {
        const HeldDirectory held(descriptors_, dir);
        look_up_entry(held, listing, entry, scratch_.clock, true, subdirectory_of(dir, listing, index));
    }
    return entry.state == DetailState::known;
}

// The record of the subdirectory at entry `index` of `listing`, the listing
// of `dir`; 0 when the entry is no directory or the records were made from
// another listing.
DirId ReadAhead::subdirectory_of(DirId dir, const Listing& listing, std::uint32_t index) const noexcept
{
    if (!listing.made_children || (listing.entries[index].search_bits & ATTR_DIRECTORY) == 0)
        return 0;
    const std::uint32_t first = index - index % batch_entries;
    const auto directories_before = std::count_if(
        listing.entries + first, listing.entries + index,
        [](const HostEntry& entry) { return (entry.search_bits & ATTR_DIRECTORY) != 0; });
    return table_[dir].batch_first_children[index / batch_entries] + static_cast<DirId>(directories_before);
}

// The searching thread's read of `dir`, whose result is final: when memory
// runs out, the read-ahead gives way and the read is made once more.
Listing* ReadAhead::read_final(DirId dir, bool again, const ListingPack* pack, int& error) noexcept
{
    std::optional<HeldDirectory> held;
    Listing* listing = read_or_unpack(dir, pack, again, true, scratch_, held, error);
    if (listing != nullptr || error != ENOMEM || alone_)
        return listing;
    give_way();  // which lets every pack go
    if (!held)
        held.emplace(descriptors_, dir);
    return read_directory(*held, scratch_, true, true, error);
}

// Memory ran out for the searching thread: the workers end, and their
// stacks and scratch go with them; nothing more is read ahead or looked up
// ahead; every listing but the one in hand goes, to be read again when it
// is searched.
void ReadAhead::give_way() noexcept
{
    pool_.stop();
    std::lock_guard<PoolLock> hold(pool_.mutex());
    alone_ = true;
    for (std::unique_ptr<Worker>& worker : workers_)
        worker.reset();
    for (const Job& job : look_ups_)
        unhold(job.listing);
    look_ups_.clear();
    shares_.clear();
    while (!reads_.empty()) {
        HostDirectory& queued = table_[reads_.pop()];
        if (queued.state == ReadState::queued)
            queued.state = ReadState::unread;
    }
    checks_.clear();  // the searching thread takes back whatever is still queued
    passed_.clear();
    dead_.clear();
    passed_bytes_ = 0;
    for (std::size_t at = 0; at < table_.size(); ++at) {
        const auto dir = static_cast<DirId>(at);
        HostDirectory& directory = table_[dir];
        discard_pack(directory);
        if (directory.state != ReadState::ready || dir == current_)
            continue;
        unhold(directory.listing);
        directory.listing = nullptr;
        directory.state = ReadState::unread;
    }
}

void ReadAhead::fail(int error) noexcept
{
    if (failure_ == 0)
        failure_ = error != 0 ? error : EIO;
}

