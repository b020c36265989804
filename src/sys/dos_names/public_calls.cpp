// The public calls of dos_names.h: the checks of DOS names, and the naming
// of a directory, which goes the small directories' way (in the scratch's
// room, small_directory.h) or the large ones' (large_directory.h) by its
// size; the calls that give vectors of names hand the names over through a
// taker of their own. Called by the host drive (dos_entry_names.cpp), the
// tests and the naming bench. Owns nothing past a call.
#include "sys/dos_names.h"

#include "sys/dos_names/forms.h"
#include "sys/dos_names/large_directory.h"
#include "sys/dos_names/small_directory.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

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
    return c >= 128 || dos_naming::is_ascii_dos_char(c);
}

bool is_valid_dos_name(std::string_view name)
{
    return is_valid_name_of(name, [](unsigned char c) { return is_dos_name_char(c); });
}

void map_dos_names_into(const HostNameList& host_names, DosNameTaker& taker, DosNamingScratch& scratch)
{
    if (host_names.size() <= scratch.most_names())
        return dos_naming::name_small_directory(host_names, taker, scratch.room());
    dos_naming::name_large_directory(host_names, taker, scratch.helpers());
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
