#include "sys/host_volume.h"

#include "sys/dos.h"
#include "sys/dos_names.h"
#include "sys/dos_pattern.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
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
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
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
        const ssize_t got = getdents64(dir_fd, buffer.data(), buffer.size());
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
            munmap(block.start, block.size);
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
        madvise(start, size, MADV_POPULATE_WRITE);  // where the kernel knows it; else page by page
        next_ = static_cast<char*>(start);
        left_ = size;
    }

    static void* map(std::size_t size)
    {
        void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
            munmap(mapped, lead);
        if (huge_block_size - lead != 0)
            munmap(mapped + lead + size, huge_block_size - lead);
        madvise(mapped + lead, size, MADV_HUGEPAGE);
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
    HostVolume(int root_fd, std::size_t open_room)
        : root_fd_(root_fd), open_room_(open_room), listing_buffer_(listing_buffer_size), directories_(memory_)
    {
        directories_.reserve_more(1);
        directories_.add().fd = root_fd;
        open_.reserve(open_room);
    }
    HostVolume(const HostVolume&) = delete;
    HostVolume& operator=(const HostVolume&) = delete;
    ~HostVolume() override
    {
        for (DirId dir : open_)
            close(directories_[dir].fd);
        close(root_fd_);
    }

    DirId root() const override { return 0; }
    DirId parent(DirId dir) noexcept override { return dir < directories_.size() ? directories_[dir].parent : 0; }
    bool find_subdirectory(DirId dir, std::string_view name, DirId& child) noexcept override;
    bool entry_name(DirId dir, std::uint32_t index, EntryName& entry) noexcept override;
    bool entry_details(DirId dir, std::uint32_t index, EntryDetails& details) noexcept override;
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
    bool describe(DirId dir, HostEntry& entry) noexcept;
    bool stat_entry(DirId dir, HostEntry& entry) noexcept;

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
    auto* kept_entries = static_cast<HostEntry*>(memory_.take(entries.size() * sizeof(HostEntry)));
    char* kept_names = static_cast<char*>(memory_.take(names.size()));
    auto* kept_subdirectories =
        static_cast<Subdirectory*>(memory_.take(subdirectories.size() * sizeof(Subdirectory)));
    if (!entries.empty())
        std::memcpy(kept_entries, entries.data(), entries.size() * sizeof(HostEntry));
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
    const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

// True with the details of `entry` (of `dir`) known; they are looked up once.
bool HostVolume::describe(DirId dir, HostEntry& entry) noexcept
{
    if (entry.state == DetailState::unknown && !stat_entry(dir, entry))
        entry.state = DetailState::vanished;
    return entry.state == DetailState::known;
}

// Stats `entry` of `dir`. False when it is gone or has become another kind
// of entry than the one listed.
bool HostVolume::stat_entry(DirId dir, HostEntry& entry) noexcept
{
    const int fd = open_directory(dir);
    if (fd < 0)
        return false;
    const char* name = directories_[dir].host_names + entry.host_name;
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || kind_of_mode(st.st_mode) != (entry.search_bits & kind_bits))
        return false;
    store_details(entry, st, clock_);
    return true;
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
    if (entry == nullptr || !describe(dir, *entry))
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
        if (!root_details_known_ && fstat(root_fd_, &st) == 0) {
            dos_time_date(st.st_mtime, root_details_.time, root_details_.date);
            root_details_known_ = true;
        }
        if (root_details_known_)
            details = {ATTR_DIRECTORY, 0, root_details_.time, root_details_.date};
    } else if (dir < directories_.size()) {
        const HostDirectory& directory = directories_[dir];
        HostEntry& entry = directories_[directory.parent].entries[directory.entry_in_parent];
        if (describe(directory.parent, entry)) {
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
    return fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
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
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return fewest_open_directories;
    const rlim_t room = limit.rlim_cur == RLIM_INFINITY ? most_open_directories * 2 : limit.rlim_cur;
    const rlim_t half = room > 32 ? (room - 32) / 2 : 0;
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::min<rlim_t>(half, most_open_directories)),
                                   fewest_open_directories, most_open_directories);
}

std::unique_ptr<Volume> make_host_volume(const std::string& root_dir, std::size_t open_directories)
{
    const int fd = open(root_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    tzset();
    try {
        return std::make_unique<HostVolume>(fd, std::max(open_directories, std::size_t{1}));
    } catch (...) {
        close(fd);
        return nullptr;
    }
}
