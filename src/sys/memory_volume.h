// A volume held in memory, built from a list of paths: the test backend of
// the drive table, and a tree of any size for measurements.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sys/volume.h"

// One entry of a memory volume. `path` is below the root, backslash-separated
// DOS names in upper case ("TEST", "TEST\\A", "TEST\\A\\F.TXT"). An attribute
// with the directory bit makes a directory, whatever its other bits.
struct MemoryEntry {
    std::string path;
    std::uint8_t attribute = 0;
    std::uint64_t size = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};

class MemoryVolume final : public Volume {
public:
    // Builds the tree: each directory lists its entries in the order given; a
    // missing parent is made a plain directory (0x10) where it is first
    // needed, and a directory named again later takes the later details.
    // Null when a path is empty, has an empty component, goes below a file or
    // names an existing entry again other than a directory as a directory.
    static std::unique_ptr<MemoryVolume> build(const std::vector<MemoryEntry>& entries) noexcept;

    // Takes the entry at `path` away, with everything below it when it is a
    // directory, as if it had been deleted. False when there is no such entry.
    bool remove(std::string_view path) noexcept;

    // Makes the searches of the directory at `path` fail from its `first`
    // search on (1: every one), as on a drive that can no longer read it,
    // giving `cause` as the volume's failure. False when there is no such
    // directory.
    bool fail_searches(std::string_view path, std::uint32_t first, std::string cause) noexcept;

    // Makes the directory at `path` one the user may not read, as a host
    // volume finds it: its searches find nothing, not even "." and "..",
    // nor is any subdirectory found in it by name, and denied() tells why.
    // False when there is no such directory.
    bool deny(std::string_view path) noexcept;

    DirId root() const override;
    DirId parent(DirId dir) override;
    bool find_subdirectory(DirId dir, std::string_view name, DirId& child) override;
    bool entry_name(DirId dir, std::uint32_t index, EntryName& entry) override;
    bool entry_details(DirId dir, std::uint32_t index, EntryDetails& details) override;
    EntryDetails directory_details(DirId dir) override;
    bool listable(DirId dir) override;
    bool denied(DirId dir) override;
    std::string_view failure() override;

private:
    static constexpr DirId NO_DIRECTORY = UINT32_MAX;

    struct Entry {
        std::string name;
        EntryDetails details;
        DirId dir = NO_DIRECTORY;  // the directory it is, when it is one
    };
    struct Directory {
        DirId parent = 0;
        EntryDetails details;
        std::vector<Entry> entries;
        std::map<std::string, std::size_t, std::less<>> by_name;  // index in `entries`
        bool present = true;
        std::uint32_t searches = 0;
        std::uint32_t fails_from = 0;  // the first search that fails; 0: none
        bool denied = false;           // the user may not read it
    };

    MemoryVolume();
    Directory* directory(DirId dir);
    Entry* find_entry(Directory& dir, std::string_view name);
    DirId add_entry(DirId dir, std::string_view name, const EntryDetails& details);
    bool add(const MemoryEntry& entry);
    bool add_last(DirId dir, std::string_view name, const EntryDetails& details);
    Directory* directory_at(std::string_view path) noexcept;
    bool walk_to_parent(std::string_view path, bool create, DirId& dir, std::string_view& name);
    void drop_subtree(DirId dir) noexcept;

    std::vector<Directory> directories_;
    std::string failure_cause_;
    std::string failure_;
};

// The volume built from `entries`, or null for a bad list (MemoryVolume::build).
std::unique_ptr<MemoryVolume> make_memory_volume(const std::vector<MemoryEntry>& entries) noexcept;
