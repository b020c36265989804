// The in-memory volume: building the tree from paths, what it lists and
// describes, and taking entries away.

#include "sys/memory_volume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Packed as DOS directory entries hold it: hours from bit 11, minutes from bit 5, two-second units
// below. This is 09:30:00, or 18432 + 960 = 19392.
constexpr std::uint16_t TIME = 9 << 11 | 30 << 5;
// Years count from 1980 and start at bit 9, the month at bit 5, the day at bit 0: 31 May 1992 is
// 6144 + 160 + 31 = 6335.
constexpr std::uint16_t DATE = (1992 - 1980) << 9 | 5 << 5 | 31;

// Asks for index 0, 1, 2 and so on until entry_name refuses one, so the names come in the volume's
// own order. A directory that can't be listed gives an empty vector.
std::vector<std::string> listing(Volume& volume, DirId dir)
{
    std::vector<std::string> names;
    EntryName entry;
    for (std::uint32_t index = 0; volume.entry_name(dir, index, entry); ++index)
        names.emplace_back(entry.name);
    return names;
}

// Uses EXPECT because ASSERT can't return from a function with a result; after a failed lookup the
// test goes on with whatever child holds.
DirId subdirectory(Volume& volume, DirId dir, std::string_view name)
{
    DirId child = 0;
    EXPECT_TRUE(volume.find_subdirectory(dir, name, child)) << name;
    return child;
}

TEST(MemoryVolume, BadListsGiveNoVolume)
{
    // Among the refused lists are doubled, leading and trailing backslashes, a file used as a
    // parent, a file given twice, and a file and a directory sharing a name, in either order.
    const std::vector<std::vector<MemoryEntry>> bad = {
        {{"", 0x20}},
        {{"A\\\\B", 0x20}},
        {{"\\A", 0x20}},
        {{"A\\", 0x10}},
        {{"F.TXT", 0x20}, {"F.TXT\\X", 0x20}},
        {{"F.TXT", 0x20}, {"F.TXT", 0x20}},
        {{"D", 0x10}, {"D", 0x20}},
        {{"D", 0x20}, {"D", 0x10}},
    };
    for (const auto& entries : bad)
        EXPECT_EQ(make_memory_volume(entries), nullptr) << entries.back().path;
}

TEST(MemoryVolume, ParentsAreMadeWhereFirstNeeded)
{
    auto volume = make_memory_volume({{"TOP.TXT", 0x20}, {"TEST\\A\\F.TXT", 0x21, 5, TIME, DATE}, {"LAST", 0x00}});
    ASSERT_NE(volume, nullptr);
    const DirId root = volume->root();
    EXPECT_EQ(listing(*volume, root), (std::vector<std::string>{"TOP.TXT", "TEST", "LAST"}));
    EntryDetails details;
    ASSERT_TRUE(volume->entry_details(root, 1, details));
    EXPECT_EQ(details.attribute, 0x10);
    const DirId test = subdirectory(*volume, root, "TEST");
    const DirId a = subdirectory(*volume, test, "A");
    EXPECT_EQ(listing(*volume, a), std::vector<std::string>{"F.TXT"});
    ASSERT_TRUE(volume->entry_details(a, 0, details));
    EXPECT_EQ(details.attribute, 0x21);
    EXPECT_EQ(details.size, 5u);
    EXPECT_EQ(details.time, TIME);
    EXPECT_EQ(details.date, DATE);
    EXPECT_FALSE(volume->entry_details(a, 1, details));
    EXPECT_EQ(volume->parent(a), test);
    EXPECT_EQ(volume->parent(test), root);
    EXPECT_EQ(volume->parent(root), root);
    // The 77 is a marker: a failed lookup, be it of a file or of a name in the wrong case, must
    // leave the caller's id alone.
    DirId child = 77;
    EXPECT_FALSE(volume->find_subdirectory(a, "F.TXT", child));
    EXPECT_FALSE(volume->find_subdirectory(root, "TOP.TXT", child));
    EXPECT_FALSE(volume->find_subdirectory(root, "test", child));
    EXPECT_EQ(child, 77u);
}

TEST(MemoryVolume, DirectoryNamedAgainTakesTheLaterDetails)
{
    // B is first made as the parent of X, then named outright. It keeps position 0 and its child,
    // and takes only the attribute, time and date.
    auto volume = make_memory_volume({{"B\\X", 0x20}, {"A", 0x10}, {"B", 0x12, 0, TIME, DATE}});
    ASSERT_NE(volume, nullptr);
    const DirId root = volume->root();
    EXPECT_EQ(listing(*volume, root), (std::vector<std::string>{"B", "A"}));
    EntryName entry;
    ASSERT_TRUE(volume->entry_name(root, 0, entry));
    EXPECT_EQ(entry.search_bits, 0x12);
    const DirId b = subdirectory(*volume, root, "B");
    EXPECT_EQ(volume->directory_details(b).time, TIME);
    EXPECT_EQ(volume->directory_details(b).date, DATE);
    EXPECT_EQ(listing(*volume, b), std::vector<std::string>{"X"});
}

TEST(MemoryVolume, SearchBitsLeaveOutReadOnlyAndArchive)
{
    auto volume = make_memory_volume({{"F", 0x27}, {"L", 0x08}, {"D", 0x31}});
    ASSERT_NE(volume, nullptr);
    // Bits 0x01 and 0x20 are dropped: 0x27 becomes 0x06, 0x08 stays, and 0x31 becomes 0x10.
    const std::uint8_t expected[] = {0x06, 0x08, 0x10};
    EntryName entry;
    for (std::uint32_t index = 0; index < 3; ++index) {
        ASSERT_TRUE(volume->entry_name(volume->root(), index, entry));
        EXPECT_EQ(entry.search_bits, expected[index]) << entry.name;
    }
}

TEST(MemoryVolume, RemoveTakesTheWholeSubtree)
{
    auto volume = make_memory_volume({{"TEST\\A\\DEEP\\F", 0x20}, {"TEST\\G", 0x20}, {"TEST\\B", 0x10}});
    ASSERT_NE(volume, nullptr);
    // The ids are fetched before the removal, so that stale ones can be tried afterwards.
    const DirId test = subdirectory(*volume, volume->root(), "TEST");
    const DirId a = subdirectory(*volume, test, "A");
    const DirId deep = subdirectory(*volume, a, "DEEP");
    const DirId b = subdirectory(*volume, test, "B");
    ASSERT_TRUE(volume->remove("TEST\\A"));
    EXPECT_EQ(listing(*volume, test), (std::vector<std::string>{"G", "B"}));
    DirId child = 0;
    EXPECT_FALSE(volume->find_subdirectory(test, "A", child));
    for (DirId gone : {a, deep}) {
        EXPECT_FALSE(volume->listable(gone));
        EXPECT_TRUE(listing(*volume, gone).empty());
        EXPECT_FALSE(volume->find_subdirectory(gone, "DEEP", child));
    }
    EXPECT_TRUE(volume->listable(test));
    // B's index falls from 2 to 1, and to 0 once G goes, but its id must not change.
    EXPECT_EQ(subdirectory(*volume, test, "B"), b);

    ASSERT_TRUE(volume->remove("TEST\\G"));
    EXPECT_EQ(listing(*volume, test), std::vector<std::string>{"B"});
    EXPECT_EQ(subdirectory(*volume, test, "B"), b);
    EXPECT_FALSE(volume->remove("TEST\\A"));
    EXPECT_FALSE(volume->remove("TEST\\A\\DEEP"));
    EXPECT_FALSE(volume->remove("NOPE"));
    EXPECT_FALSE(volume->remove(""));
    EXPECT_TRUE(volume->remove("TEST"));
    EXPECT_TRUE(listing(*volume, volume->root()).empty());
    // An empty listing alone would not tell an emptied root from a removed one.
    EXPECT_TRUE(volume->listable(volume->root()));
}

}  // namespace
