// One job of the read-ahead, as it waits in a queue and as a thread does it:
// a read, a batch of lookups, a batch of checks, a share of work someone
// waits for, or the descriptors' trim. Made by Jobs, StillThereChecks and
// DescriptorTrim; done by a worker or the searching thread (Jobs::run).
#pragma once

#include "sys/host/directory_reader.h"
#include "sys/host/listing_memory.h"
#include "sys/host/listing_pack.h"
#include "sys/volume.h"

#include <array>
#include <cstdint>
#include <memory>

class Shares;

enum class JobKind : std::uint8_t { none, read, look_up, check, share, trim };

// Directories the second searches will enter one after the other, looked
// up together by one thread: a few on a file system that keeps threads
// waiting, many where a lookup costs less than handing it over.
inline constexpr std::uint32_t check_batch_most = 32;

struct Job {
    JobKind kind = JobKind::none;
    DirId dir = 0;
    Listing* listing = nullptr;  // held by the job, or read by it and not yet published
    std::uint32_t batch = 0;     // for a look-up, which batch; for a check, how many; for a share, which
    bool again = false;          // a read of a directory read before
    // A read of the depth-first reading, whose look-ups pass by the entries
    // of the subdirectories the walk lists (StatBatches::look_up_batch).
    bool leaves_walked_children = false;
    const ListingPack* pack = nullptr;  // for a read, the listing packed
    std::array<DirId, check_batch_most> checks{};
    bool unpublished = false;  // `listing`, looked up, is for finish to publish
    bool first_listing = false;  // that listing is the directory's first
    std::shared_ptr<Shares> shares{};  // for a share, the work it is of
};

struct Worker {
    ReadScratch scratch;
    Job job;
};
