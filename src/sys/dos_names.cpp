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

// A text of at most 12 bytes in one fixed block, unused bytes 0: a DOS name,
// or a key made of an alias's parts.
struct ShortName {
    std::array<char, 12> bytes{};
    std::uint8_t length = 0;

    void append(char c)
    {
        if (length < bytes.size())
            bytes[length++] = c;
    }
    void append(std::string_view text)
    {
        const std::size_t room = bytes.size() - length;
        const std::size_t count = text.size() < room ? text.size() : room;
        std::memcpy(bytes.data() + length, text.data(), count);
        length = static_cast<std::uint8_t>(length + count);
    }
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

struct ShortNameHash {
    std::size_t operator()(const ShortName& name) const
    {
        std::uint64_t low;
        std::uint32_t high;
        std::memcpy(&low, name.bytes.data(), sizeof low);
        std::memcpy(&high, name.bytes.data() + sizeof low, sizeof high);
        const std::uint64_t mixed = (low ^ (std::uint64_t{high} << 29)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(mixed ^ (mixed >> 31));
    }
};

// An open-addressing table from short names to numbers, grown to stay at
// most half full. Names are never removed.
class ShortNameTable {
public:
    explicit ShortNameTable(std::size_t expected)
    {
        std::size_t room = 16;
        while (room < 2 * expected)
            room *= 2;
        slots_.resize(room);
    }

    // The number kept for `name`, entered with `initial` when new.
    std::uint32_t& at(const ShortName& name, std::uint32_t initial)
    {
        bool added = false;
        Slot& slot = find_or_add(name, initial, added);
        return slot.value;
    }

    // Enters `name`; false when it was already there.
    bool insert(const ShortName& name)
    {
        bool added = false;
        find_or_add(name, 0, added);
        return added;
    }

private:
    struct Slot {
        ShortName name;  // empty: a free slot
        std::uint32_t value = 0;
    };

    Slot& find_or_add(const ShortName& name, std::uint32_t initial, bool& added)
    {
        if (2 * (count_ + 1) > slots_.size())
            grow();
        std::size_t i = ShortNameHash()(name) & (slots_.size() - 1);
        for (; slots_[i].name.length != 0; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].name == name)
                return slots_[i];
        }
        slots_[i] = {name, initial};
        ++count_;
        added = true;
        return slots_[i];
    }

    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.name.length == 0)
                continue;
            std::size_t i = ShortNameHash()(slot.name) & (slots_.size() - 1);
            while (slots_[i].name.length != 0)
                i = (i + 1) & (slots_.size() - 1);
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// Every DOS name given so far in the directory; a kept name holds the index
// + 1 of the entry that keeps it.
using UsedNames = ShortNameTable;
// Per alias prefix, extension and digit count: the next N worth trying.
using NextNumbers = ShortNameTable;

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

bool is_ascii_dos_char(unsigned char c)
{
    return c < ascii_dos_chars.size() && ascii_dos_chars[c];
}

char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A byte of an alias: upper case, or '_' for a byte DOS names cannot hold.
char alias_char(char c)
{
    const char upper = ascii_upper(c);
    return is_ascii_dos_char(static_cast<unsigned char>(upper)) ? upper : '_';
}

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

// The host name in upper case when that is a valid 8.3 name of ASCII
// characters; empty when the entry needs an alias.
ShortName kept_form(std::string_view host_name)
{
    ShortName name;
    const std::size_t size = host_name.size();
    if (size == 0 || size > name.bytes.size())
        return ShortName();
    std::size_t dot = size;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = ascii_upper(host_name[i]);
        if (c == '.' && dot == size)
            dot = i;
        else if (!is_ascii_dos_char(static_cast<unsigned char>(c)))
            return ShortName();  // a byte DOS does not take, or a second dot
        name.bytes[i] = c;
    }
    const std::size_t extension = dot == size ? 0 : size - dot - 1;
    if (dot == 0 || dot > 8 || (dot < size && (extension == 0 || extension > 3)))
        return ShortName();
    name.length = static_cast<std::uint8_t>(size);
    return name;
}

// What an alias is made of: the first characters of the base and up to three
// of the extension, both already turned into DOS characters.
struct AliasStem {
    ShortName base;
    ShortName ext;
};

// Spaces go everywhere, then the leading dots, then every dot but the last,
// which parts base and extension.
AliasStem alias_stem(std::string_view host_name)
{
    std::size_t start = 0;
    while (start < host_name.size() && (host_name[start] == '.' || host_name[start] == ' '))
        ++start;
    std::size_t last_dot = host_name.rfind('.');
    if (last_dot == std::string_view::npos || last_dot < start)
        last_dot = host_name.size();
    AliasStem stem;
    for (std::size_t i = start; i < last_dot && stem.base.length < alias_base_room; ++i) {
        if (host_name[i] != '.' && host_name[i] != ' ')
            stem.base.append(alias_char(host_name[i]));
    }
    for (std::size_t i = last_dot + 1; i < host_name.size() && stem.ext.length < 3; ++i) {
        if (host_name[i] != ' ')
            stem.ext.append(alias_char(host_name[i]));
    }
    if (stem.base.length == 0)
        stem.base.append('_');  // a name of dots and spaces only
    return stem;
}

std::uint32_t power_of_ten(int exponent)
{
    std::uint32_t value = 1;
    while (exponent-- > 0)
        value *= 10;
    return value;
}

ShortName compose_alias(std::string_view prefix, std::uint32_t number, std::string_view ext)
{
    char digits[10];
    char* first = std::end(digits);
    do {
        *--first = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    ShortName name;
    name.append(prefix);
    name.append('~');
    name.append(std::string_view(first, static_cast<std::size_t>(std::end(digits) - first)));
    if (!ext.empty()) {
        name.append('.');
        name.append(ext);
    }
    return name;
}

// The alias with the smallest free N for `stem`, entered into `used`; empty
// when every N is taken. Each (prefix, extension, digit count) keeps the
// next N to try: all smaller ones of that form are used, and stay so.
ShortName next_alias(const AliasStem& stem, UsedNames& used, NextNumbers& next_numbers)
{
    for (int digits = 1; digits <= most_alias_digits; ++digits) {
        const std::string_view prefix = stem.base.view().substr(0, static_cast<std::size_t>(7 - digits));
        ShortName key;
        key.append(prefix);
        key.append('.');
        key.append(stem.ext.view());
        key.append(static_cast<char>('0' + digits));
        std::uint32_t& number = next_numbers.at(key, power_of_ten(digits - 1));
        for (; number < power_of_ten(digits); ++number) {
            const ShortName alias = compose_alias(prefix, number, stem.ext.view());
            if (used.insert(alias)) {
                ++number;
                return alias;
            }
        }
    }
    return ShortName();
}

// Byte order of host names; the same name twice in the order given.
bool by_host_name(const std::vector<std::string_view>& host_names, std::size_t a, std::size_t b)
{
    const int order = host_names[a].compare(host_names[b]);
    return order != 0 ? order < 0 : a < b;
}

// An entry to number, with the first eight bytes of its host name as a
// number whose order is their byte order (a shorter name padded with 0).
struct SortKey {
    std::uint64_t leading;
    std::size_t index;
};

std::uint64_t leading_bytes(std::string_view name)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value = value << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return value;
}

// Whether entry `a` rather than `b` keeps the valid name both give: the one
// already in upper case, else the first in byte order.
bool keeps_name_over(const std::vector<std::string_view>& host_names, std::string_view form, std::size_t a,
                     std::size_t b)
{
    const bool a_upper = host_names[a] == form;
    const bool b_upper = host_names[b] == form;
    return a_upper != b_upper ? a_upper : by_host_name(host_names, a, b);
}

// Gives the kept names and enters them in `used`, each with its entry's
// index + 1. Returns the indices of the entries that need aliases.
template <typename Store>
std::vector<std::size_t> assign_kept_names(const std::vector<std::string_view>& host_names, Store& store,
                                           UsedNames& used)
{
    std::vector<std::size_t> aliasing;
    std::vector<std::pair<ShortName, std::size_t>> kept;
    aliasing.reserve(host_names.size());
    kept.reserve(host_names.size());
    for (std::size_t i = 0; i < host_names.size(); ++i) {
        const ShortName form = kept_form(host_names[i]);
        if (form.length == 0) {
            aliasing.push_back(i);
            continue;
        }
        kept.emplace_back(form, i);
        std::uint32_t& holder = used.at(form, 0);
        if (holder == 0) {
            holder = static_cast<std::uint32_t>(i + 1);
        } else if (keeps_name_over(host_names, form.view(), i, holder - 1)) {
            aliasing.push_back(holder - 1);
            holder = static_cast<std::uint32_t>(i + 1);
        } else {
            aliasing.push_back(i);
        }
    }
    for (const auto& [form, index] : kept) {
        if (used.at(form, 0) == index + 1)
            store(index, form);
    }
    return aliasing;
}

// Hands each entry's DOS name to `store` (index, name); an entry that could
// not be given one is not handed over.
template <typename Store>
void map_names_into(const std::vector<std::string_view>& host_names, Store& store)
{
    UsedNames used(host_names.size());
    std::vector<std::size_t> aliasing = assign_kept_names(host_names, store, used);
    std::vector<SortKey> order;
    order.reserve(aliasing.size());
    for (std::size_t index : aliasing)
        order.push_back({leading_bytes(host_names[index]), index});
    std::sort(order.begin(), order.end(), [&host_names](const SortKey& a, const SortKey& b) {
        return a.leading != b.leading ? a.leading < b.leading : by_host_name(host_names, a.index, b.index);
    });
    NextNumbers next_numbers(aliasing.size());
    for (const SortKey& key : order) {
        const ShortName alias = next_alias(alias_stem(host_names[key.index]), used, next_numbers);
        if (alias.length != 0)
            store(key.index, alias);
    }
}

}  // namespace

bool is_dos_name_char(unsigned char c)
{
    return c >= 128 || is_ascii_dos_char(c);
}

bool is_valid_dos_name(std::string_view name)
{
    return is_valid_name_of(name, [](unsigned char c) { return is_dos_name_char(c); });
}

std::vector<std::string> map_dos_names(const std::vector<std::string_view>& host_names)
{
    std::vector<std::string> result(host_names.size());
    auto store = [&result](std::size_t index, const ShortName& name) { result[index] = name.view(); };
    map_names_into(host_names, store);
    return result;
}

std::vector<DosName> map_dos_name_blocks(const std::vector<std::string_view>& host_names)
{
    std::vector<DosName> result(host_names.size());
    auto store = [&result](std::size_t index, const ShortName& name) {
        static_assert(sizeof result[index].text == sizeof name.bytes, "names fill the same blocks");
        std::memcpy(result[index].text, name.bytes.data(), sizeof result[index].text);
        result[index].length = name.length;
    };
    map_names_into(host_names, store);
    return result;
}

std::vector<std::string> map_dos_names(const std::vector<std::string>& host_names)
{
    return map_dos_names(std::vector<std::string_view>(host_names.begin(), host_names.end()));
}
