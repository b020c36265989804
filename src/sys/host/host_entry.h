// One listed host entry: its DOS name, the bits searches select on, and the
// details a find record shows, filled when the entry is first looked up (or
// at listing, when the directory did not tell the entry's kind).
#pragma once

#include "sys/dos.h"
#include "sys/dos_pattern.h"
#include "sys/host/dos_time.h"

#include <cstdint>

#include <dirent.h>
#include <sys/stat.h>

enum class DetailState : std::uint8_t { unknown, known, vanished };

constexpr std::uint8_t kind_unknown = 0xFF;
constexpr std::uint8_t kind_bits = ATTR_DIRECTORY | ATTR_SYSTEM;

struct HostEntry {
    NameForm form;             // the DOS name as searches compare it
    std::uint8_t search_bits;  // kind (0x10, 0x04 or none) and 0x02 for a dot-name
    std::uint8_t attribute;
    DetailState state;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t host_name;   // offset of the NUL-terminated host name in the listing's names
    std::uint32_t size_low;
    std::uint32_t size_high;
};
static_assert(sizeof(HostEntry) == 32, "host entries stay compact");

inline std::uint64_t size_of(const HostEntry& entry) noexcept
{
    return std::uint64_t{entry.size_high} << 32 | entry.size_low;
}

// Whether the searches of a run will ask for the entry's details: a plain
// file (the count takes hidden ones too) or a directory whose name does not
// begin with a dot (the walk lists those). They are the entries looked up
// ahead; the others only when a search asks.
inline bool looked_up_ahead(const HostEntry& entry) noexcept
{
    constexpr std::uint8_t hidden_directory = ATTR_HIDDEN | ATTR_DIRECTORY;
    return (entry.search_bits & ATTR_SYSTEM) == 0 && (entry.search_bits & hidden_directory) != hidden_directory;
}

// Whether the entry is a subdirectory the walk lists: its name does not
// begin with a dot.
inline bool walked_subdirectory(const HostEntry& entry) noexcept
{
    return (entry.search_bits & ATTR_DIRECTORY) != 0 && (entry.search_bits & ATTR_HIDDEN) == 0;
}

inline std::uint8_t kind_of_type(unsigned char d_type) noexcept
{
    switch (d_type) {
    case DT_DIR: return ATTR_DIRECTORY;
    case DT_REG: return 0;
    case DT_UNKNOWN: return kind_unknown;
    default: return ATTR_SYSTEM;  // links, FIFOs, sockets, devices
    }
}

inline std::uint8_t kind_of_mode(mode_t mode) noexcept
{
    if (S_ISDIR(mode))
        return ATTR_DIRECTORY;
    return S_ISREG(mode) ? 0 : ATTR_SYSTEM;
}

// Fills the details of `entry`, whose search bits are set, as those of an
// entry that shows no size (a directory, a system entry), at the DOS time
// given.
inline void store_sizeless_details(HostEntry& entry, std::uint16_t time, std::uint16_t date) noexcept
{
    entry.attribute = entry.search_bits;
    entry.size_low = 0;
    entry.size_high = 0;
    entry.time = time;
    entry.date = date;
    entry.state = DetailState::known;
}

// Fills the details of `entry`, whose search bits are set, from its stat.
inline void store_details(HostEntry& entry, const struct stat& st, DosClock& clock) noexcept
{
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    clock.convert(st.st_mtime, time, date);
    store_sizeless_details(entry, time, date);
    if (kind_of_mode(st.st_mode) == 0) {
        entry.attribute |= ATTR_ARCHIVE;
        if ((st.st_mode & S_IWUSR) == 0)
            entry.attribute |= ATTR_READ_ONLY;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        entry.size_low = static_cast<std::uint32_t>(size);
        entry.size_high = static_cast<std::uint32_t>(size >> 32);
    }
}
