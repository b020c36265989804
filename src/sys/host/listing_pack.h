// A listing searched once, packed small to wait for its second search: the
// DOS names and the details of its entries, each name stored by what it
// shares with the one before. Where the memory budget cannot keep a tree's
// listings whole, their packs take about a fifth of the room, and the second
// searches find them without reading and looking up the directories again.
// An entry whose details were never asked for keeps its host name, to be
// looked up when they are.
#pragma once

#include "sys/host/listing_memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ListingPack {
public:
    // The pack of `listing`, whose entries nobody looks up now, kept in
    // `memory` (built in `scratch`); null when memory runs out.
    static std::unique_ptr<ListingPack> pack(const Listing& listing, ListingMemory& memory,
                                             std::vector<std::uint8_t>& scratch) noexcept;
    ListingPack(const ListingPack&) = delete;
    ListingPack& operator=(const ListingPack&) = delete;
    ~ListingPack() { memory_.release(kept_); }

    // Fills `draft` with the listing packed, in its order; false when memory
    // runs out.
    bool unpack(ListingDraft& draft) const noexcept;

    // What the pack takes of the budget.
    std::size_t bytes() const noexcept { return kept_.size; }
    std::uint16_t time() const noexcept { return time_; }
    std::uint16_t date() const noexcept { return date_; }

private:
    ListingPack(ListingMemory& memory, const ListingMemory::KeptBytes& kept, std::uint32_t count, std::uint16_t time,
                std::uint16_t date) noexcept
        : memory_(memory), kept_(kept), count_(count), time_(time), date_(date)
    {
    }

    ListingMemory& memory_;
    ListingMemory::KeptBytes kept_;
    std::uint32_t count_;
    std::uint16_t time_;
    std::uint16_t date_;
};
