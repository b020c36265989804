// Reading one directory into a listing: through a descriptor held for it,
// or from its pack; its own time and size from its entry in its parent's
// listing where that was looked up (the told facts), else from a stat of
// its own made before the read, whose change time and inode are kept for
// vouching (ChangeTimes); a large directory read in parts by several
// threads where its file system allows (PartedRead, shared out by Jobs);
// and, for a first listing, the records of its subdirectories, which make
// the directory known. Called by Jobs (a job's read), the facade (the
// searching thread's final reads) and through them the depth-first
// reading; by any thread, outside the pool's lock. Owns the count of
// descriptors left for parts.
#pragma once

#include "sys/host/read_ahead/part.h"
#include "sys/host/descriptors.h"
#include "sys/host/directory_reader.h"
#include "sys/host/directory_table.h"
#include "sys/host/listing_memory.h"
#include "sys/host/listing_pack.h"
#include "sys/host/read_ahead/change_times.h"
#include "sys/host/read_ahead/failure.h"
#include "sys/host/read_ahead/run_facts.h"
#include "sys/host/read_ahead/shares.h"
#include "sys/host/worker_pool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

class Jobs;

class DirectoryReading : private ReadAheadPart {
public:
    struct Parts {
        // A directory the host holds in at least twice this many bytes is
        // read in parts of about this size; 0: never.
        std::size_t bytes;
        std::size_t descriptors;  // open at once for those parts, at most
    };
    DirectoryReading(const ReadAheadCommon& common, Jobs& jobs, ChangeTimes& change_times, Failure& failure,
                     Parts parts) noexcept;

    Listing* read_directory(const HeldDirectory& held, ReadScratch& scratch, bool again, bool final,
                            int& error) noexcept;
    Listing* read_or_unpack(DirId dir, const ListingPack* pack, bool again, bool final, ReadScratch& scratch,
                            std::optional<HeldDirectory>& held, int& error) noexcept;
    Listing* learn_children(DirId dir, Listing* listing, bool final, bool& first_listing) noexcept;

private:
    static constexpr std::size_t most_parts = 8;

    bool own_details(const HeldDirectory& held, DosClock& clock, bool first_read, std::uint64_t& size,
                     std::uint16_t& time, std::uint16_t& date) noexcept;
    std::size_t parts_worth(int fd, std::uint64_t size) const noexcept;
    bool read_in_parts(int fd, std::size_t parts, bool again, ReadScratch& scratch) noexcept;
    bool open_parts(int fd, std::size_t parts, PartedRead& parted) noexcept;
    Listing* unpack(const ListingPack& pack, ReadScratch& scratch, int& error) noexcept;
    static void spare_if_leaf(HeldDirectory& held, const Listing& listing) noexcept;

    Jobs& jobs_;
    ChangeTimes& change_times_;
    Failure& failure_;
    const std::size_t part_bytes_;
    std::atomic<std::size_t> part_descriptors_left_;  // to open for parts; taken under the lock
};
