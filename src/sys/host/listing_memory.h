// Memory for directory listings, within a budget: a listing is one piece
// holding its entries, the lookup state of each batch of them, and their host
// names. The budget only tells readers ahead when to pause; a listing is made
// whatever it says. Pieces are cut in order from blocks mapped for them (from
// 16 KiB up to 256 KiB) and filled in at once, so that the memory is
// mapped in a few steps rather than one fault per page; a block whose
// listings are all released is used again.
#pragma once

#include "sys/host/host_entry.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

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

    // A listing of copies of `entries` and `names`. A batch is free when
    // `ahead` is set and it holds an entry to look up ahead whose details are
    // unknown; every other batch is done. Null when memory runs out.
    Listing* make(const std::vector<HostEntry>& entries, const std::vector<char>& names, bool ahead) noexcept;
    void release(Listing* listing) noexcept;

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
    };

    char* cut(std::size_t bytes, Block*& from) noexcept;
    Block* block_for(std::size_t bytes) noexcept;
    Block* map_block(std::size_t bytes) noexcept;
    void unmap(Block* block) noexcept;

    const std::size_t budget_;
    std::atomic<std::size_t> used_{0};
    std::mutex mutex_;
    Block* current_ = nullptr;   // where pieces are cut now
    std::vector<Block*> spare_;  // mapped, empty
    std::size_t mapped_ = 0;
    std::size_t next_size_;
};
