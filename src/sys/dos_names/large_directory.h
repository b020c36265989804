// The naming of a directory too large for a naming scratch's room: the
// valid 8.3 names entered in a table sized once for them, each entry's form
// made again where it is needed rather than kept, and the rest given
// aliases in the radix order (alias_order.h), shared out with the helpers.
// Promises: the names of map_dos_names, in a few bytes a name (20 for each
// that needs an alias, 24 for each valid 8.3 name, and the table of next
// numbers); the forms of each group of entries are looked up together, so
// that a table far larger than the caches is waited for once a group.
// Called by map_dos_names_into (public_calls.cpp). Owns its tables for the
// call.
#pragma once

#include "sys/dos_names.h"

namespace dos_naming {

// Hands each entry of `host_names` its DOS name through `taker`; `helpers`
// (may be null) share the ordering of the aliases. May throw std::bad_alloc.
void name_large_directory(const HostNameList& host_names, DosNameTaker& taker, NamingHelpers* helpers);

}  // namespace dos_naming
