// The directory list and the entry kinds, run in place over memory drives.

#include "run/globals.h"
#include "sys/dos.h"
#include "sys/memory_volume.h"
#include "walk/count_files.h"
#include "walk/dir_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The list under test lives in globals, not in the fixture, so each test has to begin with an
// empty list and free the nodes it caused to be made.
class DirList : public ::testing::Test {
protected:
    // Drops the list head without freeing anything, so an earlier list must already have gone
    // through TearDown.
    void SetUp() override
    {
        dos_reset();
        dir_count = 0;
        list_head = nullptr;
    }
    void TearDown() override
    {
        while (list_head != nullptr) {
            // The link is read before the delete, since the node holding it is gone afterwards.
            // The loop ends with list_head null, so a second call finds nothing to free.
            DirNode* next = list_head->next;
            delete list_head;
            list_head = next;
        }
        dos_reset();
    }
    void mount(const std::vector<MemoryEntry>& entries)
    {
        // Drives count from 1 for A:, so 3 is C:. Entry paths carry neither the drive nor a
        // leading backslash.
        dos_mount(3, make_memory_volume(entries));
        dos_select_drive(3);
    }
    std::vector<std::string> listed_paths() const
    {
        std::vector<std::string> paths;
        for (const DirNode* node = list_head; node != nullptr; node = node->next)
            paths.push_back(node->path);
        return paths;
    }
};

TEST_F(DirList, BreadthFirstWithPreviousLinks)
{
    mount({{"TEST\\A", 0x10}, {"TEST\\FILE.TXT", 0x20, 4}, {"TEST\\B", 0x10}, {"TEST\\A\\A1", 0x10}});
    char path[] = "C:\\TEST\\";
    dir_setup(path);
    // The trailing backslash is cut off in the caller's own buffer, which is why path is a
    // writable array and not a pointer to a literal.
    EXPECT_STREQ(path, "C:\\TEST");
    EXPECT_EQ(listed_paths(),
              (std::vector<std::string>{"C:\\TEST", "C:\\TEST\\A", "C:\\TEST\\B", "C:\\TEST\\A\\A1"}));
    EXPECT_EQ(dir_count, 4);
    const DirNode* a = list_head->next;
    const DirNode* b = a->next;
    const DirNode* a1 = b->next;
    EXPECT_EQ(list_head->prev, nullptr);
    EXPECT_EQ(a->prev, list_head);
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(a1->prev, b);
    EXPECT_EQ(a1->next, nullptr);
}

TEST_F(DirList, RootStartAndDirectoriesThatAreNotListed)
{
    // Only an attribute of exactly 0x10 gets a directory listed: 0x11, 0x12, 0x14 and 0x30 each
    // carry a further bit and drop out, and .HIDDEN drops out by its leading dot. RO\INNER is a
    // plain directory, but its parent is not listed, so the walk does not reach it.
    mount({{"DOS", 0x10}, {".HIDDEN", 0x10}, {"RO", 0x11}, {"HID", 0x12}, {"SYS", 0x14},
           {"ARC", 0x30}, {"DOS\\SUB", 0x10}, {"README", 0x20}, {"RO\\INNER", 0x10}});
    char path[] = "C:\\";
    dir_setup(path);
    // A root keeps its backslash, because C: alone would mean the drive's current directory.
    EXPECT_STREQ(path, "C:\\");
    EXPECT_EQ(listed_paths(), (std::vector<std::string>{"C:\\", "C:\\DOS", "C:\\DOS\\SUB"}));
    EXPECT_EQ(dir_count, 3);
}

TEST_F(DirList, StartDirectoryThatDoesNotExist)
{
    mount({{"TEST", 0x10}});
    char path[] = "C:\\NOPE\\";
    dir_setup(path);
    // The start gets its node whether or not the directory exists, so the count is 1 and not 0.
    EXPECT_EQ(listed_paths(), (std::vector<std::string>{"C:\\NOPE"}));
    EXPECT_EQ(dir_count, 1);
}

TEST_F(DirList, WalkChangesNoCurrentDirectory)
{
    mount({{"TEST\\A", 0x10}, {"WORK", 0x10}});
    dos_change_directory("\\WORK");
    char path[] = "C:\\TEST\\";
    dir_setup(path);
    char current[128];
    ASSERT_EQ(dos_current_directory(3, current, sizeof current), 1);
    // The current directory is reported without drive or leading backslash.
    EXPECT_STREQ(current, "WORK");
    EXPECT_EQ(dos_current_drive(), 3);
}

TEST_F(DirList, StartPathRelativeToItsDriveListedWhole)
{
    struct Case {
        const char* current;  // drive C:'s current directory during the walk
        const char* path;
        const char* left;  // the caller's text afterwards: only the backslash goes
        std::vector<std::string> listed;
    };
    const std::vector<Case> cases = {
        {"\\", "C:TEST\\", "C:TEST", {"C:\\TEST", "C:\\TEST\\A", "C:\\TEST\\A\\A1"}},
        {"\\", "C:TEST\\A\\", "C:TEST\\A", {"C:\\TEST\\A", "C:\\TEST\\A\\A1"}},
        {"\\WORK", "C:TEST\\", "C:TEST", {"C:\\WORK\\TEST", "C:\\WORK\\TEST\\B"}},
        {"\\WORK", "C:NOPE\\", "C:NOPE", {"C:\\WORK\\NOPE"}},
        // From the root, the current directory does not matter.
        {"\\WORK", "C:\\TEST\\", "C:\\TEST", {"C:\\TEST", "C:\\TEST\\A", "C:\\TEST\\A\\A1"}},
        {"\\WORK\\TEST", "C:\\", "C:\\",
         {"C:\\", "C:\\TEST", "C:\\WORK", "C:\\TEST\\A", "C:\\WORK\\TEST", "C:\\TEST\\A\\A1",
          "C:\\WORK\\TEST\\B"}},
        // Without a drive nothing is put in front (the count pass then refuses it).
        {"\\WORK", "TEST\\", "TEST", {"TEST", "TEST\\B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " " + c.path);
        // GoogleTest runs SetUp and TearDown once per test, not per case, so the loop calls them
        // itself; otherwise nodes and dir_count would carry over from the case before.
        SetUp();
        // The parents TEST, WORK and WORK\TEST have no entries of their own; the volume supplies
        // them from these longer paths.
        mount({{"TEST\\A\\A1", 0x10}, {"WORK\\TEST\\B", 0x10}});
        ASSERT_EQ(dos_change_directory(c.current), 1);
        char path[32];
        std::strcpy(path, c.path);
        dir_setup(path);
        EXPECT_STREQ(path, c.left);
        EXPECT_EQ(listed_paths(), c.listed);
        EXPECT_EQ(dir_count, static_cast<std::int32_t>(c.listed.size()));
        TearDown();
    }
}

// The byte is compared whole, not bit by bit: 0x20 gives kind 1 but 0x21 gives 4, and 0x10 gives 3
// for SUB but 0x30 gives 4. With 0x10 the name decides too, as a leading dot turns 3 into 2.
TEST(ClassifyEntry, KindsByWholeAttributeByte)
{
    struct Case {
        std::uint8_t attribute;
        const char* name;
        std::int16_t kind;
    };
    const Case cases[] = {
        {0x00, "A.TXT", 1}, {0x20, "A.TXT", 1}, {0x01, "A.TXT", 6}, {0x02, "A.TXT", 7},
        {0x10, ".", 2},     {0x10, "..", 2},    {0x10, ".X", 2},    {0x10, "SUB", 3},
        {0x11, "SUB", 4},   {0x12, "SUB", 4},   {0x14, "SUB", 4},   {0x30, "SUB", 4},
        {0x04, "A.SYS", 4}, {0x08, "LABEL", 4}, {0x21, "A.TXT", 4}, {0x03, "A.TXT", 4},
    };
    for (const Case& c : cases) {
        FindRecord entry{};
        entry.attribute = c.attribute;
        std::strcpy(entry.name, c.name);
        // The cast makes the attribute print as a number; a std::uint8_t would print as a
        // character.
        EXPECT_EQ(classify_entry(entry), c.kind) << std::hex << int(c.attribute) << ' ' << c.name;
    }
}

TEST(ParseDirectory, DrivePartOfAPath)
{
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\TEST", "C:"}, {"C:\\", "C:"}, {"D:", "D:"}, {"TEST", ""}, {"", ""}, {"\\X", ""}};
    for (const auto& [path, drive] : cases) {
        // Filled beforehand so that a path without a drive passes only if parse_directory really
        // writes an empty string. Three bytes hold the letter, the colon and the terminator.
        char text[3] = "ZZ";
        parse_directory(path, text);
        EXPECT_STREQ(text, drive) << path;
    }
}

}  // namespace
