#include "sys/host/directory_reader.h"

#include "sys/host/dos_entry_names.h"
#include "sys/host/host_failure.h"
#include "sys/host/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Bytes read from a directory per getdents64 call.
constexpr std::size_t records_buffer_size = 64 * 1024;

// The fields of a linux_dirent64 record, as getdents64 writes them.
constexpr std::size_t dirent_inode_at = 0;
constexpr std::size_t dirent_next_at = 8;  // the position of the record after
constexpr std::size_t dirent_reclen_at = 16;
constexpr std::size_t dirent_type_at = 18;
constexpr std::size_t dirent_name_at = 19;

bool is_dot_or_dot_dot(const char* name) noexcept
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Appends the entry `name` of the open directory `dir_fd` with the kind its
// d_type tells to `draft`; an entry of unknown kind is stat'ed now, and
// passed over when it has already vanished or may not be described. False,
// with errno set, when it cannot be described for another cause.
bool add_entry(int dir_fd, const char* name, unsigned char d_type, ListingDraft& draft, DosClock& clock)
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
        store_details(entry, st, clock);
    }
    draft.add(entry, name, std::strlen(name));
    return true;
}

// Notes the first record `range` reads.
void note_first(ListingRange& range, std::uint64_t inode, const char* name) noexcept
{
    range.any = true;
    range.first_inode = inode;
    const std::size_t length = std::min(std::strlen(name), range.first_name.size() - 1);
    std::memcpy(range.first_name.data(), name, length);
    range.first_name[length] = '\0';
}

// Reads the records of `fd` from where it stands into `draft`: to the end,
// or with `range`, up to its end, noting its first. False, with errno set,
// when a read or a lookup fails. Throws std::bad_alloc.
bool read_records(int fd, ListingDraft& draft, ReadScratch& scratch, ListingRange* range)
{
    bool first = true;
    std::uint64_t position = 0;  // of the record at hand, but for the first
    for (;;) {
        const ssize_t got = read_directory_records(fd, scratch.buffer.get(), records_buffer_size);
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const char* record = scratch.buffer.get() + at;
            if (range != nullptr && !first && position >= range->to)
                return true;
            std::uint16_t length;
            std::memcpy(&length, record + dirent_reclen_at, sizeof length);
            const char* name = record + dirent_name_at;
            if (!is_dot_or_dot_dot(name) &&
                !add_entry(fd, name, static_cast<unsigned char>(record[dirent_type_at]), draft, scratch.clock))
                return false;
            if (range != nullptr) {
                std::uint64_t inode;
                std::memcpy(&inode, record + dirent_inode_at, sizeof inode);
                std::memcpy(&position, record + dirent_next_at, sizeof position);
                if (first)
                    note_first(*range, inode, name);
            }
            first = false;
            at += length;
        }
    }
}

// Makes `draft` what `read` reads into it, from empty: false, with errno set
// (ENOMEM when `read` throws std::bad_alloc), and the draft empty again,
// when `read` fails.
template <typename Read>
bool read_into(ListingDraft& draft, Read read) noexcept
{
    draft.clear();
    try {
        if (read())
            return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    const int cause = errno;
    draft.clear();
    errno = cause;
    return false;
}

// Whether the first record of `range` is that of `next`: the range then
// holds no record of its own.
bool first_is_next_ones(const ListingRange& range, const ListingRange& next) noexcept
{
    return range.any && next.any && range.first_inode == next.first_inode &&
           std::strcmp(range.first_name.data(), next.first_name.data()) == 0;
}

// The positions ext2/3/4 list an indexed directory by (with 64-bit hashes):
// below this, which is the end's.
constexpr std::uint64_t hash_positions_end = 0x7fffffffffffffff;
constexpr std::uint32_t ext_file_system = 0xEF53;
constexpr std::uint32_t xfs_file_system = 0x58465342;
constexpr std::uint32_t btrfs_file_system = 0x9123683E;
constexpr std::uint32_t f2fs_file_system = 0xF2F52010;
constexpr std::uint32_t tmpfs_file_system = 0x01021994;

}  // namespace

ReadScratch::ReadScratch() : buffer(new char[records_buffer_size]) {}

bool read_listing(int fd, bool from_start, ReadScratch& scratch) noexcept
{
    return read_into(scratch.draft, [&] {
        if ((from_start && !seek_directory(fd, 0)) || !read_records(fd, scratch.draft, scratch, nullptr))
            return false;
        name_entries(scratch.draft, scratch.naming);
        return true;
    });
}

bool lists_in_hash_ranges(int fd) noexcept
{
    std::uint32_t type = 0;
    return file_system_type(fd, type) && type == ext_file_system && is_hash_indexed(fd);
}

bool change_times_follow_entries(int fd) noexcept
{
    std::uint32_t type = 0;
    if (!file_system_type(fd, type))
        return false;
    return type == ext_file_system || type == xfs_file_system || type == btrfs_file_system ||
           type == f2fs_file_system || type == tmpfs_file_system;
}

void split_hash_positions(ListingRange* ranges, std::size_t count) noexcept
{
    const std::uint64_t step = hash_positions_end / count;
    for (std::size_t i = 0; i < count; ++i) {
        ranges[i].from = step * i;
        ranges[i].to = i + 1 < count ? step * (i + 1) : ~std::uint64_t{0};  // on to the end
    }
}

bool read_range(int fd, ListingRange& range, ReadScratch& scratch) noexcept
{
    range.any = false;
    return read_into(range.draft, [&] {
        return seek_directory(fd, range.from) && read_records(fd, range.draft, scratch, &range);
    });
}

bool join_ranges(ListingRange* ranges, std::size_t count, ReadScratch& scratch) noexcept
{
    const bool joined = read_into(scratch.draft, [&] {
        for (std::size_t i = 0; i < count; ++i) {
            // A range that holds no record read only the next one's first.
            if (i + 1 == count || !first_is_next_ones(ranges[i], ranges[i + 1]))
                scratch.draft.append(ranges[i].draft);
            ranges[i].draft.clear();
        }
        name_entries(scratch.draft, scratch.naming);
        return true;
    });
    for (std::size_t i = 0; i < count; ++i)
        ranges[i].draft.clear();
    return joined;
}
