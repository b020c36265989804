// The fatal error exit and the run's own failure lines.

#include "support/child_run.h"
#include "support/screens.h"

#include "run/globals.h"
#include "run/terminal_error.h"
#include "sys/dos.h"
#include "sys/memory_volume.h"
#include "sys/text.h"

#include <gtest/gtest.h>

namespace {

// Drive C with \WORK current, and the globals as the run has them at start.
void started_in_work(const char* drive, const char* dir)
{
    // Drives count from 1 for A:, so 3 is C:. Attribute 0x10 marks both entries as directories.
    dos_mount(3, make_memory_volume({{"WORK", 0x10}, {"OTHER", 0x10}}));
    dos_select_drive(3);
    // \OTHER, not the recorded orig_dir, is current when terminal_error starts, so ending in \WORK
    // proves that it changed back.
    dos_change_directory("\\OTHER");
    copy_text(program_name, sizeof program_name, "FILTALLY");
    copy_text(orig_drive, sizeof orig_drive, drive);
    copy_text(orig_dir, sizeof orig_dir, dir);
}

TEST(TerminalError, ShowsTheMessageWholeFromRowSevenAndRestores)
{
    // The message holds %s and %d with no arguments to fill them. They must appear as typed, so
    // the text can never serve as a format string.
    RunOutcome run = run_call_in_child([] { started_in_work("C:", "\\WORK"); },
                                       [] { terminal_error("first line\n100%s done %d\nlast"); });
    EXPECT_EQ(run.screen, fatal_screen({"first line", "100%s done %d", "last"}));
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.current_dirs.at('C'), "\\WORK");
}

TEST(TerminalError, DriveThatCannotBeSelected)
{
    RunOutcome run = run_call_in_child([] { started_in_work("", "\\WORK"); },
                                       [] { terminal_error("never shown"); });
    // Six blank rows put the first failure line on row 7.
    std::vector<std::string> rows(6, "");
    // The second line ends after "to " because the recorded drive is empty.
    rows.insert(rows.end(), {"Program: FILTALLY -- set_drv error!!", "Could not set to new drive to ",
                             "while in terminal_error phase!!"});
    EXPECT_EQ(run.screen, expected_screen(rows));
    EXPECT_EQ(run.exit_status, 0);
    // The directory stays \OTHER: once the drive fails, \WORK is not made current.
    EXPECT_EQ(run.current_dirs.at('C'), "\\OTHER");
}

TEST(TerminalError, DirectoryThatCannotBeMadeCurrent)
{
    // C: can be selected, but the volume has no \DOS, so only the directory step fails.
    RunOutcome run = run_call_in_child([] { started_in_work("C:", "\\DOS"); },
                                       [] { terminal_error("never shown"); });
    std::vector<std::string> rows(6, "");
    rows.insert(rows.end(), {"Program: FILTALLY - Failed while changing to ",
                             "original directory: \\DOS  during terminal_error phase!!"});
    EXPECT_EQ(run.screen, expected_screen(rows));
    EXPECT_EQ(run.exit_status, 0);
}

TEST(RunFailures, StartDirectoryTooLongToRecord)
{
    // A current directory whose text passes the 128 bytes kept for it.
    auto setup = [] {
        std::string deep = "A2345678";
        // 8 characters plus 15 times 9 gives 143, past the 128 bytes.
        for (int i = 0; i < 15; ++i)
            deep += "\\A2345678";
        dos_mount(3, make_memory_volume({{deep, 0x10}}));
        dos_select_drive(3);
        ASSERT_EQ(dos_change_directory(("\\" + deep).c_str()), 1);
    };
    RunOutcome run = run_in_child({"C:\\", "*.*"}, setup);
    std::vector<std::string> expected = notice_screen();
    // Keeps ten rows of the notice, so the failure lines start on row 11.
    expected.resize(10);
    expected.insert(expected.end(), {"Program FILTALLY - getpars_dir failed!!", "Original Directory Was:  ",
                                     "Failure occurred at original getpars"});
    EXPECT_EQ(run.screen, expected_screen(expected));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_FALSE(run.returned);
    // Zero shows that the run ended before it counted any directory.
    EXPECT_EQ(run.dir_count, 0);
}

}  // namespace
