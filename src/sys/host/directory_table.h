// The directories a host volume knows, by DirId: what each is, where it is,
// and its subdirectories once its first listing is read. Records never move
// and live as long as the table, so a thread may read the fixed fields of a
// record it has been told of without the lock.
#pragma once

#include "sys/dos_pattern.h"
#include "sys/host/brief_lock.h"
#include "sys/host/host_entry.h"
#include "sys/volume.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct Listing;

enum class ReadState : std::uint8_t { unread, queued, reading, ready, failed };
// Whether a directory is still there, looked up once ahead of the asking.
enum class CheckState : std::uint8_t { none, queued, checking, there, gone };

class ListingPack;

struct HostDirectory {
    // Fixed from when the record is made.
    DirId parent = 0;
    const char* host_name = "";  // its name in its parent
    NameForm form{};             // its DOS name there
    bool walked = false;         // a directory the walk lists: its name does not begin with a dot
    std::uint32_t entry_index = 0;  // its entry's place in its parent's first listing
    // Where the walk, breadth-first, will come to it: its depth, then its
    // place among the directories at that depth, a share of [0, 1) within
    // its parent's share, in the order of its parent's listing.
    std::uint32_t depth = 0;
    double place = 0;
    double share = 1;
    // Fixed from when `known` is set (with release): the subdirectories of
    // its first listing, sorted by form; their ids follow each other from
    // first_child in the order of the listing.
    const DirId* children = nullptr;
    const NameForm* child_forms = nullptr;  // the forms of `children`, side by side to be searched
    std::uint32_t child_count = 0;
    DirId first_child = 0;
    // For each batch of its first listing (batch_entries entries), the id
    // the first subdirectory record from that batch on takes.
    const DirId* batch_first_children = nullptr;
    std::atomic<bool> known{false};
    // Set by the searching thread before it reads the directory: the start
    // directory or one on the way to it, opened whatever is mounted on it.
    std::atomic<bool> on_start_path{false};
    // Written under the read-ahead lock. Only the searching thread drops a
    // listing, so it may find its own ready without the lock: `listing` is
    // set before `state` becomes ready.
    std::atomic<ReadState> state{ReadState::unread};
    Listing* listing = nullptr;  // while ready
    // Its listing packed, while it waits unread for its second search; owned
    // by the read-ahead.
    const ListingPack* pack = nullptr;
    // Whether it is still there, looked up ahead of the second searches: set
    // queued by the searching thread, checking and then the answer by the
    // worker that looks; the searching thread takes the answer (or takes a
    // queued one back to look itself) and sets it to none.
    std::atomic<CheckState> check{CheckState::none};
    // Its own time and size as its parent's first listing told them when
    // its entry there was looked up, so that its read needs no stat of its
    // own, or as that stat found them where nobody had: date << 16 | time,
    // 0 while untold (no DOS date is 0), written (with release) after the
    // size, which stops at UINT32_MAX.
    std::atomic<std::uint32_t> told_time{0};
    std::atomic<std::uint32_t> told_size{0};
    // The change time and inode that stat found, written with the size.
    std::atomic<std::uint64_t> told_change{0};
    std::atomic<std::uint64_t> told_inode{0};
    bool read_before = false;    // a read of it has been begun
    // Its change time (nanoseconds since the epoch) and inode as a stat made
    // just before its first listing was read found them, where the read-ahead
    // may vouch for its entries by them (ReadAhead::parent_unchanged); change
    // 0 where it may not. Written by the thread that read it, before `known`.
    std::uint64_t listed_change = 0;
    std::uint64_t listed_inode = 0;
    // The searching thread's own.
    std::uint32_t searches = 0;
    std::uint32_t walk_position = 0;  // in the order of first searches
};

// The most directories a volume's table holds unless told otherwise.
inline constexpr std::size_t most_directories = std::size_t{1} << 24;

class DirectoryTable {
public:
    // Room for `most` directories; the root, 0, is made now.
    explicit DirectoryTable(std::size_t most = most_directories);
    DirectoryTable(const DirectoryTable&) = delete;
    DirectoryTable& operator=(const DirectoryTable&) = delete;

    HostDirectory& operator[](DirId dir) noexcept { return blocks_[dir / block_records][dir % block_records]; }
    const HostDirectory& operator[](DirId dir) const noexcept
    {
        return blocks_[dir / block_records][dir % block_records];
    }
    // The directories made so far.
    std::size_t size() const noexcept { return size_.load(std::memory_order_acquire); }

    // By the one thread that read `dir`'s first listing: records for the
    // subdirectories among its `count` entries, and `dir` known. Several
    // threads may add the children of different directories at once. Throws
    // std::bad_alloc, leaving `dir` as it was.
    void add_children(DirId dir, const HostEntry* entries, std::uint32_t count, const char* names);
    // By the one thread that read `dir`: `dir` known without subdirectories.
    void mark_known(DirId dir) noexcept;
    // The path of `dir` below the root, its host names joined by slashes,
    // into `path` of `room` bytes. False when it does not fit.
    bool host_path(DirId dir, char* path, std::size_t room) const noexcept;

private:
    static constexpr std::size_t block_records = 256;

    // What the table lacks for new records and their storage, made outside
    // the lock (each takes microseconds to clear, which threads waiting for
    // the lock would spin through) and put to use under it.
    struct Spare {
        std::unique_ptr<HostDirectory[]> block;
        std::unique_ptr<char[]> storage;
        std::size_t storage_size = 0;
    };
    struct Shortage {
        bool block = false;
        bool storage = false;
        bool any() const noexcept { return block || storage; }
    };
    // Under the lock: puts to use what `spare` holds that the table lacks for
    // `records` records and `bytes` of storage taken at most; what it still
    // lacks then, to be made outside the lock (make_spare). Throws
    // std::bad_alloc.
    Shortage room_for(std::size_t records, std::size_t bytes, Spare& spare);
    // Outside the lock: what room_for found missing. Throws std::bad_alloc.
    static void make_spare(const Shortage& missing, std::size_t bytes, Spare& spare);
    // Under the lock, with room: `records` new records, the first one's id given.
    DirId make(std::size_t records) noexcept;
    // Under the lock, with room: `bytes` aligned to `alignment` (those of
    // room_for count `alignment - 1` more).
    void* take(std::size_t bytes, std::size_t alignment) noexcept;

    BriefLock mutex_;  // guards the growth of the blocks and the storage

    std::vector<std::unique_ptr<HostDirectory[]>> blocks_;  // reserved whole: never moves
    std::atomic<std::size_t> size_{0};
    std::vector<std::unique_ptr<char[]>> storage_;  // host names and children lists
    char* next_ = nullptr;
    std::size_t left_ = 0;
};
