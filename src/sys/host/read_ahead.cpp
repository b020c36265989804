// The read-ahead's facade: the searching thread's calls, giving way (read_ahead.h).
#include "sys/host/read_ahead.h"

#include "sys/host/read_ahead/listing_holders.h"
#include "sys/host/read_ahead/shares.h"

#include <cerrno>
#include <mutex>
#include <optional>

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
      common_{table_, memory_, descriptors_, pool_, facts_, ahead_},
      change_times_(common_, root_fd),
      failure_(common_),
      batches_(common_, change_times_, failure_),
      reading_(common_, jobs_, change_times_, failure_, {settings.part_bytes, settings.part_descriptors}),
      checks_(common_, change_times_),
      trim_(common_),
      budget_(common_, jobs_),
      jobs_(common_, settings.most_workers, {reading_, batches_, checks_, trim_, budget_}),
      depth_first_(common_, jobs_, batches_, scratch_),
      pool_(jobs_, settings.first_workers, settings.most_workers, [this] {
          descriptors_.make_table_room();
          depth_first_.hand_to_workers(PoolHeld(PoolHeld::ByPool{}));
      })
{
    scratch_.naming.set_helpers(&jobs_);
}

ReadAhead::~ReadAhead()
{
    {
        std::lock_guard<PoolLock> hold(pool_.mutex());
        facts_.ending = true;
    }
    pool_.stop();
    std::lock_guard<PoolLock> hold(pool_.mutex());
    const PoolHeld held(hold);
    jobs_.let_go(held);
    for (std::size_t dir = 0; dir < table_.size(); ++dir) {
        HostDirectory& directory = table_[static_cast<DirId>(dir)];
        if (directory.listing != nullptr)
            unhold(memory_, directory.listing, held);
        budget_.discard_pack(directory, held);
    }
}

void ReadAhead::search_begins(DirId dir) noexcept
{
    HostDirectory& directory = table_[dir];
    const std::uint32_t searches = ++directory.searches;
    if (dir == searching_ && searches > 1)
        return;
    const DirId left = searching_;
    searching_ = dir;
    // The walk order is read by workers only once the second searches have
    // begun, and the lists of listings that may go only here: the lock is
    // needed only then, and to make room.
    std::unique_lock<PoolLock> hold(pool_.mutex(), std::defer_lock);
    if ((searches == 1 && facts_.counting) || (searches == 2 && !facts_.counting))
        hold.lock();
    try {
        if (searches == 1) {
            directory.walk_position = static_cast<std::uint32_t>(facts_.order.size());
            facts_.order.push_back(dir);
        }
        budget_.leave(left, searching_);
    } catch (...) {
        // Not dropped to make room, then.
    }
    if (searches == 2 && !facts_.counting) {
        facts_.counting = true;
        const PoolHeld held(hold);
        budget_.queue_reads_again(held);
        trim_.queue_trim(held);
    }
    if (memory_.full()) {
        if (!hold.owns_lock())
            hold.lock();
        budget_.make_room(dir, PoolHeld(hold));
    }
}

Listing* ReadAhead::listing(DirId dir) noexcept
{
    facts_.current = dir;
    return ready_listing(dir);
}

// The listing of `dir`, read now when nobody has it ready. Should memory run
// out for the read, the one the volume holds (current_) stays.
Listing* ReadAhead::ready_listing(DirId dir) noexcept
{
    HostDirectory& directory = table_[dir];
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
            jobs_.wait_helping(hold, scratch_, [&directory] { return directory.state != ReadState::reading; });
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
        if (facts_.order.empty() || facts_.order.front() == dir)
            directory.on_start_path.store(true, std::memory_order_relaxed);
        hold.unlock();
        const WaitMeter meter(ahead_ && pool_.measure_next());
        int error = 0;
        Listing* listing = read_final(dir, again, packed, error);
        const bool waited = meter.waited();
        if (listing == nullptr && !failure_.answers_about_tree(error, dir))
            failure_.fail(error);
        bool first_listing = false;
        listing = reading_.learn_children(dir, listing, true, first_listing);
        hold.lock();
        if (meter.measured())
            pool_.job_measured(waited);
        Listing* published = jobs_.publish(dir, listing, true, first_listing, PoolHeld(hold));
        if (first_listing && reads_ahead_alone(PoolHeld(hold))) {
            hold.unlock();
            depth_first_.read_ahead_depth_first();
            hold.lock();
        }
        return published;
    }
}

// Under the lock: whether the searching thread, alone, reads ahead: the
// walk has begun and not ended, and no worker runs or has been asked for.
bool ReadAhead::reads_ahead_alone(const PoolHeld&) const noexcept
{
    return ahead_ && starts_alone_ && !facts_.alone && pool_.running() == 0 && !pool_.file_system_waits() &&
           !facts_.order.empty() && !facts_.counting;
}

void ReadAhead::know(DirId dir) noexcept
{
    if (!table_[dir].known.load(std::memory_order_acquire))
        ready_listing(dir);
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
        batches_.look_up_entry(held, listing, entry, scratch_.clock, true,
                               batches_.subdirectory_of(dir, listing, index));
    }
    return entry.state == DetailState::known;
}

// Looks up a batch the searching thread claimed, and, when the file system
// kept it waiting, lets the pool grow.
void ReadAhead::look_up_batch_measured(DirId dir, Listing& listing, std::uint32_t batch) noexcept
{
    const WaitMeter meter(ahead_ && pool_.measure_next());
    batches_.look_up_batch(dir, listing, batch, scratch_.clock, true);
    if (meter.measured()) {
        const bool waited = meter.waited();
        std::lock_guard<PoolLock> hold(pool_.mutex());
        pool_.job_measured(waited);
    }
}

void ReadAhead::wait_for_batch(const std::atomic<std::uint8_t>& batch) noexcept
{
    std::unique_lock<PoolLock> hold(pool_.mutex());
    jobs_.wait_helping(hold, scratch_, [&batch] { return batch.load() == batch_done; });
}

// The searching thread's read of `dir`, whose result is final: when memory
// runs out, the read-ahead gives way and the read is made once more.
Listing* ReadAhead::read_final(DirId dir, bool again, const ListingPack* pack, int& error) noexcept
{
    std::optional<HeldDirectory> held;
    Listing* listing = reading_.read_or_unpack(dir, pack, again, true, scratch_, held, error);
    if (listing != nullptr || error != ENOMEM || facts_.alone)
        return listing;
    give_way();  // which lets every pack go
    if (!held)
        held.emplace(descriptors_, dir);
    return reading_.read_directory(*held, scratch_, true, true, error);
}

// Memory ran out for the searching thread: the workers end, and their
// stacks and scratch go with them; nothing more is read ahead or looked up
// ahead; every listing but the one the volume holds (facts_.current) goes, to be
// read again when it is searched.
void ReadAhead::give_way() noexcept
{
    pool_.stop();
    std::lock_guard<PoolLock> hold(pool_.mutex());
    const PoolHeld held(hold);
    facts_.alone = true;
    jobs_.clear(held);
    checks_.clear(held);  // the searching thread takes back whatever is still queued
    budget_.forget(held);
    for (std::size_t at = 0; at < table_.size(); ++at) {
        const auto dir = static_cast<DirId>(at);
        HostDirectory& directory = table_[dir];
        budget_.discard_pack(directory, held);
        if (directory.state != ReadState::ready || dir == facts_.current)
            continue;
        unhold(memory_, directory.listing, held);
        directory.listing = nullptr;
        directory.state = ReadState::unread;
    }
}
