#include "sys/host/dos_entry_names.h"

#include "sys/dos_names.h"

#include <string_view>

namespace {

// The host names of a draft, which lie one after another, each ended by its
// NUL, in the order of the entries.
class DraftNames final : public HostNameList {
public:
    explicit DraftNames(const ListingDraft& draft) : draft_(draft) {}
    std::size_t size() const override { return draft_.count(); }
    std::string_view name(std::size_t index) const override
    {
        const HostEntry* entries = draft_.entries();
        const std::size_t start = entries[index].host_name;
        const std::size_t end = index + 1 < draft_.count() ? entries[index + 1].host_name : draft_.names_size();
        return std::string_view(draft_.names() + start, end - start - 1);
    }

private:
    const ListingDraft& draft_;
};

// Keeps each DOS name in its entry's form; a form whose first byte is NUL
// was never given one.
class FormTaker final : public DosNameTaker {
public:
    explicit FormTaker(HostEntry* entries) : entries_(entries) {}
    void take(std::size_t index, std::string_view dos_name) override
    {
        if (entry_name_form(dos_name, entries_[index].form))
            ++named;
        else
            entries_[index].form[0] = '\0';
    }
    // Aliases come in the order of the host names, to entries anywhere in a
    // listing that may be far larger than the caches.
    void expect(std::size_t index) override { __builtin_prefetch(&entries_[index], 1); }

    std::uint32_t named = 0;

private:
    HostEntry* entries_;
};

}  // namespace

void name_entries(ListingDraft& draft, DosNamingScratch& scratch)
{
    HostEntry* entries = draft.entries();
    const std::uint32_t count = draft.count();
    for (std::uint32_t i = 0; i < count; ++i)
        entries[i].form[0] = '\0';
    FormTaker taker(entries);
    map_dos_names_into(DraftNames(draft), taker, scratch);
    if (taker.named == count)
        return;  // as in every directory of fewer than nine million entries
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (entries[i].form[0] != '\0')
            entries[kept++] = entries[i];
    }
    draft.keep(kept);
}

void name_entries(ListingDraft& draft)
{
    const std::size_t count = draft.count();
    DosNamingScratch scratch(count <= DosNamingScratch::default_most_names ? count : 0);
    name_entries(draft, scratch);
}
