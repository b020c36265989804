// The naming of a directory of at most a naming scratch's most names, in
// the scratch's room (DosNamingScratch::Room): each entry's host name and
// form read once into it, the kept names in a short list or a table by
// hash, and the alias steps only where an entry needs one.
// Promises: the names of map_dos_names, taking no memory once the room has
// grown to the directory. Called by map_dos_names_into (public_calls.cpp)
// with the scratch of the calling thread. Owns the room, which it grows and
// keeps from one directory to the next, and the scratch's life.
#pragma once

#include "sys/dos_names.h"

namespace dos_naming {

// Hands each entry of `host_names`, at most room's most names, its DOS name
// through `taker`. May throw std::bad_alloc while the room grows.
void name_small_directory(const HostNameList& host_names, DosNameTaker& taker, DosNamingScratch::Room& room);

}  // namespace dos_naming
