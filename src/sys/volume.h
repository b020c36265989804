// The seam between the DOS layer and what backs a drive. A volume is a tree
// of directories, each known by a DirId, each listing its entries in order.
// The DOS layer adds "." and ".." itself and does all matching; a volume only
// names, lists and describes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "sys/dos_pattern.h"

using DirId = std::uint32_t;

// The cheap facts of an entry, enough to match a search: its DOS name
// ("NAME.EXT", upper case, valid 8.3) and the attribute bits that searches
// select on (hidden, system, volume label, directory). A volume that keeps
// the name's 11-byte form (dos_pattern.h) may point `form` at it instead,
// and leave `name` empty: the searches take the form, and its text is the
// name. Both stay valid until the volume is next asked about another
// directory.
struct EntryName {
    std::string_view name;
    std::uint8_t search_bits = 0;
    const std::array<char, 11>* form = nullptr;
};

// Everything a find record shows of an entry.
struct EntryDetails {
    std::uint8_t attribute = 0;
    std::uint64_t size = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};

class Volume {
public:
    virtual ~Volume() = default;

    // The root directory.
    virtual DirId root() const = 0;
    // The directory above `dir`; the root is its own parent.
    virtual DirId parent(DirId dir) = 0;
    // The subdirectory of `dir` whose DOS name is `name` (upper case
    // NAME.EXT). True with `child` set; false when there is none.
    virtual bool find_subdirectory(DirId dir, std::string_view name, DirId& child) = 0;
    // The same by the name's 11-byte form (dos_pattern.h).
    virtual bool find_subdirectory(DirId dir, const NameForm& name, DirId& child)
    {
        char text[NAME_TEXT_MAX + 1];
        return find_subdirectory(dir, std::string_view(text, form_text(name, text)), child);
    }
    // Whether a subdirectory, once found by name, stays the one found under
    // that name for the volume's life (it may vanish, which exists() tells):
    // then the DOS layer remembers the steps of its walks. A volume whose
    // tree may be changed under it keeps this default.
    virtual bool subdirectories_stay() const { return false; }
    // The entry at `index` (from 0) of `dir`. False past the last entry, or
    // when the directory cannot be read. The name stays valid until the next
    // call on this volume.
    virtual bool entry_name(DirId dir, std::uint32_t index, EntryName& entry) = 0;
    // The details of the entry at `index` of `dir`. False when the entry can
    // no longer be described (it vanished); the search then passes over it.
    virtual bool entry_details(DirId dir, std::uint32_t index, EntryDetails& details) = 0;
    // The time and date of `dir` itself, shown on its "." and ".." entries.
    virtual EntryDetails directory_details(DirId dir) = 0;
    // Whether `dir` can be listed now: false when it vanished or cannot be
    // read, and a search of it then finds nothing, not even "." and "..".
    // A volume whose directories can always be listed keeps this default.
    virtual bool listable(DirId dir)
    {
        static_cast<void>(dir);
        return true;
    }
    // Whether `dir`, which listable() has just found it cannot list, or one
    // of whose entries entry_details() could not describe, is one the user
    // may not read or look into (permission denied), rather than one that
    // vanished or one found empty for what is mounted on it. Asked only
    // about such a directory. A volume whose directories can always be
    // listed keeps this default.
    virtual bool denied(DirId dir)
    {
        static_cast<void>(dir);
        return false;
    }
    // Whether `dir` is still there: false when it vanished after it was
    // listed, and it can then no longer be made current. A volume that sees
    // every change at once keeps this default.
    virtual bool exists(DirId dir)
    {
        static_cast<void>(dir);
        return true;
    }
    // Why the volume could not answer, when a call above gave false because
    // the medium failed (a read error, memory or descriptors run out) rather
    // than because of what the tree holds: a cause in a few words, which
    // stays once given. Empty while every answer was one about the tree; a
    // volume that cannot fail keeps this default.
    virtual std::string_view failure() { return {}; }
};
