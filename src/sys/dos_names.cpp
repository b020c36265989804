#include "sys/dos_names.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {

constexpr std::string_view dos_signs = "!#$%&'()-@^_`{}~";
constexpr std::size_t alias_base_room = 6;  // NAME~N with the one-digit N
constexpr int most_alias_digits = 7;        // ~1000000 with an empty base

// A text of at most 12 bytes in one fixed block, unused bytes 0: a DOS name.
// Aligned to be copied as two words.
struct alignas(8) ShortName {
    std::array<char, 12> bytes{};
    std::uint8_t length = 0;

    std::string_view view() const { return std::string_view(bytes.data(), length); }
    // Compared as two words: the unused bytes are 0.
    bool operator==(const ShortName& other) const
    {
        std::uint64_t a_low;
        std::uint64_t b_low;
        std::uint32_t a_high;
        std::uint32_t b_high;
        std::memcpy(&a_low, bytes.data(), sizeof a_low);
        std::memcpy(&b_low, other.bytes.data(), sizeof b_low);
        std::memcpy(&a_high, bytes.data() + sizeof a_low, sizeof a_high);
        std::memcpy(&b_high, other.bytes.data() + sizeof b_low, sizeof b_high);
        return a_low == b_low && a_high == b_high;
    }
};

// Bytes 0-127 that DOS allows in a name.
constexpr std::array<bool, 128> ascii_dos_chars = [] {
    std::array<bool, 128> allowed{};
    for (char c = 'A'; c <= 'Z'; ++c)
        allowed[static_cast<unsigned char>(c)] = true;
    for (char c = '0'; c <= '9'; ++c)
        allowed[static_cast<unsigned char>(c)] = true;
    for (char c : dos_signs)
        allowed[static_cast<unsigned char>(c)] = true;
    return allowed;
}();

constexpr bool is_ascii_dos_char(unsigned char c)
{
    return c < ascii_dos_chars.size() && ascii_dos_chars[c];
}

constexpr char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A byte of an alias: upper case, or '_' for a byte DOS names cannot hold.
constexpr char alias_char(char c)
{
    const char upper = ascii_upper(c);
    return is_ascii_dos_char(static_cast<unsigned char>(upper)) ? upper : '_';
}

// What each byte of a host name is in a kept 8.3 name: the DOS character
// in upper case, the dot as it is, 0 for a byte such a name cannot hold.
constexpr std::array<char, 256> kept_chars = [] {
    std::array<char, 256> chars{};
    for (std::size_t b = 0; b < chars.size(); ++b) {
        const char upper = ascii_upper(static_cast<char>(b));
        if (is_ascii_dos_char(static_cast<unsigned char>(upper)))
            chars[b] = upper;
    }
    chars['.'] = '.';
    return chars;
}();

// Numbers 1-52 for the bytes an alias is made of, so that a stem or a key
// takes six bits a byte.
constexpr std::array<std::uint8_t, 128> alias_char_codes = [] {
    std::array<std::uint8_t, 128> codes{};
    std::uint8_t next = 1;
    for (std::size_t c = 0; c < codes.size(); ++c) {
        if (ascii_dos_chars[c])
            codes[c] = next++;
    }
    return codes;
}();

// The characters of the codes of alias_char_codes.
constexpr std::array<char, 64> alias_code_chars = [] {
    std::array<char, 64> chars{};
    for (std::size_t c = 0; c < alias_char_codes.size(); ++c) {
        if (alias_char_codes[c] != 0)
            chars[alias_char_codes[c]] = static_cast<char>(c);
    }
    return chars;
}();

// The code of the alias byte (alias_char) each host byte becomes.
constexpr std::array<std::uint8_t, 256> alias_byte_codes = [] {
    std::array<std::uint8_t, 256> codes{};
    for (std::size_t b = 0; b < codes.size(); ++b)
        codes[b] = alias_char_codes[static_cast<unsigned char>(alias_char(static_cast<char>(b)))];
    return codes;
}();

template <typename Allowed>
bool is_name_field(std::string_view field, std::size_t room, Allowed allowed)
{
    if (field.empty() || field.size() > room)
        return false;
    for (char c : field) {
        if (!allowed(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

template <typename Allowed>
bool is_valid_name_of(std::string_view name, Allowed allowed)
{
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return is_name_field(name, 8, allowed);
    return is_name_field(name.substr(0, dot), 8, allowed) && is_name_field(name.substr(dot + 1), 3, allowed);
}

// Makes `name` the host name in upper case when that is a valid 8.3 name of
// ASCII characters, else empty: the entry needs an alias. Gives whether the
// host name is that name already (no lower-case letter). Written in place:
// a name handed back in registers and stored would be read back through a
// stall.
bool make_kept_form(std::string_view host_name, ShortName& name)
{
    name = ShortName();
    const std::size_t size = host_name.size();
    if (size == 0 || size > name.bytes.size())
        return false;
    std::size_t dot = size;
    char lowered = 0;  // nonzero when a byte changed
    for (std::size_t i = 0; i < size; ++i) {
        const char c = kept_chars[static_cast<unsigned char>(host_name[i])];
        if (c == '.' && dot == size)
            dot = i;
        else if (c == '\0' || c == '.') {
            name = ShortName();
            return false;  // a byte DOS does not take, or a second dot
        }
        name.bytes[i] = c;
        lowered |= static_cast<char>(c ^ host_name[i]);
    }
    const std::size_t extension = dot == size ? 0 : size - dot - 1;
    if (dot == 0 || dot > 8 || (dot < size && (extension == 0 || extension > 3))) {
        name = ShortName();
        return false;
    }
    name.length = static_cast<std::uint8_t>(size);
    return lowered == 0;
}

ShortName kept_form(std::string_view host_name)
{
    ShortName name;
    make_kept_form(host_name, name);
    return name;
}

// What an alias is made of: the first characters of the base and up to three
// of the extension, both already turned into DOS characters.
struct AliasStem {
    ShortName base;
    ShortName ext;
};

// The alias stem of a host name, packed in 54 bits, six a character (the
// codes of alias_char_codes, 0 past the end): the base's six, then the
// extension's three. Spaces go everywhere, then the leading dots, then
// every dot but the last, which parts base and extension.
std::uint64_t packed_stem(std::string_view host_name)
{
    const std::size_t size = host_name.size();
    std::size_t start = 0;
    while (start < size && (host_name[start] == '.' || host_name[start] == ' '))
        ++start;
    std::size_t last_dot = host_name.rfind('.');
    if (last_dot == std::string_view::npos || last_dot < start)
        last_dot = size;
    std::uint64_t base = 0;
    std::size_t base_length = 0;
    for (std::size_t i = start; i < last_dot && base_length < alias_base_room; ++i) {
        if (host_name[i] != '.' && host_name[i] != ' ') {
            base = base << 6 | alias_byte_codes[static_cast<unsigned char>(host_name[i])];
            ++base_length;
        }
    }
    if (base_length == 0) {
        base = alias_char_codes['_'];  // a name of dots and spaces only
        base_length = 1;
    }
    std::uint64_t ext = 0;
    std::size_t ext_length = 0;
    for (std::size_t i = last_dot + 1; i < size && ext_length < 3; ++i) {
        if (host_name[i] != ' ') {
            ext = ext << 6 | alias_byte_codes[static_cast<unsigned char>(host_name[i])];
            ++ext_length;
        }
    }
    return (base << 6 * (alias_base_room - base_length)) << 18 | ext << 6 * (3 - ext_length);
}

std::uint32_t power_of_ten(int exponent)
{
    std::uint32_t value = 1;
    while (exponent-- > 0)
        value *= 10;
    return value;
}

// Makes `name` the alias `prefix`~`number`.`ext`, which the caller keeps
// within 12 bytes: a prefix of at most 7 bytes less the digits of `number`,
// an extension of at most 3.
void compose_alias(std::string_view prefix, std::uint32_t number, std::string_view ext, ShortName& name)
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

// Byte order of the host names `a` and `b` of the entries `a_index` and
// `b_index`; the same name twice in the order of its entries.
bool in_byte_order(std::string_view a, std::size_t a_index, std::string_view b, std::size_t b_index)
{
    const int order = a.compare(b);
    return order != 0 ? order < 0 : a_index < b_index;
}

bool by_host_name(const HostNameList& names, std::size_t a, std::size_t b)
{
    return in_byte_order(names.name(a), a, names.name(b), b);
}

std::uint64_t mixed(std::uint64_t value)
{
    value *= 0x9E3779B97F4A7C15ull;
    return value ^ (value >> 31);
}

std::uint32_t hash_of(const ShortName& name)
{
    std::uint64_t low;
    std::uint32_t high;
    std::memcpy(&low, name.bytes.data(), sizeof low);
    std::memcpy(&high, name.bytes.data() + sizeof low, sizeof high);
    return static_cast<std::uint32_t>(mixed(low ^ (std::uint64_t{high} << 29)) >> 32);
}

// Where a hash starts its probe in a table of `slots` slots.
std::size_t home_slot(std::uint32_t hash, std::size_t slots)
{
    return static_cast<std::size_t>((std::uint64_t{hash} * slots) >> 32);
}

// The valid 8.3 names that host names give, each with the entry that keeps
// it. Sized once for the entries that give one.
class KeptNames {
public:
    KeptNames(const HostNameList& names, std::size_t claimants)
        : names_(names), slots_(claimants == 0 ? 0 : claimants + claimants / 2 + 1)
    {
    }

    // Entry `index` gives `form` (`upper`: its host name is `form` as it
    // is), and keeps it unless an entry that keeps it by the rule has given
    // it already: the one already in upper case, else the first in byte
    // order.
    void claim(std::size_t index, const ShortName& form, bool upper)
    {
        Slot& slot = slots_[find(form)];
        const std::uint32_t keeper = static_cast<std::uint32_t>(index + 1) | (upper ? upper_keeper : 0);
        if (slot.keeper == 0) {
            slot = Slot(form, keeper);
            ++count_;
            with_tilde_ += form.view().find('~') != std::string_view::npos ? 1 : 0;
            return;
        }
        const bool keeper_upper = (slot.keeper & upper_keeper) != 0;
        const std::size_t held_by = (slot.keeper & ~upper_keeper) - 1;
        if (upper != keeper_upper ? upper : by_host_name(names_, index, held_by))
            slot.keeper = keeper;
    }

    // How many names are kept.
    std::size_t size() const { return count_; }

    // Whether entry `index`, which gave `form`, keeps it.
    bool keeps(std::size_t index, const ShortName& form) const
    {
        return (slots_[find(form)].keeper & ~upper_keeper) == index + 1;
    }

    // Whether a kept name is `alias`, a name with a tilde.
    bool holds_alias(const ShortName& alias) const { return with_tilde_ != 0 && slots_[find(alias)].keeper != 0; }

    // Starts fetching the slot where a search for `form` begins: the table
    // may be far larger than the caches, and searches for a group of names
    // then wait for memory together rather than one after another.
    void fetch_ahead(const ShortName& form) const
    {
        __builtin_prefetch(&slots_[home_slot(hash_of(form), slots_.size())]);
    }

private:
    static constexpr std::uint32_t upper_keeper = 0x80000000u;  // the keeper's host name is the name itself

    struct Slot {
        Slot() = default;
        Slot(const ShortName& form, std::uint32_t keeper_bits) : keeper(keeper_bits)
        {
            std::memcpy(&low, form.bytes.data(), sizeof low);
            std::memcpy(&high, form.bytes.data() + sizeof low, sizeof high);
        }
        bool holds(const ShortName& form) const
        {
            const Slot other(form, 0);
            return low == other.low && high == other.high;
        }

        std::uint64_t low = 0;  // the name's bytes, unused ones 0
        std::uint32_t high = 0;
        std::uint32_t keeper = 0;  // index + 1 of the entry keeping it, and upper_keeper; 0: a free slot
    };

    // The slot holding `form`, else the free slot where it goes.
    std::size_t find(const ShortName& form) const
    {
        std::size_t at = home_slot(hash_of(form), slots_.size());
        while (slots_[at].keeper != 0 && !slots_[at].holds(form)) {
            if (++at == slots_.size())
                at = 0;
        }
        return at;
    }

    const HostNameList& names_;
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::size_t with_tilde_ = 0;  // names kept that hold a tilde, as aliases do
};

// Which aliases share their numbers: those of `digits` digits on the stem
// packed as `bits` cut to its alias prefix, the first 7 - `digits`
// characters of its base (the codes of the characters past them dropped),
// and its extension. Never 0.
std::uint64_t numbers_key(std::uint64_t bits, int digits)
{
    constexpr int extension_bits = 18;
    const std::uint64_t dropped = ((std::uint64_t{1} << (6 * (digits - 1))) - 1) << extension_bits;
    return (bits & ~dropped) << 3 | static_cast<std::uint64_t>(digits);
}

// The stem packed as `bits`. The codes past a field's end are 0, and so
// are the bytes they give.
AliasStem unpacked(std::uint64_t bits)
{
    AliasStem stem;
    for (std::size_t k = 0; k < alias_base_room; ++k) {
        const char c = alias_code_chars[(bits >> (48 - 6 * k)) & 0x3F];
        stem.base.bytes[k] = c;
        stem.base.length += c != '\0' ? 1 : 0;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        const char c = alias_code_chars[(bits >> (12 - 6 * k)) & 0x3F];
        stem.ext.bytes[k] = c;
        stem.ext.length += c != '\0' ? 1 : 0;
    }
    return stem;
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
        std::uint32_t& number =
            next_numbers.at(numbers_key(stem_bits, digits), power_of_ten(digits - 1));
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

constexpr std::size_t key_bytes = 8;
// Names alike for this many bytes are ordered by whole comparisons.
constexpr std::size_t deepest_key = 8 * key_bytes;
// Ranges this short are sorted by comparisons.
constexpr std::ptrdiff_t few_records = 48;
// Records enough to be ordered on helpers' threads too, and the slices for
// each thread they are cut into (so that uneven slices still share out).
constexpr std::size_t shared_ordering_least = 8192;
constexpr std::size_t slices_per_thread = 4;

std::uint64_t key_of(const AliasRecord& record)
{
    return std::uint64_t{record.high} << 32 | record.low;
}

void set_key(AliasRecord& record, std::string_view name, std::size_t depth)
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

// Sets the keys of the records at `depth`; gives the bits in which they
// differ from the first record's.
std::uint64_t set_keys(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth)
{
    std::uint64_t differing = 0;
    for (AliasRecord* record = first; record != last; ++record) {
        set_key(*record, names.name(record->index), depth);
        differing |= key_of(*record) ^ key_of(*first);
    }
    return differing;
}

unsigned key_byte(const AliasRecord& record, int shift)
{
    return static_cast<unsigned>(key_of(record) >> shift) & 0xFFu;
}

// The shift of the highest byte in which keys differ, `differing` being
// the bits in which they do.
int highest_byte(std::uint64_t differing)
{
    int shift = 56;
    while (shift > 0 && (differing >> shift) == 0)
        shift -= 8;
    return shift;
}

// Puts the records, whose keys are alike above the byte at `shift`, in the
// order of that byte, in place; `starts` receives where the records of each
// value of it begin (and, last, the count).
void partition_by_key_byte(AliasRecord* first, AliasRecord* last, int shift, std::array<std::uint32_t, 257>& starts)
{
    starts.fill(0);
    for (const AliasRecord* record = first; record != last; ++record)
        ++starts[key_byte(*record, shift) + 1];
    const bool alike = starts[key_byte(*first, shift) + 1] == static_cast<std::uint32_t>(last - first);
    for (std::size_t b = 1; b < starts.size(); ++b)
        starts[b] += starts[b - 1];
    if (alike)
        return;  // all in their place already
    std::array<std::uint32_t, 256> next;
    std::copy(starts.begin(), starts.end() - 1, next.begin());
    for (unsigned b = 0; b < 256; ++b) {
        while (next[b] != starts[b + 1]) {
            AliasRecord moving = first[next[b]];
            for (unsigned to = key_byte(moving, shift); to != b; to = key_byte(moving, shift))
                std::swap(moving, first[next[to]++]);
            first[next[b]++] = moving;
        }
    }
}

// Sorts the records by their keys, which are alike above the byte at
// `shift`: a radix sort in place, one byte a pass.
void sort_by_key(AliasRecord* first, AliasRecord* last, int shift)
{
    if (last - first <= few_records) {
        std::sort(first, last, [](const AliasRecord& a, const AliasRecord& b) { return key_of(a) < key_of(b); });
        return;
    }
    std::array<std::uint32_t, 257> starts;
    partition_by_key_byte(first, last, shift, starts);
    for (std::size_t b = 0; shift > 0 && b < 256; ++b) {
        if (starts[b + 1] - starts[b] > 1)
            sort_by_key(first + starts[b], first + starts[b + 1], shift - 8);
    }
}

void sort_by_whole_name(AliasRecord* first, AliasRecord* last, const HostNameList& names)
{
    std::sort(first, last, [&names](const AliasRecord& a, const AliasRecord& b) {
        return by_host_name(names, a.index, b.index);
    });
}

void order_runs(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth);

// Orders the records, whose host names are alike in their first `depth`
// bytes, by host name: by eight bytes at a time, each run of records alike
// in them then ordered by the next eight.
void order_by_host_name(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth)
{
    std::uint64_t differing = 0;
    for (;; depth += key_bytes) {
        if (last - first < 2)
            return;
        if (depth >= deepest_key)
            return sort_by_whole_name(first, last, names);
        differing = set_keys(first, last, names, depth);
        if (differing != 0)
            break;
        if ((first->low & 0xFFu) == 0)
            return sort_by_whole_name(first, last, names);  // the same names, or names holding a NUL
    }
    sort_by_key(first, last, highest_byte(differing));
    order_runs(first, last, names, depth);
}

// Orders each run of records alike in their keys at `depth`, which are in
// order, by the bytes after.
void order_runs(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth)
{
    for (AliasRecord* run = first; run != last;) {
        AliasRecord* end = run + 1;
        while (end != last && key_of(*end) == key_of(*run))
            ++end;
        if (end - run > 1 && (run->low & 0xFFu) != 0)
            order_by_host_name(run, end, names, depth + key_bytes);
        else if (end - run > 1)
            sort_by_whole_name(run, end, names);
        run = end;
    }
}

// A slice of the records that can be ordered by itself: records alike in
// the first `depth` bytes of their host names, and, when `shift` is not
// negative, with their keys at that depth set and alike above and at the
// byte at `shift`.
struct OrderSlice {
    AliasRecord* first;
    AliasRecord* last;
    std::size_t depth;
    int shift;
};

void order_slice(const OrderSlice& slice, const HostNameList& names)
{
    if (slice.shift < 0) {
        order_by_host_name(slice.first, slice.last, names, slice.depth);
        return;
    }
    if (slice.shift > 0)
        sort_by_key(slice.first, slice.last, slice.shift - 8);
    order_runs(slice.first, slice.last, names, slice.depth);
}

void cut_by_key_byte(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth, int shift,
                     std::size_t most, std::vector<OrderSlice>& slices);

// Cuts the records, alike in the first `depth` bytes of their host names,
// into slices in the order of their names, each of at most `most` records
// where the names let them be cut so small: ordered each by itself, the
// slices put them all in order. Throws std::bad_alloc.
void cut_into_slices(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth,
                     std::size_t most, std::vector<OrderSlice>& slices)
{
    for (;; depth += key_bytes) {
        if (static_cast<std::size_t>(last - first) <= most || depth >= deepest_key) {
            slices.push_back({first, last, depth, -1});
            return;
        }
        const std::uint64_t differing = set_keys(first, last, names, depth);
        if (differing != 0)
            return cut_by_key_byte(first, last, names, depth, highest_byte(differing), most, slices);
        if ((first->low & 0xFFu) == 0) {
            slices.push_back({first, last, depth, -1});  // the same names, or names holding a NUL
            return;
        }
    }
}

// The same for records whose keys at `depth` are set and alike above the
// byte at `shift`: one slice for each value of that byte, those too large
// cut again by the bytes after.
void cut_by_key_byte(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth, int shift,
                     std::size_t most, std::vector<OrderSlice>& slices)
{
    std::array<std::uint32_t, 257> starts;
    partition_by_key_byte(first, last, shift, starts);
    for (std::size_t b = 0; b < 256; ++b) {
        AliasRecord* const begin = first + starts[b];
        AliasRecord* const end = first + starts[b + 1];
        if (begin == end)
            continue;
        if (static_cast<std::size_t>(end - begin) <= most || (shift == 0 && (begin->low & 0xFFu) == 0))
            slices.push_back({begin, end, depth, shift});
        else if (shift > 0)
            cut_by_key_byte(begin, end, names, depth, shift - 8, most, slices);
        else
            cut_into_slices(begin, end, names, depth + key_bytes, most, slices);
    }
}

// Orders the records by host name, as order_by_host_name does from the
// first byte, on the helpers' threads as well where there are enough: cut
// into slices in their order, a few for each thread, each ordered alone.
void order_aliasing(AliasRecord* first, AliasRecord* last, const HostNameList& names, NamingHelpers* helpers)
{
    const auto count = static_cast<std::size_t>(last - first);
    const std::size_t threads = helpers != nullptr && count >= shared_ordering_least ? helpers->threads() : 1;
    if (threads < 2) {
        order_by_host_name(first, last, names, 0);
        return;
    }
    const std::size_t most = std::max<std::size_t>(count / (slices_per_thread * threads), 1);
    std::vector<OrderSlice> slices;
    cut_into_slices(first, last, names, 0, most, slices);
    // Slices side by side make up tasks of about `most` records.
    std::vector<std::size_t> task_starts{0};
    std::size_t records = 0;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        records += static_cast<std::size_t>(slices[i].last - slices[i].first);
        if (records >= most && i + 1 < slices.size()) {
            task_starts.push_back(i + 1);
            records = 0;
        }
    }
    task_starts.push_back(slices.size());
    helpers->run_all(task_starts.size() - 1, [&](std::size_t task) {
        for (std::size_t i = task_starts[task]; i < task_starts[task + 1]; ++i)
            order_slice(slices[i], names);
    });
}

// Entries whose valid 8.3 names are looked up in the kept names together.
constexpr std::size_t lookup_group = 16;

// The forms of the entries from `first` on, at most lookup_group of them,
// their slots fetched ahead; gives how many.
std::size_t group_forms(const HostNameList& names, const KeptNames& kept, std::size_t first,
                        std::array<ShortName, lookup_group>& forms)
{
    const std::size_t count = std::min(lookup_group, names.size() - first);
    for (std::size_t k = 0; k < count; ++k) {
        make_kept_form(names.name(first + k), forms[k]);
        if (forms[k].length != 0)
            kept.fetch_ahead(forms[k]);
    }
    return count;
}

void claim_kept_names(const HostNameList& names, KeptNames& kept)
{
    std::array<ShortName, lookup_group> forms;
    for (std::size_t first = 0; first < names.size(); first += lookup_group) {
        const std::size_t count = group_forms(names, kept, first, forms);
        for (std::size_t k = 0; k < count; ++k) {
            if (forms[k].length != 0)
                kept.claim(first + k, forms[k], names.name(first + k) == forms[k].view());
        }
    }
}

AliasRecord alias_record(std::size_t index, std::string_view name)
{
    const std::uint64_t stem = packed_stem(name);
    return {static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(stem >> 32),
            static_cast<std::uint32_t>(stem), 0, 0};
}

// Gives the entries that keep their valid 8.3 names those names; returns
// the entries that need aliases: those whose host name is not a valid 8.3
// name, and those that give one another entry keeps.
std::vector<AliasRecord> give_kept_names(const HostNameList& names, KeptNames& kept, DosNameTaker& taker)
{
    claim_kept_names(names, kept);
    std::vector<AliasRecord> aliasing;
    aliasing.reserve(names.size() - kept.size());
    std::array<ShortName, lookup_group> forms;
    for (std::size_t first = 0; first < names.size(); first += lookup_group) {
        const std::size_t count = group_forms(names, kept, first, forms);
        for (std::size_t k = 0; k < count; ++k) {
            if (forms[k].length != 0 && kept.keeps(first + k, forms[k]))
                taker.take(first + k, forms[k].view());
            else
                aliasing.push_back(alias_record(first + k, names.name(first + k)));
        }
    }
    return aliasing;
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
        const std::uint64_t bits = std::uint64_t{record.stem_high} << 32 | record.stem_low;
        if (bits != last_stem) {
            last_stem = bits;
            stem = unpacked(bits);
            digits = 1;
        }
        if (next_alias(stem, bits, digits, kept, next_numbers, alias))
            taker.take(record.index, alias.view());
    }
}

bool earlier(const std::vector<std::string_view>& names, std::uint32_t a, std::uint32_t b)
{
    return in_byte_order(names[a], a, names[b], b);
}

}  // namespace

// What a small directory is named in: each entry's host name and form,
// the kept names' table, and its aliasing records. Grown to the largest
// directory named in it, in powers of two up to its most names.
struct DosNamingScratch::Room {
    explicit Room(std::size_t most) : most_names(most) {}

    // Makes room for `count` entries, at most most_names.
    void fit(std::size_t count)
    {
        if (names.size() >= count)
            return;
        std::size_t size = 16;
        while (size < count)
            size *= 2;
        size = std::min(size, most_names);
        names.resize(size);
        forms.resize(size);
        as_is.resize(size);
        group.resize(size);
        keeper.resize(size);
        slots.resize(2 * size);
        aliasing.resize(size);
    }

    const std::size_t most_names;

    std::vector<std::string_view> names;
    std::vector<ShortName> forms;        // the kept form, length 0 for none
    std::vector<std::uint8_t> as_is;     // the host name is its form already
    std::vector<std::uint32_t> group;    // the first entry seen giving the same form
    std::vector<std::uint32_t> keeper;   // of a group's first entry: who keeps the form
    std::vector<std::uint32_t> slots;    // the first entries of the groups: a list, or a table by hash (index + 1)
    std::vector<AliasRecord> aliasing;
    NextNumbers next_numbers;
};

namespace {

using Room = DosNamingScratch::Room;

// Up to this many claimants, a form is looked for among the others one by
// one: cheaper than hashing it.
constexpr std::size_t listed_claimants = 16;

// The valid 8.3 names of a small directory with the entry that keeps each,
// held in its room: each form entered once, with the first entry seen
// giving it.
class SmallKeptNames {
public:
    SmallKeptNames(Room& room, std::size_t claimants)
        : room_(room), listed_(claimants <= listed_claimants), table_size_(listed_ ? 0 : 2 * claimants)
    {
        std::fill_n(room_.slots.begin(), table_size_, 0u);
    }

    // Entry `index`, which gives a form, keeps it unless an entry that keeps
    // it by the rule has given it already (as KeptNames::claim).
    void claim(std::uint32_t index)
    {
        const ShortName& form = room_.forms[index];
        std::uint32_t& slot = listed_ ? room_.slots[groups_] : room_.slots[find(form)];
        const std::uint32_t first = listed_ ? listed(form) : slot - 1;
        if (first == absent) {
            slot = index + 1;
            ++groups_;
            with_tilde_ += form.view().find('~') != std::string_view::npos ? 1 : 0;
            room_.group[index] = index;
            room_.keeper[index] = index;
            return;
        }
        room_.group[index] = first;
        std::uint32_t& keeper = room_.keeper[first];
        const bool upper = room_.as_is[index] != 0;
        if (upper != (room_.as_is[keeper] != 0) ? upper : earlier(room_.names, index, keeper))
            keeper = index;
    }

    // Whether entry `index`, which gave a form, keeps it.
    bool keeps(std::uint32_t index) const { return room_.keeper[room_.group[index]] == index; }

    // Whether a kept name is `alias`, a name with a tilde.
    bool holds_alias(const ShortName& alias) const
    {
        if (with_tilde_ == 0)
            return false;
        return listed_ ? listed(alias) != absent : room_.slots[find(alias)] != 0;
    }

private:
    static constexpr std::uint32_t absent = ~std::uint32_t{0};

    // The first entry of the group of `form` in the list, or absent.
    std::uint32_t listed(const ShortName& form) const
    {
        for (std::size_t g = 0; g < groups_; ++g) {
            const std::uint32_t first = room_.slots[g] - 1;
            if (room_.forms[first] == form)
                return first;
        }
        return absent;
    }

    // The slot of the table holding `form`'s group, else the free slot
    // where it goes.
    std::size_t find(const ShortName& form) const
    {
        std::size_t at = home_slot(hash_of(form), table_size_);
        while (room_.slots[at] != 0 && !(room_.forms[room_.slots[at] - 1] == form)) {
            if (++at == table_size_)
                at = 0;
        }
        return at;
    }

    Room& room_;
    const bool listed_;
    const std::size_t table_size_;
    std::size_t groups_ = 0;
    std::size_t with_tilde_ = 0;
};

// Reads the host names and their forms into the room; gives how many give
// a form.
std::size_t read_forms(const HostNameList& host_names, Room& room)
{
    std::size_t claimants = 0;
    for (std::size_t i = 0; i < host_names.size(); ++i) {
        room.names[i] = host_names.name(i);
        room.as_is[i] = make_kept_form(room.names[i], room.forms[i]) ? 1 : 0;
        claimants += room.forms[i].length != 0 ? 1 : 0;
    }
    return claimants;
}

// The naming of a directory of at most room.most_names entries: each form
// made once, no memory taken once the room has grown to the directory, and
// the alias steps only where an entry needs one.
void name_small_directory(const HostNameList& host_names, DosNameTaker& taker, Room& room)
{
    const auto count = static_cast<std::uint32_t>(host_names.size());
    room.fit(count);
    SmallKeptNames kept(room, read_forms(host_names, room));
    for (std::uint32_t i = 0; i < count; ++i) {
        if (room.forms[i].length != 0)
            kept.claim(i);
    }
    std::size_t aliases = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (room.forms[i].length != 0 && kept.keeps(i))
            taker.take(i, room.forms[i].view());
        else
            room.aliasing[aliases++] = alias_record(i, room.names[i]);
    }
    if (aliases == 0)
        return;
    AliasRecord* const first = room.aliasing.data();
    for (std::size_t a = 0; a < aliases; ++a)
        set_key(first[a], room.names[first[a].index], 0);
    // By the first eight bytes, which most often tell, else by whole names.
    std::sort(first, first + aliases, [&room](const AliasRecord& a, const AliasRecord& b) {
        return key_of(a) != key_of(b) ? key_of(a) < key_of(b) : earlier(room.names, a.index, b.index);
    });
    room.next_numbers.clear_for(aliases);
    give_aliases(first, aliases, kept, room.next_numbers, taker);
}

// The host names of a vector.
class ViewList final : public HostNameList {
public:
    explicit ViewList(const std::vector<std::string_view>& names) : names_(names) {}
    std::size_t size() const override { return names_.size(); }
    std::string_view name(std::size_t index) const override { return names_[index]; }

private:
    const std::vector<std::string_view>& names_;
};

// Hands each name to `store` (index, name).
template <typename Store>
class TakerOf final : public DosNameTaker {
public:
    explicit TakerOf(Store store) : store_(store) {}
    void take(std::size_t index, std::string_view dos_name) override { store_(index, dos_name); }

private:
    Store store_;
};
}  // namespace

bool is_dos_name_char(unsigned char c)
{
    return c >= 128 || is_ascii_dos_char(c);
}

bool is_valid_dos_name(std::string_view name)
{
    return is_valid_name_of(name, [](unsigned char c) { return is_dos_name_char(c); });
}

DosNamingScratch::DosNamingScratch(std::size_t most_names)
    : room_(std::make_unique<Room>(most_names)), most_names_(most_names)
{
}

DosNamingScratch::~DosNamingScratch() = default;

void map_dos_names_into(const HostNameList& host_names, DosNameTaker& taker, DosNamingScratch& scratch)
{
    if (host_names.size() <= scratch.most_names())
        return name_small_directory(host_names, taker, scratch.room());
    std::size_t claimants = 0;
    for (std::size_t i = 0; i < host_names.size(); ++i)
        claimants += kept_form(host_names.name(i)).length != 0 ? 1 : 0;
    KeptNames kept(host_names, claimants);
    std::vector<AliasRecord> aliasing = give_kept_names(host_names, kept, taker);
    if (aliasing.empty())
        return;
    order_aliasing(aliasing.data(), aliasing.data() + aliasing.size(), host_names, scratch.helpers());
    NextNumbers next_numbers;
    give_aliases(aliasing.data(), aliasing.size(), kept, next_numbers, taker);
}

void map_dos_names_into(const HostNameList& host_names, DosNameTaker& taker)
{
    const std::size_t size = host_names.size();
    DosNamingScratch scratch(size <= DosNamingScratch::default_most_names ? size : 0);
    map_dos_names_into(host_names, taker, scratch);
}

std::vector<std::string> map_dos_names(const std::vector<std::string_view>& host_names)
{
    std::vector<std::string> result(host_names.size());
    auto store = [&result](std::size_t index, std::string_view name) { result[index] = name; };
    TakerOf<decltype(store)> taker(store);
    map_dos_names_into(ViewList(host_names), taker);
    return result;
}

std::vector<DosName> map_dos_name_blocks(const std::vector<std::string_view>& host_names)
{
    std::vector<DosName> result(host_names.size());
    auto store = [&result](std::size_t index, std::string_view name) {
        std::memcpy(result[index].text, name.data(), name.size());
        result[index].length = static_cast<std::uint8_t>(name.size());
    };
    TakerOf<decltype(store)> taker(store);
    map_dos_names_into(ViewList(host_names), taker);
    return result;
}

std::vector<std::string> map_dos_names(const std::vector<std::string>& host_names)
{
    return map_dos_names(std::vector<std::string_view>(host_names.begin(), host_names.end()));
}
