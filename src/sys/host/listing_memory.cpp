#include "sys/host/listing_memory.h"

#include "sys/host/system_calls.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t first_block_size = 16 * 1024;
// Small enough that a block kept by one listing wastes little.
constexpr std::size_t largest_block_size = 256 * 1024;
// Empty blocks kept mapped beyond the budget, for the next listings.
constexpr std::size_t spare_beyond_budget = 4 * largest_block_size;

// A growing room starts this large and grows by a quarter at least, so that
// it maps at most a quarter more than it holds.
constexpr std::size_t first_room_size = 64 * 1024;
// What a draft's room may keep mapped from one directory to the next: a
// little more than the largest listing copied into a block.
constexpr std::size_t kept_room_size = 512 * 1024;
constexpr std::size_t page_size = 4096;

std::size_t aligned(std::size_t bytes) noexcept
{
    return (bytes + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

std::size_t whole_pages(std::size_t bytes) noexcept
{
    return (bytes + page_size - 1) & ~(page_size - 1);
}

std::uint32_t batch_count_of(std::uint32_t count) noexcept
{
    return (count + batch_entries - 1) / batch_entries;
}

// The bytes a listing of `count` entries and `names_size` bytes of names
// counts against the budget, wherever it lies: its record, its entries, its
// batches' states and its names.
std::size_t listing_bytes(std::uint32_t count, std::size_t names_size) noexcept
{
    return aligned(sizeof(Listing)) + aligned(count * sizeof(HostEntry)) + aligned(batch_count_of(count)) +
           names_size;
}

std::uint8_t first_state(const HostEntry* first, const HostEntry* last, bool ahead) noexcept
{
    if (ahead) {
        for (const HostEntry* entry = first; entry != last; ++entry) {
            if (looked_up_ahead(*entry) && entry->state == DetailState::unknown)
                return batch_free;
        }
    }
    return batch_done;
}

// Fills in the listing at `at` over `count` entries, `batches` (room for
// one state per batch) and `names`.
Listing* start_listing(void* at, HostEntry* entries, std::uint32_t count, void* batches, const char* names,
                       bool ahead) noexcept
{
    auto* listing = new (at) Listing();
    listing->count = count;
    listing->batch_count = batch_count_of(count);
    listing->entries = entries;
    listing->batches = static_cast<std::atomic<std::uint8_t>*>(batches);
    for (std::uint32_t b = 0; b < listing->batch_count; ++b) {
        const HostEntry* first = entries + b * batch_entries;
        const HostEntry* last = entries + std::min(count, (b + 1) * batch_entries);
        new (listing->batches + b) std::atomic<std::uint8_t>(first_state(first, last, ahead));
    }
    listing->names = names;
    return listing;
}

}  // namespace

void GrowingRoom::grow(std::size_t more)
{
    const std::size_t target =
        whole_pages(std::max({size_ + more, mapped_ + mapped_ / 4, first_room_size}));
    void* moved = start_ == nullptr ? map_memory_untouched(target) : remap_memory(start_, mapped_, target);
    if (moved == nullptr)
        throw std::bad_alloc();
    start_ = static_cast<char*>(moved);
    mapped_ = target;
}

void GrowingRoom::take(char*& start, std::size_t& mapped) noexcept
{
    const std::size_t used = whole_pages(std::max<std::size_t>(size_, 1));
    if (used < mapped_ && remap_memory(start_, mapped_, used) != nullptr)
        mapped_ = used;  // shrunk in place; when it cannot be, it goes whole
    start = start_;
    mapped = mapped_;
    start_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

void GrowingRoom::release() noexcept
{
    if (start_ != nullptr)
        unmap_memory(start_, mapped_);
    start_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

void ListingDraft::add(const HostEntry& entry, const char* name, std::size_t length)
{
    const auto offset = static_cast<std::uint32_t>(names_.size());
    char* kept_name = names_.extend(length + 1);
    std::memcpy(kept_name, name, length);
    kept_name[length] = '\0';
    auto* kept = new (entries_.extend(sizeof(HostEntry))) HostEntry(entry);
    kept->host_name = offset;
}

void ListingDraft::append(const ListingDraft& other)
{
    const std::uint32_t count = other.count();
    if (count == 0)
        return;
    const auto names_to = static_cast<std::uint32_t>(names_.size());
    char* names = names_.extend(other.names_size());
    char* entries = nullptr;
    try {
        entries = entries_.extend(count * sizeof(HostEntry));
    } catch (...) {
        names_.cut_to(names_to);
        throw;
    }
    std::memcpy(names, other.names(), other.names_size());
    std::memcpy(entries, other.entries(), count * sizeof(HostEntry));
    auto* added = reinterpret_cast<HostEntry*>(entries);
    for (std::uint32_t i = 0; i < count; ++i)
        added[i].host_name += names_to;
}

void ListingDraft::clear() noexcept
{
    entries_.clear();
    names_.clear();
    if (entries_.mapped() > kept_room_size)
        entries_.release();
    if (names_.mapped() > kept_room_size)
        names_.release();
}

ListingMemory::ListingMemory(std::size_t budget) noexcept : budget_(budget), next_size_(first_block_size) {}

Listing* ListingMemory::make(ListingDraft& draft, bool ahead) noexcept
{
    if (listing_bytes(draft.count(), draft.names_size()) <= largest_block_size || draft.names_size() == 0)
        return copy(draft, ahead);
    Listing* listing = keep(draft, ahead);
    if (listing == nullptr)
        draft.clear();
    return listing;
}

// A listing cut from a block, of copies of the draft's entries and names.
Listing* ListingMemory::copy(const ListingDraft& draft, bool ahead) noexcept
{
    const std::uint32_t count = draft.count();
    const std::size_t entries_at = aligned(sizeof(Listing));
    const std::size_t batches_at = entries_at + aligned(count * sizeof(HostEntry));
    const std::size_t names_at = batches_at + aligned(batch_count_of(count));
    const std::size_t bytes = listing_bytes(count, draft.names_size());
    Block* from = nullptr;
    char* block = cut(bytes, from);
    if (block == nullptr)
        return nullptr;
    auto* entries = reinterpret_cast<HostEntry*>(block + entries_at);
    if (count != 0)
        std::memcpy(entries, draft.entries(), count * sizeof(HostEntry));
    char* names = block + names_at;
    if (draft.names_size() != 0)
        std::memcpy(names, draft.names(), draft.names_size());
    Listing* listing = start_listing(block, entries, count, block + batches_at, names, ahead);
    listing->block = from;
    listing->bytes = bytes;
    used_.fetch_add(bytes, std::memory_order_relaxed);
    return listing;
}

// A listing that keeps the draft's memory: its entries where they are, then
// the batches' states and the listing's record after them, and its names in
// their own mapping. The draft is left empty.
Listing* ListingMemory::keep(ListingDraft& draft, bool ahead) noexcept
{
    const std::uint32_t count = draft.count();
    const std::size_t batches_at = count * sizeof(HostEntry);
    const std::size_t listing_at = aligned(batches_at + batch_count_of(count));
    auto* block = new (std::nothrow) Block{nullptr, 0};
    if (block == nullptr)
        return nullptr;
    try {
        draft.entries_.extend(listing_at + sizeof(Listing) - batches_at);
    } catch (const std::bad_alloc&) {
        delete block;
        return nullptr;
    }
    const std::size_t names_size = draft.names_size();
    draft.entries_.take(block->start, block->size);
    draft.names_.take(block->names, block->names_size);
    block->cut = block->size;
    block->live = 1;
    Listing* listing = start_listing(block->start + listing_at, reinterpret_cast<HostEntry*>(block->start), count,
                                     block->start + batches_at, block->names, ahead);
    listing->block = block;
    listing->bytes = listing_bytes(count, names_size);
    used_.fetch_add(listing->bytes, std::memory_order_relaxed);
    std::lock_guard<BriefLock> lock(mutex_);
    mapped_ += block->size + block->names_size;
    return listing;
}

void ListingMemory::release(Listing* listing) noexcept
{
    if (listing == nullptr)
        return;
    used_.fetch_sub(listing->bytes, std::memory_order_relaxed);
    auto* block = static_cast<Block*>(listing->block);
    listing->~Listing();
    release(block);
}

ListingMemory::KeptBytes ListingMemory::keep(const std::uint8_t* data, std::size_t size) noexcept
{
    Block* from = nullptr;
    char* piece = cut(size, from);
    if (piece == nullptr)
        return {};
    std::memcpy(piece, data, size);
    used_.fetch_add(aligned(size), std::memory_order_relaxed);
    return {reinterpret_cast<const std::uint8_t*>(piece), size, from};
}

void ListingMemory::release(const KeptBytes& kept) noexcept
{
    if (kept.data == nullptr)
        return;
    used_.fetch_sub(aligned(kept.size), std::memory_order_relaxed);
    release(static_cast<Block*>(kept.block));
}

// One piece of `block` is no longer used; an empty block is kept for the
// next pieces while the mapped memory stays near the budget. Unmapping, as
// mapping, takes the process's lock of its memory map, which the other
// threads' page faults take too: it is done without this lock held.
void ListingMemory::release(Block* block) noexcept
{
    {
        std::lock_guard<BriefLock> lock(mutex_);
        if (--block->live != 0 || block == current_)
            return;
        block->cut = 0;
        const bool kept = mapped_ <= budget_ + spare_beyond_budget && block->size <= largest_block_size &&
                          block->names == nullptr;
        try {
            if (kept) {
                spare_.push_back(block);
                return;
            }
        } catch (...) {
            // Unmapped, then.
        }
        mapped_ -= block->size + block->names_size;
    }
    unmap(block);
}

ListingMemory::~ListingMemory()
{
    for (Block* block : spare_)
        unmap(block);
    if (current_ != nullptr)
        unmap(current_);
}

// `bytes` cut from a block, and the block; null when no memory
// can be mapped. A new block is mapped without the lock held, by one thread
// at a time: the others wait for it and cut from it, rather than each map a
// block of its own; its pages are filled in once both locks are let go
// (the piece cut from it keeps it mapped meanwhile).
char* ListingMemory::cut(std::size_t bytes, Block*& from) noexcept
{
    bytes = aligned(bytes);
    std::unique_lock<BriefLock> lock(mutex_);
    Block* block = block_with_room(bytes);
    if (block != nullptr)
        return cut_from(block, bytes, from);
    lock.unlock();
    std::unique_lock<BriefLock> mapping(mapping_);
    lock.lock();
    block = block_with_room(bytes);  // the thread that mapped before may have made room
    if (block != nullptr)
        return cut_from(block, bytes, from);
    const std::size_t size = next_block_size(bytes);
    lock.unlock();
    Block* fresh = map_block(size);
    if (fresh == nullptr)
        return nullptr;
    lock.lock();
    mapped_ += fresh->size;
    become_current(fresh);
    char* piece = cut_from(fresh, bytes, from);
    lock.unlock();
    mapping.unlock();
    fill_memory(fresh->start, fresh->size);
    return piece;
}

// Under the lock: `bytes` cut from `block`, which has room for them.
char* ListingMemory::cut_from(Block* block, std::size_t bytes, Block*& from) noexcept
{
    char* piece = block->start + block->cut;
    block->cut += bytes;
    ++block->live;
    from = block;
    return piece;
}

// Under the lock: the block to cut `bytes` from: the current one while it
// has room, else an empty one or a spare one, which becomes current; null
// when a new one is needed.
ListingMemory::Block* ListingMemory::block_with_room(std::size_t bytes) noexcept
{
    if (current_ != nullptr && current_->size - current_->cut >= bytes)
        return current_;
    if (current_ != nullptr && current_->live == 0 && current_->size >= bytes) {
        current_->cut = 0;
        return current_;
    }
    for (std::size_t i = 0; i < spare_.size(); ++i) {
        if (spare_[i]->size >= bytes) {
            Block* next = spare_[i];
            spare_[i] = spare_.back();
            spare_.pop_back();
            become_current(next);
            return next;
        }
    }
    return nullptr;
}

// Under the lock: pieces are cut from `block` now; the one before, when
// empty, is spare.
void ListingMemory::become_current(Block* block) noexcept
{
    if (current_ != nullptr && current_->live == 0) {
        current_->cut = 0;
        become_spare(current_);
    }
    current_ = block;
}

// Under the lock: `block`, mapped and empty, waits for the next pieces
// (unmapped at once in the rare case that there is no room to note it).
void ListingMemory::become_spare(Block* block) noexcept
{
    try {
        spare_.push_back(block);
    } catch (...) {
        mapped_ -= block->size;
        unmap(block);
    }
}

// Under the lock: the size of the next new block for `bytes`: the blocks
// grow from 16 KiB to 256 KiB, and a listing larger than that has a block of
// its own, in whole blocks of that size.
std::size_t ListingMemory::next_block_size(std::size_t bytes) noexcept
{
    std::size_t size = next_size_;
    if (size < bytes)
        size = (bytes + largest_block_size - 1) / largest_block_size * largest_block_size;
    next_size_ = std::min(2 * next_size_, largest_block_size);
    return size;
}

ListingMemory::Block* ListingMemory::map_block(std::size_t size) noexcept
{
    void* start = map_memory_untouched(size);
    if (start == nullptr)
        return nullptr;
    Block* block = new (std::nothrow) Block{static_cast<char*>(start), size};
    if (block == nullptr)
        unmap_memory(start, size);
    return block;
}

void ListingMemory::unmap(Block* block) noexcept
{
    unmap_memory(block->start, block->size);
    if (block->names != nullptr)
        unmap_memory(block->names, block->names_size);
    delete block;
}
