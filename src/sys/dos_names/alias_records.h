// The record of an entry that needs an alias: its index, its alias stem
// (packed, forms.h) and a sort key of eight bytes of its host name.
// Promises: 20 bytes a record, filled without taking memory. Made by the
// two directory paths for each entry left without a kept name, put in the
// entry order by the alias order (alias_order.h) and given their aliases in
// it by the alias numbers (alias_numbers.h). Owns nothing.
#pragma once

#include "sys/dos_names/forms.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dos_naming {

// An entry that needs an alias: its stem (packed), and eight bytes of its
// host name from the depth it is being ordered at (padded with 0), as a
// number whose order is their byte order.
struct AliasRecord {
    std::uint32_t index;
    std::uint32_t stem_high;
    std::uint32_t stem_low;
    std::uint32_t high;
    std::uint32_t low;
};

inline constexpr std::size_t key_bytes = 8;

inline AliasRecord alias_record(std::size_t index, std::string_view name)
{
    const std::uint64_t stem = packed_stem(name);
    return {static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(stem >> 32),
            static_cast<std::uint32_t>(stem), 0, 0};
}

inline std::uint64_t stem_of(const AliasRecord& record)
{
    return std::uint64_t{record.stem_high} << 32 | record.stem_low;
}

inline std::uint64_t key_of(const AliasRecord& record)
{
    return std::uint64_t{record.high} << 32 | record.low;
}

// Sets the key of the record of host name `name` to its bytes from `depth`.
inline void set_key(AliasRecord& record, std::string_view name, std::size_t depth)
{
    std::uint64_t key = 0;
    if (name.size() >= depth + key_bytes) {
        std::memcpy(&key, name.data() + depth, key_bytes);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        key = __builtin_bswap64(key);
#endif
    } else {
        for (std::size_t i = depth; i < depth + key_bytes; ++i)
            key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    }
    record.high = static_cast<std::uint32_t>(key >> 32);
    record.low = static_cast<std::uint32_t>(key);
}

}  // namespace dos_naming
