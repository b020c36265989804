// Whole runs of the program over in-memory drives: the screen each run
// leaves, its exit status, its totals and the drives and directories after.

#include "support/allocation_faults.h"
#include "support/child_run.h"
#include "support/screens.h"

#include "run/globals.h"
#include "sys/dos.h"
#include "sys/memory_volume.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int DRIVE_C = 3;
constexpr int DRIVE_D = 4;

// C:\TEST holding A and B, A holding A1, and a few files.
std::vector<MemoryEntry> example_tree()
{
    return {
        {"TEST", 0x10},
        {"TEST\\README.TXT", 0x20, 100},
        {"TEST\\A", 0x10},
        {"TEST\\B", 0x10},
        {"TEST\\DATA.BIN", 0x00, 2000},
        {"TEST\\A\\A1", 0x10},
        {"TEST\\A\\X.TXT", 0x20, 300},
        {"TEST\\A\\A1\\Y.TXT", 0x20, 4000},
        {"TEST\\B\\Z.DOC", 0x20, 50000},
        {"OTHER.TXT", 0x20, 7},
    };
}

std::function<void()> drive_c(std::vector<MemoryEntry> entries, const char* current_dir = "\\")
{
    return [entries, current_dir] {
        dos_mount(DRIVE_C, make_memory_volume(entries));
        dos_select_drive(DRIVE_C);
        dos_change_directory(current_dir);
    };
}

void expect_start_state_back(const RunOutcome& run, const std::string& dir_c = "\\")
{
    EXPECT_EQ(run.current_drive, DRIVE_C);
    EXPECT_EQ(run.current_dirs.at('C'), dir_c);
}

TEST(Report, WholeTreeWithSwitch)
{
    RunOutcome run = run_in_child({"c:\\test", "*.*", "/s"}, drive_c(example_tree()));
    EXPECT_EQ(run.screen, report_screen("C:\\TEST\\*.* /S", "5", "56,400", "4", true));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.returned);
    EXPECT_EQ(run.file_count, 5);
    EXPECT_EQ(run.byte_count, 56400);
    EXPECT_EQ(run.dir_count, 4);
    EXPECT_EQ(run.errors, "");
    expect_start_state_back(run);
}

TEST(Report, StartDirectoryAloneWithoutSwitch)
{
    RunOutcome run = run_in_child({"C:\\TEST\\", "*.*"}, drive_c(example_tree()));
    EXPECT_EQ(run.screen, report_screen("C:\\TEST\\*.*", "2", "2,100", "1", false));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.file_count, 2);
    expect_start_state_back(run);
}

TEST(Report, SelectiveMaskAndRootStart)
{
    RunOutcome txt = run_in_child({"C:\\TEST", "*.txt", "/S"}, drive_c(example_tree()));
    EXPECT_EQ(txt.screen, report_screen("C:\\TEST\\*.TXT /S", "3", "4,400", "4", true));

    RunOutcome root = run_in_child({"c:", "*.*"}, drive_c(example_tree()));
    EXPECT_EQ(root.screen, report_screen("C:\\*.*", "1", "7", "1", false));
    RunOutcome root_tree = run_in_child({"C:\\", "*.*", "/S"}, drive_c(example_tree()));
    EXPECT_EQ(root_tree.screen, report_screen("C:\\*.* /S", "6", "56,407", "5", true));
}

TEST(Report, NothingMatches)
{
    RunOutcome run = run_in_child({"C:\\TEST", "*.XYZ", "/S"}, drive_c(example_tree()));
    EXPECT_EQ(run.screen, report_screen("C:\\TEST\\*.XYZ /S", "0", "0", "4", true));
}

// The report whose echo runs on past its row: 60 characters follow
// "\t\t--> " there, then 80 fill each further row.
std::vector<std::string> report_screen_wrapped(const std::string& echo, const std::string& files,
                                               const std::string& bytes, const std::string& dirs,
                                               bool whole_tree)
{
    std::vector<std::string> screen = report_screen(echo.substr(0, 60), files, bytes, dirs, whole_tree);
    auto row = screen.begin() + 11;
    for (std::size_t at = 60; at < echo.size(); at += 80) {
        std::string rest = echo.substr(at, 80);
        row = screen.insert(row, rest.append(80 - rest.size(), ' ')) + 1;
    }
    screen.resize(25);
    return screen;
}

TEST(Report, LongEchoRunsOverTwoRows)
{
    // 127 characters of path below C:\ and a 12-character mask: a 143-character echo.
    std::string name(8, 'D');
    std::string path = "C:";
    std::vector<MemoryEntry> tree;
    std::string relative;
    while (path.size() + 9 <= 127) {
        relative += (relative.empty() ? "" : "\\") + name;
        path += "\\" + name;
        tree.push_back({relative, 0x10});
    }
    std::string tail(127 - path.size() - 1, 'E');
    relative += "\\" + tail;
    path += "\\" + tail;
    tree.push_back({relative, 0x10});
    ASSERT_EQ(path.size(), 127u);
    RunOutcome run = run_in_child({path, "ABCDEFGH.TXT", "/S"}, drive_c(tree));
    std::string echo = path + "\\ABCDEFGH.TXT /S";
    ASSERT_EQ(echo.size(), 143u);
    // 60 characters follow "\t\t--> " on its row, 80 fill the next, 3 are left.
    std::vector<std::string> expected = report_screen(echo.substr(0, 60), "0", "0", "1", true);
    expected.insert(expected.begin() + 11, echo.substr(60, 80));
    expected.insert(expected.begin() + 12, std::string(" /S").append(77, ' '));
    expected.resize(25);
    EXPECT_EQ(run.screen, expected);
    EXPECT_EQ(run.screen, report_screen_wrapped(echo, "0", "0", "1", true));
}

// A start path relative to its drive's current directory counts what the
// whole path counts; the report echoes it as typed.
TEST(Report, StartPathRelativeToTheDriveCountsTheWholePath)
{
    struct Case {
        const char* current;  // drive C:'s current directory at start
        const char* typed;
        const char* whole;
        const char* mask;
        bool recursive;
        const char* files;
        const char* bytes;
        const char* dirs;
    };
    const Case cases[] = {
        {"\\", "C:TEST", "C:\\TEST", "*.*", false, "2", "2,100", "1"},
        {"\\", "C:TEST", "C:\\TEST", "*.*", true, "5", "56,400", "4"},
        {"\\", "c:test\\", "C:\\TEST", "*.TXT", true, "3", "4,400", "4"},
        {"\\", "C:TEST\\A", "C:\\TEST\\A", "*.TXT", false, "1", "300", "1"},
        {"\\", "C:TEST\\A", "C:\\TEST\\A", "*.TXT", true, "2", "4,300", "2"},
        {"\\TEST", "C:A", "C:\\TEST\\A", "*.*", true, "2", "4,300", "2"},
        {"\\TEST\\A", "C:A1", "C:\\TEST\\A\\A1", "*.*", false, "1", "4,000", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " " + c.typed + " " + c.mask + (c.recursive ? " /S" : ""));
        std::vector<std::string> arguments = {c.typed, c.mask};
        std::vector<std::string> whole_arguments = {c.whole, c.mask};
        if (c.recursive) {
            arguments.push_back("/S");
            whole_arguments.push_back("/S");
        }
        std::string typed = c.typed;
        for (char& letter : typed)
            letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        if (typed.back() != '\\')
            typed += '\\';
        const std::string tail = std::string(c.mask) + (c.recursive ? " /S" : "");

        RunOutcome relative = run_in_child(arguments, drive_c(example_tree(), c.current));
        EXPECT_EQ(relative.screen,
                  report_screen(typed + tail, c.files, c.bytes, c.dirs, c.recursive));
        expect_start_state_back(relative, c.current);
        RunOutcome whole = run_in_child(whole_arguments, drive_c(example_tree(), c.current));
        EXPECT_EQ(whole.screen,
                  report_screen(std::string(c.whole) + "\\" + tail, c.files, c.bytes, c.dirs, c.recursive));
    }
}

TEST(Report, BytesPastFourGigabytes)
{
    std::vector<MemoryEntry> tree = {
        {"BIG", 0x10},
        {"BIG\\DISK.IMG", 0x20, 5'000'000'000ULL},
        {"BIG\\MORE.IMG", 0x20, 3'000'000'000ULL},
    };
    RunOutcome run = run_in_child({"C:\\BIG", "*.IMG"}, drive_c(tree));
    EXPECT_EQ(run.byte_count, 8'000'000'000LL);
    EXPECT_EQ(run.screen, report_screen("C:\\BIG\\*.IMG", "2", "8,000,000,000", "1", false));
}

// Three files of 2^63 - 1 bytes: the sum, past 64 bits, shown whole.
TEST(Report, BytesPastSixtyFourBits)
{
    constexpr std::uint64_t largest_size = INT64_MAX;
    std::vector<MemoryEntry> tree = {
        {"HUGE", 0x10},
        {"HUGE\\A.IMG", 0x20, largest_size},
        {"HUGE\\B.IMG", 0x20, largest_size},
        {"HUGE\\SUB\\C.IMG", 0x20, largest_size},
    };
    RunOutcome run = run_in_child({"C:\\HUGE", "*.IMG", "/S"}, drive_c(tree));
    EXPECT_EQ(run.byte_count, ByteTotal{largest_size} * 3);
    EXPECT_EQ(run.screen, report_screen("C:\\HUGE\\*.IMG /S", "3", "27,670,116,110,564,327,421", "2", true));
}

// Totals that would pass their largest values end the run on the fatal
// screen, naming the directory being counted, never on a total cut short;
// a total that just reaches its largest value is shown whole.
TEST(FatalError, TotalsPastTheirLargestValues)
{
    constexpr ByteTotal most_bytes = ~ByteTotal{0};
    struct Case {
        const char* name;
        std::int64_t files_before;
        ByteTotal bytes_before;
        std::vector<std::string> report;  // the files and bytes shown; empty: the fatal screen
    };
    const std::vector<Case> cases = {
        {"files one short of the largest", INT64_MAX - 2, 0, {"9,223,372,036,854,775,807", "16"}},
        {"files past the largest", INT64_MAX - 1, 0, {}},
        {"bytes reaching the largest", 0, most_bytes - 16, {"2", "340,282,366,920,938,463,463,374,607,431,768,211,455"}},
        {"bytes past the largest", 0, most_bytes - 15, {}},
    };
    const std::vector<MemoryEntry> tree = {
        {"SUMS", 0x10}, {"SUMS\\SUB\\A.DAT", 0x20, 6}, {"SUMS\\SUB\\B.DAT", 0x20, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOutcome run = run_in_child({"C:\\SUMS", "*.DAT", "/S"}, [&c, &tree] {
            drive_c(tree)();
            file_count = c.files_before;
            byte_count = c.bytes_before;
        });
        EXPECT_EQ(run.exit_status, 0);
        expect_start_state_back(run);
        if (!c.report.empty()) {
            // The bytes' row holds 40 characters of the total; the rest runs on.
            const std::string& bytes = c.report[1];
            std::vector<std::string> expected = report_screen("C:\\SUMS\\*.DAT /S", c.report[0], bytes.substr(0, 40), "2", true);
            if (bytes.size() > 40) {
                expected.insert(expected.begin() + 14, bytes.substr(40).append(80 - (bytes.size() - 40), ' '));
                expected.resize(25);
            }
            EXPECT_EQ(run.screen, expected);
            continue;
        }
        EXPECT_EQ(run.screen, fatal_screen({"count_files - Total exceeded", "the largest count that can be kept",
                                            " Path = C:\\SUMS\\SUB"}));
        EXPECT_FALSE(run.returned);
    }
}

// Each control character of the mask is shown as "?" in the echo, valid
// UTF-8 as typed; the search takes the mask as typed all the same.
TEST(Report, ControlsOfTheMaskShownAsStandIns)
{
    const std::vector<MemoryEntry> tree = {
        {"TEST", 0x10},
        {"TEST\\B.TXT", 0x20, 5},
        {"TEST\\\x9b" "A.TXT", 0x20, 7},
        {"TEST\\\xc2\x9b" "C.TXT", 0x20, 11},
        {"TEST\\\xc3\xa9" "D.TXT", 0x20, 13},
        {"TEST\\\xe2\x80\x9c" "E.TXT", 0x20, 17},
    };
    struct Case {
        const char* mask;
        const char* shown;
        const char* files;
        const char* bytes;
    };
    const Case cases[] = {
        {"\x9b*.*", "?*.*", "1", "7"},                      // a C1 control byte alone
        {"\xc2\x9b*.*", "?*.*", "1", "11"},                 // U+009B in UTF-8: one stand-in
        {"\xc3\xa9*.*", "\xc3\xa9*.*", "1", "13"},           // U+00E9, printable
        {"\xe2\x80\x9c*.*", "\xe2\x80\x9c*.*", "1", "17"},   // U+201C: its bytes 0x80 and 0x9C are no controls
        {"\xe2\x9b*.*", "\xe2?*.*", "0", "0"},              // 0x9B after a lead byte it does not complete
        {"\x1b]2;PW\a*.*", "?]2;PW?*.*", "0", "0"},         // sets a terminal's title
        {"\x1b[5A\x1b[2K", "?[5A?[2K", "0", "0"},           // moves the cursor up and blanks its row
        {"\x7f\x01\x1f*.*", "???*.*", "0", "0"},
        {"*.TXT", "*.TXT", "5", "53"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        RunOutcome run = run_in_child({"C:\\TEST", c.mask}, drive_c(tree));
        EXPECT_EQ(run.screen, report_screen(std::string("C:\\TEST\\") + c.shown, c.files, c.bytes, "1", false));
        EXPECT_EQ(run.exit_status, 0);
    }
}

// A directory the user may not read is searched and found empty, as the
// report counts it; one line after the report, on standard error, tells how
// many of those the count covers there were, each counted once, and names
// the first met.
TEST(Report, DeniedDirectoriesToldAfterTheReport)
{
    struct Case {
        std::vector<std::string> denied;
        std::vector<std::string> arguments;
        std::vector<std::string> report;  // echo, files, bytes, directories
        const char* errors;
    };
    const std::vector<Case> cases = {
        {{}, {"C:\\TEST", "*.*", "/S"}, {"C:\\TEST\\*.* /S", "5", "56,400", "4"}, ""},
        {{"TEST\\A"},
         {"C:\\TEST", "*.*", "/S"},
         {"C:\\TEST\\*.* /S", "3", "52,100", "3"},
         "FILTALLY - 1 directory could not be read (permission denied): C:\\TEST\\A\n"},
        {{"TEST\\A\\A1", "TEST\\B"},
         {"C:\\TEST", "*.*", "/S"},
         {"C:\\TEST\\*.* /S", "3", "2,400", "4"},
         "FILTALLY - 2 directories could not be read (permission denied), the first: C:\\TEST\\B\n"},
        {{"TEST\\A"},
         {"C:\\TEST\\A", "*.*", "/S"},
         {"C:\\TEST\\A\\*.* /S", "0", "0", "1"},
         "FILTALLY - 1 directory could not be read (permission denied): C:\\TEST\\A\n"},
        {{"TEST"}, {"C:TEST", "*.*"}, {"C:TEST\\*.*", "0", "0", "1"},
         "FILTALLY - 1 directory could not be read (permission denied): C:\\TEST\n"},
        // The walk goes below the start directory without /S, but the
        // totals cover the start directory alone.
        {{"TEST\\B"}, {"C:\\TEST", "*.*"}, {"C:\\TEST\\*.*", "2", "2,100", "1"}, ""},
        // A mask with a path into a directory that cannot be read: the walk
        // listed it, and the totals cover what lies below it.
        {{"TEST\\A"}, {"C:\\TEST", "A1\\*.*", "/S"}, {"C:\\TEST\\A1\\*.* /S", "0", "0", "3"},
         "FILTALLY - 1 directory could not be read (permission denied): C:\\TEST\\A\n"},
        // A mask with a path: the count pass searches where it leads.
        {{"TEST\\B"}, {"C:\\TEST\\A", "..\\B\\*.*"}, {"C:\\TEST\\A\\..\\B\\*.*", "0", "0", "1"},
         "FILTALLY - 1 directory could not be read (permission denied): C:\\TEST\\B\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errors);
        RunOutcome run = run_in_child(c.arguments, [&c] {
            auto volume = MemoryVolume::build(example_tree());
            for (const std::string& path : c.denied)
                ASSERT_TRUE(volume->deny(path)) << path;
            dos_mount(DRIVE_C, std::move(volume));
            dos_select_drive(DRIVE_C);
        });
        const bool whole_tree = c.arguments.size() == 3;
        EXPECT_EQ(run.screen, report_screen(c.report[0], c.report[1], c.report[2], c.report[3], whole_tree));
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_TRUE(run.returned);
        expect_start_state_back(run);
    }
}

TEST(CountPass, HiddenAndReadOnlyCountedSystemAndDirectoriesNot)
{
    std::vector<MemoryEntry> tree = {
        {"MIX", 0x10},
        {"MIX\\HIDDEN.DAT", 0x02, 10},
        {"MIX\\RDONLY.DAT", 0x01, 20},
        {"MIX\\SYSTEM.DAT", 0x04, 40},
        {"MIX\\SUB.DAT", 0x10},
        {"MIX\\ALL.DAT", 0x27, 80},
        {"MIX\\ARCH.DAT", 0x23, 160},
        {"MIX\\EMPTY.DAT", 0x20, 0},
    };
    RunOutcome run = run_in_child({"C:\\MIX", "*.DAT"}, drive_c(tree));
    EXPECT_EQ(run.file_count, 4);
    EXPECT_EQ(run.byte_count, 10 + 20 + 160 + 0);
}

TEST(CountPass, SubdirectoriesWithFurtherBitsAreNeitherListedNorCounted)
{
    std::vector<MemoryEntry> tree = {
        {"TOP", 0x10},
        {"TOP\\RO", 0x11},      {"TOP\\RO\\F.TXT", 0x20, 1},
        {"TOP\\HID", 0x12},     {"TOP\\HID\\F.TXT", 0x20, 2},
        {"TOP\\SYS", 0x14},     {"TOP\\SYS\\F.TXT", 0x20, 4},
        {"TOP\\ARC", 0x30},     {"TOP\\ARC\\F.TXT", 0x20, 8},
        {"TOP\\PLAIN", 0x10},   {"TOP\\PLAIN\\F.TXT", 0x20, 16},
    };
    RunOutcome run = run_in_child({"C:\\TOP", "*.*", "/S"}, drive_c(tree));
    EXPECT_EQ(run.dir_count, 2);
    EXPECT_EQ(run.file_count, 1);
    EXPECT_EQ(run.byte_count, 16);
}

TEST(CountPass, MaskHoldingARelativePath)
{
    std::vector<MemoryEntry> tree = {
        {"W", 0x10},
        {"W\\SUB\\DATA.TXT", 0x20, 11},
        {"W\\SUB\\OTHER.TXT", 0x20, 99},
        {"W\\X", 0x10},
        {"W\\X\\SUB\\DATA.TXT", 0x20, 22},
        {"W\\Y", 0x10},
    };
    RunOutcome run = run_in_child({"C:\\W", "SUB\\DATA.TXT", "/S"}, drive_c(tree));
    EXPECT_EQ(run.screen, report_screen("C:\\W\\SUB\\DATA.TXT /S", "2", "33", "5", true));
}

TEST(Drives, StartPathOnAnotherDriveLeavesBothDrivesAsFound)
{
    auto setup = [] {
        dos_mount(DRIVE_C, make_memory_volume({{"WORK", 0x10}}));
        dos_mount(DRIVE_D, make_memory_volume({{"DATA\\SUB\\F.TXT", 0x20, 5}, {"ELSE", 0x10}}));
        dos_select_drive(DRIVE_C);
        dos_change_directory("C:\\WORK");
        dos_change_directory("D:\\ELSE");
    };
    RunOutcome run = run_in_child({"d:\\data", "*.*", "/S"}, setup);
    EXPECT_EQ(run.screen, report_screen("D:\\DATA\\*.* /S", "1", "5", "2", true));
    EXPECT_EQ(run.current_drive, DRIVE_C);
    EXPECT_EQ(run.current_dirs.at('C'), "\\WORK");
    EXPECT_EQ(run.current_dirs.at('D'), "\\ELSE");
}

TEST(Drives, StartPathRelativeToAnotherDrivesCurrentDirectory)
{
    auto setup = [] {
        dos_mount(DRIVE_C, make_memory_volume({{"WORK\\ELSE\\C.TXT", 0x20, 1}}));
        dos_mount(DRIVE_D, make_memory_volume({{"ELSE\\F.TXT", 0x20, 5}, {"ELSE\\SUB\\G.TXT", 0x20, 7}}));
        dos_select_drive(DRIVE_C);
        dos_change_directory("C:\\WORK");
        dos_change_directory("D:\\ELSE");
    };
    // D:SUB is D:\ELSE\SUB, read from D:'s current directory, not C:'s.
    RunOutcome run = run_in_child({"D:SUB", "*.*", "/S"}, setup);
    EXPECT_EQ(run.screen, report_screen("D:SUB\\*.* /S", "1", "7", "1", true));
    RunOutcome drive_alone = run_in_child({"D:", "*.*", "/S"}, setup);
    EXPECT_EQ(drive_alone.screen, report_screen("D:\\*.* /S", "2", "12", "3", true));
    for (const RunOutcome* outcome : {&run, &drive_alone}) {
        EXPECT_EQ(outcome->current_drive, DRIVE_C);
        EXPECT_EQ(outcome->current_dirs.at('C'), "\\WORK");
        EXPECT_EQ(outcome->current_dirs.at('D'), "\\ELSE");
    }
}

TEST(Drives, StartDirectoryOnAnotherDriveMissing)
{
    auto setup = [] {
        dos_mount(DRIVE_C, make_memory_volume({{"WORK", 0x10}}));
        dos_mount(DRIVE_D, make_memory_volume({{"ELSE", 0x10}}));
        dos_select_drive(DRIVE_C);
        dos_change_directory("C:\\WORK");
        dos_change_directory("D:\\ELSE");
    };
    RunOutcome run = run_in_child({"D:\\NOWHERE", "*.*"}, setup);
    EXPECT_EQ(run.screen, fatal_screen({"count_files - Failed while changing to ",
                                        "a new directory: D:\\NOWHERE"}));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.current_drive, DRIVE_C);
    EXPECT_EQ(run.current_dirs.at('C'), "\\WORK");
    EXPECT_EQ(run.current_dirs.at('D'), "\\ELSE");
}

TEST(FatalError, StartPathsThatCannotBeCounted)
{
    struct Case {
        const char* path;
        std::vector<std::string> message;
    };
    const std::vector<Case> cases = {
        {"TEST", {"kill_files -- set_drv error!!", "Could not set to new drive to- "}},
        {"C:\\MISSING", {"count_files - Failed while changing to ", "a new directory: C:\\MISSING"}},
        {"J:\\TEST", {"count_files - Failed while changing to ", "a new directory: J:\\TEST"}},
        // Read from C:'s current directory, \TEST\A, and named whole.
        {"C:MISSING", {"count_files - Failed while changing to ", "a new directory: C:\\TEST\\A\\MISSING"}},
        {"C:A1\\NO", {"count_files - Failed while changing to ", "a new directory: C:\\TEST\\A\\A1\\NO"}},
        {"J:TEST", {"count_files - Failed while changing to ", "a new directory: J:TEST"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RunOutcome run = run_in_child({c.path, "*.*", "/S"}, drive_c(example_tree(), "\\TEST\\A"));
        EXPECT_EQ(run.screen, fatal_screen(c.message));
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_FALSE(run.returned);
        expect_start_state_back(run, "\\TEST\\A");
    }
}

// A chain of directories whose deepest path is `length` characters long, each
// name of eight characters (by default holding percent signs).
std::vector<MemoryEntry> chain_to_length(std::size_t length, std::string& deepest,
                                         const std::string& name = "%S%D%N%X")
{
    std::vector<MemoryEntry> tree;
    std::string relative;
    deepest = "C:\\TREE";
    relative = "TREE";
    tree.push_back({relative, 0x10});
    while (deepest.size() + 9 < length) {
        relative += "\\" + name;
        deepest += "\\" + name;
        tree.push_back({relative, 0x10});
    }
    std::string tail(length - deepest.size() - 1, 'Q');
    relative += "\\" + tail;
    deepest += "\\" + tail;
    tree.push_back({relative, 0x10});
    return tree;
}

TEST(FatalError, PathLengthLimitOfTheList)
{
    std::string deepest;
    RunOutcome fits = run_in_child({"C:\\TREE", "*.*", "/S"}, drive_c(chain_to_length(127, deepest)));
    ASSERT_EQ(deepest.size(), 127u);
    EXPECT_TRUE(fits.returned);
    EXPECT_EQ(fits.screen[10], expected_screen({"\t\t--> C:\\TREE\\*.* /S"})[0]);

    // Without the switch the whole tree is still listed, so the limit still ends the run.
    RunOutcome too_long = run_in_child({"C:\\TREE", "*.*"}, drive_c(chain_to_length(128, deepest)));
    ASSERT_EQ(deepest.size(), 128u);
    EXPECT_EQ(too_long.screen, fatal_screen({"dir_setup - Directory Path execeeded",
                                             "maximum allowable length",
                                             " Path = " + deepest.substr(0, 72),
                                             deepest.substr(72)}));
    EXPECT_FALSE(too_long.returned);
    expect_start_state_back(too_long);
}

TEST(FatalError, PathLengthLimitAppliesToTheWholeStartPath)
{
    // Typed without the root's backslash, a start path is one character
    // shorter than the path it names: 126 characters name 127, 127 name 128.
    std::string deepest;
    std::vector<MemoryEntry> tree = chain_to_length(127, deepest, "DDDDDDDD");
    const std::string fits = "C:" + deepest.substr(3);
    ASSERT_EQ(fits.size(), 126u);
    RunOutcome run = run_in_child({fits, "*.*", "/S"}, drive_c(tree));
    EXPECT_EQ(run.screen, report_screen_wrapped(fits + "\\*.* /S", "0", "0", "1", true));

    tree = chain_to_length(128, deepest, "DDDDDDDD");
    const std::string too_long = "C:" + deepest.substr(3);
    ASSERT_EQ(too_long.size(), 127u);
    RunOutcome refused = run_in_child({too_long, "*.*"}, drive_c(tree));
    EXPECT_EQ(refused.screen, fatal_screen({"dir_setup - Directory Path execeeded",
                                            "maximum allowable length",
                                            " Path = " + deepest.substr(0, 72), deepest.substr(72)}));
    EXPECT_FALSE(refused.returned);
    expect_start_state_back(refused);
}

TEST(FatalError, RootStartPathTooLongForTheList)
{
    // 128 characters ending in ":\": the walk keeps the backslash, so it cannot fit.
    std::string start = std::string(125, 'A') + "C:\\";
    ASSERT_EQ(start.size(), 128u);
    RunOutcome run = run_in_child({start, "*.*"}, drive_c(example_tree()));
    EXPECT_EQ(run.screen, fatal_screen({"dir_setup - Directory Path execeeded",
                                        "maximum allowable length",
                                        " Path = " + start.substr(0, 72), start.substr(72)}));
    EXPECT_FALSE(run.returned);
}

TEST(OutOfMemory, FirstNodePrintsInPlace)
{
    RunOutcome run = run_in_child({"C:\\TEST", "*.*"}, [] {
        drive_c(example_tree())();
        fail_nothrow_allocation(1);
    });
    std::vector<std::string> expected = notice_screen();
    expected[10] = expected_screen({"trimko: Error allocating memory for first directory entry"})[0];
    EXPECT_EQ(run.screen, expected);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.file_count, 0);
}

TEST(OutOfMemory, LaterNodeEndsThroughTheFatalScreen)
{
    RunOutcome run = run_in_child({"C:\\TEST", "*.*", "/S"}, [] {
        drive_c(example_tree(), "\\TEST")();
        fail_nothrow_allocation(3);
    });
    EXPECT_EQ(run.screen, fatal_screen({"dir_setup - Ran out of memory while",
                                        "allocating additonal memory for directory",
                                        "structures!!!!"}));
    EXPECT_FALSE(run.returned);
    expect_start_state_back(run, "\\TEST");
}

// A drive that fails while a directory is searched, in the walk (its first
// search) or in the count pass (its second): the run ends on the error
// screen naming the directory and the cause, never on a report.
TEST(FailingDrive, SearchThatFailsEndsOnTheErrorScreen)
{
    struct Case {
        const char* failing;
        std::uint32_t first_failing_search;
        const char* switch_text;
        std::vector<std::string> message;
    };
    const std::vector<Case> cases = {
        {"TEST\\A", 1, "/S", {"dir_setup - Failed while searching", "a directory: C:\\TEST\\A", "Cause: read error"}},
        {"TEST\\A\\A1", 1, "/S",
         {"dir_setup - Failed while searching", "a directory: C:\\TEST\\A\\A1", "Cause: read error"}},
        {"TEST", 1, "", {"dir_setup - Failed while searching", "a directory: C:\\TEST", "Cause: read error"}},
        {"TEST\\B", 2, "/S", {"count_files - Failed while searching", "a directory: C:\\TEST\\B", "Cause: read error"}},
        {"TEST", 2, "", {"count_files - Failed while searching", "a directory: C:\\TEST", "Cause: read error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " from search " + std::to_string(c.first_failing_search));
        std::vector<std::string> arguments{"C:\\TEST", "*.*"};
        if (*c.switch_text != '\0')
            arguments.push_back(c.switch_text);
        RunOutcome run = run_in_child(arguments, [&c] {
            auto volume = MemoryVolume::build(example_tree());
            ASSERT_TRUE(volume->fail_searches(c.failing, c.first_failing_search, "read error"));
            dos_mount(DRIVE_C, std::move(volume));
            dos_select_drive(DRIVE_C);
            dos_change_directory("\\TEST\\B");
        });
        EXPECT_EQ(run.screen, fatal_screen(c.message));
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_FALSE(run.returned);
        expect_start_state_back(run, "\\TEST\\B");
    }
}

TEST(Usage, EveryBadCommandLineShowsTheUsageScreen)
{
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"C:\\TEST"},
        {"C:\\TEST", "*.*", "/S", "EXTRA"},
        {"C:\\TEST", "*.*", "-S"},
        {"C:\\TEST", "*.*", "/SS"},
        {"C:\\TEST", "*.*", "S"},
        {"1:\\TEST", "*.*"},
        {"\\TEST", "*.*"},
        {".\\TEST", "*.*"},
        {"C:\\TE.ST", "*.*"},
        {"C:\\TE_ST", "*.*"},
        {"C:\\TE-ST", "*.*"},
        {"C:\\TE ST", "*.*"},
        {"C:\\TE~1", "*.*"},
        {"C:\\*", "*.*"},
        {"C:\\TEST?", "*.*"},
        {"C:\\T\xC9ST", "*.*"},
        {"C:\\TEST", "ABCDEFGHI.TXT"},
        {"C:\\TEST", "/s"},
        {"C:\\TEST", "/S", "/S"},
        {"C:\\" + std::string(125, 'A'), "*.*"},
        {"C:\\" + std::string(500, 'A'), "*.*"},
        {"C:\\TEST", std::string(400, '*')},
        {"C:\\TEST", "*.*", "/S" + std::string(300, 'S')},
    };
    for (const std::vector<std::string>& arguments : bad) {
        SCOPED_TRACE(arguments.empty() ? "(none)" : arguments[0].substr(0, 20) + " ...");
        RunOutcome run = run_in_child(arguments, drive_c(example_tree(), "\\TEST"));
        EXPECT_EQ(run.screen, usage_screen());
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_TRUE(run.returned);
        EXPECT_EQ(run.dir_count, 0);
        expect_start_state_back(run, "\\TEST");
    }
}

TEST(Usage, BorderlineCommandLinesPass)
{
    // 127 characters (128 with the backslash added), a 12-character mask, an
    // empty mask, the drive letter J: none of these is refused by the check.
    const std::vector<std::vector<std::string>> good = {
        {"C:\\" + std::string(124, 'J'), "*.*"},
        {"C:\\" + std::string(124, 'J') + "\\", "*.*"},
        {"C:\\TEST", "ABCDEFGH.TXT"},
        {"C:\\TEST", ""},
        {"C:\\TEST", "*.*", "/s"},
        {"c:\\test", "*.*"},
    };
    for (const std::vector<std::string>& arguments : good) {
        SCOPED_TRACE(arguments[0].substr(0, 20));
        RunOutcome run = run_in_child(arguments, drive_c(example_tree()));
        EXPECT_NE(run.screen, usage_screen());
        EXPECT_GE(run.dir_count, 1);
    }
}

}  // namespace
