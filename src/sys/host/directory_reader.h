// Reads one open host directory into a thread's draft listing: its entries,
// their host names, and the DOS name of each.
#pragma once

#include "sys/dos_names.h"
#include "sys/host/dos_time.h"
#include "sys/host/listing_memory.h"

#include <memory>

// What one thread reads directories into; reused from one directory to the
// next.
struct ReadScratch {
    ReadScratch();

    // Directory records as the kernel gives them; left unfilled, so that only
    // the pages a directory's records need are ever touched.
    std::unique_ptr<char[]> buffer;
    ListingDraft draft;  // the entries in the order the host lists them, and their names
    DosClock clock;
    DosNamingScratch naming;  // where a small directory's entries are named
};

// Reads the entries of the open directory `fd` into `scratch.draft` ("."
// and ".." left out), stats those whose kind the directory does not tell
// (passing over any that vanished or may not be described) and gives each
// its DOS name, leaving out an entry that cannot be named. With
// `from_start`, for a descriptor read before, it goes back to the first
// entry first. False with errno set when the directory cannot be read to its
// end or such an entry looked up for another cause (the failing call's
// errno) or memory runs out (ENOMEM); the draft then holds no listing.
bool read_listing(int fd, bool from_start, ReadScratch& scratch) noexcept;
