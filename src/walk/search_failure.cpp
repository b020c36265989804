#include "walk/search_failure.h"

#include "run/terminal_error.h"
#include "sys/dos.h"
#include "sys/shown_text.h"
#include "sys/text.h"
#include "walk/dir_list.h"

void search_failed(const char* routine, const char* path)
{
    char cause[64];
    dos_critical_error_cause(cause, sizeof cause);
    char message[64 + DIR_PATH_ROOM + sizeof cause];
    copy_text(message, sizeof message, routine);
    append_text(message, sizeof message, " - Failed while searching\n");
    append_text(message, sizeof message, "a directory: ");
    append_shown(message, sizeof message, path);
    append_text(message, sizeof message, "\nCause: ");
    append_text(message, sizeof message, cause);
    terminal_error(message);
}
