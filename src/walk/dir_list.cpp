#include "walk/dir_list.h"

#include "run/globals.h"
#include "run/terminal_error.h"
#include "sys/drive_routines.h"
#include "sys/screen.h"
#include "sys/shown_text.h"
#include "sys/text.h"
#include "walk/search_failure.h"

#include <cstdlib>
#include <cstring>
#include <new>

DirNode* list_head = nullptr;

// A node path, a backslash and a 12-character name or "*.*".
constexpr std::size_t WORK_PATH_ROOM = DIR_PATH_ROOM + 1 + 12 + 1;
// The start path made whole: a drive's current directory as getpars_dir
// reads it, a backslash and the start path as typed (143 characters).
constexpr std::size_t START_PATH_ROOM = 2 + DIR_TEXT_ROOM + 1 + 143 + 1;
// The longest message: its fixed texts and a whole start path.
constexpr std::size_t MESSAGE_ROOM = 128 + START_PATH_ROOM;

std::int16_t classify_entry(FindRecord entry)
{
    switch (entry.attribute) {
    case 0x00:
    case 0x20:
        return ENTRY_PLAIN_FILE;
    case 0x01:
        return ENTRY_READ_ONLY_FILE;
    case 0x02:
        return ENTRY_HIDDEN_FILE;
    case 0x10:
        return entry.name[0] == '.' ? ENTRY_DOT_DIRECTORY : ENTRY_SUBDIRECTORY;
    default:
        return ENTRY_OTHER;
    }
}

[[noreturn]] static void path_too_long(const char* path)
{
    char message[MESSAGE_ROOM];
    copy_text(message, sizeof message, "dir_setup - Directory Path execeeded\n");
    append_text(message, sizeof message, "maximum allowable length\n Path = ");
    append_shown(message, sizeof message, path);
    terminal_error(message);
}

[[noreturn]] static void out_of_memory()
{
    char message[MESSAGE_ROOM];
    copy_text(message, sizeof message, "dir_setup - Ran out of memory while\n");
    append_text(message, sizeof message, "allocating additonal memory for directory\n");
    append_text(message, sizeof message, "structures!!!!");
    terminal_error(message);
}

// Stores `path` in `node` when it fits, else ends the run naming the path.
static void store_path(DirNode* node, const char* path)
{
    if (std::strlen(path) > DIR_PATH_ROOM - 1)
        path_too_long(path);
    copy_text(node->path, sizeof node->path, path);
}

// Puts a node for the subdirectory `name` of `scanned` behind `last`.
static DirNode* append_subdirectory(DirNode* scanned, DirNode* last, const char* name)
{
    DirNode* node = new (std::nothrow) DirNode;
    if (node == nullptr)
        out_of_memory();
    last->next = node;
    node->prev = last;
    node->next = nullptr;
    char path[WORK_PATH_ROOM];
    copy_text(path, sizeof path, scanned->path);
    add_backslash(path, sizeof path);
    append_text(path, sizeof path, name);
    store_path(node, path);
    return node;
}

// Searches one listed directory and appends its subdirectories; gives the
// new last node.
static DirNode* list_subdirectories(DirNode* scanned, DirNode* last)
{
    char pattern[WORK_PATH_ROOM];
    copy_text(pattern, sizeof pattern, scanned->path);
    add_backslash(pattern, sizeof pattern);
    append_text(pattern, sizeof pattern, "*.*");
    FindRecord entry;
    int result = dos_find_first(pattern, ATTR_DIRECTORY, &entry);
    for (; result == 0; result = dos_find_next(&entry)) {
        if (classify_entry(entry) == ENTRY_SUBDIRECTORY)
            last = append_subdirectory(scanned, last, entry.name);
    }
    if (result == DOS_FAIL_ON_CRITICAL_ERROR)
        search_failed("dir_setup", scanned->path);
    return last;
}

void dir_setup(char* path)
{
    DirNode* first = new (std::nothrow) DirNode;
    if (first == nullptr) {
        screen_printf("trimko: Error allocating memory for first directory entry\n");
        std::exit(0);
    }
    first->next = nullptr;
    first->prev = nullptr;
    list_head = first;
    strip_backslash(path);
    // The first node holds the start directory whole, as DOS reads the path
    // now, so every later path stays right once count_files changes into it.
    char start[START_PATH_ROOM];
    if (!whole_path(path, start, sizeof start))
        path_too_long(start);
    // A 128-character root path ("...:\") keeps its backslash and cannot fit.
    store_path(first, start);

    DirNode* last = first;
    for (DirNode* scanned = first; scanned != nullptr; scanned = scanned->next) {
        ++dir_count;
        last = list_subdirectories(scanned, last);
    }
}
