#include "sys/dos.h"

#include "sys/dos_denied.h"
#include "sys/dos_drives.h"
#include "sys/dos_path.h"
#include "sys/dos_pattern.h"
#include "sys/text.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

// A search keeps its whole state in the 21 reserved bytes of the find record,
// so that a copy of a record goes on where the original stood:
//   [0]       drive number, 1 to 26; 0 once the search is over
//   [1..11]   the 11-byte pattern
//   [12]      the attribute mask
//   [13..16]  the DirId of the directory searched, little-endian
//   [17..20]  the position of the next entry, little-endian: below the root
//             0 and 1 are "." and "..", and the volume's entries follow from 2;
//             in the root the volume's entries start at 0
namespace {

constexpr std::uint8_t SELECTING_BITS = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;
constexpr std::size_t PATTERN_AT = 1;
constexpr std::size_t MASK_AT = 12;
constexpr std::size_t DIR_AT = 13;
constexpr std::size_t NEXT_AT = 17;

struct SearchState {
    int drive = 0;
    NameForm pattern{};
    std::uint8_t mask = 0;
    DirId dir = 0;
    std::uint32_t next = 0;
};

enum class Offer { found, passed, end, failed };

// The cause of the last search that failed on a critical error.
char critical_cause[64] = "";

void copy_cause(std::string_view cause) noexcept
{
    const std::size_t length = std::min(cause.size(), sizeof critical_cause - 1);
    cause.copy(critical_cause, length);
    critical_cause[length] = '\0';
}

// Whether `volume` gave its last false because it failed; keeps the cause.
bool volume_failed(Volume& volume) noexcept
{
    const std::string_view cause = volume.failure();
    if (!cause.empty())
        copy_cause(cause);
    return !cause.empty();
}

void put_u32(std::uint8_t* bytes, std::uint32_t value) noexcept
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* bytes) noexcept
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

void save_state(const SearchState& state, FindRecord& record) noexcept
{
    record.reserved[0] = static_cast<std::uint8_t>(state.drive);
    for (std::size_t i = 0; i < state.pattern.size(); ++i)
        record.reserved[PATTERN_AT + i] = static_cast<std::uint8_t>(state.pattern[i]);
    record.reserved[MASK_AT] = state.mask;
    put_u32(record.reserved + DIR_AT, state.dir);
    put_u32(record.reserved + NEXT_AT, state.next);
}

SearchState load_state(const FindRecord& record) noexcept
{
    SearchState state;
    state.drive = record.reserved[0];
    for (std::size_t i = 0; i < state.pattern.size(); ++i)
        state.pattern[i] = static_cast<char>(record.reserved[PATTERN_AT + i]);
    state.mask = record.reserved[MASK_AT];
    state.dir = get_u32(record.reserved + DIR_AT);
    state.next = get_u32(record.reserved + NEXT_AT);
    return state;
}

// The DOS attribute rule: every hidden, system and directory bit of the entry
// must be in the mask, and a volume label needs the label bit.
bool selected(std::uint8_t bits, std::uint8_t mask) noexcept
{
    if ((bits & ATTR_VOLUME) && !(mask & ATTR_VOLUME))
        return false;
    return (bits & ~mask & SELECTING_BITS) == 0;
}

void fill_details(const EntryDetails& details, FindRecord& record) noexcept
{
    record.attribute = details.attribute;
    record.time = details.time;
    record.date = details.date;
    record.size = static_cast<std::uint32_t>(details.size);
    record.size_high = static_cast<std::uint32_t>(details.size >> 32);
}

void fill_record(const NameForm& form, const EntryDetails& details, FindRecord& record) noexcept
{
    fill_details(details, record);
    form_text(form, record.name);
}

// A volume that throws could not answer: the search fails, as on a drive
// that ran out of memory.
int search_threw() noexcept
{
    copy_cause("out of memory");
    return DOS_FAIL_ON_CRITICAL_ERROR;
}

// The entry "." (position 0) or ".." (position 1) of a directory below the root.
bool offer_dot_entry(Volume& volume, const SearchState& state, FindRecord& record)
{
    NameForm form;
    build_name_form(state.next == 0 ? "." : "..", false, form);
    if (!form_matches(state.pattern, form) || !selected(ATTR_DIRECTORY, state.mask))
        return false;
    EntryDetails details = volume.directory_details(state.dir);
    details.attribute = ATTR_DIRECTORY;
    details.size = 0;
    fill_record(form, details, record);
    return true;
}

// Whether the listed `entry` passes the search's pattern and mask on its name
// and search bits alone; `parsed` receives its form when the volume keeps none.
bool name_matches(const SearchState& state, const EntryName& entry, NameForm& parsed) noexcept
{
    if (entry.form == nullptr && !entry_name_form(entry.name, parsed))
        return false;
    const NameForm& form = entry.form != nullptr ? *entry.form : parsed;
    return form_matches(state.pattern, form) && selected(entry.search_bits, state.mask);
}

// The volume's entry at `index`; its details are asked for only once its name
// and search bits have matched.
Offer offer_entry(Volume& volume, const SearchState& state, std::uint32_t index, FindRecord& record)
{
    EntryName entry;
    if (!volume.entry_name(state.dir, index, entry))
        return volume_failed(volume) ? Offer::failed : Offer::end;
    NameForm parsed;
    if (!name_matches(state, entry, parsed))
        return Offer::passed;
    const NameForm& form = entry.form != nullptr ? *entry.form : parsed;
    EntryDetails details;
    if (!volume.entry_details(state.dir, index, details)) {
        if (volume_failed(volume))
            return Offer::failed;
        note_undescribed(state.drive, *dos_drive(state.drive), state.dir);
        return Offer::passed;
    }
    if (!selected(details.attribute, state.mask))
        return Offer::passed;
    fill_record(form, details, record);
    return Offer::found;
}

// Goes on from `state.next` to the next entry that matches, fills `record`
// with it and moves `state` past it. DOS_NO_MORE_FILES, with the search over,
// when the directory holds no further match; DOS_FAIL_ON_CRITICAL_ERROR when
// the volume failed.
int search_on(Volume& volume, SearchState& state, FindRecord& record)
{
    const std::uint32_t dots = state.dir == volume.root() ? 0 : 2;
    for (;; ++state.next) {
        if (state.next < dots) {
            if (!offer_dot_entry(volume, state, record))
                continue;
        } else {
            const Offer offer = offer_entry(volume, state, state.next - dots, record);
            if (offer == Offer::passed)
                continue;
            if (offer == Offer::failed)
                return DOS_FAIL_ON_CRITICAL_ERROR;
            if (offer == Offer::end)
                break;
        }
        ++state.next;
        return 0;
    }
    state.drive = 0;
    return DOS_NO_MORE_FILES;
}

// Sets up `state` for `search`: the drive, the pattern from the last
// component, the directory from the rest. 0, or the error find first gives.
int start_search(const char* search, unsigned attribute_mask, SearchState& state)
{
    int drive_number = 0;
    std::string_view rest;
    if (!search || !split_drive(search, drive_number, rest))
        return DOS_PATH_NOT_FOUND;
    DosDrive* drive = dos_drive(drive_number);
    if (!drive)
        return DOS_PATH_NOT_FOUND;
    const std::size_t cut = rest.rfind('\\');
    const std::string_view pattern_text = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    const std::string_view directory_text =
        cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut == 0 ? 1 : cut);
    if (!build_name_form(pattern_text, true, state.pattern))
        return DOS_FILE_NOT_FOUND;
    state.drive = drive_number != 0 ? drive_number : dos_current_drive();
    DirId dir = drive->current;
    if (!resolve_directory(*drive->volume, directory_text, dir, nullptr, walk_memory(*drive)))
        return volume_failed(*drive->volume) ? DOS_FAIL_ON_CRITICAL_ERROR : DOS_PATH_NOT_FOUND;
    if (!drive->volume->listable(dir)) {
        if (volume_failed(*drive->volume))
            return DOS_FAIL_ON_CRITICAL_ERROR;
        note_unlistable(state.drive, *drive, dir, directory_text);
        return DOS_PATH_NOT_FOUND;
    }
    note_search_begun(state.drive, *drive, dir, directory_text);
    state.mask = static_cast<std::uint8_t>(attribute_mask);
    state.dir = dir;
    state.next = 0;
    return 0;
}

}  // namespace

// An invalid last component (the pattern) gives DOS_FILE_NOT_FOUND; a drive
// with no volume, or a directory part that names no directory or one that
// cannot be listed, gives DOS_PATH_NOT_FOUND; a directory without a match
// gives DOS_NO_MORE_FILES; a volume that failed, DOS_FAIL_ON_CRITICAL_ERROR.
int dos_find_first(const char* search, unsigned attribute_mask, FindRecord* record) noexcept
{
    if (!record)
        return DOS_PATH_NOT_FOUND;
    SearchState state;
    int result = DOS_PATH_NOT_FOUND;
    try {
        result = start_search(search, attribute_mask, state);
        if (result == 0) {
            Volume& volume = *dos_drive(state.drive)->volume;
            result = search_on(volume, state, *record);
        }
    } catch (...) {
        result = search_threw();
    }
    if (result != 0)
        state.drive = 0;
    save_state(state, *record);
    return result;
}

int dos_find_next(FindRecord* record) noexcept
{
    if (!record)
        return DOS_NO_MORE_FILES;
    SearchState state = load_state(*record);
    DosDrive* drive = state.drive != 0 ? dos_drive(state.drive) : nullptr;
    int result = DOS_NO_MORE_FILES;
    try {
        if (drive)
            result = search_on(*drive->volume, state, *record);
    } catch (...) {
        result = search_threw();
    }
    if (result != 0)
        state.drive = 0;
    save_state(state, *record);
    return result;
}

void dos_critical_error_cause(char* text, std::size_t room) noexcept
{
    if (text != nullptr && room != 0)
        copy_text(text, room, critical_cause);
}
