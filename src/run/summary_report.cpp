#include "run/summary_report.h"

#include "run/globals.h"
#include "sys/drive_routines.h"
#include "sys/screen.h"
#include "sys/shown_text.h"
#include "sys/text.h"

// The echo as shown: never longer than the echo (a start path, its mask and
// " /S", 143 characters), as each stand-in takes the place of a byte or more.
constexpr std::size_t ECHO_ROOM = 143 + 1;

// Writes `magnitude` grouped, with a minus sign first when `negative`.
static void write_grouped(ByteTotal magnitude, bool negative, char* text, std::size_t room)
{
    char reversed[GROUPED_TEXT_ROOM];
    std::size_t length = 0;
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0)
            reversed[length++] = ',';
        reversed[length++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (negative)
        reversed[length++] = '-';
    if (room == 0)
        return;
    text[0] = '\0';
    if (length + 1 > room)
        return;
    for (std::size_t i = 0; i < length; ++i)
        text[i] = reversed[length - 1 - i];
    text[length] = '\0';
}

void group_digits(std::int64_t value, char* text, std::size_t room)
{
    // The magnitude in unsigned arithmetic, so the most negative value works.
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                              : static_cast<std::uint64_t>(value);
    write_grouped(magnitude, value < 0, text, room);
}

void group_digits(ByteTotal value, char* text, std::size_t room)
{
    write_grouped(value, false, text, room);
}

static void print_banner(const char* echo)
{
    screen_printf("\t                    ****  FILTALLY  ****\n");
    screen_printf("\t                   %s\n", version_text);
    screen_printf("\t**************************************************************\n");
    screen_printf("\t**************************************************************\n");
    screen_printf("\tThis program counts all the files and all the bytes in a      \n");
    screen_printf("\tspecified directory. If you entered the '/S' parameter as     \n");
    screen_printf("\tthe third command line argument, the following statistics     \n");
    screen_printf("\ton files and bytes include all subsidiary or sub-directories  \n");
    screen_printf("\tin the directory tree which you specified in your path cri-   \n");
    screen_printf("\tteria. The search path which you originally entered was:      \n");
    screen_printf("\t\t--> %s\n", echo);
}

void summary_report(char* path_text, std::size_t path_room, char* mask_text, std::size_t mask_room)
{
    add_backslash(path_text, path_room);
    append_text(path_text, path_room, mask_text);
    if (recursive == 1)
        append_text(path_text, path_room, " /S");
    char echo[ECHO_ROOM] = "";
    append_shown(echo, sizeof echo, path_text);
    screen_clear(0);
    screen_set_position(0, 0);
    print_banner(echo);

    char byte_text[128];
    group_digits(file_count, path_text, path_room);
    group_digits(byte_count, byte_text, sizeof byte_text);
    if (recursive == 0)
        dir_count = 1;
    group_digits(dir_count, mask_text, mask_room);

    screen_printf("\t**************************************************************\n");
    screen_printf("\t           Total Files Counted: %s\n", path_text);
    screen_printf("\t           Total Bytes Counted: %s\n", byte_text);
    screen_printf("\t    Total Directories Searched: %s\n", mask_text);
    if (recursive == 1)
        screen_printf("\t    Stats cover all directories in the directory tree!!\n");
    else
        screen_printf("\t    Stats cover only files in this single directory!!\n");
    screen_printf("\t**************************************************************\n");
}
