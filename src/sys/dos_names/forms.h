// The forms a host name can take as a DOS name, and the tables of bytes they
// are made with: the kept form (the host name in upper case, when that is a
// valid 8.3 name), the alias stem (what a NAME~N.EXT is made of, packed in
// 54 bits) and a form's hash for the naming's tables.
// Promises: each is a function of the host name alone, takes no memory and
// throws nothing. Called by every part of the naming (src/sys/dos_names/).
// Owns only the constant tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dos_naming {

inline constexpr std::string_view dos_signs = "!#$%&'()-@^_`{}~";
inline constexpr std::size_t alias_base_room = 6;  // NAME~N with the one-digit N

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
inline constexpr std::array<bool, 128> ascii_dos_chars = [] {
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
inline constexpr std::array<char, 256> kept_chars = [] {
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
inline constexpr std::array<std::uint8_t, 128> alias_char_codes = [] {
    std::array<std::uint8_t, 128> codes{};
    std::uint8_t next = 1;
    for (std::size_t c = 0; c < codes.size(); ++c) {
        if (ascii_dos_chars[c])
            codes[c] = next++;
    }
    return codes;
}();

// The characters of the codes of alias_char_codes.
inline constexpr std::array<char, 64> alias_code_chars = [] {
    std::array<char, 64> chars{};
    for (std::size_t c = 0; c < alias_char_codes.size(); ++c) {
        if (alias_char_codes[c] != 0)
            chars[alias_char_codes[c]] = static_cast<char>(c);
    }
    return chars;
}();

// The code of the alias byte (alias_char) each host byte becomes.
inline constexpr std::array<std::uint8_t, 256> alias_byte_codes = [] {
    std::array<std::uint8_t, 256> codes{};
    for (std::size_t b = 0; b < codes.size(); ++b)
        codes[b] = alias_char_codes[static_cast<unsigned char>(alias_char(static_cast<char>(b)))];
    return codes;
}();

// Makes `name` the host name in upper case when that is a valid 8.3 name of
// ASCII characters, else empty: the entry needs an alias. Gives whether the
// host name is that name already (no lower-case letter). Written in place:
// a name handed back in registers and stored would be read back through a
// stall.
inline bool make_kept_form(std::string_view host_name, ShortName& name)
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

inline ShortName kept_form(std::string_view host_name)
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
inline std::uint64_t packed_stem(std::string_view host_name)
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

// The stem packed as `bits`. The codes past a field's end are 0, and so
// are the bytes they give.
inline AliasStem unpacked(std::uint64_t bits)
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

inline std::uint64_t mixed(std::uint64_t value)
{
    value *= 0x9E3779B97F4A7C15ull;
    return value ^ (value >> 31);
}

inline std::uint32_t hash_of(const ShortName& name)
{
    std::uint64_t low;
    std::uint32_t high;
    std::memcpy(&low, name.bytes.data(), sizeof low);
    std::memcpy(&high, name.bytes.data() + sizeof low, sizeof high);
    return static_cast<std::uint32_t>(mixed(low ^ (std::uint64_t{high} << 29)) >> 32);
}

// Where a hash starts its probe in a table of `slots` slots.
inline std::size_t home_slot(std::uint32_t hash, std::size_t slots)
{
    return static_cast<std::size_t>((std::uint64_t{hash} * slots) >> 32);
}

}  // namespace dos_naming
