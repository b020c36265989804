// Drive and path texts: the backslash routines, drive numbers, selecting a
// drive and reading the current drive and directory.

#include "sys/dos.h"
#include "sys/drive_routines.h"
#include "sys/memory_volume.h"
#include "sys/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Backslash, AddAndStrip)
{
    struct Case {
        const char* text;
        const char* added;
        const char* stripped;
    };
    const Case cases[] = {
        {"C:\\TEST", "C:\\TEST\\", "C:\\TEST"},
        {"C:\\TEST\\", "C:\\TEST\\", "C:\\TEST"},
        {"C:\\", "C:\\", "C:\\"},
        {"C:", "C:\\", "C:"},
        {"", "\\", ""},
        {"\\", "\\", ""},
        {"TEST\\", "TEST\\", "TEST"},
        {"C:\\TEST\\\\", "C:\\TEST\\\\", "C:\\TEST\\"},
    };
    for (const Case& c : cases) {
        char text[16];
        copy_text(text, sizeof text, c.text);
        add_backslash(text, sizeof text);
        EXPECT_STREQ(text, c.added) << c.text;
        copy_text(text, sizeof text, c.text);
        strip_backslash(text);
        EXPECT_STREQ(text, c.stripped) << c.text;
    }
}

TEST(Backslash, AddNeverPassesTheRoom)
{
    char text[6] = "ABCDE";
    add_backslash(text, sizeof text);
    EXPECT_STREQ(text, "ABCDE");
    char roomy[7] = "ABCDE";
    add_backslash(roomy, sizeof roomy);
    EXPECT_STREQ(roomy, "ABCDE\\");
}

TEST(DriveNumber, LettersOnlyInCapitals)
{
    const std::pair<const char*, int> cases[] = {{"A", 1}, {"Z:", 26}, {"C:\\TEST", 3}, {"c:", 0},
                                                 {"@", 0}, {"[", 0},   {"", 0},         {"1", 0},
                                                 {"\xC1", 0}};
    for (const auto& [text, number] : cases)
        EXPECT_EQ(drive_number(text), number) << text;
}

class DriveState : public ::testing::Test {
protected:
    void SetUp() override
    {
        dos_reset();
        dos_mount(3, make_memory_volume({{"TEST\\SUB", 0x10}}));
        dos_mount(4, make_memory_volume({{"DATA", 0x10}}));
        dos_select_drive(3);
    }
    void TearDown() override { dos_reset(); }
};

TEST_F(DriveState, SelectDriveByFirstCharacter)
{
    EXPECT_EQ(set_drv("D:\\DATA"), 1);
    EXPECT_EQ(dos_current_drive(), 4);
    EXPECT_EQ(set_drv("c:"), 0);
    EXPECT_EQ(dos_current_drive(), 4);
    EXPECT_EQ(set_drv(""), 0);
    // A letter without a drive is selected "successfully" and changes nothing.
    EXPECT_EQ(set_drv("Q:"), 1);
    EXPECT_EQ(dos_current_drive(), 4);
}

TEST_F(DriveState, ReadCurrentDriveAndDirectory)
{
    char drive[DRIVE_TEXT_ROOM] = "";
    char dir[DIR_TEXT_ROOM] = "";
    ASSERT_EQ(getpars_dir(drive, dir, sizeof dir), 1);
    EXPECT_STREQ(drive, "C:");
    EXPECT_STREQ(dir, "\\");

    ASSERT_EQ(change_dir("C:\\TEST\\SUB"), 1);
    ASSERT_EQ(getpars_dir(drive, dir, sizeof dir), 1);
    EXPECT_STREQ(drive, "C:");
    EXPECT_STREQ(dir, "\\TEST\\SUB");

    // Changing another drive's directory leaves the current drive alone.
    ASSERT_EQ(change_dir("D:\\DATA"), 1);
    ASSERT_EQ(getpars_dir(drive, dir, sizeof dir), 1);
    EXPECT_STREQ(dir, "\\TEST\\SUB");
    EXPECT_EQ(change_dir("C:\\NOPE"), 0);
    EXPECT_EQ(change_dir("J:\\"), 0);
}

TEST_F(DriveState, DirectoryTooLongForTheBufferLeavesBothUnchanged)
{
    ASSERT_EQ(change_dir("C:\\TEST\\SUB"), 1);
    char drive[DRIVE_TEXT_ROOM] = "X";
    char dir[8] = "KEEP";
    EXPECT_EQ(getpars_dir(drive, dir, sizeof dir), 0);
    EXPECT_STREQ(drive, "X");
    EXPECT_STREQ(dir, "KEEP");
}

TEST_F(DriveState, WholePathTakesADrivesCurrentDirectory)
{
    ASSERT_EQ(change_dir("D:\\DATA"), 1);
    struct Case {
        const char* c_current;
        const char* path;
        const char* whole;
    };
    const Case cases[] = {
        {"\\", "C:TEST", "C:\\TEST"},
        {"\\", "C:TEST\\SUB", "C:\\TEST\\SUB"},
        {"\\", "C:", "C:\\"},
        {"\\TEST", "C:SUB", "C:\\TEST\\SUB"},
        {"\\TEST\\SUB", "C:", "C:\\TEST\\SUB"},
        {"\\TEST", "D:X", "D:\\DATA\\X"},
        // Paths from a root, without a drive, or on a letter with no drive stay as typed.
        {"\\TEST", "C:\\TEST", "C:\\TEST"},
        {"\\TEST", "C:\\", "C:\\"},
        {"\\TEST", "TEST", "TEST"},
        {"\\TEST", "J:TEST", "J:TEST"},
        {"\\TEST", "", ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(change_dir(c.c_current), 1);
        char whole[DIR_TEXT_ROOM] = "junk";
        EXPECT_EQ(whole_path(c.path, whole, sizeof whole), 1) << c.path;
        EXPECT_STREQ(whole, c.whole) << c.c_current << " " << c.path;
    }
    // The drive's current directory itself never changes.
    char drive[DRIVE_TEXT_ROOM] = "";
    char dir[DIR_TEXT_ROOM] = "";
    ASSERT_EQ(getpars_dir(drive, dir, sizeof dir), 1);
    EXPECT_STREQ(dir, "\\TEST");
}

TEST_F(DriveState, WholePathThatDoesNotFitGivesThePathAsTyped)
{
    ASSERT_EQ(change_dir("C:\\TEST\\SUB"), 1);
    const std::pair<std::size_t, int> rooms[] = {{17, 1}, {16, 0}, {12, 0}, {3, 0}};
    for (const auto& [room, result] : rooms) {
        char whole[32] = "";
        EXPECT_EQ(whole_path("C:ABCD", whole, room), result) << room;
        EXPECT_STREQ(whole, result ? "C:\\TEST\\SUB\\ABCD" : std::string("C:ABCD").substr(0, room - 1).c_str())
            << room;
    }
}

TEST(Text, BoundedCopiesAndUppercase)
{
    char small[5];
    EXPECT_EQ(copy_text(small, sizeof small, "ABCD"), 1);
    EXPECT_EQ(append_text(small, sizeof small, "E"), 0);
    EXPECT_STREQ(small, "ABCD");
    EXPECT_EQ(copy_text(small, sizeof small, "ABCDEFG"), 0);
    EXPECT_STREQ(small, "ABCD");
    char mixed[] = "c:\\test_z\xe9{a}";
    upper_text(mixed);
    EXPECT_STREQ(mixed, "C:\\TEST_Z\xe9{A}");
}

}  // namespace
