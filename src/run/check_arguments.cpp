#include "run/check_arguments.h"

#include "run/globals.h"
#include "sys/screen.h"

#include <cstring>

const char path_charset[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$#@!&:\\";

int path_chars_ok(const char* text)
{
    if (text[0] == '\0')
        return 0;
    for (; *text != '\0'; ++text) {
        if (std::strchr(path_charset, *text) == nullptr)
            return 0;
    }
    return 1;
}

static void show_usage()
{
    screen_clear(0);
    screen_set_position(0, 0);
    screen_printf("\t                     *** FILTALLY **** \n");
    screen_printf("\t                   %s\n", version_text);
    screen_printf("\t************************************************************\n");
    screen_printf("\t************************************************************\n");
    screen_printf("\tThis program is designed to count all files and bytes con-  \n");
    screen_printf("\ttained in a single directory specified in the target path   \n");
    screen_printf("\tentered as the first two command line arguments. If the user\n");
    screen_printf("\tenters the optional third command line argument, '/S', the  \n");
    screen_printf("\tfile and byte count returned by the program includes all    \n");
    screen_printf("\tdirectories and sub-directories in the directory 'tree'     \n");
    screen_printf("\tspecified by the user.  DOS file masks like '*.*', may be   \n");
    screen_printf("\tused.                                                       \n");
    screen_printf("\t          EXAMPLE: FILTALLY c:\\test *.* /S                 \n");
    screen_printf("\tDon't forget the space between the first, second and third  \n");
    screen_printf("\targuments.   Good Luck, and Happy Computing!!               \n");
    screen_printf("\t************************************************************\n");
}

std::int16_t check_arguments(int argument_count, const char* path_text, const char* mask_text,
                             const char* switch_text)
{
    // Every test is made; any one that holds makes the command line bad.
    bool bad = false;
    bad |= argument_count < 3 || argument_count > 4;
    bad |= argument_count == 4 && std::strcmp(switch_text, "/S") != 0;
    bad |= path_text[0] < 'A' || path_text[0] > 'Z';
    bad |= std::strlen(path_text) > 128;
    bad |= std::strlen(mask_text) > 12;
    bad |= std::strcmp(mask_text, "/S") == 0;
    bad |= path_chars_ok(path_text) == 0;
    if (!bad)
        return 1;
    show_usage();
    return 0;
}
