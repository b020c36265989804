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

std::size_t aligned(std::size_t bytes) noexcept
{
    return (bytes + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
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

}  // namespace

ListingMemory::ListingMemory(std::size_t budget) noexcept : budget_(budget), next_size_(first_block_size) {}

Listing* ListingMemory::make(const std::vector<HostEntry>& entries, const std::vector<char>& names,
                             bool ahead) noexcept
{
    const auto count = static_cast<std::uint32_t>(entries.size());
    const std::uint32_t batch_count = (count + batch_entries - 1) / batch_entries;
    const std::size_t entries_at = aligned(sizeof(Listing));
    const std::size_t batches_at = entries_at + aligned(count * sizeof(HostEntry));
    const std::size_t names_at = batches_at + aligned(batch_count);
    const std::size_t bytes = names_at + names.size();
    Block* from = nullptr;
    char* block = cut(bytes, from);
    if (block == nullptr)
        return nullptr;
    auto* listing = new (block) Listing();
    listing->block = from;
    listing->count = count;
    listing->batch_count = batch_count;
    listing->entries = reinterpret_cast<HostEntry*>(block + entries_at);
    if (count != 0)
        std::memcpy(listing->entries, entries.data(), count * sizeof(HostEntry));
    listing->batches = reinterpret_cast<std::atomic<std::uint8_t>*>(block + batches_at);
    for (std::uint32_t b = 0; b < batch_count; ++b) {
        const HostEntry* first = listing->entries + b * batch_entries;
        const HostEntry* last = listing->entries + std::min(count, (b + 1) * batch_entries);
        new (listing->batches + b) std::atomic<std::uint8_t>(first_state(first, last, ahead));
    }
    char* kept_names = block + names_at;
    if (!names.empty())
        std::memcpy(kept_names, names.data(), names.size());
    listing->names = kept_names;
    listing->bytes = bytes;
    used_.fetch_add(bytes, std::memory_order_relaxed);
    return listing;
}

void ListingMemory::release(Listing* listing) noexcept
{
    if (listing == nullptr)
        return;
    used_.fetch_sub(listing->bytes, std::memory_order_relaxed);
    auto* block = static_cast<Block*>(listing->block);
    listing->~Listing();
    std::lock_guard<std::mutex> lock(mutex_);
    if (--block->live != 0 || block == current_)
        return;
    block->cut = 0;
    if (mapped_ > budget_ + spare_beyond_budget || block->size > largest_block_size) {
        unmap(block);
        return;
    }
    try {
        spare_.push_back(block);
    } catch (...) {
        unmap(block);
    }
}

ListingMemory::~ListingMemory()
{
    for (Block* block : spare_)
        unmap(block);
    if (current_ != nullptr)
        unmap(current_);
}

// `bytes` cut from a block, and the block; null when no memory
// can be mapped.
char* ListingMemory::cut(std::size_t bytes, Block*& from) noexcept
{
    bytes = aligned(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    Block* block = block_for(bytes);
    if (block == nullptr)
        return nullptr;
    char* piece = block->start + block->cut;
    block->cut += bytes;
    ++block->live;
    from = block;
    return piece;
}

// Under the lock: the block to cut `bytes` from: the current one while it has
// room, else an empty one, a spare one or a new one, which becomes current.
ListingMemory::Block* ListingMemory::block_for(std::size_t bytes) noexcept
{
    if (current_ != nullptr && current_->size - current_->cut >= bytes)
        return current_;
    if (current_ != nullptr && current_->live == 0 && current_->size >= bytes) {
        current_->cut = 0;
        return current_;
    }
    Block* next = nullptr;
    for (std::size_t i = 0; i < spare_.size(); ++i) {
        if (spare_[i]->size >= bytes) {
            next = spare_[i];
            spare_[i] = spare_.back();
            spare_.pop_back();
            break;
        }
    }
    if (next == nullptr && (next = map_block(bytes)) == nullptr)
        return nullptr;
    if (current_ != nullptr && current_->live == 0) {
        current_->cut = 0;
        try {
            spare_.push_back(current_);
        } catch (...) {
            unmap(current_);
        }
    }
    current_ = next;
    return current_;
}

// A new block of at least `bytes`: the blocks grow from 16 KiB to 256 KiB,
// and a listing larger than that has a block of its own, in whole blocks of
// that size.
ListingMemory::Block* ListingMemory::map_block(std::size_t bytes) noexcept
{
    std::size_t size = next_size_;
    if (size < bytes)
        size = (bytes + largest_block_size - 1) / largest_block_size * largest_block_size;
    next_size_ = std::min(2 * next_size_, largest_block_size);
    void* start = map_memory(size);
    if (start == nullptr)
        return nullptr;
    Block* block = new (std::nothrow) Block{static_cast<char*>(start), size};
    if (block == nullptr) {
        unmap_memory(start, size);
        return nullptr;
    }
    mapped_ += size;
    return block;
}

void ListingMemory::unmap(Block* block) noexcept
{
    unmap_memory(block->start, block->size);
    mapped_ -= block->size;
    delete block;
}
