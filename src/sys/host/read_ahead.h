// The listings of a host volume, read ahead of the searches by a pool of
// workers: the calls the searching thread makes, who owns what, and giving
// way. When a directory's listing is read, the subdirectories the walk will
// list are queued to be read in their turn, in the order the walk will
// search them, and the entries the walk's searches will describe are looked
// up in batches, so that the searches, which go breadth-first, find what
// they ask for ready. The searching thread reads and looks up itself
// whatever it needs that nobody has started on, and while it would wait for
// a worker it does queued jobs instead.
//
// The parts, in read_ahead/, each hold one concern:
//   Jobs               the queues, their priority, publishing a listing, shares
//   ReadQueue          the reads in walk order
//   DirectoryReading   reading one directory, its own details, reads in parts
//   StatBatches        the entries' lookups in batches
//   StillThereChecks   the count pass's checks that a directory is still there
//   ChangeTimes        parents' change times vouching for their subdirectories
//   ListingBudget      dropping, packing and reading again within the budget
//   DepthFirst         the one-core depth-first reading
//   DescriptorTrim     the descriptors' trim and closing at the end
//   Failure            the volume's failure
// What the pool's one lock guards and who writes and reads each lock-free
// fact: read_ahead/lock_table.h. The facade owns every part, the directory
// table, the listing memory, the descriptors and the pool; the facts the
// parts share (RunFacts); and the searching thread's scratch.
//
// The pool grows on the file system's waits as the searching thread meters
// its own reads and lookups (WaitMeter, measure_next, job_measured): here in
// ready_listing and look_up_batch_measured, and in DepthFirst's reads
// (read_and_look_up); where no worker starts at first (starts_alone_) the
// searching thread reads ahead alone (reads_ahead_alone, DepthFirst).
//
// A failure while reading ahead decides nothing: the searching thread then
// does the work itself, and its result is final. When memory runs out for
// it, the read-ahead gives way: the workers end, nothing more is read
// ahead, every listing but the one the volume holds goes, and the searching
// thread tries once more. A final failure that does not answer about the
// tree (host_failure.h) is kept as the volume's failure. The calls below are
// the searching thread's; one thread makes them.
#pragma once

#include "sys/host/descriptors.h"
#include "sys/host/directory_reader.h"
#include "sys/host/directory_table.h"
#include "sys/host/listing_memory.h"
#include "sys/host/listing_pack.h"
#include "sys/host/read_ahead/change_times.h"
#include "sys/host/read_ahead/depth_first.h"
#include "sys/host/read_ahead/descriptor_trim.h"
#include "sys/host/read_ahead/directory_reading.h"
#include "sys/host/read_ahead/failure.h"
#include "sys/host/read_ahead/jobs.h"
#include "sys/host/read_ahead/listing_budget.h"
#include "sys/host/read_ahead/lock_table.h"
#include "sys/host/read_ahead/part.h"
#include "sys/host/read_ahead/run_facts.h"
#include "sys/host/read_ahead/stat_batches.h"
#include "sys/host/read_ahead/still_there_checks.h"
#include "sys/host/worker_pool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct ReadAheadSettings {
    std::size_t open_directories;  // descriptors held open besides the root's
    std::size_t first_workers;     // started with the first work to share
    std::size_t most_workers;      // with more while the file system keeps them waiting; 0: nothing ahead
    std::size_t listing_budget;    // bytes of listings, beyond which reading ahead pauses
    // A directory the host holds in at least twice this many bytes is read
    // in parts of about this size by several threads at once, where its file
    // system allows that (lists_in_hash_ranges); 0: never.
    std::size_t part_bytes;
    std::size_t part_descriptors;  // open at once for those parts, at most
};

class ReadAhead final {
public:
    // Takes ownership of `root_fd`, the descriptor of directory 0.
    ReadAhead(int root_fd, const ReadAheadSettings& settings);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead();

    DirectoryTable& directories() noexcept { return table_; }
    const DirectoryTable& directories() const noexcept { return table_; }
    // The root directory's descriptor, open for the read-ahead's life.
    int root_descriptor() const noexcept { return descriptors_.root(); }

    // A search of `dir` begins.
    void search_begins(DirId dir) noexcept;
    // The listing of `dir`, read now when nobody has it ready; null when
    // the directory cannot be read. It stays until the listing of another
    // directory is asked for.
    Listing* listing(DirId dir) noexcept;
    // Reads the first listing of `dir` unless it has been, so that its
    // subdirectories are known; the listing handed out last stays.
    void know(DirId dir) noexcept;
    // Whether `dir` is still there, looked up afresh in its parent (or
    // ahead, by a worker, once the second searches had begun).
    bool still_there(DirId dir) noexcept { return checks_.still_there(dir); }
    // True when the details of entry `index` of `listing`, the listing of
    // `dir`, are known; looked up now when nobody has. False when the entry
    // vanished after the listing.
    bool describe(DirId dir, Listing& listing, std::uint32_t index) noexcept;
    // The error (errno) of the first final failure of the medium; 0 while
    // there has been none.
    int failure() const noexcept { return failure_.error(); }

private:
    Listing* ready_listing(DirId dir) noexcept;
    bool reads_ahead_alone(const PoolHeld&) const noexcept;
    void look_up_batch_measured(DirId dir, Listing& listing, std::uint32_t batch) noexcept;
    void wait_for_batch(const std::atomic<std::uint8_t>& batch) noexcept;
    Listing* read_final(DirId dir, bool again, const ListingPack* pack, int& error) noexcept;
    void give_way() noexcept;

    DirectoryTable table_;
    ListingMemory memory_;
    Descriptors descriptors_;
    const bool ahead_;
    const bool starts_alone_;  // no worker starts before the file system keeps the searching thread waiting
    RunFacts facts_;
    // The searching thread's, written at each directory: off the lines the
    // workers read (the facts, the parts' settings).
    alignas(cache_line) ReadScratch scratch_;
    DirId searching_ = 0;      // the searching thread's
    ReadAheadCommon common_;   // what every part works on
    alignas(cache_line) ChangeTimes change_times_;  // read at each entry looked up
    Failure failure_;
    StatBatches batches_;
    DirectoryReading reading_;
    StillThereChecks checks_;
    DescriptorTrim trim_;
    ListingBudget budget_;
    Jobs jobs_;
    DepthFirst depth_first_;
    WorkerPool pool_;  // last: its threads end before the rest goes
};
