// The one order of a directory's entries the naming knows: the byte order of
// their host names, the same name twice in the order of its entries.
// Promises: a strict order over the entries, whatever order the host listed
// them in. Called by the keeping rule (keeping_rule.h), to tell two entries
// giving one 8.3 name apart, and by the alias order (alias_order.cpp), which
// gives aliases in it. Owns nothing.
#pragma once

#include "sys/dos_names.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace dos_naming {

// Whether the host name `a` of entry `a_index` comes before the host name
// `b` of entry `b_index`.
inline bool in_byte_order(std::string_view a, std::size_t a_index, std::string_view b, std::size_t b_index)
{
    const int order = a.compare(b);
    return order != 0 ? order < 0 : a_index < b_index;
}

// Whether entry `a` of `names` comes before entry `b`.
inline bool earlier(const HostNameList& names, std::size_t a, std::size_t b)
{
    return in_byte_order(names.name(a), a, names.name(b), b);
}

inline bool earlier(const std::vector<std::string_view>& names, std::size_t a, std::size_t b)
{
    return in_byte_order(names[a], a, names[b], b);
}

}  // namespace dos_naming
