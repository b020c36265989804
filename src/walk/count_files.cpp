#include "walk/count_files.h"

#include "run/globals.h"
#include "run/terminal_error.h"
#include "sys/dos.h"
#include "sys/drive_routines.h"
#include "sys/shown_text.h"
#include "sys/text.h"
#include "walk/search_failure.h"

#include <cstdint>

// Files with or without the read-only, hidden and archive bits.
constexpr unsigned COUNT_ATTRIBUTES = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_ARCHIVE;
constexpr std::size_t MASK_ROOM = 128 + 1;
// A node path, a backslash and the mask.
constexpr std::size_t PATTERN_ROOM = DIR_PATH_ROOM + 1 + MASK_ROOM;
constexpr std::size_t MESSAGE_ROOM = 256 + PATTERN_ROOM;

void parse_directory(const char* path, char* drive)
{
    drive[0] = '\0';
    if (path[0] != '\0' && path[1] == ':') {
        drive[0] = path[0];
        drive[1] = ':';
        drive[2] = '\0';
    }
}

// Ends the run with the message made of three texts.
[[noreturn]] static void count_error(const char* first, const char* second, const char* third)
{
    char message[MESSAGE_ROOM];
    copy_text(message, sizeof message, first);
    append_text(message, sizeof message, second);
    append_shown(message, sizeof message, third);
    terminal_error(message);
}

// Adds one counted entry. 0, with the totals as they were, when either
// total would pass the largest value its type holds.
static int add_to_totals(std::uint64_t size)
{
    constexpr ByteTotal most_bytes = ~ByteTotal{0};
    if (file_count == INT64_MAX || size > most_bytes - byte_count)
        return 0;
    ++file_count;
    byte_count += size;
    return 1;
}

[[noreturn]] static void getpars_failed(const char* orig_new_dir)
{
    char message[MESSAGE_ROOM];
    copy_text(message, sizeof message, "Program ");
    append_text(message, sizeof message, program_name);
    append_text(message, sizeof message, " - getpars_dir failed!!\n");
    append_text(message, sizeof message, "Original New Directory Was: ");
    append_shown(message, sizeof message, orig_new_dir);
    append_text(message, sizeof message, "\nFailure occurred at orig_new_dir getpars\n");
    terminal_error(message);
}

// Counts the entries of one listed directory that match the mask.
static void count_directory(const DirNode* node, const char* mask)
{
    char pattern[PATTERN_ROOM];
    copy_text(pattern, sizeof pattern, node->path);
    if (!change_dir(pattern))
        count_error("count_files - Failed while changing to \n", "a new directory: ", node->path);
    add_backslash(pattern, sizeof pattern);
    append_text(pattern, sizeof pattern, mask);
    FindRecord entry;
    int result = dos_find_first(pattern, COUNT_ATTRIBUTES, &entry);
    for (; result == 0; result = dos_find_next(&entry)) {
        if (!add_to_totals(find_record_size(entry)))
            count_error("count_files - Total exceeded\n", "the largest count that can be kept\n Path = ",
                        node->path);
    }
    if (result == DOS_FAIL_ON_CRITICAL_ERROR)
        search_failed("count_files", node->path);
}

void count_files(const DirNode* first, const char* mask)
{
    char mask_copy[MASK_ROOM];
    copy_text(mask_copy, sizeof mask_copy, mask);
    char start_drive[DRIVE_TEXT_ROOM];
    parse_directory(first->path, start_drive);
    if (!set_drv(start_drive))
        count_error("kill_files -- set_drv error!!\n", "Could not set to new drive to- ", start_drive);
    char orig_new_dir[DIR_TEXT_ROOM] = "";
    if (!getpars_dir(start_drive, orig_new_dir, sizeof orig_new_dir))
        getpars_failed(orig_new_dir);
    for (const DirNode* node = first; node != nullptr; node = node->next)
        count_directory(node, mask_copy);
    if (!change_dir(orig_new_dir))
        count_error("count_files - Failed while changing to \n", "a original new directory: ",
                    orig_new_dir);
}
