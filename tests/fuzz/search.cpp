// Fuzz target: the directory search (find first, find next) with any search
// text and attribute mask, over a fixed in-memory tree on C: (and D:). The
// input's first byte is the attribute mask, its second chooses the current
// directory of C:, and the rest, up to a NUL, is the search text.
//
// Each entry returned must match the pattern by the 11-byte rule and pass the
// attribute rule, both worked out here on their own from the DOS rules; and
// the whole sequence returned must be the one a model of the tree gives: the
// matching entries of the directory the text names, "." and ".." first below
// the root, in the order the directory holds them.

#include "sys/dos.h"
#include "sys/memory_volume.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int DRIVE_C = 3;
constexpr int DRIVE_D = 4;
constexpr std::size_t MOST_RESULTS = 1000;

using Form = std::array<char, 11>;

struct ModelEntry {
    std::string path;  // below the root, as in MemoryEntry
    std::uint8_t attribute;
    std::uint64_t size;
};

// Every kind of entry and name the rules tell apart: a volume label, hidden,
// system and read-only files and directories, names with signs, with a byte
// from 128 up, with and without extensions, directories with extensions.
const std::vector<ModelEntry> tree_c = {
    {"FILTALLY.VOL", 0x08, 0},
    {"README.TXT", 0x20, 1},
    {"NOEXT", 0x00, 2},
    {"A", 0x20, 3},
    {"TEST", 0x10, 0},
    {"TEST\\FILE.TXT", 0x20, 4},
    {"TEST\\FILE.TX", 0x21, 5},
    {"TEST\\FILE", 0x22, 6},
    {"TEST\\FILES.T", 0x24, 7},
    {"TEST\\LONGFILE.TXT", 0x27, 8},
    {"TEST\\A-B!{X}.$$$", 0x20, 9},
    {"TEST\\~1", 0x00, 10},
    {"TEST\\\xE9T\xE9.\x90", 0x20, 11},
    {"TEST\\SUB", 0x10, 0},
    {"TEST\\SUB\\DEEP", 0x10, 0},
    {"TEST\\SUB\\DEEP\\F.TXT", 0x20, 12},
    {"TEST\\HIDDEN", 0x12, 0},
    {"TEST\\HIDDEN\\H.TXT", 0x02, 13},
    {"TEST\\SYSDIR", 0x14, 0},
    {"TEST\\RODIR", 0x11, 0},
    {"TEST\\DIR.EXT", 0x10, 0},
    {"TEST\\DIR.EXT\\IN.TXT", 0x20, 14},
    {"TEST\\LABEL", 0x08, 0},
    {"TEST\\ARCHDIR", 0x30, 0},
    {"EMPTY", 0x10, 0},
};

const std::vector<ModelEntry> tree_d = {
    {"WORK", 0x10, 0},
    {"WORK\\F.TXT", 0x20, 15},
};

// The current directories that the input's second byte chooses from.
const std::vector<std::string> current_dirs = {"\\", "\\TEST", "\\TEST\\SUB", "\\TEST\\SUB\\DEEP"};

[[noreturn]] void fail(const char* what, const std::string& search, unsigned mask)
{
    std::fprintf(stderr, "search fuzz: %s\nsearch [%s] mask 0x%02X\n", what, search.c_str(), mask);
    std::abort();
}

bool allowed_in_name(unsigned char c)
{
    return c >= 128 || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
}

// The 11-byte form of one component by the DOS rule; none when invalid.
std::optional<Form> form_of(std::string_view text, bool wildcards)
{
    Form form;
    form.fill(' ');
    if (text == "." || text == "..") {
        std::copy(text.begin(), text.end(), form.begin());
        return form;
    }
    if (text.empty() || text[0] == '.')
        return std::nullopt;
    std::size_t field_start = 0;
    std::size_t field_end = 8;
    std::size_t at = 0;
    bool seen_dot = false;
    for (char raw : text) {
        const unsigned char c = (raw >= 'a' && raw <= 'z') ? static_cast<unsigned char>(raw - 32)
                                                            : static_cast<unsigned char>(raw);
        if (c == '.') {
            if (seen_dot)
                return std::nullopt;
            seen_dot = true;
            field_start = 8;
            field_end = 11;
            at = field_start;
        } else if (wildcards && c == '*') {
            for (; at < field_end; ++at)
                form[at] = '?';
        } else if ((wildcards && c == '?') || allowed_in_name(c)) {
            if (at < field_end)
                form[at++] = static_cast<char>(c);
        } else {
            return std::nullopt;
        }
    }
    return form;
}

bool matches(const Form& pattern, const Form& name)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i])
            return false;
    }
    return true;
}

bool selected(std::uint8_t attribute, unsigned mask)
{
    if ((attribute & 0x08) && !(mask & 0x08))
        return false;
    return (attribute & ~mask & 0x16) == 0;
}

std::string parent_of(const std::string& path)
{
    const std::size_t cut = path.rfind('\\');
    return cut == std::string::npos ? "" : path.substr(0, cut);
}

std::string name_of(const std::string& path)
{
    const std::size_t cut = path.rfind('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The subdirectory of `dir` whose form is `form`; none when there is none.
std::optional<std::string> child_directory(const std::vector<ModelEntry>& tree, const std::string& dir,
                                           const Form& form)
{
    for (const ModelEntry& entry : tree) {
        if ((entry.attribute & 0x10) && parent_of(entry.path) == dir && form_of(name_of(entry.path), false) == form)
            return entry.path;
    }
    return std::nullopt;
}

// The directory (path below the root, "" for the root) that `text` names
// from `current`; none when a component is invalid or names no directory.
std::optional<std::string> resolve(const std::vector<ModelEntry>& tree, std::string_view text, std::string dir)
{
    if (!text.empty() && text[0] == '\\') {
        dir.clear();
        text.remove_prefix(1);
        if (text.empty())
            return dir;
    }
    for (;;) {
        const std::size_t cut = text.find('\\');
        const std::string_view component = text.substr(0, cut);
        if (component == "..") {
            dir = parent_of(dir);
        } else if (component != ".") {
            const std::optional<Form> form = form_of(component, false);
            const std::optional<std::string> child = form ? child_directory(tree, dir, *form) : std::nullopt;
            if (!child)
                return std::nullopt;
            dir = *child;
        }
        if (cut == std::string_view::npos)
            return dir;
        text.remove_prefix(cut + 1);
    }
}

struct Found {
    std::string name;
    std::uint8_t attribute;
    std::uint64_t size;
    bool operator==(const Found& other) const
    {
        return name == other.name && attribute == other.attribute && size == other.size;
    }
};

// What the search should give, by the model.
std::vector<Found> expected_results(const std::string& search, unsigned mask, const std::string& current_c)
{
    std::string_view rest = search;
    const std::vector<ModelEntry>* tree = &tree_c;
    std::string current = current_c;
    if (rest.size() >= 2 && rest[1] == ':') {
        const char letter = static_cast<char>(rest[0] & ~0x20);
        if (letter == 'D') {
            tree = &tree_d;
            current.clear();
        } else if (letter != 'C') {
            return {};
        }
        rest.remove_prefix(2);
    }
    const std::size_t cut = rest.rfind('\\');
    const std::optional<Form> pattern = form_of(cut == std::string_view::npos ? rest : rest.substr(cut + 1), true);
    const std::optional<std::string> dir =
        cut == std::string_view::npos ? std::optional<std::string>(current) : resolve(*tree, rest.substr(0, cut == 0 ? 1 : cut), current);
    if (!pattern || !dir)
        return {};
    std::vector<Found> results;
    if (!dir->empty()) {
        for (const char* dot : {".", ".."}) {
            if (matches(*pattern, *form_of(dot, false)) && selected(0x10, mask))
                results.push_back({dot, 0x10, 0});
        }
    }
    for (const ModelEntry& entry : *tree) {
        if (parent_of(entry.path) != *dir)
            continue;
        const std::optional<Form> form = form_of(name_of(entry.path), false);
        if (form && matches(*pattern, *form) && selected(entry.attribute, mask))
            results.push_back({name_of(entry.path), entry.attribute, entry.size});
    }
    return results;
}

// The pattern of the search text's last component, for the rule checks.
std::optional<Form> last_component_pattern(const std::string& search)
{
    std::string_view rest = search;
    if (rest.size() >= 2 && rest[1] == ':')
        rest.remove_prefix(2);
    const std::size_t cut = rest.rfind('\\');
    return form_of(cut == std::string_view::npos ? rest : rest.substr(cut + 1), true);
}

std::vector<MemoryEntry> memory_entries(const std::vector<ModelEntry>& tree)
{
    std::vector<MemoryEntry> entries;
    for (const ModelEntry& entry : tree)
        entries.push_back({entry.path, entry.attribute, entry.size});
    return entries;
}

void check_one(const FindRecord& record, const std::string& search, unsigned mask)
{
    const std::optional<Form> pattern = last_component_pattern(search);
    const std::optional<Form> name = form_of(record.name, false);
    if (!pattern || !name)
        fail("an entry returned for an invalid pattern, or with an invalid name", search, mask);
    if (!matches(*pattern, *name))
        fail("an entry whose name does not match the pattern", search, mask);
    if (!selected(record.attribute, mask))
        fail("an entry whose attribute the mask does not select", search, mask);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const unsigned mask = data[0];
    const std::string& current = current_dirs[data[1] % current_dirs.size()];
    const std::string search(reinterpret_cast<const char*>(data + 2),
                             strnlen(reinterpret_cast<const char*>(data + 2), size - 2));

    static bool mounted = false;
    if (!mounted) {
        dos_mount(DRIVE_C, make_memory_volume(memory_entries(tree_c)));
        dos_mount(DRIVE_D, make_memory_volume(memory_entries(tree_d)));
        mounted = true;
    }
    dos_select_drive(DRIVE_C);
    if (!dos_change_directory(("C:" + current).c_str()))
        fail("cannot make the chosen directory current", current, mask);

    std::vector<Found> found;
    FindRecord record;
    for (int result = dos_find_first(search.c_str(), mask, &record); result == 0 && found.size() < MOST_RESULTS;
         result = dos_find_next(&record)) {
        check_one(record, search, mask);
        found.push_back({record.name, record.attribute, find_record_size(record)});
    }
    if (found != expected_results(search, mask, current.substr(1)))
        fail("the entries returned are not those of the directory named", search, mask);
    return 0;
}
