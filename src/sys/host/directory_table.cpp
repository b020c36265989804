#include "sys/host/directory_table.h"

#include "sys/host/listing_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t storage_block = 64 * 1024;

}  // namespace

DirectoryTable::DirectoryTable(std::size_t most)
{
    blocks_.reserve((most + block_records - 1) / block_records);
    blocks_.push_back(std::make_unique<HostDirectory[]>(block_records));
    make(1);
}

DirectoryTable::Shortage DirectoryTable::room_for(std::size_t records, std::size_t bytes, Spare& spare)
{
    const std::size_t made = size_.load(std::memory_order_relaxed);
    if (blocks_.capacity() * block_records - made < records)
        throw std::bad_alloc();
    Shortage missing;
    if (blocks_.size() * block_records < made + records) {
        if (spare.block)
            blocks_.push_back(std::move(spare.block));  // within the capacity reserved
        missing.block = blocks_.size() * block_records < made + records;
    }
    if (next_ == nullptr || bytes > left_) {
        if (spare.storage) {
            storage_.reserve(storage_.size() + 1);
            next_ = spare.storage.get();
            left_ = spare.storage_size;
            storage_.push_back(std::move(spare.storage));
        } else {
            missing.storage = true;
        }
    }
    return missing;
}

void DirectoryTable::make_spare(const Shortage& missing, std::size_t bytes, Spare& spare)
{
    if (missing.block)
        spare.block = std::make_unique<HostDirectory[]>(block_records);
    if (missing.storage) {
        spare.storage_size = std::max(storage_block, bytes);
        spare.storage.reset(new char[spare.storage_size]);  // left unset: every byte taken is written
    }
}

DirId DirectoryTable::make(std::size_t records) noexcept
{
    const std::size_t made = size_.load(std::memory_order_relaxed);
    size_.store(made + records, std::memory_order_release);
    return static_cast<DirId>(made);
}

void* DirectoryTable::take(std::size_t bytes, std::size_t alignment) noexcept
{
    const std::size_t skip = reinterpret_cast<std::uintptr_t>(next_) % alignment == 0
                                 ? 0
                                 : alignment - reinterpret_cast<std::uintptr_t>(next_) % alignment;
    void* taken = next_ + skip;
    next_ += skip + bytes;
    left_ -= skip + bytes;
    return taken;
}

void DirectoryTable::add_children(DirId dir, const HostEntry* entries, std::uint32_t count, const char* names)
{
    std::uint32_t child_count = 0;
    std::size_t text_bytes = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((entries[i].search_bits & ATTR_DIRECTORY) == 0)
            continue;
        ++child_count;
        text_bytes += std::strlen(names + entries[i].host_name) + 1;
    }
    // Room is taken under the lock; the records and texts are written after,
    // as nobody learns of them before `dir` is known.
    const std::uint32_t batches = (count + batch_entries - 1) / batch_entries;
    const std::size_t children_bytes = child_count * sizeof(DirId) + 1;
    const std::size_t batches_bytes = batches * sizeof(DirId) + 1;
    const std::size_t forms_bytes = child_count * sizeof(NameForm) + 1;
    const std::size_t bytes = children_bytes + alignof(DirId) - 1 + batches_bytes + alignof(DirId) - 1 +
                              forms_bytes + alignof(NameForm) - 1 + text_bytes + 1;
    DirId* children = nullptr;
    DirId* batch_first_children = nullptr;
    NameForm* forms = nullptr;
    char* text = nullptr;
    DirId first = 0;
    Spare spare;  // what is left of it goes once the lock is let go
    for (;;) {
        Shortage missing;
        {
            std::lock_guard<BriefLock> lock(mutex_);
            missing = room_for(child_count, bytes, spare);
            if (!missing.any()) {
                children = static_cast<DirId*>(take(children_bytes, alignof(DirId)));
                batch_first_children = static_cast<DirId*>(take(batches_bytes, alignof(DirId)));
                forms = static_cast<NameForm*>(take(forms_bytes, alignof(NameForm)));
                text = static_cast<char*>(take(text_bytes + 1, 1));
                first = make(child_count);
                break;
            }
        }
        make_spare(missing, bytes, spare);
    }
    const HostDirectory& parent = (*this)[dir];
    const double share = parent.share / (child_count != 0 ? child_count : 1);
    std::uint32_t made = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i % batch_entries == 0)
            batch_first_children[i / batch_entries] = static_cast<DirId>(first + made);
        const HostEntry& entry = entries[i];
        if ((entry.search_bits & ATTR_DIRECTORY) == 0)
            continue;
        const char* name = names + entry.host_name;
        const std::size_t length = std::strlen(name) + 1;
        std::memcpy(text, name, length);
        const auto id = static_cast<DirId>(first + made);
        HostDirectory& child = (*this)[id];
        child.parent = dir;
        child.host_name = text;
        child.form = entry.form;
        child.walked = walked_subdirectory(entry);
        child.entry_index = i;
        child.depth = parent.depth + 1;
        child.place = parent.place + made * share;
        child.share = share;
        children[made++] = id;
        text += length;
    }
    std::sort(children, children + made, [this](DirId a, DirId b) { return (*this)[a].form < (*this)[b].form; });
    for (std::uint32_t i = 0; i < made; ++i)
        forms[i] = (*this)[children[i]].form;
    HostDirectory& directory = (*this)[dir];
    directory.first_child = made != 0 ? first : 0;
    directory.children = children;
    directory.child_forms = forms;
    directory.child_count = made;
    directory.batch_first_children = batch_first_children;
    directory.known.store(true, std::memory_order_release);
}

void DirectoryTable::mark_known(DirId dir) noexcept
{
    (*this)[dir].known.store(true, std::memory_order_release);
}

bool DirectoryTable::host_path(DirId dir, char* path, std::size_t room) const noexcept
{
    // A DOS path of 127 characters holds at most 63 directories below the root.
    constexpr std::size_t most_depth = 64;
    DirId chain[most_depth];
    std::size_t depth = 0;
    for (; dir != 0; dir = (*this)[dir].parent) {
        if (depth == most_depth)
            return false;
        chain[depth++] = dir;
    }
    std::size_t length = 0;
    for (std::size_t i = depth; i-- > 0;) {
        const char* name = (*this)[chain[i]].host_name;
        const std::size_t size = std::strlen(name);
        if (length + size + 2 > room)
            return false;
        std::memcpy(path + length, name, size);
        length += size;
        path[length++] = i != 0 ? '/' : '\0';
    }
    if (depth == 0) {
        if (room < 2)
            return false;
        path[length++] = '.';
        path[length] = '\0';
    }
    return true;
}
