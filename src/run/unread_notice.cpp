/*
 * Writes at most one line to standard error, worded for one denied directory or for several, from
 * the count and first path the DOS layer keeps.
 */
#include "run/unread_notice.h"

#include "run/globals.h"
#include "run/summary_report.h"
#include "sys/dos.h"
#include "sys/screen.h"
#include "sys/shown_text.h"

#include <cstdint>

// A drive, a backslash and a directory path of at most 127 characters.
constexpr std::size_t DENIED_PATH_ROOM = 2 + 1 + 127 + 1;

void unread_notice()
{
    const std::uint64_t count = dos_denied_directories();
    if (count == 0)
        return;
    char first[DENIED_PATH_ROOM];
    dos_first_denied_directory(first, sizeof first);
    char shown[DENIED_PATH_ROOM] = "";
    append_shown(shown, sizeof shown, first);
    if (count == 1) {
        screen_error_printf("%s - 1 directory could not be read (permission denied): %s\n", program_name, shown);
        return;
    }
    char count_text[GROUPED_TEXT_ROOM];
    // The conversion picks the 128-bit overload; a plain uint64_t converts equally well to either
    // parameter type, so the call would be ambiguous.
    group_digits(ByteTotal{count}, count_text, sizeof count_text);
    screen_error_printf("%s - %s directories could not be read (permission denied), the first: %s\n",
                        program_name, count_text, shown);
}
