#include "sys/host/host_volume.h"

#include "sys/dos_pattern.h"
#include "sys/host/denied_directory.h"
#include "sys/host/host_failure.h"
#include "sys/host/read_ahead.h"
#include "sys/host/system_calls.h"

#include <algorithm>
#include <ctime>

#include <sched.h>

namespace {

constexpr std::size_t most_open_directories = 4096;
constexpr std::size_t fewest_open_directories = 4;
constexpr std::size_t most_workers = 64;
// Descriptors left to the program besides the volume's.
constexpr std::size_t spare_descriptors = 32;
// Descriptors open at once to read directories in parts: a few such
// directories at a time.
constexpr std::size_t most_part_descriptors = 32;
// What the descriptor limit is raised to where the hard limit allows, so
// that the defaults reach their most: most open directories, most workers
// each holding three, the parts' and the spare ones.
constexpr std::size_t wanted_descriptors =
    2 * spare_descriptors + 2 * most_open_directories + 3 * (most_workers + 1) + most_part_descriptors;

// The descriptor limit, raised first toward what the defaults want (a raise
// after the first finds it raised): a soft limit of 1,024, as many systems
// set, would hold fewer than 500 directories open.
std::size_t usable_descriptors() noexcept
{
    return raise_descriptor_limit(wanted_descriptors);
}

// The descriptors left to read directories in parts, once the volume's
// others and the spare ones are counted.
std::size_t part_descriptors(const HostVolumeSettings& settings) noexcept
{
    const std::size_t limit = usable_descriptors();
    const std::size_t taken = 2 * spare_descriptors + settings.open_directories + 3 * (settings.most_workers + 1);
    return limit > taken ? std::min(limit - taken, most_part_descriptors) : 0;
}

class HostVolume final : public Volume {
public:
    HostVolume(int root_fd, const ReadAheadSettings& settings) : read_ahead_(root_fd, settings) {}

    DirId root() const override { return 0; }
    DirId parent(DirId dir) noexcept override;
    bool find_subdirectory(DirId dir, std::string_view name, DirId& child) noexcept override;
    bool find_subdirectory(DirId dir, const NameForm& name, DirId& child) noexcept override;
    // Subdirectories are recorded with their parent's first listing and kept.
    bool subdirectories_stay() const noexcept override { return true; }
    bool entry_name(DirId dir, std::uint32_t index, EntryName& entry) noexcept override;
    bool entry_details(DirId dir, std::uint32_t index, EntryDetails& details) noexcept override;
    EntryDetails directory_details(DirId dir) noexcept override;
    bool listable(DirId dir) noexcept override;
    bool denied(DirId dir) noexcept override;
    bool exists(DirId dir) noexcept override;
    std::string_view failure() noexcept override;

private:
    bool known(DirId dir) const noexcept { return dir < read_ahead_.directories().size(); }
    Listing* listing_of(DirId dir) noexcept;

    ReadAhead read_ahead_;
    DirId listed_dir_ = 0;
    Listing* listed_ = nullptr;     // the listing of listed_dir_, while held
    bool listed_known_ = false;
    DirId last_found_ = 0;          // the subdirectory found last
};

// The listing of `dir`, held until another directory's is asked for.
Listing* HostVolume::listing_of(DirId dir) noexcept
{
    if (!known(dir))
        return nullptr;
    if (!listed_known_ || dir != listed_dir_) {
        listed_ = read_ahead_.listing(dir);
        listed_dir_ = dir;
        listed_known_ = true;
    }
    return listed_;
}

DirId HostVolume::parent(DirId dir) noexcept
{
    return known(dir) ? read_ahead_.directories()[dir].parent : 0;
}

bool HostVolume::find_subdirectory(DirId dir, std::string_view name, DirId& child) noexcept
{
    NameForm form;
    return entry_name_form(name, form) && find_subdirectory(dir, form, child);
}

bool HostVolume::find_subdirectory(DirId dir, const NameForm& name, DirId& child) noexcept
{
    if (!known(dir))
        return false;
    read_ahead_.know(dir);
    const DirectoryTable& table = read_ahead_.directories();
    const HostDirectory& directory = table[dir];
    // Paths mostly go from one subdirectory to the next of the same parent,
    // whose records follow each other in the parent's listing order.
    for (const DirId likely : {last_found_ + 1, directory.first_child}) {
        if (likely - directory.first_child < directory.child_count && table[likely].form == name) {
            child = last_found_ = likely;
            return true;
        }
    }
    const NameForm* first = directory.child_forms;
    const NameForm* last = first + directory.child_count;
    const NameForm* found = std::lower_bound(first, last, name);
    if (found == last || *found != name)
        return false;
    child = last_found_ = directory.children[found - first];
    return true;
}

bool HostVolume::entry_name(DirId dir, std::uint32_t index, EntryName& entry) noexcept
{
    const Listing* listing = listing_of(dir);
    if (listing == nullptr || index >= listing->count)
        return false;
    const HostEntry& host_entry = listing->entries[index];
    entry.name = {};  // the form's text, made only for the entries found
    entry.form = &host_entry.form;
    entry.search_bits = host_entry.search_bits;
    return true;
}

bool HostVolume::entry_details(DirId dir, std::uint32_t index, EntryDetails& details) noexcept
{
    Listing* listing = listing_of(dir);
    if (listing == nullptr || index >= listing->count || !read_ahead_.describe(dir, *listing, index))
        return false;
    const HostEntry& entry = listing->entries[index];
    details.attribute = entry.attribute;
    details.size = size_of(entry);
    details.time = entry.time;
    details.date = entry.date;
    return true;
}

// The time the directory itself had when it was read; 1980-01-01 00:00 when
// it cannot be read.
EntryDetails HostVolume::directory_details(DirId dir) noexcept
{
    EntryDetails details;
    details.attribute = ATTR_DIRECTORY;
    const Listing* listing = listing_of(dir);
    if (listing != nullptr) {
        details.time = listing->time;
        details.date = listing->date;
    } else {
        dos_time_date(0, details.time, details.date);
    }
    return details;
}

bool HostVolume::listable(DirId dir) noexcept
{
    if (!known(dir))
        return false;
    read_ahead_.search_begins(dir);
    listed_known_ = false;  // the one held may have been dropped for room
    return listing_of(dir) != nullptr;
}

bool HostVolume::denied(DirId dir) noexcept
{
    return known(dir) && may_not_read(read_ahead_.root_descriptor(), read_ahead_.directories(), dir);
}

// Looked up in the parent: the listing keeps what the walk saw.
bool HostVolume::exists(DirId dir) noexcept
{
    if (dir == 0)
        return true;
    return known(dir) && read_ahead_.still_there(dir);
}

std::string_view HostVolume::failure() noexcept
{
    const int error = read_ahead_.failure();
    return error != 0 ? failure_cause(error) : std::string_view();
}

}  // namespace

std::size_t default_open_directories() noexcept
{
    const std::size_t limit = usable_descriptors();
    const std::size_t half = limit > spare_descriptors ? (limit - spare_descriptors) / 2 : 0;
    return std::clamp(std::min(half, most_open_directories), fewest_open_directories, most_open_directories);
}

std::size_t default_first_workers() noexcept
{
    // The processors this process may run on (which, unlike the count of
    // processors online, needs no file read).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    const auto processors = static_cast<std::size_t>(CPU_COUNT(&allowed));
    return processors <= 1 ? 0 : std::min(processors, most_workers);
}

std::size_t default_most_workers() noexcept
{
    // Each worker holds up to three descriptors at once.
    const std::size_t limit = usable_descriptors();
    const std::size_t room = limit > 2 * spare_descriptors ? (limit - 2 * spare_descriptors) / 3 : 0;
    return std::min(room, most_workers);
}

std::unique_ptr<Volume> make_host_volume(const std::string& root_dir, const HostVolumeSettings& settings)
{
    const int fd = open_root_directory(root_dir.c_str());
    if (fd < 0)
        return nullptr;
    tzset();
    const ReadAheadSettings read_ahead{std::max(settings.open_directories, std::size_t{1}),
                                       std::min(settings.first_workers, settings.most_workers),
                                       settings.most_workers, settings.listing_budget, settings.part_bytes,
                                       part_descriptors(settings)};
    try {
        return std::make_unique<HostVolume>(fd, read_ahead);
    } catch (...) {
        close_descriptor(fd);
        return nullptr;
    }
}
