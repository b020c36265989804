// Reads one open host directory into a thread's draft listing: its entries,
// their host names, and the DOS name of each.
#pragma once

#include "sys/dos_names.h"
#include "sys/host/dos_time.h"
#include "sys/host/listing_memory.h"

#include <array>
#include <cstddef>
#include <cstdint>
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

// One part of a directory read in parts, each by a thread of its own on a
// descriptor of its own: the records from the directory position `from` (as
// lseek takes it) up to the first at `to` or beyond. Parts that follow each
// other in a directory whose positions grow along its listing read that
// listing whole, each record once, once joined (join_ranges).
struct ListingRange {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    ListingDraft draft;  // the range's entries, not yet named
    // The first record read, listed or not: the range holds no record
    // when it is also the next range's first, which a read from `from`
    // cannot tell.
    std::uint64_t first_inode = 0;
    std::array<char, 256> first_name{};
    bool any = false;  // a first record was read
};

// Where a host directory's positions are such that it can be read in parts:
// ext2/3/4 directories indexed by hash (the positions are the hashes of the
// names, in the order they are listed).
bool lists_in_hash_ranges(int fd) noexcept;

// Whether the file system of the open directory `fd` moves a directory's
// change time (st_ctim) with every change of its entries, as POSIX asks and
// the local disk file systems keep it (ext2/3/4, XFS, Btrfs, F2FS, tmpfs):
// a directory whose change time and inode are as they were has the same
// names for the same inodes. Network, FUSE and the kernel's own file systems
// may answer from a cache or not keep the time at all.
bool change_times_follow_entries(int fd) noexcept;

// Sets `count` ranges that split the hash positions such a directory
// lists by into parts alike in size.
void split_hash_positions(ListingRange* ranges, std::size_t count) noexcept;

// Reads the range's records of the open directory `fd` into its draft, as
// read_listing reads them, through the record buffer and clock of
// `scratch`; the descriptor is left anywhere. False, with errno set, as
// read_listing.
bool read_range(int fd, ListingRange& range, ReadScratch& scratch) noexcept;

// Joins the drafts of the `count` ranges read, in order, into `scratch.draft`,
// each record once, and names its entries as read_listing does; the ranges'
// drafts are left empty. False with errno ENOMEM when memory runs out; the
// draft then holds no listing.
bool join_ranges(ListingRange* ranges, std::size_t count, ReadScratch& scratch) noexcept;
