// The DOS names of a directory's entries, made together so that they are
// unique in it (dos_names.h) and kept in each entry's 11-byte form.
#pragma once

#include "sys/host/host_entry.h"

#include <string_view>
#include <vector>

// Gives every entry of `entries`, whose host names lie in `names`, its DOS
// name form; an entry that cannot be given one is left out. `host_names` is
// room to work in. Throws std::bad_alloc.
void name_entries(std::vector<HostEntry>& entries, const std::vector<char>& names,
                  std::vector<std::string_view>& host_names);
