#include "sys/host/directory_reader.h"

#include "sys/host/dos_entry_names.h"
#include "sys/host/host_failure.h"
#include "sys/host/system_calls.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Bytes read from a directory per getdents64 call.
constexpr std::size_t records_buffer_size = 64 * 1024;

// The fields of a linux_dirent64 record, as getdents64 writes them.
constexpr std::size_t dirent_reclen_at = 16;
constexpr std::size_t dirent_type_at = 18;
constexpr std::size_t dirent_name_at = 19;

bool is_dot_or_dot_dot(const char* name) noexcept
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Appends the entry `name` of the open directory `dir_fd` with the kind its
// d_type tells; an entry of unknown kind is stat'ed now, and passed over
// when it has already vanished or may not be described. False, with errno
// set, when it cannot be described for another cause.
bool add_entry(int dir_fd, const char* name, unsigned char d_type, ReadScratch& scratch)
{
    HostEntry entry{};
    const std::uint8_t hidden = name[0] == '.' ? ATTR_HIDDEN : 0;
    const std::uint8_t kind = kind_of_type(d_type);
    if (kind != kind_unknown) {
        entry.search_bits = kind | hidden;
    } else {
        struct stat st;
        if (!stat_at(dir_fd, name, st))
            return tells_about_tree(errno);
        entry.search_bits = kind_of_mode(st.st_mode) | hidden;
        store_details(entry, st, scratch.clock);
    }
    scratch.draft.add(entry, name, std::strlen(name));
    return true;
}

// Reads the records of `fd` to the end into `scratch`; false, with errno
// set, when a read or a lookup fails. Throws std::bad_alloc.
bool read_records(int fd, ReadScratch& scratch)
{
    for (;;) {
        const ssize_t got = read_directory_records(fd, scratch.buffer.get(), records_buffer_size);
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const char* record = scratch.buffer.get() + at;
            std::uint16_t length;
            std::memcpy(&length, record + dirent_reclen_at, sizeof length);
            const char* name = record + dirent_name_at;
            if (!is_dot_or_dot_dot(name) &&
                !add_entry(fd, name, static_cast<unsigned char>(record[dirent_type_at]), scratch))
                return false;
            at += length;
        }
    }
}

}  // namespace

ReadScratch::ReadScratch() : buffer(new char[records_buffer_size]) {}

bool read_listing(int fd, bool from_start, ReadScratch& scratch) noexcept
{
    scratch.draft.clear();
    try {
        if ((!from_start || rewind_directory(fd)) && read_records(fd, scratch)) {
            name_entries(scratch.draft, scratch.naming);
            return true;
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    const int cause = errno;
    scratch.draft.clear();
    errno = cause;
    return false;
}
