// The numbers of aliases: each entry that needs one, taken in the entry
// order, gets NAME~N.EXT with the smallest N that no kept name and no alias
// given before it holds, N of as few digits as are free.
// Promises: the same aliases for the same records in the same order; a few
// steps an alias however many share a stem, since each (prefix, extension,
// digit count) remembers the next N to try. Called by the large and the
// small directory paths with their records in order and their kept names
// (a table with holds_alias). Owns the table of next numbers, which the
// small path keeps in its room from one directory to the next.
#pragma once

#include "sys/dos_names.h"
#include "sys/dos_names/alias_records.h"
#include "sys/dos_names/forms.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

namespace dos_naming {

inline constexpr int most_alias_digits = 7;  // ~1000000 with an empty base

inline std::uint32_t power_of_ten(int exponent)
{
    std::uint32_t value = 1;
    while (exponent-- > 0)
        value *= 10;
    return value;
}

// Makes `name` the alias `prefix`~`number`.`ext`, which the caller keeps
// within 12 bytes: a prefix of at most 7 bytes less the digits of `number`,
// an extension of at most 3.
inline void compose_alias(std::string_view prefix, std::uint32_t number, std::string_view ext, ShortName& name)
{
    char digits[10];
    char* first = std::end(digits);
    do {
        *--first = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    name = ShortName();
    std::size_t at = 0;
    for (char c : prefix)
        name.bytes[at++] = c;
    name.bytes[at++] = '~';
    for (const char* digit = first; digit != std::end(digits); ++digit)
        name.bytes[at++] = *digit;
    if (!ext.empty()) {
        name.bytes[at++] = '.';
        for (char c : ext)
            name.bytes[at++] = c;
    }
    name.length = static_cast<std::uint8_t>(at);
}

// Which aliases share their numbers: those of `digits` digits on the stem
// packed as `bits` cut to its alias prefix, the first 7 - `digits`
// characters of its base (the codes of the characters past them dropped),
// and its extension. Never 0.
inline std::uint64_t numbers_key(std::uint64_t bits, int digits)
{
    constexpr int extension_bits = 18;
    const std::uint64_t dropped = ((std::uint64_t{1} << (6 * (digits - 1))) - 1) << extension_bits;
    return (bits & ~dropped) << 3 | static_cast<std::uint64_t>(digits);
}

// Per alias prefix, extension and digit count: the next N worth trying. An
// open-addressing table, grown to stay at most half full.
class NextNumbers {
public:
    // Empty, sized for about `keys` keys; the memory it holds is kept.
    void clear_for(std::size_t keys)
    {
        slots_.assign(2 * keys + 16, Slot());
        count_ = 0;
    }

    // The number kept for `key`, entered with `initial` when new.
    std::uint32_t& at(std::uint64_t key, std::uint32_t initial)
    {
        if (2 * (count_ + 1) > slots_.size())
            grow();
        Slot& slot = slots_[find(slots_, key)];
        if (slot.key == 0) {
            slot = {key, initial};
            ++count_;
        }
        return slot.number;
    }

private:
    struct Slot {
        std::uint64_t key = 0;  // 0: a free slot
        std::uint32_t number = 0;
    };

    static std::size_t find(const std::vector<Slot>& slots, std::uint64_t key)
    {
        std::size_t at = home_slot(static_cast<std::uint32_t>(mixed(key) >> 32), slots.size());
        while (slots[at].key != 0 && slots[at].key != key) {
            if (++at == slots.size())
                at = 0;
        }
        return at;
    }

    void grow()
    {
        std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()));
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.key != 0)
                slots_[find(slots_, slot.key)] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// Makes `alias` the alias with the smallest free N for `stem` (packed as
// `stem_bits`), with no fewer than `digits` digits; false when every N is
// taken. Each (prefix, extension, digit count) keeps the next N to try: all
// smaller ones of that form are taken, and stay so. An alias can only be
// taken by a kept name: those of one form have distinct numbers, and those
// of two forms differ in their text. `digits` is left at the digit count of
// the alias made.
template <typename Kept>
bool next_alias(const AliasStem& stem, std::uint64_t stem_bits, int& digits, const Kept& kept,
                NextNumbers& next_numbers, ShortName& alias)
{
    for (; digits <= most_alias_digits; ++digits) {
        const std::string_view prefix = stem.base.view().substr(0, static_cast<std::size_t>(7 - digits));
        std::uint32_t& number = next_numbers.at(numbers_key(stem_bits, digits), power_of_ten(digits - 1));
        for (; number < power_of_ten(digits); ++number) {
            compose_alias(prefix, number, stem.ext.view(), alias);
            if (!kept.holds_alias(alias)) {
                ++number;
                return true;
            }
        }
    }
    return false;
}

// Gives the entries of the `count` records of `aliasing`, in the order of
// their host names, their aliases; `next_numbers` is empty.
template <typename Kept>
void give_aliases(const AliasRecord* aliasing, std::size_t count, const Kept& kept, NextNumbers& next_numbers,
                  DosNameTaker& taker)
{
    constexpr std::size_t expected_ahead = 16;
    std::uint64_t last_stem = ~std::uint64_t{0};
    AliasStem stem;
    ShortName alias;
    int digits = 1;  // the fewest an alias on the stem can still have
    for (std::size_t at = 0; at < count; ++at) {
        if (at + expected_ahead < count)
            taker.expect(aliasing[at + expected_ahead].index);
        const AliasRecord& record = aliasing[at];
        const std::uint64_t bits = stem_of(record);
        if (bits != last_stem) {
            last_stem = bits;
            stem = unpacked(bits);
            digits = 1;
        }
        if (next_alias(stem, bits, digits, kept, next_numbers, alias))
            taker.take(record.index, alias.view());
    }
}

}  // namespace dos_naming
