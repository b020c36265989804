// Listing memory: listings of every size, made and released in any order
// across many blocks, keep what was copied into them, never overlap, and
// the budget counts exactly the listings not yet released.
#include "sys/host/listing_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A draft of `count` entries named after `seed`, with names of odd lengths.
void draft_listing(std::uint32_t seed, std::uint32_t count, ListingDraft& draft)
{
    draft.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        HostEntry entry{};
        entry.size_low = seed;
        entry.size_high = i;
        entry.search_bits = i % 3 == 0 ? ATTR_DIRECTORY : 0;
        const std::string name = std::to_string(seed) + "-" + std::string(i % 13, 'x');
        draft.add(entry, name.data(), name.size());
    }
}

bool intact(const Listing& listing, std::uint32_t seed, std::uint32_t count)
{
    if (listing.count != count || listing.batch_count != (count + batch_entries - 1) / batch_entries)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const HostEntry& entry = listing.entries[i];
        const std::string name = std::to_string(seed) + "-" + std::string(i % 13, 'x');
        if (entry.size_low != seed || entry.size_high != i || name != listing.host_name(entry))
            return false;
    }
    return true;
}

TEST(ListingMemory, ListingsKeepTheirContentsAcrossBlocksAndReuse)
{
    ListingMemory memory(1 << 20);
    std::mt19937 random(7);
    struct Made {
        Listing* listing;
        std::uint32_t seed;
        std::uint32_t count;
    };
    std::vector<Made> live;
    ListingDraft draft;
    std::size_t expected_used = 0;
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        // Mostly small listings, now and then one larger than any block.
        const std::uint32_t count = seed % 500 == 0 ? 20000 : random() % 700;
        draft_listing(seed, count, draft);
        Listing* listing = memory.make(draft, true);
        ASSERT_NE(listing, nullptr);
        expected_used += listing->bytes;
        live.push_back({listing, seed, count});
        if (random() % 3 != 0) {
            const std::size_t gone = random() % live.size();
            ASSERT_TRUE(intact(*live[gone].listing, live[gone].seed, live[gone].count)) << live[gone].seed;
            expected_used -= live[gone].listing->bytes;
            memory.release(live[gone].listing);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(gone));
        }
        ASSERT_EQ(memory.used(), expected_used);
    }
    for (const Made& made : live) {
        EXPECT_TRUE(intact(*made.listing, made.seed, made.count)) << made.seed;
        memory.release(made.listing);
    }
    EXPECT_EQ(memory.used(), 0u);
}

TEST(ListingMemory, BatchesFreeOnlyWhereAnEntryIsLookedUpAhead)
{
    ListingMemory memory(0);
    ListingDraft draft;
    for (std::uint32_t i = 0; i < batch_entries * 3; ++i)
        draft.add(HostEntry{}, "", 0);
    HostEntry* entries = draft.entries();
    for (std::uint32_t i = 0; i < batch_entries; ++i)
        entries[i].search_bits = ATTR_HIDDEN | ATTR_DIRECTORY;  // first batch: hidden directories only
    entries[batch_entries].state = DetailState::known;         // second: known already but one
    for (std::uint32_t i = batch_entries + 1; i < 2 * batch_entries; ++i)
        entries[i].search_bits = ATTR_SYSTEM;
    Listing* ahead = memory.make(draft, true);
    ASSERT_NE(ahead, nullptr);
    EXPECT_TRUE(memory.full()) << "a budget of nothing is always full";
    EXPECT_EQ(ahead->batches[0].load(), batch_done);
    EXPECT_EQ(ahead->batches[1].load(), batch_done);
    EXPECT_EQ(ahead->batches[2].load(), batch_free);
    entries[0].search_bits = ATTR_HIDDEN;  // a hidden file is counted, so looked up ahead
    Listing* hidden_file = memory.make(draft, true);
    ASSERT_NE(hidden_file, nullptr);
    EXPECT_EQ(hidden_file->batches[0].load(), batch_free);
    memory.release(hidden_file);
    Listing* lazy = memory.make(draft, false);
    ASSERT_NE(lazy, nullptr);
    EXPECT_EQ(lazy->batches[2].load(), batch_done) << "nothing is looked up ahead";
    memory.release(ahead);
    memory.release(lazy);
    EXPECT_EQ(memory.used(), 0u);
}

}  // namespace
