#include "sys/memory_volume.h"

#include "sys/dos.h"

#include <new>
#include <utility>

namespace {

constexpr std::uint8_t SEARCH_BITS = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_VOLUME | ATTR_DIRECTORY;

EntryDetails details_of(const MemoryEntry& entry)
{
    EntryDetails details;
    details.attribute = entry.attribute;
    details.size = entry.size;
    details.time = entry.time;
    details.date = entry.date;
    return details;
}

}  // namespace

MemoryVolume::MemoryVolume() : directories_(1) {}

std::unique_ptr<MemoryVolume> MemoryVolume::build(const std::vector<MemoryEntry>& entries) noexcept
{
    try {
        std::unique_ptr<MemoryVolume> volume(new MemoryVolume());
        for (const MemoryEntry& entry : entries) {
            if (!volume->add(entry))
                return nullptr;
        }
        return volume;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<MemoryVolume> make_memory_volume(const std::vector<MemoryEntry>& entries) noexcept
{
    return MemoryVolume::build(entries);
}

MemoryVolume::Directory* MemoryVolume::directory(DirId dir)
{
    if (dir >= directories_.size() || !directories_[dir].present)
        return nullptr;
    return &directories_[dir];
}

MemoryVolume::Entry* MemoryVolume::find_entry(Directory& dir, std::string_view name)
{
    const auto found = dir.by_name.find(name);
    return found == dir.by_name.end() ? nullptr : &dir.entries[found->second];
}

// Appends an entry to `dir`, and a directory for it when it is one. Gives the
// new directory's id, or NO_DIRECTORY for a file.
DirId MemoryVolume::add_entry(DirId dir, std::string_view name, const EntryDetails& details)
{
    DirId child = NO_DIRECTORY;
    if (details.attribute & ATTR_DIRECTORY) {
        child = static_cast<DirId>(directories_.size());
        directories_.emplace_back();
        directories_.back().parent = dir;
        directories_.back().details = details;
    }
    Directory& parent = directories_[dir];
    parent.by_name.emplace(std::string(name), parent.entries.size());
    parent.entries.push_back(Entry{std::string(name), details, child});
    return child;
}

// Walks the directories above the last component of `path`, making missing
// ones when `create` is set. True with `dir` the last one and `name` the last
// component; false for an empty component or a component that is a file.
bool MemoryVolume::walk_to_parent(std::string_view path, bool create, DirId& dir, std::string_view& name)
{
    dir = root();
    for (std::size_t cut = path.find('\\'); cut != std::string_view::npos; cut = path.find('\\')) {
        const std::string_view component = path.substr(0, cut);
        const Entry* entry = component.empty() ? nullptr : find_entry(directories_[dir], component);
        if (entry && entry->dir == NO_DIRECTORY)
            return false;
        if (entry)
            dir = entry->dir;
        else if (create && !component.empty())
            dir = add_entry(dir, component, EntryDetails{ATTR_DIRECTORY, 0, 0, 0});
        else
            return false;
        path.remove_prefix(cut + 1);
    }
    name = path;
    return !name.empty();
}

bool MemoryVolume::add(const MemoryEntry& entry)
{
    DirId dir = root();
    std::string_view name;
    if (!walk_to_parent(entry.path, true, dir, name))
        return false;
    return add_last(dir, name, details_of(entry));
}

// Adds the last component of a fixture path, or gives a directory that is
// already there (made for a path below it) the details now given.
bool MemoryVolume::add_last(DirId dir, std::string_view name, const EntryDetails& details)
{
    Entry* existing = find_entry(directories_[dir], name);
    if (!existing) {
        add_entry(dir, name, details);
        return true;
    }
    if (existing->dir == NO_DIRECTORY || !(details.attribute & ATTR_DIRECTORY))
        return false;
    existing->details = details;
    directories_[existing->dir].details = details;
    return true;
}

bool MemoryVolume::remove(std::string_view path) noexcept
{
    DirId dir = root();
    std::string_view name;
    if (!walk_to_parent(path, false, dir, name) || !directory(dir))
        return false;
    Directory& parent = directories_[dir];
    const auto found = parent.by_name.find(name);
    if (found == parent.by_name.end())
        return false;
    const std::size_t index = found->second;
    if (parent.entries[index].dir != NO_DIRECTORY)
        drop_subtree(parent.entries[index].dir);
    parent.by_name.erase(found);
    parent.entries.erase(parent.entries.begin() + static_cast<std::ptrdiff_t>(index));
    for (auto& named : parent.by_name) {
        if (named.second > index)
            --named.second;
    }
    return true;
}

// Marks `dir` and every directory below it as gone and frees their lists.
void MemoryVolume::drop_subtree(DirId dir) noexcept
{
    Directory& gone = directories_[dir];
    gone.present = false;
    for (const Entry& entry : gone.entries) {
        if (entry.dir != NO_DIRECTORY)
            drop_subtree(entry.dir);
    }
    gone.entries.clear();
    gone.by_name.clear();
}

DirId MemoryVolume::root() const
{
    return 0;
}

DirId MemoryVolume::parent(DirId dir)
{
    const Directory* known = directory(dir);
    return known ? known->parent : root();
}

bool MemoryVolume::find_subdirectory(DirId dir, std::string_view name, DirId& child)
{
    // The names in a directory the user may not read are not known.
    Directory* known = directory(dir);
    const Entry* entry = known && !known->denied ? find_entry(*known, name) : nullptr;
    if (!entry || entry->dir == NO_DIRECTORY)
        return false;
    child = entry->dir;
    return true;
}

bool MemoryVolume::entry_name(DirId dir, std::uint32_t index, EntryName& entry)
{
    const Directory* known = directory(dir);
    if (!known || index >= known->entries.size())
        return false;
    entry.name = known->entries[index].name;
    entry.search_bits = known->entries[index].details.attribute & SEARCH_BITS;
    return true;
}

bool MemoryVolume::entry_details(DirId dir, std::uint32_t index, EntryDetails& details)
{
    const Directory* known = directory(dir);
    if (!known || index >= known->entries.size())
        return false;
    details = known->entries[index].details;
    return true;
}

EntryDetails MemoryVolume::directory_details(DirId dir)
{
    const Directory* known = directory(dir);
    return known ? known->details : EntryDetails{};
}

bool MemoryVolume::listable(DirId dir)
{
    Directory* known = directory(dir);
    if (known == nullptr || known->denied)
        return false;
    if (known->fails_from == 0 || ++known->searches < known->fails_from)
        return true;
    failure_ = failure_cause_;
    return false;
}

bool MemoryVolume::denied(DirId dir)
{
    const Directory* known = directory(dir);
    return known != nullptr && known->denied;
}

std::string_view MemoryVolume::failure()
{
    return failure_;
}

// The directory at `path`, or null when there is none.
MemoryVolume::Directory* MemoryVolume::directory_at(std::string_view path) noexcept
{
    DirId dir = root();
    std::string_view name;
    if (!walk_to_parent(path, false, dir, name) || !directory(dir))
        return nullptr;
    const Entry* entry = find_entry(directories_[dir], name);
    if (entry == nullptr || entry->dir == NO_DIRECTORY)
        return nullptr;
    return &directories_[entry->dir];
}

bool MemoryVolume::fail_searches(std::string_view path, std::uint32_t first, std::string cause) noexcept
{
    Directory* found = directory_at(path);
    if (found == nullptr)
        return false;
    found->fails_from = first;
    failure_cause_ = std::move(cause);
    return true;
}

bool MemoryVolume::deny(std::string_view path) noexcept
{
    Directory* found = directory_at(path);
    if (found == nullptr)
        return false;
    found->denied = true;
    return true;
}
