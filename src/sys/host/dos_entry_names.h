// The DOS names of a directory's entries, made together so that they are
// unique in it (dos_names.h) and kept in each entry's 11-byte form.
#pragma once

#include "sys/dos_names.h"
#include "sys/host/listing_memory.h"

// Gives every entry of `draft` its DOS name form; an entry that cannot be
// given one is left out. A small directory is named in `scratch`, the
// calling thread's own. Throws std::bad_alloc.
void name_entries(ListingDraft& draft, DosNamingScratch& scratch);
// The same, with room for a small directory taken for this call only.
void name_entries(ListingDraft& draft);
