#include "run/run_sequence.h"

#include "run/check_arguments.h"
#include "run/globals.h"
#include "run/summary_report.h"
#include "run/unread_notice.h"
#include "sys/dos.h"
#include "sys/drive_routines.h"
#include "sys/screen.h"
#include "sys/text.h"
#include "walk/count_files.h"
#include "walk/dir_list.h"

#include <cstdlib>

namespace {

// Room: a start path of 128 characters, a backslash, a 12-character mask
// and " /S", for the report's echo.
char path_text[143 + 1];
char mask_text[128 + 1];
char switch_text[49 + 1];

// Takes one argument, uppercased. An argument cut to its buffer's room is
// longer than the check admits for that buffer, so the check refuses it.
void capture(char* buffer, std::size_t room, const char* argument)
{
    copy_text(buffer, room, argument);
    upper_text(buffer);
}

void capture_arguments(int argument_count, const char* const* arguments)
{
    if (argument_count != 3 && argument_count != 4)
        return;
    capture(path_text, sizeof path_text, arguments[1]);
    add_backslash(path_text, sizeof path_text);
    capture(mask_text, sizeof mask_text, arguments[2]);
    if (argument_count == 4) {
        capture(switch_text, sizeof switch_text, arguments[3]);
        recursive = 1;
    }
}

void record_start()
{
    if (getpars_dir(orig_drive, orig_dir, sizeof orig_dir))
        return;
    screen_printf("Program %s - getpars_dir failed!!\n", program_name);
    screen_printf("Original Directory Was: %s \n", orig_dir);
    screen_printf("Failure occurred at original getpars\n");
    std::exit(0);
}

void restore_start()
{
    if (!set_drv(orig_drive)) {
        screen_printf("Program: %s -- set_drv error!!\n", program_name);
        screen_printf("Could not set to new drive to %s\n", orig_drive);
        std::exit(0);
    }
    if (!change_dir(orig_dir)) {
        screen_printf("Program: %s - Failed while changing to \n", program_name);
        screen_printf("original directory: %s\n", orig_dir);
        std::exit(0);
    }
}

}  // namespace

int run_filtally(int argument_count, const char* const* arguments)
{
    copy_text(program_name, sizeof program_name, "FILTALLY");
    copy_text(version_text, sizeof version_text, "Version 2.1, 05/32/92");
    screen_clear(0);
    screen_set_position(10, 15);
    screen_printf("%s Is Hard At Work !! ", program_name);
    screen_printf("Don't Touch The Keyboard.\n");

    capture_arguments(argument_count, arguments);
    if (!check_arguments(argument_count, path_text, mask_text, switch_text))
        return 0;
    record_start();
    dir_setup(path_text);
    // The line after the report tells of the directories the totals leave
    // out. Without /S they cover the start directory alone, while the list's
    // walk went on below it: what it met there is forgotten, and the count
    // pass tells what it meets. With /S they cover every directory the walk
    // listed, and those it could not read it cannot have gone below.
    if (recursive == 0) {
        list_head->next = nullptr;
        dos_forget_denied_directories();
    }
    count_files(list_head, mask_text);
    restore_start();
    summary_report(path_text, sizeof path_text, mask_text, sizeof mask_text);
    unread_notice();
    return 0;
}
