// The open descriptors of a volume's directories. The root's is held for the
// volume's life; up to `room` others stay open, and when more are needed one
// that nobody holds is closed: first those spared longest ago (directories
// whose descriptor is not wanted again), else the one nobody used for the
// longest while (a clock's second chance). A directory is opened one name
// at a time below its parent's descriptor; when that was closed, by its path
// from the root where no mount point is on the way, else after opening the
// parent again; never where a file system that holds no files is mounted on
// it, unless its place says so (mount_points.h). Safe to use from several
// threads; a descriptor open now is held and let go without the lock.
#pragma once

#include "sys/host/brief_lock.h"
#include "sys/host/directory_table.h"
#include "sys/volume.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Where a directory is opened from: its parent and its host name there.
struct DirectoryPlace {
    DirId parent;
    const char* name;
    // The start directory or one on the way to it: opened whatever is
    // mounted on it; any other as mount_points.h says.
    bool on_start_path;
};

class Descriptors {
public:
    using Locate = std::function<DirectoryPlace(DirId)>;
    // Writes the path of a directory below the root into `path`, which has
    // `room` bytes; false when it does not fit.
    using WritePath = std::function<bool(DirId, char* path, std::size_t room)>;

    // Takes ownership of `root_fd`, the descriptor of directory 0. `holders`
    // is how many threads may hold descriptors at once.
    Descriptors(int root_fd, std::size_t room, std::size_t holders, Locate locate, WritePath write_path);
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
    ~Descriptors();

    // A descriptor of `dir`, kept open until it is released; -1 with errno
    // set when it cannot be opened. When the process has no descriptor left,
    // the ones nobody holds are closed and the open tried once more.
    int hold(DirId dir) noexcept;
    // The root's descriptor, open for the volume's life and never held.
    int root() const noexcept { return root_fd_; }
    // The same for a directory whose descriptor is open now; -1, opening
    // nothing, for one that is not.
    int hold_if_open(DirId dir) noexcept;
    // Lets go of one hold of `dir`, and spares it as spare() does when `spare`.
    void release(DirId dir, bool spare = false) noexcept;
    // Tells that `dir`'s descriptor, once nobody holds it, is not wanted
    // again soon (a directory without subdirectories to open below it): it
    // is among the first to close when room is needed.
    void spare(DirId dir) noexcept;

    // Closes the descriptors nobody holds of the directories whose ids leave
    // `share` when divided by `shares`: threads that each close a share end
    // the volume's descriptors side by side.
    void close_unheld(std::size_t share = 0, std::size_t shares = 1) noexcept;
    // Closes descriptors nobody holds, those that would go first when room
    // is needed first, until no more than `kept` stay open (or the rest are
    // held).
    void keep_at_most(std::size_t kept) noexcept;

    // Makes the process's descriptor table as large as the holders may need,
    // at once: growing it while threads open directories makes every open
    // wait.
    void make_table_room() noexcept;

private:
    // A descriptor open now is held and let go without the lock: `state`
    // tells whether it is open and how many hold it, and only a thread with
    // the lock closes it, by turning an open state held by nobody to closed.
    struct Slot {
        std::atomic<std::uint32_t> state{0};  // open_bit | holds
        std::atomic<int> fd{-1};              // while open; written under the lock
        std::atomic<bool> recently_used{false};
        bool spared = false;           // under the lock
        std::uint32_t ring_place = 0;  // its index in open_; under the lock
    };
    static constexpr std::uint32_t open_bit = std::uint32_t{1} << 31;
    // Slots come in chunks that never move, so that a thread may find one
    // without the lock; chunks are made under it, for as many directories as
    // a volume's table holds.
    static constexpr std::size_t chunk_slots = 4096;
    static constexpr std::size_t most_chunks = most_directories / chunk_slots;

    // A directory being opened: where, and its parent's descriptor while
    // held for the open (-1 while not).
    struct Opening {
        DirectoryPlace place{};
        int parent_fd = -1;
    };
    static int take_hold(Slot& slot) noexcept;
    static bool is_open(const Slot& slot) noexcept;
    static bool close_unheld_slot(Slot& slot) noexcept;
    void let_go(DirId dir) noexcept;
    void spare_open(DirId dir) noexcept;
    int open_below_parent(DirId dir, Opening& opening) noexcept;
    int open_by_path(DirId dir) noexcept;
    int keep(DirId dir, int fd, const Opening& opening) noexcept;
    int evict_one() noexcept;
    int evict_spared() noexcept;
    int take_from_ring(std::size_t place) noexcept;
    Slot* slot(DirId dir) noexcept;
    Slot* existing_slot(DirId dir) const noexcept;
    Slot& made_slot(DirId dir) const noexcept;

    const int root_fd_;
    const std::size_t room_;
    const std::size_t holders_;
    Locate locate_;
    WritePath write_path_;
    BriefLock mutex_;
    std::unique_ptr<std::atomic<Slot*>[]> chunks_;  // by DirId / chunk_slots
    std::vector<DirId> open_;   // the directories open besides the root
    std::size_t hand_ = 0;      // where the search for one to close goes on
    std::deque<DirId> spared_;  // oldest first; some may be closed or held since
};

// Holds one directory's descriptor for a scope.
class HeldDirectory {
public:
    HeldDirectory(Descriptors& descriptors, DirId dir) noexcept
        : descriptors_(descriptors), dir_(dir), fd_(descriptors.hold(dir)), error_(fd_ < 0 ? errno : 0) {}
    // Held only when its descriptor is open now: fd() is -1, with error()
    // EBADF, when it is not.
    struct IfOpen {};
    HeldDirectory(Descriptors& descriptors, DirId dir, IfOpen) noexcept
        : descriptors_(descriptors), dir_(dir), fd_(descriptors.hold_if_open(dir)), error_(fd_ < 0 ? EBADF : 0) {}
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;
    ~HeldDirectory()
    {
        if (fd_ >= 0)
            descriptors_.release(dir_, spared_);
    }
    // Spares the directory (Descriptors::spare) as it is let go.
    void spare_when_let_go() noexcept { spared_ = true; }
    DirId dir() const noexcept { return dir_; }
    int fd() const noexcept { return fd_; }
    // Why the directory could not be opened (errno), when fd() is -1.
    int error() const noexcept { return error_; }

private:
    Descriptors& descriptors_;
    DirId dir_;
    int fd_;
    int error_;
    bool spared_ = false;
};
