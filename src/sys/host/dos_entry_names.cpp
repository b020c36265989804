#include "sys/host/dos_entry_names.h"

#include "sys/dos_names.h"

#include <string_view>

void name_entries(std::vector<HostEntry>& entries, const std::vector<char>& names,
                  std::vector<std::string_view>& host_names)
{
    host_names.clear();
    host_names.reserve(entries.size());
    // The names lie one after another, each ended by its NUL.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t end = i + 1 < entries.size() ? entries[i + 1].host_name : names.size();
        host_names.emplace_back(names.data() + entries[i].host_name, end - entries[i].host_name - 1);
    }
    const std::vector<DosName> dos_names = map_dos_name_blocks(host_names);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entry_name_form(dos_names[i].view(), entries[i].form))
            entries[kept++] = entries[i];
    }
    entries.resize(kept);
}
