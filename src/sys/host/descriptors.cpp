#include "sys/host/descriptors.h"

#include "sys/host/mount_points.h"
#include "sys/host/system_calls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <utility>

Descriptors::Descriptors(int root_fd, std::size_t room, std::size_t holders, Locate locate, WritePath write_path)
    : root_fd_(root_fd), room_(room), holders_(holders), locate_(std::move(locate)), write_path_(std::move(write_path))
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
        close_descriptor(slots_[dir].fd);
    close_descriptor(root_fd_);
}

Descriptors::Slot* Descriptors::slot(DirId dir) noexcept
{
    try {
        if (dir >= slots_.size())
            slots_.resize(dir + std::size_t{1} + slots_.size() / 2);
        return &slots_[dir];
    } catch (...) {
        return nullptr;
    }
}

int Descriptors::hold(DirId dir) noexcept
{
    if (dir == 0)
        return root_fd_;
    Opening opening;
    {
        std::lock_guard<BriefLock> lock(mutex_);
        Slot* held = slot(dir);
        if (held == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        if (held->fd >= 0) {
            ++held->holds;
            held->recently_used = true;
            return held->fd;
        }
        // The parent's descriptor, if open, is held in the same round.
        opening.place = locate_(dir);
        opening.parent_fd = hold_open(opening.place.parent);
    }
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
    std::lock_guard<BriefLock> lock(mutex_);
    return hold_open(dir);
}

// Under the lock: holds `dir`'s descriptor if it is open now; else -1.
int Descriptors::hold_open(DirId dir) noexcept
{
    if (dir == 0)
        return root_fd_;
    if (dir >= slots_.size() || slots_[dir].fd < 0)
        return -1;
    Slot& held = slots_[dir];
    ++held.holds;
    held.recently_used = true;
    return held.fd;
}

void Descriptors::release(DirId dir, bool spare) noexcept
{
    if (dir == 0)
        return;
    std::lock_guard<BriefLock> lock(mutex_);
    let_go(dir);
    if (spare)
        spare_open(dir);
}

// Under the lock: one hold of `dir` fewer.
void Descriptors::let_go(DirId dir) noexcept
{
    if (dir != 0 && dir < slots_.size() && slots_[dir].holds > 0)
        --slots_[dir].holds;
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
    if (dir >= slots_.size() || slots_[dir].fd < 0 || slots_[dir].spared)
        return;
    try {
        // Entries of descriptors closed meanwhile are left behind; drop them
        // before they outnumber the descriptors that may be open.
        if (spared_.size() >= 2 * open_.capacity())
            spared_.erase(std::remove_if(spared_.begin(), spared_.end(),
                                         [this](DirId d) { return slots_[d].fd < 0 || !slots_[d].spared; }),
                          spared_.end());
        spared_.push_back(dir);
        slots_[dir].spared = true;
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
        Slot& held = slots_[dir];
        if (held.fd < 0 && open_.size() >= room_)
            surplus = evict_one();  // -1 when every one is held
        if (held.fd >= 0 || open_.size() == open_.capacity()) {
            surplus = fd;  // opened meanwhile, or no room is left at all
        } else {
            held.fd = fd;
            held.ring_place = static_cast<std::uint32_t>(open_.size());
            open_.push_back(dir);
        }
        if (held.fd >= 0) {
            ++held.holds;
            held.recently_used = true;
            held_fd = held.fd;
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
    for (std::size_t turn = 0; turn < 2 * open_.size(); ++turn, hand_ = (hand_ + 1) % open_.size()) {
        Slot& candidate = slots_[open_[hand_]];
        if (candidate.holds > 0)
            continue;
        if (candidate.recently_used) {
            candidate.recently_used = false;
            continue;
        }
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
        const Slot& candidate = slots_[dir];
        if (candidate.fd < 0 || !candidate.spared)
            continue;  // closed since
        if (candidate.holds == 0)
            return take_from_ring(candidate.ring_place);
        spared_.push_back(dir);
    }
    return -1;
}

// Closes nothing: takes the directory at `place` in the ring out of it and
// gives its descriptor.
int Descriptors::take_from_ring(std::size_t place) noexcept
{
    Slot& taken = slots_[open_[place]];
    const int fd = taken.fd;
    taken.fd = -1;
    taken.spared = false;
    open_[place] = open_.back();
    slots_[open_[place]].ring_place = static_cast<std::uint32_t>(place);
    open_.pop_back();
    return fd;
}

void Descriptors::close_unheld(std::size_t share, std::size_t shares) noexcept
{
    std::vector<int> closing;
    {
        std::lock_guard<BriefLock> lock(mutex_);
        std::size_t kept = 0;
        for (const DirId dir : open_) {
            Slot& candidate = slots_[dir];
            bool closes = candidate.holds == 0 && dir % shares == share;
            try {
                if (closes)
                    closing.push_back(candidate.fd);
            } catch (...) {
                closes = false;
            }
            if (!closes) {
                candidate.ring_place = static_cast<std::uint32_t>(kept);
                open_[kept++] = dir;
                continue;
            }
            candidate.fd = -1;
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
