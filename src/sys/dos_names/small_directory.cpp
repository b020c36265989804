#include "sys/dos_names/small_directory.h"

#include "sys/dos_names/alias_numbers.h"
#include "sys/dos_names/alias_order.h"
#include "sys/dos_names/alias_records.h"
#include "sys/dos_names/entry_order.h"
#include "sys/dos_names/forms.h"
#include "sys/dos_names/keeping_rule.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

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
    std::vector<dos_naming::ShortName> forms;  // the kept form, length 0 for none
    std::vector<std::uint8_t> as_is;           // the host name is its form already
    std::vector<std::uint32_t> group;          // the first entry seen giving the same form
    std::vector<std::uint32_t> keeper;         // of a group's first entry: who keeps the form
    std::vector<std::uint32_t> slots;  // the first entries of the groups: a list, or a table by hash (index + 1)
    std::vector<dos_naming::AliasRecord> aliasing;
    dos_naming::NextNumbers next_numbers;
};

DosNamingScratch::DosNamingScratch(std::size_t most_names)
    : room_(std::make_unique<Room>(most_names)), most_names_(most_names)
{
}

DosNamingScratch::~DosNamingScratch() = default;

namespace dos_naming {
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
    // it by the rule (keeping_rule.h) has given it already.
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
        if (takes_kept_name(room_.as_is[index] != 0, room_.as_is[keeper] != 0,
                            [&] { return earlier(room_.names, index, keeper); }))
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

}  // namespace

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
    order_few_aliasing(first, first + aliases, room.names);
    room.next_numbers.clear_for(aliases);
    give_aliases(first, aliases, kept, room.next_numbers, taker);
}

}  // namespace dos_naming
