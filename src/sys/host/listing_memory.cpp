#include "sys/host/listing_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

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

Listing* ListingMemory::make(const std::vector<HostEntry>& entries, const std::vector<char>& names,
                             bool ahead) noexcept
{
    const auto count = static_cast<std::uint32_t>(entries.size());
    const std::uint32_t batch_count = (count + batch_entries - 1) / batch_entries;
    const std::size_t entries_at = aligned(sizeof(Listing));
    const std::size_t batches_at = entries_at + aligned(count * sizeof(HostEntry));
    const std::size_t names_at = batches_at + aligned(batch_count);
    const std::size_t bytes = names_at + names.size();
    char* block = static_cast<char*>(std::malloc(bytes));
    if (block == nullptr)
        return nullptr;
    auto* listing = new (block) Listing();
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
    listing->~Listing();
    std::free(listing);
}
