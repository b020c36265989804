// Fuzz target: the DOS names given to the entries of one host directory. The
// input is a set of host names separated by NUL or "/" (the bytes a host name
// cannot hold); empty names, "." and "..", names over 255 bytes and repeats
// are left out, as no directory lists them.
//
// Every DOS name must be a valid 8.3 name of ASCII characters DOS allows,
// unique in the directory, the same whatever order the host lists the names
// in, and lead back to its own host name when a DOS path names it (through
// the 11-byte form the path resolver looks names up by). A host name that is
// a valid 8.3 name in upper case keeps it, unless another claims it first by
// the rule; every other name gets a NAME~N alias. A listing read from the
// host gets the same names, in the 11-byte form of each entry. A directory
// named in a thread's scratch (the path of small directories) gets the same
// names as by the path of large ones, and whatever the scratch named
// before.

#include "sys/dos_names.h"
#include "sys/dos_pattern.h"
#include "sys/host/dos_entry_names.h"
#include "sys/host/listing_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t HOST_NAME_MAX_BYTES = 255;

[[noreturn]] void fail(const char* what, const std::string& name)
{
    std::fprintf(stderr, "dos names fuzz: %s: [%s]\n", what, name.c_str());
    std::abort();
}

std::vector<std::string> host_names_of(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> names;
    std::set<std::string> seen;
    std::string name;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '\0' && data[i] != '/') {
            name += static_cast<char>(data[i]);
            continue;
        }
        if (!name.empty() && name != "." && name != ".." && name.size() <= HOST_NAME_MAX_BYTES &&
            seen.insert(name).second)
            names.push_back(name);
        name.clear();
    }
    return names;
}

bool ascii_dos_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c));
}

bool valid_field(const std::string& field, std::size_t room)
{
    return !field.empty() && field.size() <= room && std::all_of(field.begin(), field.end(), ascii_dos_char);
}

bool valid_8_3(const std::string& name)
{
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos)
        return valid_field(name, 8);
    return valid_field(name.substr(0, dot), 8) && valid_field(name.substr(dot + 1), 3);
}

std::string upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// NAME~N or NAME~N.EXT, N a number from 1 without leading zeros.
bool is_alias(const std::string& name)
{
    const std::size_t tilde = name.rfind('~', name.find('.'));
    if (tilde == std::string::npos)
        return false;
    const std::string number = name.substr(tilde + 1, name.find('.') - tilde - 1);
    return !number.empty() && number[0] != '0' &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name a DOS path component gives when the resolver looks it up.
std::string looked_up_as(const std::string& name)
{
    NameForm form;
    if (!build_name_form(name, false, form))
        return "";
    char text[NAME_TEXT_MAX + 1];
    return std::string(text, form_text(form, text));
}

// Which host name keeps the 8.3 name `kept` that all of `claimants` give:
// the one already in upper case, else the first in byte order.
const std::string& keeper(const std::vector<const std::string*>& claimants, const std::string& kept)
{
    for (const std::string* claimant : claimants) {
        if (*claimant == kept)
            return *claimant;
    }
    return **std::min_element(claimants.begin(), claimants.end(),
                              [](const std::string* a, const std::string* b) { return *a < *b; });
}

void check_kept_names(const std::vector<std::string>& host, const std::map<std::string, std::string>& dos_of)
{
    std::map<std::string, std::vector<const std::string*>> claimants;
    for (const std::string& name : host) {
        if (valid_8_3(upper(name)))
            claimants[upper(name)].push_back(&name);
    }
    for (const std::string& name : host) {
        const auto claim = claimants.find(upper(name));
        const bool keeps = claim != claimants.end() && &keeper(claim->second, claim->first) == &name;
        if (keeps && dos_of.at(name) != claim->first)
            fail("a valid 8.3 name not kept", name);
        if (!keeps && !is_alias(dos_of.at(name)))
            fail("a name that cannot be kept has no NAME~N alias", name);
    }
}

std::map<std::string, std::string> mapping(const std::vector<std::string>& host)
{
    const std::vector<std::string> dos = map_dos_names(host);
    if (dos.size() != host.size())
        fail("not one DOS name per host name", "");
    std::map<std::string, std::string> dos_of;
    for (std::size_t i = 0; i < host.size(); ++i)
        dos_of[host[i]] = dos[i];
    return dos_of;
}

// The names as a host listing gets them: the entries of a draft, named in
// place.
std::vector<std::string> listing_names(const std::vector<std::string>& host)
{
    ListingDraft draft;
    for (const std::string& name : host)
        draft.add(HostEntry{}, name.data(), name.size());
    name_entries(draft);
    if (draft.count() != host.size())
        fail("an entry of the listing left without a name", "");
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < draft.count(); ++i) {
        char text[NAME_TEXT_MAX + 1];
        names.emplace_back(text, form_text(draft.entries()[i].form, text));
    }
    return names;
}

// The host names of a vector, and the DOS names handed for them.
class NamedList final : public HostNameList, public DosNameTaker {
public:
    explicit NamedList(const std::vector<std::string>& host) : dos(host.size()), host_(host) {}
    std::size_t size() const override { return host_.size(); }
    std::string_view name(std::size_t index) const override { return host_[index]; }
    void take(std::size_t index, std::string_view dos_name) override
    {
        if (!dos[index].empty())
            fail("an entry handed a DOS name twice", host_[index]);
        dos[index] = dos_name;
    }

    std::vector<std::string> dos;

private:
    const std::vector<std::string>& host_;
};

std::vector<std::string> named_in(const std::vector<std::string>& host, DosNamingScratch& scratch)
{
    NamedList list(host);
    map_dos_names_into(list, list, scratch);
    return list.dos;
}

// The names by the path of large directories, and in a scratch used for
// another directory first.
void check_both_paths(const std::vector<std::string>& host, const std::vector<std::string>& dos,
                      const std::vector<std::string>& before)
{
    DosNamingScratch large_path(0);
    if (named_in(host, large_path) != dos)
        fail("the names of the large directories' path differ", "");
    DosNamingScratch reused(host.size());
    named_in(before, reused);
    if (named_in(host, reused) != dos)
        fail("the names differ in a scratch used before", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> host = host_names_of(data, size);
    const std::vector<std::string> dos = map_dos_names(host);
    if (dos.size() != host.size())
        fail("not one DOS name per host name", "");
    std::map<std::string, std::size_t> index_of;
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (!valid_8_3(dos[i]))
            fail("not a valid 8.3 name of ASCII DOS characters", dos[i]);
        if (!index_of.emplace(dos[i], i).second)
            fail("a DOS name given twice", dos[i]);
    }
    for (std::size_t i = 0; i < host.size(); ++i) {
        const auto found = index_of.find(looked_up_as(dos[i]));
        if (found == index_of.end() || found->second != i)
            fail("a DOS name that does not lead back to its host name", dos[i]);
    }

    std::map<std::string, std::string> dos_of;
    for (std::size_t i = 0; i < host.size(); ++i)
        dos_of[host[i]] = dos[i];
    std::vector<std::string> reordered(host.rbegin(), host.rend());
    if (mapping(reordered) != dos_of)
        fail("the names change when the host lists them in reverse", "");
    if (host.size() > 2) {
        std::rotate(reordered.begin(), reordered.begin() + static_cast<long>(data[0] % host.size()), reordered.end());
        std::swap(reordered.front(), reordered[reordered.size() / 2]);
        if (mapping(reordered) != dos_of)
            fail("the names change when the host lists them in another order", "");
    }
    check_kept_names(host, dos_of);
    check_both_paths(host, dos, std::vector<std::string>(host.begin(), host.begin() + host.size() / 2));
    if (listing_names(host) != dos)
        fail("a listing's entries named otherwise than the strings", "");
    return 0;
}
