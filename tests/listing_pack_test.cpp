// A listing packed and unpacked again is the listing it was: every entry's
// DOS name, kind, attribute, details and state, and the host name of each
// entry whose details are not known; and its pack is counted in the budget
// of the memory it is kept in for as long as it is kept.
#include "sys/host/listing_pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The array has a fixed width: shorter text keeps its trailing blanks and longer text is cut. The
// 11-character literals below are already in this shape, eight of name and three of extension
// without the dot, so "B       C  " stands for B.C.
NameForm form_of(const std::string& text)
{
    NameForm form;
    form.fill(' ');
    for (std::size_t i = 0; i < text.size() && i < form.size(); ++i)
        form[i] = text[i];
    return form;
}

// The host name is kept beside the entry because a HostEntry carries only an offset into its
// draft's names, which means nothing outside that draft.
struct Made {
    HostEntry entry;
    std::string host_name;
};

// Only the hidden bit goes into search_bits; a read-only bit in extra_bits shows in attribute
// alone, so the two fields differ and each must come back by itself.
HostEntry file(const std::string& form, std::uint64_t size, std::uint16_t time, std::uint16_t date,
               std::uint8_t extra_bits)
{
    HostEntry entry{};
    entry.form = form_of(form);
    entry.search_bits = extra_bits & ATTR_HIDDEN;
    entry.attribute = static_cast<std::uint8_t>(entry.search_bits | ATTR_ARCHIVE | (extra_bits & ATTR_READ_ONLY));
    entry.state = DetailState::known;
    entry.time = time;
    entry.date = date;
    // The cast keeps the low 32 bits: 5000000000 is stored as size_high 1 and size_low 705032704.
    entry.size_low = static_cast<std::uint32_t>(size);
    entry.size_high = static_cast<std::uint32_t>(size >> 32);
    return entry;
}

HostEntry directory(const std::string& form, std::uint8_t hidden, DetailState state)
{
    HostEntry entry{};
    entry.form = form_of(form);
    entry.search_bits = static_cast<std::uint8_t>(ATTR_DIRECTORY | hidden);
    entry.state = state;
    // In the other states the attribute and stamps stay as HostEntry{} leaves them, and
    // expect_same_entries does not compare them.
    if (state == DetailState::known) {
        entry.attribute = entry.search_bits;
        entry.time = 0x7BFF;
        entry.date = 0x2A21;
    }
    return entry;
}

// State and details are left as HostEntry{} gives them; only the form and the system bit are set.
HostEntry system_entry(const std::string& form)
{
    HostEntry entry{};
    entry.form = form_of(form);
    entry.search_bits = ATTR_SYSTEM;
    return entry;
}

// Clears `draft` first, so one draft can serve many listings. The caller must release the result
// to the same `memory`; null means it could not be made.
Listing* make_listing(ListingMemory& memory, const std::vector<Made>& made, ListingDraft& draft)
{
    draft.clear();
    for (const Made& m : made)
        draft.add(m.entry, m.host_name.data(), m.host_name.size());
    Listing* listing = memory.make(draft, false);
    if (listing != nullptr) {
        // The listing's own stamps are set by hand, to two different values so that a swap of time
        // and date would show.
        listing->time = 0x1234;
        listing->date = 0x4321;
    }
    return listing;
}

// The pack of a listing of `made`, made in `memory`; the listing is let go
// once packed. Null when either could not be made.
std::unique_ptr<ListingPack> packed(ListingMemory& memory, const std::vector<Made>& made)
{
    ListingDraft draft;
    Listing* listing = make_listing(memory, made, draft);
    if (listing == nullptr)
        return nullptr;
    std::vector<std::uint8_t> scratch;
    std::unique_ptr<ListingPack> pack = ListingPack::pack(*listing, memory, scratch);
    // Released before the pack is handed back, so whatever a later unpack needs has to be held by
    // the pack itself.
    memory.release(listing);
    return pack;
}

void expect_same_entries(const std::vector<Made>& made, const ListingDraft& unpacked)
{
    // A differing count ends this helper at once, before the loop could index past the unpacked
    // entries; the calling test still goes on.
    ASSERT_EQ(unpacked.count(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const HostEntry& want = made[i].entry;
        const HostEntry& got = unpacked.entries()[i];
        EXPECT_EQ(std::string(got.form.begin(), got.form.end()), std::string(want.form.begin(), want.form.end()));
        EXPECT_EQ(got.search_bits, want.search_bits);
        EXPECT_EQ(got.state, want.state);
        if (want.state == DetailState::known) {
            EXPECT_EQ(got.attribute, want.attribute);
            EXPECT_EQ(size_of(got), size_of(want));
            EXPECT_EQ(got.time, want.time);
            EXPECT_EQ(got.date, want.date);
        }
        // Known and vanished entries are not checked for a host name. For the unknown ones
        // host_name is an offset into names(), read up to the terminating zero.
        if (want.state == DetailState::unknown) {
            EXPECT_EQ(std::string(unpacked.names() + got.host_name), made[i].host_name);
        }
    }
}

TEST(ListingPack, EveryKindOfEntryComesBackAsItWas)
{
    // Order matters, since a form may be packed against those before it. The sizes sit at edges:
    // 127 is the last to fit seven bits and 128 the first that does not, 5000000000 needs more
    // than 32 bits, and ~0 >> 1 is the largest 63-bit value.
    const std::vector<Made> made = {
        {file("F00000  DAT", 0, 0x6000, 0x2C21, 0), "F00000.DAT"},
        {file("F00020  DAT", 1, 0x6001, 0x2C21, 0), "f00020.dat"},       // shares its front and back
        {file("F00020  DAT", 127, 0x0000, 0x0021, 0), "F00020.DAT"},     // the same form again
        {file("DOCUME~1TXT", 128, 0xBF7D, 0xFF9F, ATTR_READ_ONLY), "document_0000001.txt"},
        {file("ZZZZZZZZ   ", 5000000000ull, 0xFFFF, 0xFFFF, ATTR_HIDDEN), ".zzzzzzzz"},
        {file("A          ", ~std::uint64_t{0} >> 1, 1, 1, 0), "a"},
        {directory("SUB        ", 0, DetailState::known), "sub"},
        {directory("GIT        ", ATTR_HIDDEN, DetailState::unknown), ".git"},
        {directory("GONE       ", 0, DetailState::vanished), "gone"},
        {system_entry("LINK       "), std::string(255, 'l')},             // a host name of the longest
        {file("B       C  ", 300, 2, 3, 0), "b.c"},
        {file("           ", 0, 0, 0, 0), ""},                            // nothing shared with the one before
        {system_entry("FIFO       "), "fifo"},
    };
    ListingMemory memory(1 << 20);
    const std::unique_ptr<ListingPack> pack = packed(memory, made);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->time(), 0x1234);
    EXPECT_EQ(pack->date(), 0x4321);
    ListingDraft unpacked;
    ASSERT_TRUE(pack->unpack(unpacked));
    expect_same_entries(made, unpacked);
    // Unpacked twice, the same again.
    ASSERT_TRUE(pack->unpack(unpacked));
    // The same draft is filled again, so an unpack that appended instead of replacing would show
    // 26 entries here, not 13.
    expect_same_entries(made, unpacked);
}

// Host order mixes names of several shapes: a form shares most with one of
// the same shape some entries back (here 5, then 17, the furthest kept, and
// 18, past it), and comes back from it.
TEST(ListingPack, FormsSharedWithEntriesFurtherBackComeBack)
{
    const std::vector<std::string> shapes = {"FILE0~1 TXT", "BACKUP~1GZ ", "PREFIX~1LOG", "SETUP-~1IN ", "MAKEFI~1   "};
    std::vector<Made> made;
    for (int i = 0; i < 40; ++i) {
        std::string form = shapes[static_cast<std::size_t>(i) % shapes.size()];
        // Position 6 takes the round number, 0 to 7, so a form differs from the one five back in
        // that character alone: entry 7 is "PREFIX11LOG" and entry 12 is "PREFIX21LOG".
        form[6] = static_cast<char>('0' + i / 5);
        made.push_back({file(form, static_cast<std::uint64_t>(i), 1, 2, 0), "f" + std::to_string(i)});
    }
    made.push_back({file("FAR17   AWY", 1, 1, 1, 0), "far17"});
    // These fillers have neither first nor last character in common with the FAR17 forms, so the
    // near match for "FAR17   AWX" is the form 17 back, which differs only in its last letter.
    for (int i = 0; i < 16; ++i)
        made.push_back({file("ZZZZZZZ" + std::to_string(i % 10) + "ZZZ", 1, 1, 1, 0), "z"});
    made.push_back({file("FAR17   AWX", 2, 1, 1, 0), "far17 again"});  // 17 back
    made.push_back({file("FAR18   AWY", 3, 1, 1, 0), "far18"});
    // One filler more than before puts "FAR18   AWY" 18 back. The form after them must still come
    // back exactly, whatever it was packed against.
    for (int i = 0; i < 17; ++i)
        made.push_back({file("YYYYYYY" + std::to_string(i % 10) + "YYY", 1, 1, 1, 0), "y"});
    made.push_back({file("FAR18   AWX", 4, 1, 1, 0), "far18 again"});  // 18 back, past the furthest
    ListingMemory memory(1 << 20);
    const std::unique_ptr<ListingPack> pack = packed(memory, made);
    ASSERT_NE(pack, nullptr);
    ListingDraft unpacked;
    ASSERT_TRUE(pack->unpack(unpacked));
    expect_same_entries(made, unpacked);
}

TEST(ListingPack, RandomListingsComeBackAndTheBudgetCountsThePacksKept)
{
    ListingMemory memory(64 << 20);
    // The fixed seed makes the same listings on each run, so a failing listing number can be
    // reproduced.
    std::mt19937 random(11);
    // Declared after `memory` and so destroyed before it, also when an ASSERT leaves the test
    // early: the packs give their room back to it.
    std::vector<std::unique_ptr<ListingPack>> packs;
    std::vector<std::vector<Made>> listings;
    std::vector<std::uint8_t> scratch;
    ListingDraft draft;
    const std::string letters = "ABF0123456789~_ ";
    for (int n = 0; n < 300; ++n) {
        std::vector<Made> made;
        // Listings 99, 199 and 299 are large; the others have 0 to 599 entries, so an empty one is
        // allowed.
        const std::uint32_t count = n % 100 == 99 ? 30000 : random() % 600;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string form(11, ' ');
            for (char& c : form)
                c = letters[random() % letters.size()];
            // About a quarter of the sizes are zero. The rest are 32-bit values shifted left by 0
            // to 32, which spreads them over all magnitudes up to just under 2^64.
            const std::uint64_t size = random() % 4 == 0 ? 0 : std::uint64_t{random()} << (random() % 33);
            const auto time = static_cast<std::uint16_t>(random());
            const auto date = static_cast<std::uint16_t>(random());
            switch (random() % 5) {
            case 0: made.push_back({directory(form, 0, DetailState::known), "d" + std::to_string(i)}); break;
            case 1: made.push_back({system_entry(form), "s" + std::to_string(i)}); break;
            default:
                // Three in five entries are files, and the two low bits drawn here are read-only
                // and hidden, in all four combinations.
                made.push_back({file(form, size, time, date, static_cast<std::uint8_t>(random() % 4)), "f"});
            }
        }
        Listing* listing = make_listing(memory, made, draft);
        ASSERT_NE(listing, nullptr);
        // Taken while the listing is still held, so the growth checked below is due to the pack
        // alone.
        const std::size_t used_before = memory.used();
        packs.push_back(ListingPack::pack(*listing, memory, scratch));
        ASSERT_NE(packs.back(), nullptr);
        EXPECT_GE(memory.used(), used_before + packs.back()->bytes());
        memory.release(listing);
        listings.push_back(std::move(made));
    }
    // Unpacking starts only after all the packs are made, so a pack disturbed by a later one, or
    // by the shared scratch buffer, would show.
    for (std::size_t n = 0; n < packs.size(); ++n) {
        SCOPED_TRACE("listing " + std::to_string(n));
        ListingDraft unpacked;
        ASSERT_TRUE(packs[n]->unpack(unpacked));
        expect_same_entries(listings[n], unpacked);
    }
    // Cleared by hand because the budget has to be read while `memory` still exists; the listings
    // were released in the loop, so only packs can still count.
    packs.clear();
    EXPECT_EQ(memory.used(), 0u) << "every pack let go gives its room back";
}

}  // namespace
