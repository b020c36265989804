// The listings of a host volume, read ahead of the searches by a pool of
// workers. When a directory's listing is read, the subdirectories the walk
// will list are queued to be read in their turn, in the order the walk will
// search them, and the entries the walk's searches will describe are looked
// up in batches, so that the searches, which go breadth-first, find what
// they ask for ready. A large directory whose file system allows it is
// read in parts by several threads at once (see ListingRange), and a large
// directory's names are ordered by them together (NamingHelpers). The
// searching thread reads and looks up itself whatever it needs that nobody
// has started on, and while it would wait for a worker it does queued jobs
// instead. Where no worker starts at first (one processor), the searching
// thread reads the tree ahead itself, depth first from the start directory,
// a few hundred directories each time it must read one, while the listings
// fit the budget: each directory just after its parent, which the kernel's
// caches answer faster than the searches' breadth-first order, its entry
// there told by a stat of its own descriptor rather than of its name.
//
// Reading ahead pauses while the listings fill the memory budget; what the
// searching thread needs is read whatever the budget. To make room,
// listings the searches have passed are dropped: those searched twice
// first (the count is over for them); then, while the second searches have
// not begun, those kept for them beyond half the budget, the latest first.
// Where a listing searched once can be packed small (listing_pack.h), it is
// packed rather than dropped where workers are few, while the packs and the
// listings kept take no more than seven eighths of the budget. When the second searches begin,
// the listings dropped are read again (or unpacked) ahead of them, in their
// order. Once the second searches have begun, the
// directories they will enter next are also looked up ahead, to tell that
// they are still there: in batches, eight for each worker; and where workers
// are many, one closes all but a few hundred of the directories'
// descriptors, which would otherwise be closed at the end, in the run's time.
// Where the file system moves a directory's change time with its entries, a
// parent whose inode and change time are as a stat found them just before
// its first listing (a time settled before the run began) vouches for the
// subdirectories of that listing: one stat of the parent stands for the
// lookups of those entered one after the other below it.
//
// A failure while reading ahead decides nothing: the searching thread then
// does the work itself, and its result is final. When memory runs out for
// it, the read-ahead gives way: the workers end, nothing more is read
// ahead, every listing but the one in hand goes, and the searching thread
// tries once more. A final failure that does not answer about the tree
// (host_failure.h) is kept as the volume's failure. The calls below are the
// searching thread's; one thread makes them.
#pragma once

#include "sys/host/descriptors.h"
#include "sys/host/directory_reader.h"
#include "sys/host/directory_table.h"
#include "sys/host/listing_memory.h"
#include "sys/host/listing_pack.h"
#include "sys/host/worker_pool.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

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

class ReadAhead final : private PoolWork, private NamingHelpers {
public:
    // Takes ownership of `root_fd`, the descriptor of directory 0.
    ReadAhead(int root_fd, const ReadAheadSettings& settings);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead();

    DirectoryTable& directories() noexcept { return table_; }
    const DirectoryTable& directories() const noexcept { return table_; }

    // A search of `dir` begins.
    void search_begins(DirId dir) noexcept;
    // The listing of `dir`, read now when nobody has it ready; null when
    // the directory cannot be read. It stays until the listing of another
    // directory is asked for.
    Listing* listing(DirId dir) noexcept;
    // Reads the first listing of `dir` unless it has been, so that its
    // subdirectories are known.
    void know(DirId dir) noexcept;
    // Whether `dir` is still there, looked up afresh in its parent (or
    // ahead, by a worker, once the second searches had begun).
    bool still_there(DirId dir) noexcept;
    // True when the details of entry `index` of `listing`, the listing of
    // `dir`, are known; looked up now when nobody has. False when the entry
    // vanished after the listing.
    bool describe(DirId dir, Listing& listing, std::uint32_t index) noexcept;
    // The error (errno) of the first final failure of the medium; 0 while
    // there has been none.
    int failure() const noexcept { return failure_; }

private:
    enum class JobKind : std::uint8_t { none, read, look_up, check, share, trim };
    // Work cut into shares that several threads do at once: the thread that
    // cuts it queues the shares after the first, does each that nobody has
    // taken, and waits for the others. A share is claimed like a batch
    // (BatchState).
    struct Shares {
        explicit Shares(std::size_t most);  // throws std::bad_alloc
        virtual ~Shares() = default;
        Shares(const Shares&) = delete;
        Shares& operator=(const Shares&) = delete;
        // Does share `share`, claimed, reading into `scratch` where it reads
        // (and only where it does, `scratch` may be null).
        void run_claimed(std::size_t share, ReadScratch* scratch) noexcept;
        bool all_done() const noexcept;

        std::size_t count = 0;
        std::unique_ptr<std::atomic<std::uint8_t>[]> states;

    private:
        virtual void run(std::size_t share, ReadScratch* scratch) noexcept = 0;
    };
    // A directory read in parts, each through a descriptor of its own.
    struct PartedRead final : Shares {
        explicit PartedRead(std::size_t most);  // throws std::bad_alloc
        ~PartedRead() override;

        std::unique_ptr<ListingRange[]> parts;  // let go once joined
        std::unique_ptr<int[]> fds;             // the first the reader's; the others closed once read
        std::unique_ptr<int[]> errors;  // the errno of a part that could not be read; 0

    private:
        void run(std::size_t part, ReadScratch* scratch) noexcept override;
    };
    static constexpr std::size_t most_parts = 8;
    // The tasks of one run_all.
    struct SharedTasks final : Shares {
        SharedTasks(std::size_t count, const std::function<void(std::size_t)>& run);  // throws std::bad_alloc

    private:
        void run(std::size_t task, ReadScratch* scratch) noexcept override;
        const std::function<void(std::size_t)>& run_task_;  // called only while the caller waits
    };
    // Directories the second searches will enter one after the other, looked
    // up together by one thread: a few on a file system that keeps threads
    // waiting, many where a lookup costs less than handing it over.
    static constexpr std::uint32_t check_batch_most = 32;
    // Batches queued ahead of the second searches for each worker.
    static constexpr std::size_t check_batches_ahead = 8;
    // Workers woken for the checks queued at once where they do not wait on
    // the file system: a check takes three or four microseconds, and the
    // searching thread enters a directory in one or two.
    static constexpr std::size_t check_workers_woken = 4;
    // Checks the searching thread takes back when it caught up with a worker.
    static constexpr std::size_t checks_taken_back = 8;
    // Tries of a check under way before the searching thread sleeps on it:
    // tens of microseconds, the time of a few checks.
    static constexpr unsigned check_wait_spins = 2000;
    // A change time this much older than the run's start is one no later
    // change can give again: timestamps are coarse (a clock tick; a second
    // or two on some file systems), so a change just after one made in the
    // same tick may leave the time as it was.
    static constexpr std::int64_t settled_change_age_ns = 3'000'000'000;
    struct Job {
        JobKind kind = JobKind::none;
        DirId dir = 0;
        Listing* listing = nullptr;  // held by the job, or read by it and not yet published
        std::uint32_t batch = 0;     // for a look-up, which batch; for a check, how many; for a share, which
        bool again = false;          // a read of a directory read before
        // A read of read_ahead_depth_first, whose look-ups pass by the
        // entries of the subdirectories the walk lists (look_up_batch).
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

    std::size_t threads() noexcept override;
    void run_all(std::size_t tasks, const std::function<void(std::size_t)>& run) noexcept override;
    bool take_job(std::size_t worker) noexcept override;
    void do_job(std::size_t worker) noexcept override;
    void job_done(std::size_t worker) noexcept override;
    void farewell(std::size_t worker, std::size_t workers) noexcept override;

    bool take(Job& job) noexcept;
    void run(Job& job, ReadScratch& scratch) noexcept;
    void finish(Job& job) noexcept;
    void spare_if_leaf(HeldDirectory& held, const Listing& listing) noexcept;
    template <typename Done>
    void wait_helping(std::unique_lock<PoolLock>& hold, Done done) noexcept;
    Listing* read_directory(const HeldDirectory& held, ReadScratch& scratch, bool again, bool final,
                            int& error) noexcept;
    bool own_details(const HeldDirectory& held, DosClock& clock, bool first_read, std::uint64_t& size,
                     std::uint16_t& time, std::uint16_t& date) noexcept;
    static void remember_listed(HostDirectory& directory, std::uint64_t change, std::uint64_t inode) noexcept;
    std::uint64_t vouching_change(const struct stat& st) const noexcept;
    bool parent_unchanged(const HeldDirectory& parent, DirId dir) noexcept;
    bool stat_directory(const HeldDirectory& held, struct stat& st) noexcept;
    std::optional<bool> stat_by_path(DirId dir, struct stat& st) noexcept;
    std::size_t parts_worth(int fd, std::uint64_t size) const noexcept;
    bool read_in_parts(int fd, std::size_t parts, bool again, ReadScratch& scratch) noexcept;
    bool open_parts(int fd, std::size_t parts, PartedRead& parted) noexcept;
    void share_out(const std::shared_ptr<Shares>& shares, ReadScratch* scratch) noexcept;
    void take_share(const Job& job, ReadScratch& scratch) noexcept;
    Listing* read_or_unpack(DirId dir, const ListingPack* pack, bool again, bool final, ReadScratch& scratch,
                            std::optional<HeldDirectory>& held, int& error) noexcept;
    Listing* read_final(DirId dir, bool again, const ListingPack* pack, int& error) noexcept;
    Listing* unpack(const ListingPack& pack, ReadScratch& scratch, int& error) noexcept;
    void pack(DirId dir) noexcept;
    void discard_pack(HostDirectory& directory) noexcept;
    void give_way() noexcept;
    void fail(int error) noexcept;
    bool answers_about_tree(int error, DirId dir) noexcept;
    Listing* learn_children(DirId dir, Listing* listing, bool final, bool& first_listing) noexcept;
    Listing* publish(DirId dir, Listing* listing, bool final, bool first_listing) noexcept;
    std::size_t work_brought(DirId dir, const Listing& listing, bool first_listing) const noexcept;
    std::size_t walked_children(const HostDirectory& directory) const noexcept;
    std::size_t queue_work(DirId dir, Listing& listing, bool first_listing) noexcept;
    void look_up_batch(DirId dir, Listing& listing, std::uint32_t batch, DosClock& clock, bool final,
                       bool leaves_walked_children = false) noexcept;
    void look_up_batch(const HeldDirectory& held, Listing& listing, std::uint32_t batch, DosClock& clock,
                       bool final, bool leaves_walked_children = false) noexcept;
    void look_up_entry(const HeldDirectory& dir, const Listing& listing, HostEntry& entry, DosClock& clock,
                       bool final, DirId subdirectory = 0) noexcept;
    void queue_trim() noexcept;
    void queue_checks_after(DirId dir) noexcept;
    void check_batch(const Job& job) noexcept;
    CheckState check(DirId dir) noexcept;
    CheckState check(const HeldDirectory& parent, DirId dir) noexcept;
    CheckState check_vouched(const HeldDirectory& parent, DirId dir, std::optional<bool>& unchanged) noexcept;
    CheckState take_check(HostDirectory& directory) noexcept;
    void take_back_checks_after(std::size_t position) noexcept;
    void wait_for_check(const std::atomic<CheckState>& state) noexcept;
    void look_up_batch_measured(DirId dir, Listing& listing, std::uint32_t batch) noexcept;
    void wait_for_batch(const std::atomic<std::uint8_t>& batch) noexcept;
    void unhold(Listing* listing) noexcept;
    void leave(DirId dir);
    void make_room(DirId searched) noexcept;
    bool keeps_too_much() const noexcept;
    bool packs_listings() const noexcept;
    std::size_t packs_room() const noexcept;
    std::size_t kept_whole_most() const noexcept;
    DirId take_victim(std::deque<DirId>& candidates, DirId searched, bool oldest) noexcept;
    void drop(DirId dir) noexcept;
    void queue_reads_again() noexcept;
    bool reads_ahead_alone() const noexcept;
    void read_ahead_depth_first() noexcept;
    bool read_and_look_up(Job& job) noexcept;
    void tell_parent_entry(DirId dir) noexcept;
    DirId subdirectory_of(DirId dir, const Listing& listing, std::uint32_t index) const noexcept;
    void push_walked_children(DirId dir);
    enum class DepthFirstStep : std::uint8_t { read, look_up, passed, ends };
    DepthFirstStep take_depth_first_read(DirId dir, Job& job) noexcept;
    Listing* finish_depth_first_read(Job& job, bool measured, bool waited) noexcept;
    void look_up_rest(DirId dir, Listing& listing) noexcept;
    void hand_depth_first_to_workers() noexcept;

    DirectoryTable table_;
    ListingMemory memory_;
    Descriptors descriptors_;
    const bool ahead_;
    const bool starts_alone_;  // no worker starts before the file system keeps the searching thread waiting
    // Directories the searching thread reads ahead each time it must read one
    // itself, where it reads ahead alone.
    static constexpr std::size_t depth_first_turn = 256;
    std::vector<DirId> depth_first_;  // where that reading goes on, the next last; the searching thread's
    bool depth_first_begun_ = false;
    const std::size_t part_bytes_;
    // Where the root's file system moves a directory's change time with its
    // entries (change_times_follow_entries): the root's device, and the
    // change times (ns) below which a directory's entries may be vouched for
    // by its own; 0 where they may not.
    dev_t root_device_ = 0;
    std::uint64_t settled_before_ = 0;
    // The parent whose stat the searching thread last compared, the walk
    // position below which that answers for its subdirectories, and whether
    // it found the parent unchanged.
    DirId looked_up_parent_ = 0;
    std::size_t parent_answers_until_ = 0;
    bool parent_was_unchanged_ = false;
    std::atomic<std::size_t> part_descriptors_left_;  // to open for parts; taken under the lock
    std::deque<Job> look_ups_;           // batches to look up; under the lock
    std::deque<Job> shares_;             // shares of work someone waits for (Shares); under the lock
    // Directories to read, the soonest searched first: by the depth the walk
    // will search them at, and within a depth by their place. A parent's
    // children are queued together as a run, in the order of their places,
    // and the places of two runs at one depth never interleave (each parent's
    // children share its share), so the runs of a depth are kept in a heap
    // by where they begin and a directory is taken from the earliest. The
    // second searches' rereads go first, in their order.
    class ReadQueue {
    public:
        bool empty() const noexcept { return size_ == 0; }
        std::size_t size() const noexcept { return size_; }
        // Queues `dir`, whose place follows that of the directory queued
        // before it unless `first_of_run`, which begins a run. Throws
        // std::bad_alloc.
        void push(std::uint32_t depth, double place, DirId dir, bool first_of_run);
        // The first queued of the lowest depth; not empty.
        DirId pop() noexcept;

    private:
        struct Run {
            double place;  // where it begins
            std::uint32_t next;  // in its depth's directories
            std::uint32_t end;
        };
        struct Depth {
            std::vector<DirId> dirs;  // the runs' directories, each run's together
            std::vector<Run> runs;    // a heap, the earliest place first
        };
        static bool later(const Run& a, const Run& b) noexcept { return a.place > b.place; }
        void close_run() noexcept;

        std::vector<Depth> depths_;
        std::size_t lowest_ = 0;  // no directory is queued below this depth
        std::size_t size_ = 0;
        bool building_ = false;   // a run is being queued, not yet in its heap
        std::uint32_t building_depth_ = 0;
        Run building_run_{};
    };
    void queue_read(DirId dir, std::uint32_t depth, double place, bool first_of_run);
    ReadQueue reads_;                    // directories to read, the soonest searched first; under the lock
    struct QueuedChecks {
        std::uint32_t first;  // walk position
        std::uint32_t count;
    };
    std::deque<QueuedChecks> checks_;    // batches to look up in their parents; under the lock
    std::size_t checks_queued_to_ = 0;   // the walk positions below this have been queued
    std::vector<std::unique_ptr<Worker>> workers_;
    ReadScratch scratch_;                // the searching thread's
    DirId current_ = 0;                  // whose listing the searching thread holds
    bool counting_ = false;              // a directory has been searched twice
    std::vector<DirId> order_;           // in the order of their first search; read by workers, under the lock, once counting_
    std::deque<DirId> passed_;           // searched once and left, with their listings, oldest first
    std::size_t passed_bytes_ = 0;       // of those listings
    std::size_t packed_bytes_ = 0;       // of the packs kept for the second searches
    std::vector<std::uint8_t> pack_scratch_;  // where the searching thread packs
    std::deque<DirId> dead_;             // searched twice and left, with their listings, oldest first
    DirId searching_ = 0;
    bool trim_queued_ = false;           // a job is to close descriptors (queue_trim); under the lock
    bool ending_ = false;                // the volume goes: workers close its descriptors as they end; under the lock
    bool alone_ = false;                 // the read-ahead gave way: nothing more is read ahead; under the lock
    bool short_of_memory_ = false;       // a read ahead ran out of memory: no more are begun; under the lock
    int failure_ = 0;                    // the searching thread's
    WorkerPool pool_;                    // last: its threads end before the rest goes
};
