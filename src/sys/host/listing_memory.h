// Memory for directory listings, within a budget: a listing is one piece
// holding its entries, the lookup state of each batch of them, and their host
// names. The budget only tells readers ahead when to pause; a listing is made
// whatever it says. Pieces are cut in order from blocks mapped for them (from
// 16 KiB up to 256 KiB) and filled in at once, so that the memory is
// mapped in a few steps rather than one fault per page; a block whose
// listings are all released is used again. A listing larger than a block
// keeps the memory it was read into instead (two mappings, for its entries
// and its names), so that it is never copied.
#pragma once

#include "sys/host/brief_lock.h"
#include "sys/host/host_entry.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Bytes in memory mapped for them that grow in place: the kernel extends or
// moves the mapping, and never copies it, so that what grows is never held
// twice. Pages are filled in as they are touched.
class GrowingRoom {
public:
    GrowingRoom() = default;
    GrowingRoom(const GrowingRoom&) = delete;
    GrowingRoom& operator=(const GrowingRoom&) = delete;
    ~GrowingRoom() { release(); }

    char* data() const noexcept { return start_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t mapped() const noexcept { return mapped_; }
    // The `more` bytes after those used, now used. Throws std::bad_alloc
    // when the memory cannot grow (the bytes used then stay as they were).
    char* extend(std::size_t more)
    {
        if (mapped_ - size_ < more)
            grow(more);
        char* added = start_ + size_;
        size_ += more;
        return added;
    }
    // The first `size` bytes stay used.
    void cut_to(std::size_t size) noexcept { size_ = size; }
    void clear() noexcept { size_ = 0; }
    // Hands the mapping to the caller, who unmaps it, cut to the pages used
    // where the kernel can; the room is left empty.
    void take(char*& start, std::size_t& mapped) noexcept;
    void release() noexcept;

private:
    void grow(std::size_t more);

    char* start_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

// A directory's listing as it is read: its entries in the order the host
// lists them, and their NUL-terminated host names one after another. The
// memory stays from one directory to the next, unless a large listing
// takes it (ListingMemory::make) or it grew large for nothing.
class ListingDraft {
public:
    std::uint32_t count() const noexcept { return static_cast<std::uint32_t>(entries_.size() / sizeof(HostEntry)); }
    HostEntry* entries() const noexcept { return reinterpret_cast<HostEntry*>(entries_.data()); }
    const char* names() const noexcept { return names_.data(); }
    std::size_t names_size() const noexcept { return names_.size(); }
    // Bytes mapped for the draft, used or not.
    std::size_t mapped() const noexcept { return entries_.mapped() + names_.mapped(); }

    // Appends `entry` named by the `length` bytes of `name`, which it ends
    // with a NUL; sets its host_name. Throws std::bad_alloc.
    void add(const HostEntry& entry, const char* name, std::size_t length);
    // Appends the entries of `other`, with their names. Throws
    // std::bad_alloc (the draft then stays as it was).
    void append(const ListingDraft& other);
    // The first `count` entries stay; the names stay as they are.
    void keep(std::uint32_t count) noexcept { entries_.cut_to(count * sizeof(HostEntry)); }
    // Empty, ready for the next directory: memory grown large is unmapped,
    // so that a thread keeps little after a huge directory.
    void clear() noexcept;

private:
    friend class ListingMemory;
    GrowingRoom entries_;
    GrowingRoom names_;
};

// Entries looked up ahead together, by one thread.
constexpr std::uint32_t batch_entries = 256;

// Who looks up a batch's entries: nobody yet, a thread that has claimed it,
// or nobody any more (their details are final).
enum BatchState : std::uint8_t { batch_free, batch_claimed, batch_done };

struct Listing {
    std::uint32_t count = 0;
    std::uint32_t batch_count = 0;
    HostEntry* entries = nullptr;
    std::atomic<std::uint8_t>* batches = nullptr;  // one per batch_entries entries
    const char* names = nullptr;
    std::uint16_t time = 0;   // of the directory itself
    std::uint16_t date = 0;
    bool made_children = false;  // the directory's subdirectory records were made from it
    std::size_t bytes = 0;
    void* block = nullptr;
    std::uint32_t holders = 0;  // the directory and the jobs that point here; under the owner's lock

    const char* host_name(const HostEntry& entry) const noexcept { return names + entry.host_name; }
    std::atomic<std::uint8_t>& batch_of(std::uint32_t index) const noexcept { return batches[index / batch_entries]; }
};

class ListingMemory {
public:
    explicit ListingMemory(std::size_t budget) noexcept;
    ListingMemory(const ListingMemory&) = delete;
    ListingMemory& operator=(const ListingMemory&) = delete;
    ~ListingMemory();

    // The listing of the entries and names of `draft`: copied into a block
    // when the listing is smaller than one, else kept where they are, the
    // draft then left empty. A batch is free when `ahead` is set and it holds
    // an entry to look up ahead whose details are unknown; every other batch
    // is done. Null when memory runs out; a large draft is then cleared.
    Listing* make(ListingDraft& draft, bool ahead) noexcept;
    void release(Listing* listing) noexcept;

    // A copy of `size` bytes of `data`, kept beside the listings and counted
    // in the budget as they are; its `data` is null when memory runs out.
    struct KeptBytes {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        void* block = nullptr;
    };
    KeptBytes keep(const std::uint8_t* data, std::size_t size) noexcept;
    void release(const KeptBytes& kept) noexcept;

    // Whether the listings made and not released fill the budget.
    bool full() const noexcept { return used_.load(std::memory_order_relaxed) >= budget_; }
    std::size_t used() const noexcept { return used_.load(std::memory_order_relaxed); }
    std::size_t budget() const noexcept { return budget_; }

private:
    struct Block {
        char* start;
        std::size_t size;
        std::size_t cut = 0;     // bytes handed out from the start
        std::uint32_t live = 0;  // listings in it not yet released
        char* names = nullptr;   // a large listing's own names, mapped apart
        std::size_t names_size = 0;
    };

    Listing* copy(const ListingDraft& draft, bool ahead) noexcept;
    Listing* keep(ListingDraft& draft, bool ahead) noexcept;
    char* cut(std::size_t bytes, Block*& from) noexcept;
    static char* cut_from(Block* block, std::size_t bytes, Block*& from) noexcept;
    Block* block_with_room(std::size_t bytes) noexcept;
    void become_current(Block* block) noexcept;
    void become_spare(Block* block) noexcept;
    std::size_t next_block_size(std::size_t bytes) noexcept;
    static Block* map_block(std::size_t size) noexcept;
    static void unmap(Block* block) noexcept;
    void release(Block* block) noexcept;

    const std::size_t budget_;
    std::atomic<std::size_t> used_{0};
    BriefLock mutex_;
    BriefLock mapping_;          // held by the one thread mapping a new block, taken before mutex_
    Block* current_ = nullptr;   // where pieces are cut now
    std::vector<Block*> spare_;  // mapped, empty
    std::size_t mapped_ = 0;
    std::size_t next_size_;
};
