#include "run/terminal_error.h"

#include "run/globals.h"
#include "sys/drive_routines.h"
#include "sys/screen.h"

#include <cstdlib>

void terminal_error(const char* message)
{
    screen_clear(0);
    screen_set_position(7, 1);
    if (!set_drv(orig_drive)) {
        screen_printf("Program: %s -- set_drv error!!\n", program_name);
        screen_printf("Could not set to new drive to %s\n", orig_drive);
        screen_printf("while in terminal_error phase!!\n");
        std::exit(0);
    }
    if (!change_dir(orig_dir)) {
        screen_printf("Program: %s - Failed while changing to \n", program_name);
        screen_printf("original directory: %s ", orig_dir);
        screen_printf(" during terminal_error phase!!");
        std::exit(0);
    }
    screen_printf("Program: %s  \n", program_name);
    screen_printf("%s\n", message);
    std::exit(0);
}
