#include "sys/dos_names/large_directory.h"

#include "sys/dos_names/alias_numbers.h"
#include "sys/dos_names/alias_order.h"
#include "sys/dos_names/alias_records.h"
#include "sys/dos_names/entry_order.h"
#include "sys/dos_names/forms.h"
#include "sys/dos_names/keeping_rule.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace dos_naming {
namespace {

// The valid 8.3 names that host names give, each with the entry that keeps
// it. Sized once for the entries that give one.
class KeptNames {
public:
    KeptNames(const HostNameList& names, std::size_t claimants)
        : names_(names), slots_(claimants == 0 ? 0 : claimants + claimants / 2 + 1)
    {
    }

    // Entry `index` gives `form` (`upper`: its host name is `form` as it
    // is), and keeps it unless an entry that keeps it by the rule
    // (keeping_rule.h) has given it already.
    void claim(std::size_t index, const ShortName& form, bool upper)
    {
        Slot& slot = slots_[find(form)];
        const std::uint32_t keeper = static_cast<std::uint32_t>(index + 1) | (upper ? upper_keeper : 0);
        if (slot.keeper == 0) {
            slot = Slot(form, keeper);
            ++count_;
            with_tilde_ += form.view().find('~') != std::string_view::npos ? 1 : 0;
            return;
        }
        const bool keeper_upper = (slot.keeper & upper_keeper) != 0;
        const std::size_t held_by = (slot.keeper & ~upper_keeper) - 1;
        if (takes_kept_name(upper, keeper_upper, [&] { return earlier(names_, index, held_by); }))
            slot.keeper = keeper;
    }

    // How many names are kept.
    std::size_t size() const { return count_; }

    // Whether entry `index`, which gave `form`, keeps it.
    bool keeps(std::size_t index, const ShortName& form) const
    {
        return (slots_[find(form)].keeper & ~upper_keeper) == index + 1;
    }

    // Whether a kept name is `alias`, a name with a tilde.
    bool holds_alias(const ShortName& alias) const { return with_tilde_ != 0 && slots_[find(alias)].keeper != 0; }

    // Starts fetching the slot where a search for `form` begins: the table
    // may be far larger than the caches, and searches for a group of names
    // then wait for memory together rather than one after another.
    void fetch_ahead(const ShortName& form) const
    {
        __builtin_prefetch(&slots_[home_slot(hash_of(form), slots_.size())]);
    }

private:
    static constexpr std::uint32_t upper_keeper = 0x80000000u;  // the keeper's host name is the name itself

    struct Slot {
        Slot() = default;
        Slot(const ShortName& form, std::uint32_t keeper_bits) : keeper(keeper_bits)
        {
            std::memcpy(&low, form.bytes.data(), sizeof low);
            std::memcpy(&high, form.bytes.data() + sizeof low, sizeof high);
        }
        bool holds(const ShortName& form) const
        {
            const Slot other(form, 0);
            return low == other.low && high == other.high;
        }

        std::uint64_t low = 0;  // the name's bytes, unused ones 0
        std::uint32_t high = 0;
        std::uint32_t keeper = 0;  // index + 1 of the entry keeping it, and upper_keeper; 0: a free slot
    };

    // The slot holding `form`, else the free slot where it goes.
    std::size_t find(const ShortName& form) const
    {
        std::size_t at = home_slot(hash_of(form), slots_.size());
        while (slots_[at].keeper != 0 && !slots_[at].holds(form)) {
            if (++at == slots_.size())
                at = 0;
        }
        return at;
    }

    const HostNameList& names_;
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::size_t with_tilde_ = 0;  // names kept that hold a tilde, as aliases do
};

// Entries whose valid 8.3 names are looked up in the kept names together.
constexpr std::size_t lookup_group = 16;

// The forms of the entries from `first` on, at most lookup_group of them,
// their slots fetched ahead; gives how many.
std::size_t group_forms(const HostNameList& names, const KeptNames& kept, std::size_t first,
                        std::array<ShortName, lookup_group>& forms)
{
    const std::size_t count = std::min(lookup_group, names.size() - first);
    for (std::size_t k = 0; k < count; ++k) {
        make_kept_form(names.name(first + k), forms[k]);
        if (forms[k].length != 0)
            kept.fetch_ahead(forms[k]);
    }
    return count;
}

void claim_kept_names(const HostNameList& names, KeptNames& kept)
{
    std::array<ShortName, lookup_group> forms;
    for (std::size_t first = 0; first < names.size(); first += lookup_group) {
        const std::size_t count = group_forms(names, kept, first, forms);
        for (std::size_t k = 0; k < count; ++k) {
            if (forms[k].length != 0)
                kept.claim(first + k, forms[k], names.name(first + k) == forms[k].view());
        }
    }
}

// Gives the entries that keep their valid 8.3 names those names; returns
// the entries that need aliases: those whose host name is not a valid 8.3
// name, and those that give one another entry keeps.
std::vector<AliasRecord> give_kept_names(const HostNameList& names, KeptNames& kept, DosNameTaker& taker)
{
    claim_kept_names(names, kept);
    std::vector<AliasRecord> aliasing;
    aliasing.reserve(names.size() - kept.size());
    std::array<ShortName, lookup_group> forms;
    for (std::size_t first = 0; first < names.size(); first += lookup_group) {
        const std::size_t count = group_forms(names, kept, first, forms);
        for (std::size_t k = 0; k < count; ++k) {
            if (forms[k].length != 0 && kept.keeps(first + k, forms[k]))
                taker.take(first + k, forms[k].view());
            else
                aliasing.push_back(alias_record(first + k, names.name(first + k)));
        }
    }
    return aliasing;
}

}  // namespace

void name_large_directory(const HostNameList& host_names, DosNameTaker& taker, NamingHelpers* helpers)
{
    std::size_t claimants = 0;
    for (std::size_t i = 0; i < host_names.size(); ++i)
        claimants += kept_form(host_names.name(i)).length != 0 ? 1 : 0;
    KeptNames kept(host_names, claimants);
    std::vector<AliasRecord> aliasing = give_kept_names(host_names, kept, taker);
    if (aliasing.empty())
        return;
    order_aliasing(aliasing.data(), aliasing.data() + aliasing.size(), host_names, helpers);
    NextNumbers next_numbers;
    give_aliases(aliasing.data(), aliasing.size(), kept, next_numbers, taker);
}

}  // namespace dos_naming
