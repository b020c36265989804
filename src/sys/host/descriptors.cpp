#include "sys/host/descriptors.h"

#include "sys/host/mount_points.h"
#include "sys/host/system_calls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <new>
#include <utility>

Descriptors::Descriptors(int root_fd, std::size_t room, std::size_t holders, Locate locate, WritePath write_path)
    : root_fd_(root_fd),
      room_(room),
      holders_(holders),
      locate_(std::move(locate)),
      write_path_(std::move(write_path)),
      chunks_(std::make_unique<std::atomic<Slot*>[]>(most_chunks))
{
    // Held descriptors are never closed, so the ring may pass its room by
    // what the holders hold at once: each holds at most two, and one more
    // while it opens a directory again below its parent.
    open_.reserve(room_ + 3 * holders + 3);
}

void Descriptors::make_table_room() noexcept
{
    constexpr std::size_t spare = 32;  // for the program and the standard streams
    const std::size_t wanted = room_ + 3 * holders_ + spare;
    const std::size_t limit = descriptor_limit();
    const std::size_t top = std::min(wanted, limit > 0 ? limit - 1 : 0);
    close_descriptor(copy_descriptor(root_fd_, static_cast<int>(top)));
}

Descriptors::~Descriptors()
{
    for (const DirId dir : open_)
        close_descriptor(made_slot(dir).fd.load(std::memory_order_relaxed));
    close_descriptor(root_fd_);
    for (std::size_t chunk = 0; chunk < most_chunks; ++chunk)
        delete[] chunks_[chunk].load(std::memory_order_relaxed);
}

// Under the lock: the slot of `dir`, its chunk made if need be; null when
// memory runs out or `dir` lies beyond the most directories.
Descriptors::Slot* Descriptors::slot(DirId dir) noexcept
{
    if (Slot* existing = existing_slot(dir))
        return existing;
    if (dir / chunk_slots >= most_chunks)
        return nullptr;
    auto* chunk = new (std::nothrow) Slot[chunk_slots];
    if (chunk == nullptr)
        return nullptr;
    chunks_[dir / chunk_slots].store(chunk, std::memory_order_release);
    return &chunk[dir % chunk_slots];
}

// With or without the lock: the slot of `dir` if its chunk has been made.
Descriptors::Slot* Descriptors::existing_slot(DirId dir) const noexcept
{
    if (dir / chunk_slots >= most_chunks)
        return nullptr;
    Slot* chunk = chunks_[dir / chunk_slots].load(std::memory_order_acquire);
    return chunk != nullptr ? &chunk[dir % chunk_slots] : nullptr;
}

// The slot of a directory that has one: one open, or spared once.
Descriptors::Slot& Descriptors::made_slot(DirId dir) const noexcept
{
    return chunks_[dir / chunk_slots].load(std::memory_order_acquire)[dir % chunk_slots];
}

// With or without the lock: one more hold of `slot`'s descriptor if it is
// open, which keeps it open; -1 when it is not.
int Descriptors::take_hold(Slot& slot) noexcept
{
    std::uint32_t state = slot.state.load(std::memory_order_acquire);
    while ((state & open_bit) != 0) {
        if (slot.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) {
            slot.recently_used.store(true, std::memory_order_relaxed);
            return slot.fd.load(std::memory_order_relaxed);
        }
    }
    return -1;
}

bool Descriptors::is_open(const Slot& slot) noexcept
{
    return (slot.state.load(std::memory_order_acquire) & open_bit) != 0;
}

// Under the lock: marks `slot` closed if it is open and nobody holds it;
// whether it did. Its descriptor is then the caller's to close.
bool Descriptors::close_unheld_slot(Slot& slot) noexcept
{
    std::uint32_t unheld = open_bit;
    return slot.state.compare_exchange_strong(unheld, 0, std::memory_order_acq_rel);
}

int Descriptors::hold(DirId dir) noexcept
{
    if (dir == 0)
        return root_fd_;
    Slot* held = existing_slot(dir);
    if (held == nullptr) {
        std::lock_guard<BriefLock> lock(mutex_);
        held = slot(dir);
    }
    if (held == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    if (const int open_fd = take_hold(*held); open_fd >= 0)
        return open_fd;
    Opening opening;
    opening.place = locate_(dir);
    opening.parent_fd = hold_if_open(opening.place.parent);
    int fd = open_below_parent(dir, opening);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        close_unheld();
        fd = open_below_parent(dir, opening);
    }
    return keep(dir, fd, opening);
}

int Descriptors::hold_if_open(DirId dir) noexcept
{
    if (dir == 0)
        return root_fd_;
    Slot* held = existing_slot(dir);
    return held != nullptr ? take_hold(*held) : -1;
}

void Descriptors::release(DirId dir, bool spare) noexcept
{
    if (dir == 0)
        return;
    if (!spare) {
        let_go(dir);
        return;
    }
    std::lock_guard<BriefLock> lock(mutex_);
    let_go(dir);
    spare_open(dir);
}

// With or without the lock: one hold of `dir` fewer.
void Descriptors::let_go(DirId dir) noexcept
{
    Slot* held = dir != 0 ? existing_slot(dir) : nullptr;
    if (held != nullptr)
        held->state.fetch_sub(1, std::memory_order_release);
}

void Descriptors::spare(DirId dir) noexcept
{
    if (dir == 0)
        return;
    std::lock_guard<BriefLock> lock(mutex_);
    spare_open(dir);
}

// Under the lock.
void Descriptors::spare_open(DirId dir) noexcept
{
    Slot* spared = existing_slot(dir);
    if (spared == nullptr || !is_open(*spared) || spared->spared)
        return;
    try {
        // Entries of descriptors closed meanwhile are left behind; drop them
        // before they outnumber the descriptors that may be open.
        if (spared_.size() >= 2 * open_.capacity())
            spared_.erase(std::remove_if(spared_.begin(), spared_.end(),
                                         [this](DirId d) {
                                             const Slot& left = made_slot(d);
                                             return !is_open(left) || !left.spared;
                                         }),
                          spared_.end());
        spared_.push_back(dir);
        spared->spared = true;
    } catch (...) {
        // Unspared, it is closed in its turn on the clock.
    }
}

// Opens `dir` by its path from the root in one call, which walks the same
// names the opens one at a time would. -1 when it cannot (any failure is
// then met again, and told, by those opens).
int Descriptors::open_by_path(DirId dir) noexcept
{
    char path[PATH_MAX];
    return write_path_(dir, path, sizeof path) ? open_beneath(root_fd_, path) : -1;
}

// Opens `dir` below its parent, whose descriptor `opening` holds when it
// was open; else by its path, or below the parent opened again, which
// `opening` then holds.
int Descriptors::open_below_parent(DirId dir, Opening& opening) noexcept
{
    const DirectoryPlace& place = opening.place;
    // The walk opened every directory on the path without a link or a mount
    // point, or the path open finds one and fails.
    if (opening.parent_fd < 0 && !place.on_start_path) {
        const int fd = open_by_path(dir);
        if (fd >= 0)
            return fd;
    }
    if (opening.parent_fd < 0)
        opening.parent_fd = hold(place.parent);
    if (opening.parent_fd < 0)
        return -1;
    return place.on_start_path ? open_directory_at(opening.parent_fd, place.name)
                               : open_subdirectory(opening.parent_fd, place.name);
}

// Makes `fd` the held descriptor of `dir`, unless another thread opened it
// meanwhile, and lets go of the parent `opening` holds; closes what no
// longer fits. Gives the descriptor held; -1, with errno kept, when `fd`
// is -1.
int Descriptors::keep(DirId dir, int fd, const Opening& opening) noexcept
{
    const int error = errno;
    int surplus = -1;
    int held_fd = -1;
    {
        std::lock_guard<BriefLock> lock(mutex_);
        if (opening.parent_fd >= 0)
            let_go(opening.place.parent);
        if (fd < 0) {
            errno = error;
            return -1;
        }
        Slot& held = made_slot(dir);  // made by hold
        if (!is_open(held) && open_.size() >= room_)
            surplus = evict_one();  // -1 when every one is held
        if (is_open(held) || open_.size() == open_.capacity()) {
            surplus = fd;  // opened meanwhile, or no room is left at all
            held_fd = take_hold(held);
        } else {
            held.fd.store(fd, std::memory_order_relaxed);
            held.ring_place = static_cast<std::uint32_t>(open_.size());
            open_.push_back(dir);
            held.recently_used.store(true, std::memory_order_relaxed);
            held.state.store(open_bit | 1, std::memory_order_release);
            held_fd = fd;
        }
    }
    close_descriptor(surplus);
    if (held_fd < 0)
        errno = EMFILE;
    return held_fd;
}

// Takes the ring place of one directory nobody holds: the one spared
// longest ago, else one on the clock, sparing once each one used since the
// hand last passed it. Gives its descriptor to close, or -1 when every one
// is held. Under the lock.
int Descriptors::evict_one() noexcept
{
    const int spared_fd = evict_spared();
    if (spared_fd >= 0)
        return spared_fd;
    if (hand_ >= open_.size())
        hand_ = 0;  // the ring shrank behind it: a spared one was taken out
    for (std::size_t turn = 0; turn < 2 * open_.size(); ++turn, hand_ = (hand_ + 1) % open_.size()) {
        Slot& candidate = made_slot(open_[hand_]);
        if (candidate.state.load(std::memory_order_relaxed) != open_bit)
            continue;  // held
        if (candidate.recently_used.exchange(false, std::memory_order_relaxed))
            continue;
        if (!close_unheld_slot(candidate))
            continue;  // held meanwhile
        const int fd = take_from_ring(hand_);
        if (!open_.empty())
            hand_ %= open_.size();
        return fd;
    }
    return -1;
}

// The descriptor of the directory spared longest ago that nobody holds, taken
// from the ring; -1 when there is none. Those held now wait at the back.
int Descriptors::evict_spared() noexcept
{
    for (std::size_t looked = spared_.size(); looked > 0; --looked) {
        const DirId dir = spared_.front();
        spared_.pop_front();
        Slot& candidate = made_slot(dir);
        if (!is_open(candidate) || !candidate.spared)
            continue;  // closed since
        if (close_unheld_slot(candidate))
            return take_from_ring(candidate.ring_place);
        spared_.push_back(dir);
    }
    return -1;
}

// Closes nothing: takes the directory at `place` in the ring, marked
// closed, out of it and gives its descriptor.
int Descriptors::take_from_ring(std::size_t place) noexcept
{
    Slot& taken = made_slot(open_[place]);
    const int fd = taken.fd.exchange(-1, std::memory_order_relaxed);
    taken.spared = false;
    open_[place] = open_.back();
    made_slot(open_[place]).ring_place = static_cast<std::uint32_t>(place);
    open_.pop_back();
    return fd;
}

void Descriptors::close_unheld(std::size_t share, std::size_t shares) noexcept
{
    std::vector<int> closing;
    {
        std::lock_guard<BriefLock> lock(mutex_);
        try {
            closing.reserve(open_.size());
        } catch (...) {
            return;  // they close in their turn, or at the end
        }
        std::size_t kept = 0;
        for (const DirId dir : open_) {
            Slot& candidate = made_slot(dir);
            if (dir % shares != share || !close_unheld_slot(candidate)) {
                candidate.ring_place = static_cast<std::uint32_t>(kept);
                open_[kept++] = dir;
                continue;
            }
            closing.push_back(candidate.fd.exchange(-1, std::memory_order_relaxed));
            candidate.spared = false;
        }
        open_.resize(kept);
        hand_ = 0;
    }
    for (const int fd : closing)
        close_descriptor(fd);
}

void Descriptors::keep_at_most(std::size_t kept) noexcept
{
    // A few at a time, so that the lock is never held for long.
    constexpr std::size_t together = 64;
    for (;;) {
        std::array<int, together> closing{};
        std::size_t taken = 0;
        {
            std::lock_guard<BriefLock> lock(mutex_);
            while (taken < together && open_.size() > kept) {
                const int fd = evict_one();
                if (fd < 0)
                    break;  // the rest are held
                closing[taken++] = fd;
            }
        }
        for (std::size_t i = 0; i < taken; ++i)
            close_descriptor(closing[i]);
        if (taken < together)
            return;
    }
}
