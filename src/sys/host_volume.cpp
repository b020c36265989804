#include "sys/host_volume.h"

#include "sys/dos.h"
#include "sys/dos_names.h"
#include "sys/dos_pattern.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Descriptors kept open at most, whatever the descriptor limit allows.
constexpr std::size_t most_open_directories = 4096;
constexpr std::size_t fewest_open_directories = 4;
// Bytes read from a directory per getdents64 call.
constexpr std::size_t listing_buffer_size = 64 * 1024;
// Listings are kept in blocks of memory of their own, from 64 KiB up to one
// huge page, so that the memory they fill is mapped in a few steps rather
// than one fault per page.
constexpr std::size_t first_block_size = 64 * 1024;
constexpr std::size_t huge_block_size = 2 * 1024 * 1024;
constexpr std::uint8_t kind_unknown = 0xFF;
constexpr std::uint8_t kind_bits = ATTR_DIRECTORY | ATTR_SYSTEM;

enum class DetailState : std::uint8_t { unknown, known, vanished };

// Who looks up an entry's details: nobody yet, a thread that has claimed the
// lookup, or nobody any more (its details are final). Each listing keeps one
// of these per entry, right behind its entries.
enum Lookup : std::uint8_t { lookup_free, lookup_claimed, lookup_done };
using LookupState = std::atomic<std::uint8_t>;

// Lookup threads at most, and the unfinished batches handed to them at most
// (each holds a descriptor of its own).
constexpr std::size_t most_lookup_threads = 4;
constexpr std::size_t most_pending_batches = 16;
// Fewer entries than this are looked up by the asking thread alone: in a
// smaller directory the threads would cost more than they save.
constexpr std::size_t smallest_batch = 64;
// How long a lookup thread without work watches for the next batch before
// it ends: searches follow each other closely during a walk. The threads
// end when there is no more work for them, as while they live every call on
// a descriptor costs the process more.
constexpr std::chrono::microseconds lookup_watch_time{1000};

// Makes `call`, a system call in a lambda, again for as long as a signal
// interrupts it (EINTR): an interrupted call says nothing about the tree.
// Every call the drive makes goes through it but close, which is never made
// again: on Linux the descriptor is released even when close reports EINTR,
// and a second close could take one that another thread has just opened.
inline bool interrupted(long result) noexcept
{
    return result == -1 && errno == EINTR;
}
inline bool interrupted(const void* result) noexcept
{
    return result == MAP_FAILED && errno == EINTR;
}
template <typename Call>
auto retrying(Call call) noexcept
{
    auto result = call();
    while (interrupted(result))
        result = call();
    return result;
}

// A hint to the processor that the thread is waiting in a loop.
inline void pause_briefly() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// One listed host entry. Its details are filled on first request, or at
// listing when the directory did not tell the entry's kind.
struct HostEntry {
    char dos_name[12];       // NAME.EXT
    NameForm form;           // the same name as searches compare it
    std::uint8_t name_length;  // of dos_name
    std::uint32_t host_name; // offset of the NUL-terminated host name in the listing's names
    std::uint32_t size_low;
    std::uint32_t size_high;
    std::uint16_t time;
    std::uint16_t date;
    std::uint8_t search_bits;  // kind (0x10, 0x04 or none) and 0x02 for a dot-name
    std::uint8_t attribute;
    DetailState state;
};
static_assert(sizeof(HostEntry) == 44, "host entries stay compact");

std::uint64_t size_of(const HostEntry& entry)
{
    return std::uint64_t{entry.size_high} << 32 | entry.size_low;
}

struct Subdirectory {
    std::uint32_t entry;  // index in the listing
    DirId id;
};

struct HostDirectory {
    DirId parent = 0;
    std::uint32_t entry_in_parent = 0;
    int fd = -1;                     // while the volume holds it open
    std::uint32_t entry_count = 0;
    std::uint32_t subdirectory_count = 0;
    bool recently_used = false;      // since the eviction hand last passed it
    bool listed = false;
    bool readable = false;           // listed to its end
    HostEntry* entries = nullptr;    // in the order the host lists them
    const char* host_names = nullptr;            // NUL-terminated, one after another
    const Subdirectory* subdirectories = nullptr;  // sorted by DOS name
};
static_assert(sizeof(HostDirectory) <= 48, "directory records stay compact");

std::string_view dos_name_of(const HostEntry& entry)
{
    return std::string_view(entry.dos_name, entry.name_length);
}

// The lookup states of a listing's entries, kept right behind them.
LookupState* lookups_of(const HostDirectory& directory) noexcept
{
    return reinterpret_cast<LookupState*>(directory.entries + directory.entry_count);
}

std::uint8_t kind_of_type(unsigned char d_type)
{
    switch (d_type) {
    case DT_DIR: return ATTR_DIRECTORY;
    case DT_REG: return 0;
    case DT_UNKNOWN: return kind_unknown;
    default: return ATTR_SYSTEM;  // links, FIFOs, sockets, devices
    }
}

std::uint8_t kind_of_mode(mode_t mode)
{
    if (S_ISDIR(mode))
        return ATTR_DIRECTORY;
    return S_ISREG(mode) ? 0 : ATTR_SYSTEM;
}

// Converts modification times to DOS time and date, remembering the last:
// entries made together share their second, and local time is costly.
class DosClock {
public:
    void convert(std::time_t when, std::uint16_t& time, std::uint16_t& date)
    {
        if (!known_ || when != when_) {
            dos_time_date(when, time_, date_);
            when_ = when;
            known_ = true;
        }
        time = time_;
        date = date_;
    }

private:
    bool known_ = false;
    std::time_t when_ = 0;
    std::uint16_t time_ = 0;
    std::uint16_t date_ = 0;
};

// Fills the details of `entry`, whose search bits are set, from its stat.
void store_details(HostEntry& entry, const struct stat& st, DosClock& clock)
{
    entry.attribute = entry.search_bits;
    entry.size_low = 0;
    entry.size_high = 0;
    if (kind_of_mode(st.st_mode) == 0) {
        entry.attribute |= ATTR_ARCHIVE;
        if ((st.st_mode & S_IWUSR) == 0)
            entry.attribute |= ATTR_READ_ONLY;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        entry.size_low = static_cast<std::uint32_t>(size);
        entry.size_high = static_cast<std::uint32_t>(size >> 32);
    }
    clock.convert(st.st_mtime, entry.time, entry.date);
    entry.state = DetailState::known;
}

// A lock held only for a few instructions at a time, which the lookup
// threads and the searching thread take round each batch: waiting for it
// spins instead of sleeping in the kernel.
class SpinLock {
public:
    void lock() noexcept
    {
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed))
                pause_briefly();
        }
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// Stats the entry `name` of the open directory `dir_fd` into `entry`,
// without following a link. False when it is gone or has become another
// kind of entry than the one listed.
bool look_up(int dir_fd, const char* name, HostEntry& entry, DosClock& clock) noexcept
{
    struct stat st;
    if (retrying([&] { return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW); }) != 0 ||
        kind_of_mode(st.st_mode) != (entry.search_bits & kind_bits))
        return false;
    store_details(entry, st, clock);
    return true;
}

// Looks up `entry` once its lookup has been claimed, and makes the result
// final: later readers of `lookup` (with acquire) see the details.
void finish_lookup(int dir_fd, const char* name, HostEntry& entry, LookupState& lookup, DosClock& clock) noexcept
{
    if (dir_fd < 0 || !look_up(dir_fd, name, entry, clock))
        entry.state = DetailState::vanished;
    lookup.store(lookup_done, std::memory_order_release);
}

// Claims the lookup of an entry not yet claimed by anyone.
bool claim(LookupState& lookup) noexcept
{
    std::uint8_t expected = lookup_free;
    return lookup.compare_exchange_strong(expected, lookup_claimed, std::memory_order_acquire,
                                          std::memory_order_relaxed);
}

// Threads that look up the details of entries a search is about to ask for,
// ahead of it, batch after batch in the order they were handed over. The
// search goes through a batch from its first entry and the threads from its
// last, so that they meet once, where all of it is looked up, rather than
// the search waiting entry by entry behind them. A batch's entries and their
// lookup states live in listing memory, which neither moves nor goes while
// the threads run; each batch holds a descriptor of its own, closed when the
// batch is done. Between batches a thread watches for the next one for a
// while (lookup_watch_time), then ends; the next batch starts them again.
class LookupThreads {
public:
    explicit LookupThreads(std::size_t wanted) noexcept : wanted_(wanted) {}
    LookupThreads(const LookupThreads&) = delete;
    LookupThreads& operator=(const LookupThreads&) = delete;
    ~LookupThreads() { stop(); }

    // Whether batches can be handed over (the threads may not be started yet).
    bool available() const noexcept { return wanted_ > 0; }

    // Hands over the entries at `indexes` of a listing; `dir_fd` becomes the
    // batch's and is closed with it. False, with `dir_fd` closed, when no
    // thread can take them: the asking thread then looks them all up itself.
    bool hand(int dir_fd, const char* names, HostEntry* entries, LookupState* lookups,
              std::vector<std::uint32_t>&& indexes) noexcept
    {
        try {
            std::lock_guard<SpinLock> hold(mutex_);
            if (running_ == 0)
                start();
            if (running_ == 0 || batches_.size() >= most_pending_batches) {
                close(dir_fd);
                return false;
            }
            batches_.emplace_back(dir_fd, names, entries, lookups, std::move(indexes));
            handed_.fetch_add(1, std::memory_order_release);
        } catch (...) {
            close(dir_fd);
            return false;
        }
        return true;
    }

    // Stops the threads (a lookup under way is finished first) and closes
    // the descriptors of the batches left.
    void stop() noexcept
    {
        {
            std::lock_guard<SpinLock> hold(mutex_);
            stopping_ = true;
            stop_seen_.store(true, std::memory_order_relaxed);
        }
        for (std::thread& worker : workers_)
            worker.join();
        workers_.clear();
        for (const Batch& batch : batches_)
            close(batch.fd);
        batches_.clear();
        wanted_ = 0;
    }

private:
    struct Batch {
        Batch(int fd_, const char* names_, HostEntry* entries_, LookupState* lookups_,
              std::vector<std::uint32_t>&& indexes_) noexcept
            : fd(fd_), names(names_), entries(entries_), lookups(lookups_), indexes(std::move(indexes_))
        {
        }
        bool open() const noexcept { return given.load(std::memory_order_relaxed) < indexes.size(); }

        const int fd;
        const char* const names;
        HostEntry* const entries;
        LookupState* const lookups;
        const std::vector<std::uint32_t> indexes;
        std::atomic<std::size_t> given{0};  // indexes given to threads so far, from the last
        std::size_t busy = 0;               // threads working on it now; under the lock
    };

    // Starts the threads, as many as can be, once those that ran before have
    // ended (they have left the lock for good); under the lock. When not even
    // one can be started, batches are no longer taken.
    void start() noexcept
    {
        for (std::thread& worker : workers_)
            worker.join();
        workers_.clear();
        try {
            workers_.reserve(wanted_);
            while (workers_.size() < wanted_) {
                workers_.emplace_back([this] { work(); });
                ++running_;
            }
        } catch (...) {
            // Fewer threads; the ones started work on.
        }
        if (workers_.empty())
            wanted_ = 0;
    }

    void work() noexcept
    {
        DosClock clock;
        std::unique_lock<SpinLock> hold(mutex_);
        for (;;) {
            if (stopping_)
                return;
            const auto batch = first_open();
            if (batch == batches_.end()) {
                if (watch_for_batch(hold))
                    continue;
                --running_;
                return;
            }
            ++batch->busy;
            hold.unlock();
            const std::size_t count = batch->indexes.size();
            while (!stop_seen_.load(std::memory_order_relaxed)) {
                const std::size_t given = batch->given.fetch_add(1, std::memory_order_relaxed);
                if (given >= count)
                    break;
                const std::uint32_t index = batch->indexes[count - 1 - given];
                HostEntry& entry = batch->entries[index];
                if (claim(batch->lookups[index]))
                    finish_lookup(batch->fd, batch->names + entry.host_name, entry, batch->lookups[index], clock);
            }
            hold.lock();
            if (--batch->busy == 0 && !batch->open()) {
                close(batch->fd);
                batches_.erase(batch);
            }
        }
    }

    // Watches for a new batch for a while without the lock; false when none
    // came, and the thread is to end. Returns with the lock held.
    bool watch_for_batch(std::unique_lock<SpinLock>& hold)
    {
        const std::uint64_t seen = handed_.load(std::memory_order_relaxed);
        hold.unlock();
        const auto until = std::chrono::steady_clock::now() + lookup_watch_time;
        bool handed = false;
        for (unsigned turn = 0; !handed && !stop_seen_.load(std::memory_order_relaxed); ++turn) {
            handed = handed_.load(std::memory_order_acquire) != seen;
            if (turn % 64 == 63 && std::chrono::steady_clock::now() > until)
                break;
            pause_briefly();
        }
        hold.lock();
        return handed || stopping_ || first_open() != batches_.end();
    }

    // The first batch with entries not yet given to a thread; under the lock.
    std::list<Batch>::iterator first_open() noexcept
    {
        return std::find_if(batches_.begin(), batches_.end(), [](const Batch& b) { return b.open(); });
    }

    std::size_t wanted_;
    SpinLock mutex_;
    std::list<Batch> batches_;
    std::vector<std::thread> workers_;       // started, running or ended
    std::size_t running_ = 0;                // of workers_, those that have not ended; under the lock
    bool stopping_ = false;
    std::atomic<std::uint64_t> handed_{0};   // batches handed over so far
    std::atomic<bool> stop_seen_{false};     // stopping_, for the threads outside the lock
};

bool is_dot_or_dot_dot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Appends the entry `name` of the open directory `dir_fd` with the kind its
// d_type tells; an entry of unknown kind is stat'ed now, and passed over
// when it has already vanished.
void add_host_entry(int dir_fd, const char* name, unsigned char d_type, std::vector<HostEntry>& entries,
                    std::vector<char>& names, DosClock& clock)
{
    HostEntry entry{};
    entry.host_name = static_cast<std::uint32_t>(names.size());
    const std::uint8_t hidden = name[0] == '.' ? ATTR_HIDDEN : 0;
    const std::uint8_t kind = kind_of_type(d_type);
    if (kind != kind_unknown) {
        entry.search_bits = kind | hidden;
    } else {
        struct stat st;
        if (retrying([&] { return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW); }) != 0)
            return;
        entry.search_bits = kind_of_mode(st.st_mode) | hidden;
        store_details(entry, st, clock);
    }
    names.insert(names.end(), name, name + std::strlen(name) + 1);
    entries.push_back(entry);
}

// The fields of a linux_dirent64 record, as getdents64 writes them.
constexpr std::size_t dirent_reclen_at = 16;
constexpr std::size_t dirent_type_at = 18;
constexpr std::size_t dirent_name_at = 19;

// Reads the entries of the open directory `dir_fd` straight from the kernel
// into `buffer`, "." and ".." left out. The descriptor's offset is left at the
// end. False when the directory cannot be read to its end.
bool read_host_entries(int dir_fd, std::vector<char>& buffer, std::vector<HostEntry>& entries,
                       std::vector<char>& names, DosClock& clock)
{
    for (;;) {
        const ssize_t got = retrying([&] { return getdents64(dir_fd, buffer.data(), buffer.size()); });
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const char* record = buffer.data() + at;
            std::uint16_t length;
            std::memcpy(&length, record + dirent_reclen_at, sizeof length);
            const char* name = record + dirent_name_at;
            if (!is_dot_or_dot_dot(name))
                add_host_entry(dir_fd, name, static_cast<unsigned char>(record[dirent_type_at]), entries, names,
                               clock);
            at += length;
        }
    }
}

// Gives each entry its DOS name; an entry that cannot be named is left out.
void name_host_entries(std::vector<HostEntry>& entries, const std::vector<char>& names)
{
    std::vector<std::string_view> host_names;
    host_names.reserve(entries.size());
    for (const HostEntry& entry : entries)
        host_names.emplace_back(names.data() + entry.host_name);
    const std::vector<DosName> dos_names = map_dos_name_blocks(host_names);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::memcpy(entries[i].dos_name, dos_names[i].text, sizeof entries[i].dos_name);
        entries[i].name_length = dos_names[i].length;
        if (!entry_name_form(dos_name_of(entries[i]), entries[i].form))
            entries[i].name_length = 0;
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const HostEntry& e) { return e.name_length == 0; }),
                  entries.end());
}

// Memory for the listings, which are kept until the volume goes: blocks
// mapped for it, handed out in order and never given back one by one. Each
// block is filled in at once (in huge pages where the system gives them).
class ListingMemory {
public:
    ListingMemory() = default;
    ListingMemory(const ListingMemory&) = delete;
    ListingMemory& operator=(const ListingMemory&) = delete;
    ~ListingMemory()
    {
        for (const Block& block : blocks_)
            retrying([&] { return munmap(block.start, block.size); });
    }

    // `bytes` of memory aligned for any entry. Throws std::bad_alloc.
    void* take(std::size_t bytes)
    {
        bytes = (bytes + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
        if (bytes > left_)
            add_block(bytes);
        void* taken = next_;
        next_ += bytes;
        left_ -= bytes;
        return taken;
    }

private:
    struct Block {
        void* start;
        std::size_t size;
    };

    void add_block(std::size_t bytes)
    {
        std::size_t size = blocks_.empty() ? first_block_size : std::min(2 * blocks_.back().size, huge_block_size);
        if (size < bytes)
            size = (bytes + huge_block_size - 1) / huge_block_size * huge_block_size;
        blocks_.reserve(blocks_.size() + 1);
        void* start = size < huge_block_size ? map(size) : map_huge(size);
        blocks_.push_back({start, size});
        retrying([&] { return madvise(start, size, MADV_POPULATE_WRITE); });  // where the kernel knows it; else page by page
        next_ = static_cast<char*>(start);
        left_ = size;
    }

    static void* map(std::size_t size)
    {
        void* start = retrying([size] {
            return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        });
        if (start == MAP_FAILED)
            throw std::bad_alloc();
        return start;
    }

    // A block of whole huge pages, aligned to them: mapped with a huge page
    // to spare, and the spare cut off.
    static void* map_huge(std::size_t size)
    {
        char* mapped = static_cast<char*>(map(size + huge_block_size));
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mapped);
        const std::size_t lead = (huge_block_size - at % huge_block_size) % huge_block_size;
        if (lead != 0)
            retrying([&] { return munmap(mapped, lead); });
        if (huge_block_size - lead != 0)
            retrying([&] { return munmap(mapped + lead + size, huge_block_size - lead); });
        retrying([&] { return madvise(mapped + lead, size, MADV_HUGEPAGE); });
        return mapped + lead;
    }

    std::vector<Block> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
};

// The directory records, indexed by DirId, in blocks of a fixed number of
// records taken from the listing memory: adding records never moves the
// ones made before, and leaves at most one block partly unused.
class DirectoryTable {
public:
    explicit DirectoryTable(ListingMemory& memory) : memory_(memory) {}

    std::size_t size() const noexcept { return size_; }
    HostDirectory& operator[](DirId dir) noexcept { return blocks_[dir / block_records][dir % block_records]; }

    // Makes room for `count` more records. Throws std::bad_alloc.
    void reserve_more(std::size_t count)
    {
        while (blocks_.size() * block_records < size_ + count) {
            blocks_.reserve(blocks_.size() + 1);
            blocks_.push_back(static_cast<HostDirectory*>(memory_.take(block_records * sizeof(HostDirectory))));
        }
    }

    // A new record, in room reserve_more made.
    HostDirectory& add() noexcept
    {
        HostDirectory* record = &(*this)[static_cast<DirId>(size_)];
        ++size_;
        return *new (record) HostDirectory();
    }

private:
    static constexpr std::size_t block_records = 256;
    ListingMemory& memory_;
    std::vector<HostDirectory*> blocks_;
    std::size_t size_ = 0;
};

class HostVolume final : public Volume {
public:
    HostVolume(int root_fd, std::size_t open_room, std::size_t lookup_threads)
        : root_fd_(root_fd), open_room_(open_room), listing_buffer_(listing_buffer_size), directories_(memory_),
          lookup_threads_(lookup_threads)
    {
        directories_.reserve_more(1);
        directories_.add().fd = root_fd;
        open_.reserve(open_room);
    }
    HostVolume(const HostVolume&) = delete;
    HostVolume& operator=(const HostVolume&) = delete;
    ~HostVolume() override
    {
        lookup_threads_.stop();
        for (DirId dir : open_)
            close(directories_[dir].fd);
        close(root_fd_);
    }

    DirId root() const override { return 0; }
    DirId parent(DirId dir) noexcept override { return dir < directories_.size() ? directories_[dir].parent : 0; }
    bool find_subdirectory(DirId dir, std::string_view name, DirId& child) noexcept override;
    bool entry_name(DirId dir, std::uint32_t index, EntryName& entry) noexcept override;
    bool entry_details(DirId dir, std::uint32_t index, EntryDetails& details) noexcept override;
    bool looks_ahead() noexcept override { return lookup_threads_.available(); }
    void expect_details(DirId dir, const std::uint32_t* indexes, std::size_t count) noexcept override;
    EntryDetails directory_details(DirId dir) noexcept override;
    bool listable(DirId dir) noexcept override;
    bool exists(DirId dir) noexcept override;

private:
    HostDirectory* listed_directory(DirId dir) noexcept;
    HostEntry* listed_entry(DirId dir, std::uint32_t index) noexcept;
    void list(DirId dir);
    void attach_listing(DirId dir, const std::vector<HostEntry>& entries, const std::vector<char>& names);
    int open_directory(DirId dir) noexcept;
    void keep_open(DirId dir, int fd) noexcept;
    bool describe(DirId dir, std::uint32_t index) noexcept;

    int root_fd_;
    std::size_t open_room_;
    std::vector<DirId> open_;  // the directories held open besides the root
    std::size_t hand_ = 0;     // where the search for one to close goes on
    std::vector<char> listing_buffer_;
    std::vector<HostEntry> scratch_entries_;  // of the directory being listed
    std::vector<char> scratch_names_;
    std::vector<Subdirectory> scratch_subdirectories_;
    DosClock clock_;
    ListingMemory memory_;
    DirectoryTable directories_;  // the root is 0
    EntryDetails root_details_;
    bool root_details_known_ = false;
    LookupThreads lookup_threads_;  // last: stopped before the memory they write goes
};

// Directory `dir` with its listing read, or null for an unknown id. A
// directory that cannot be read, or memory that runs out, leaves it empty.
HostDirectory* HostVolume::listed_directory(DirId dir) noexcept
{
    if (dir >= directories_.size())
        return nullptr;
    if (!directories_[dir].listed) {
        directories_[dir].listed = true;
        try {
            list(dir);
        } catch (...) {
            directories_[dir].entry_count = 0;
            directories_[dir].subdirectory_count = 0;
        }
    }
    return &directories_[dir];
}

HostEntry* HostVolume::listed_entry(DirId dir, std::uint32_t index) noexcept
{
    HostDirectory* directory = listed_directory(dir);
    if (directory == nullptr || index >= directory->entry_count)
        return nullptr;
    return &directory->entries[index];
}

void HostVolume::list(DirId dir)
{
    const int fd = open_directory(dir);
    if (fd < 0)
        return;
    std::vector<HostEntry>& entries = scratch_entries_;
    std::vector<char>& names = scratch_names_;
    entries.clear();
    names.clear();
    if (!read_host_entries(fd, listing_buffer_, entries, names, clock_))
        return;
    name_host_entries(entries, names);
    attach_listing(dir, entries, names);
    directories_[dir].readable = true;
}

// Makes `entries` the listing of `dir`, with a directory record for each
// subdirectory.
void HostVolume::attach_listing(DirId dir, const std::vector<HostEntry>& entries, const std::vector<char>& names)
{
    std::vector<Subdirectory>& subdirectories = scratch_subdirectories_;
    subdirectories.clear();
    const auto first_id = static_cast<DirId>(directories_.size());
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        if (entries[i].search_bits & ATTR_DIRECTORY)
            subdirectories.push_back({i, static_cast<DirId>(first_id + subdirectories.size())});
    }
    std::sort(subdirectories.begin(), subdirectories.end(), [&entries](const Subdirectory& a, const Subdirectory& b) {
        return dos_name_of(entries[a.entry]) < dos_name_of(entries[b.entry]);
    });
    directories_.reserve_more(subdirectories.size());
    auto* kept_entries =
        static_cast<HostEntry*>(memory_.take(entries.size() * (sizeof(HostEntry) + sizeof(LookupState))));
    char* kept_names = static_cast<char*>(memory_.take(names.size()));
    auto* kept_subdirectories =
        static_cast<Subdirectory*>(memory_.take(subdirectories.size() * sizeof(Subdirectory)));
    if (!entries.empty())
        std::memcpy(kept_entries, entries.data(), entries.size() * sizeof(HostEntry));
    auto* lookups = reinterpret_cast<char*>(kept_entries + entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        new (lookups + i) LookupState(entries[i].state == DetailState::unknown ? lookup_free : lookup_done);
    if (!names.empty())
        std::memcpy(kept_names, names.data(), names.size());
    if (!subdirectories.empty())
        std::memcpy(kept_subdirectories, subdirectories.data(), subdirectories.size() * sizeof(Subdirectory));
    HostDirectory& directory = directories_[dir];
    directory.entries = kept_entries;
    directory.entry_count = static_cast<std::uint32_t>(entries.size());
    directory.host_names = kept_names;
    directory.subdirectories = kept_subdirectories;
    directory.subdirectory_count = static_cast<std::uint32_t>(subdirectories.size());
    // The children's records in the order of their ids.
    const std::size_t child_count = subdirectories.size();
    for (std::size_t i = 0; i < child_count; ++i)
        directories_.add();
    for (const Subdirectory& subdirectory : subdirectories) {
        HostDirectory& child = directories_[subdirectory.id];
        child.parent = dir;
        child.entry_in_parent = subdirectory.entry;
    }
}

// A descriptor of `dir`, opened one name at a time below its parent's,
// without following links; -1 when it cannot be opened. The volume keeps
// ownership. Up to open_room_ descriptors stay open; when they are all taken
// one not used for the longest while is closed (a clock's second chance), so
// a walk in breadth-first order finds the parents of the directories it opens
// still open.
int HostVolume::open_directory(DirId dir) noexcept
{
    HostDirectory& directory = directories_[dir];
    if (directory.fd >= 0) {
        directory.recently_used = true;
        return directory.fd;
    }
    const int parent_fd = open_directory(directory.parent);
    if (parent_fd < 0)
        return -1;
    const HostDirectory& parent = directories_[directory.parent];
    const char* name = parent.host_names + parent.entries[directory.entry_in_parent].host_name;
    const int fd =
        retrying([&] { return openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd >= 0)
        keep_open(dir, fd);
    return fd;
}

// Holds `fd`, the descriptor of `dir`, open. When there is no room left, the
// hand goes round the open directories, sparing once each one used since it
// last passed, and closes the first one not used.
void HostVolume::keep_open(DirId dir, int fd) noexcept
{
    if (open_.size() < open_room_) {
        open_.push_back(dir);  // within the reserved room: cannot throw
    } else {
        for (;; hand_ = (hand_ + 1) % open_.size()) {
            HostDirectory& held = directories_[open_[hand_]];
            if (!held.recently_used)
                break;
            held.recently_used = false;
        }
        close(directories_[open_[hand_]].fd);
        directories_[open_[hand_]].fd = -1;
        open_[hand_] = dir;
        hand_ = (hand_ + 1) % open_.size();
    }
    directories_[dir].fd = fd;
    directories_[dir].recently_used = true;
}

// True with the details of the entry at `index` of the listed `dir` known;
// they are looked up once, here or by a lookup thread that claimed the
// entry first, whose lookup is then waited for.
bool HostVolume::describe(DirId dir, std::uint32_t index) noexcept
{
    const HostDirectory& directory = directories_[dir];
    HostEntry& entry = directory.entries[index];
    LookupState& lookup = lookups_of(directory)[index];
    if (claim(lookup)) {
        finish_lookup(open_directory(dir), directory.host_names + entry.host_name, entry, lookup, clock_);
    } else {
        for (unsigned turn = 0; lookup.load(std::memory_order_acquire) != lookup_done; ++turn) {
            if (turn < 8192)
                pause_briefly();
            else
                std::this_thread::yield();
        }
    }
    return entry.state == DetailState::known;
}

// Hands the entries at `indexes` of `dir` not yet looked up to the lookup
// threads, with a descriptor of the directory of their own.
void HostVolume::expect_details(DirId dir, const std::uint32_t* indexes, std::size_t count) noexcept
{
    if (!lookup_threads_.available() || count < smallest_batch)
        return;
    const HostDirectory* directory = listed_directory(dir);
    if (directory == nullptr || !directory->readable)
        return;
    try {
        std::vector<std::uint32_t> wanted;
        wanted.reserve(count);
        const LookupState* lookups = lookups_of(*directory);
        for (std::size_t i = 0; i < count; ++i) {
            if (indexes[i] < directory->entry_count &&
                lookups[indexes[i]].load(std::memory_order_relaxed) == lookup_free)
                wanted.push_back(indexes[i]);
        }
        if (wanted.size() < smallest_batch)
            return;
        const int fd = open_directory(dir);
        const int own_fd = fd < 0 ? -1 : retrying([fd] { return fcntl(fd, F_DUPFD_CLOEXEC, 0); });
        if (own_fd < 0)
            return;
        lookup_threads_.hand(own_fd, directory->host_names, directory->entries, lookups_of(*directory),
                             std::move(wanted));
    } catch (...) {
        // Left to the searches to look up.
    }
}

bool HostVolume::find_subdirectory(DirId dir, std::string_view name, DirId& child) noexcept
{
    const HostDirectory* directory = listed_directory(dir);
    if (directory == nullptr)
        return false;
    const Subdirectory* first = directory->subdirectories;
    const Subdirectory* last = first + directory->subdirectory_count;
    const Subdirectory* found = std::lower_bound(first, last, name,
                                  [directory](const Subdirectory& s, std::string_view wanted) {
                                      return dos_name_of(directory->entries[s.entry]) < wanted;
                                  });
    if (found == last || dos_name_of(directory->entries[found->entry]) != name)
        return false;
    child = found->id;
    return true;
}

bool HostVolume::entry_name(DirId dir, std::uint32_t index, EntryName& entry) noexcept
{
    const HostEntry* host_entry = listed_entry(dir, index);
    if (host_entry == nullptr)
        return false;
    entry.name = dos_name_of(*host_entry);
    entry.form = &host_entry->form;
    entry.search_bits = host_entry->search_bits;
    return true;
}

bool HostVolume::entry_details(DirId dir, std::uint32_t index, EntryDetails& details) noexcept
{
    HostEntry* entry = listed_entry(dir, index);
    if (entry == nullptr || !describe(dir, index))
        return false;
    details.attribute = entry->attribute;
    details.size = size_of(*entry);
    details.time = entry->time;
    details.date = entry->date;
    return true;
}

// The root's own time comes from its descriptor; any other directory's from
// its entry in its parent. When it cannot be read: 1980-01-01 00:00.
EntryDetails HostVolume::directory_details(DirId dir) noexcept
{
    EntryDetails details;
    details.attribute = ATTR_DIRECTORY;
    dos_time_date(0, details.time, details.date);
    if (dir == 0) {
        struct stat st;
        if (!root_details_known_ && retrying([&] { return fstat(root_fd_, &st); }) == 0) {
            dos_time_date(st.st_mtime, root_details_.time, root_details_.date);
            root_details_known_ = true;
        }
        if (root_details_known_)
            details = {ATTR_DIRECTORY, 0, root_details_.time, root_details_.date};
    } else if (dir < directories_.size()) {
        const HostDirectory& directory = directories_[dir];
        const HostEntry& entry = directories_[directory.parent].entries[directory.entry_in_parent];
        if (describe(directory.parent, directory.entry_in_parent)) {
            details.time = entry.time;
            details.date = entry.date;
        }
    }
    return details;
}

bool HostVolume::listable(DirId dir) noexcept
{
    const HostDirectory* directory = listed_directory(dir);
    return directory != nullptr && directory->readable;
}

// Looked up afresh in the parent: the listing keeps what the walk saw.
bool HostVolume::exists(DirId dir) noexcept
{
    if (dir == 0)
        return true;
    if (dir >= directories_.size())
        return false;
    const HostDirectory& directory = directories_[dir];
    const int parent_fd = open_directory(directory.parent);
    if (parent_fd < 0)
        return false;
    const HostDirectory& parent = directories_[directory.parent];
    const char* name = parent.host_names + parent.entries[directory.entry_in_parent].host_name;
    struct stat st;
    return retrying([&] { return fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW); }) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void dos_time_date(std::time_t when, std::uint16_t& time, std::uint16_t& date)
{
    std::tm local{};
    const bool known = localtime_r(&when, &local) != nullptr;
    const int year = local.tm_year + 1900;
    if ((!known && when < 0) || (known && year < 1980)) {
        time = 0;
        date = 1 << 5 | 1;
    } else if (!known || year > 2107) {
        time = 23 << 11 | 59 << 5 | 29;
        date = 127 << 9 | 12 << 5 | 31;
    } else {
        time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
        date = static_cast<std::uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    }
}

std::size_t default_open_directories() noexcept
{
    // Half of what the descriptor limit leaves after a few for the program.
    rlimit limit{};
    if (retrying([&] { return getrlimit(RLIMIT_NOFILE, &limit); }) != 0)
        return fewest_open_directories;
    const rlim_t room = limit.rlim_cur == RLIM_INFINITY ? most_open_directories * 2 : limit.rlim_cur;
    const rlim_t half = room > 32 ? (room - 32) / 2 : 0;
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::min<rlim_t>(half, most_open_directories)),
                                   fewest_open_directories, most_open_directories);
}

std::size_t default_lookup_threads() noexcept
{
    // The processors this process may run on (which, unlike the count of
    // processors online, needs no file read).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (retrying([&] { return sched_getaffinity(0, sizeof allowed, &allowed); }) != 0)
        return 0;
    const auto processors = static_cast<std::size_t>(CPU_COUNT(&allowed));
    return processors <= 1 ? 0 : std::min(processors - 1, most_lookup_threads);
}

std::unique_ptr<Volume> make_host_volume(const std::string& root_dir, std::size_t open_directories,
                                         std::size_t lookup_threads)
{
    const int fd = retrying([&] { return open(root_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return nullptr;
    tzset();
    try {
        return std::make_unique<HostVolume>(fd, std::max(open_directories, std::size_t{1}), lookup_threads);
    } catch (...) {
        close(fd);
        return nullptr;
    }
}
