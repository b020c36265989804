// The DOS file services the program relies on: one current drive, a current
// directory per drive, change directory, select drive, and the directory
// search over a find record. Drives are volumes mounted in a drive table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class Volume;

// Attribute bits of a directory entry.
enum : std::uint8_t {
    ATTR_READ_ONLY = 0x01,
    ATTR_HIDDEN = 0x02,
    ATTR_SYSTEM = 0x04,
    ATTR_VOLUME = 0x08,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,
};

// Results of the searches: 0 when an entry was found, else one of these.
enum : int {
    DOS_FILE_NOT_FOUND = 2,
    DOS_PATH_NOT_FOUND = 3,
    DOS_NO_MORE_FILES = 18,
    // The drive failed during the search (a critical error, answered with
    // Fail): the directory may hold entries the search could not return.
    DOS_FAIL_ON_CRITICAL_ERROR = 83,
};

#pragma pack(push, 1)
// The 43-byte DOS find record, followed by the upper 32 bits of the size.
struct FindRecord {
    std::uint8_t reserved[21];  // search state for find next
    std::uint8_t attribute;
    std::uint16_t time;         // hour << 11 | minute << 5 | second / 2
    std::uint16_t date;         // (year - 1980) << 9 | month << 5 | day
    std::uint32_t size;         // low 32 bits of the size
    char name[13];              // NAME.EXT, NUL-terminated
    std::uint32_t size_high;    // high 32 bits of the size
};
#pragma pack(pop)

static_assert(sizeof(FindRecord) == 47, "find record layout");

// The whole 64-bit size of the entry a search filled in.
std::uint64_t find_record_size(const FindRecord& record) noexcept;

// Drive table. Drive numbers run from 1 (A) to 26 (Z).
// Puts a volume behind a drive letter; the drive's current directory becomes
// its root. A null volume removes the drive.
void dos_mount(int drive_number, std::unique_ptr<Volume> volume) noexcept;
// Removes every drive, forgets the denied directories and makes drive 3 (C)
// current.
void dos_reset() noexcept;
// The volume behind a drive, or null when there is none.
Volume* dos_volume(int drive_number) noexcept;

// 19h: the current drive, 1 to 26.
int dos_current_drive() noexcept;
// 0Eh: makes a drive current when one is mounted there; otherwise nothing
// changes. Reports nothing.
void dos_select_drive(int drive_number) noexcept;
// 47h: the current directory of a drive (0 = the current drive) below its
// root, without drive and without leading backslash ("" at the root,
// "TEST\SUB" below). Writes at most `room` bytes, terminator included.
// 1 on success; 0 when there is no such drive or the text does not fit.
int dos_current_directory(int drive_number, char* text, std::size_t room) noexcept;
// 3Bh: changes the current directory of the drive the path names (the current
// drive when it names none). 1 on success, 0 when the path names no directory.
// An empty path, with or without a drive ("" or "C:"), names no directory;
// nor, as on DOS, does a trailing backslash other than the root's ("C:\TEST\"
// fails, "C:\" is the root).
int dos_change_directory(const char* path) noexcept;
// 4Eh: starts a search for `search` (a directory part and a last component
// that may hold the wildcards * and ?) with an attribute mask. 0 with the
// record filled, or a non-zero DOS error: DOS_PATH_NOT_FOUND when the drive
// or the directory part names nothing, DOS_FILE_NOT_FOUND when the last
// component is not a valid pattern, DOS_NO_MORE_FILES when nothing matches.
int dos_find_first(const char* search, unsigned attribute_mask, FindRecord* record) noexcept;
// 4Fh: the next entry of the search kept in the record's reserved bytes.
// Reads only those bytes, so a copy of the record goes on from where the copy
// was taken. DOS_NO_MORE_FILES when the search is over.
int dos_find_next(FindRecord* record) noexcept;
// Either search gives DOS_FAIL_ON_CRITICAL_ERROR, with the search over, when
// the drive failed rather than answered.

// Directories that searches found they could not list because the user may
// not read them (Volume::denied): they were searched and found empty. How
// many, each counted once however often it was searched, since the last
// dos_reset or dos_forget_denied_directories.
std::uint64_t dos_denied_directories() noexcept;
// Forgets the directories found denied so far.
void dos_forget_denied_directories() noexcept;
// The DOS path of the first of them ("C:\SECRET\SUB") into `text` of `room`
// bytes, cut to fit; "" when there is none.
void dos_first_denied_directory(char* text, std::size_t room) noexcept;

// 59h: why the last search that gave DOS_FAIL_ON_CRITICAL_ERROR failed, in a
// few words ("" when none has), into `text` of `room` bytes, cut to fit.
void dos_critical_error_cause(char* text, std::size_t room) noexcept;
