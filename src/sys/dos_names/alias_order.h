// The alias order: the records of the entries that need aliases put in the
// entry order (entry_order.h), which the alias numbers then follow, so that
// the same names get the same aliases however the host lists them.
// Promises: the order, in place, by the bytes of the host names; a large
// directory's in a radix order of eight bytes at a time, shared out with
// the helpers' threads where there are enough records (taking memory only
// for the lists of slices and tasks), a small one's by a sort on its first
// eight bytes. Called by the large and the small directory paths. Owns nothing.
#pragma once

#include "sys/dos_names.h"
#include "sys/dos_names/alias_records.h"

#include <string_view>
#include <vector>

namespace dos_naming {

// Orders the records by the host names of `names`, on the helpers' threads
// as well when `helpers` is set and there are enough. May throw
// std::bad_alloc.
void order_aliasing(AliasRecord* first, AliasRecord* last, const HostNameList& names, NamingHelpers* helpers);

// The same for the few records of a small directory, whose host names are
// `names`; takes no memory.
void order_few_aliasing(AliasRecord* first, AliasRecord* last, const std::vector<std::string_view>& names);

}  // namespace dos_naming
