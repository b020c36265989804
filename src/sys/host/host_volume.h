// A volume over a host directory: the directory is the volume's root, its
// subdirectories the volume's tree. Entries carry the DOS names of
// dos_names.h and the attributes of their host kind: directories 0x10,
// regular files 0x20 (0x21 without the owner's write permission), symbolic
// links and special files 0x04 with size 0, plus 0x02 for a name that begins
// with a dot. Only directories are ever opened, and only below the root,
// relative to their parent; other entries are only stat'ed, links never
// followed, nothing is written. Below the start directory, one on which a
// kernel file system or an automounter is mounted is found empty, as an
// unreadable one is (mount_points.h). Worker threads read the tree ahead of
// the searches (read_ahead.h).
#pragma once

#include "sys/host/dos_time.h"
#include "sys/volume.h"

#include <cstddef>
#include <memory>
#include <string>

// How many directory descriptors a host volume holds open besides its root
// by default: half of what the process's descriptor limit leaves, 4 to 4096.
std::size_t default_open_directories() noexcept;

// How many workers a host volume starts with by default: one for each
// processor the process may run on; none on a single processor.
std::size_t default_first_workers() noexcept;

// How many workers a host volume may have at most by default, when the file
// system keeps them waiting: 64, or fewer where the descriptor limit is low.
std::size_t default_most_workers() noexcept;

// Bytes of listings a host volume keeps by default, whatever the tree: with
// the run's other memory, a peak of about 22 MB on a tree of 1,000,000 files,
// where the listings packed for the count pass fit whole.
constexpr std::size_t default_listing_budget = 16 * 1024 * 1024;

// A directory the host holds in at least twice this many bytes is read in
// parts of about this size, each by a thread of its own, where its file
// system allows that (ext2/3/4 directories indexed by hash); a part that
// size takes one thread most of a millisecond to read.
constexpr std::size_t default_part_bytes = 128 * 1024;

struct HostVolumeSettings {
    std::size_t open_directories = default_open_directories();
    std::size_t first_workers = default_first_workers();
    std::size_t most_workers = default_most_workers();  // 0: nothing is read ahead
    std::size_t listing_budget = default_listing_budget;
    std::size_t part_bytes = default_part_bytes;  // 0: every directory read by one thread
};

// A volume whose root is the host directory `root_dir`, which is opened once
// now and held open; null when it cannot be opened. While the listings fit
// the budget, each directory is read once and each entry stat'ed at most
// once. With no workers at all (most_workers 0), a directory is read when
// first asked about and an entry stat'ed when its details are.
std::unique_ptr<Volume> make_host_volume(const std::string& root_dir,
                                         const HostVolumeSettings& settings = HostVolumeSettings());
