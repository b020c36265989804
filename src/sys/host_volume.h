// A volume over a host directory: the directory is the volume's root, its
// subdirectories the volume's tree. Entries carry the DOS names of
// dos_names.h and the attributes of their host kind: directories 0x10,
// regular files 0x20 (0x21 without the owner's write permission), symbolic
// links and special files 0x04 with size 0, plus 0x02 for a name that begins
// with a dot. Only directories are ever opened, and only below the root;
// other entries are only stat'ed, links never followed, nothing is written.
#pragma once

#include "sys/volume.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

// The DOS time (hour << 11 | minute << 5 | second / 2) and date
// ((year - 1980) << 9 | month << 5 | day) of `when` in local time, clamped to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void dos_time_date(std::time_t when, std::uint16_t& time, std::uint16_t& date);

// How many directory descriptors a host volume holds open besides its root
// by default: half of what the process's descriptor limit leaves, 4 to 4096.
std::size_t default_open_directories() noexcept;

// How many threads a host volume looks entries up with, ahead of the
// searches, by default: one fewer than the processors it may run on, at most
// 4; none on a single processor.
std::size_t default_lookup_threads() noexcept;

// A volume whose root is the host directory `root_dir`, which is opened once
// now and held open; null when it cannot be opened. Each directory is read
// once, when first asked about, and each entry stat'ed at most once. At most
// `open_directories` other directories are held open at a time. When a
// search begins, up to `lookup_threads` threads (started on first need) stat
// the entries it will ask about ahead of it, each through a descriptor of
// its own of the directory; with none, every entry is stat'ed when asked.
std::unique_ptr<Volume> make_host_volume(const std::string& root_dir,
                                         std::size_t open_directories = default_open_directories(),
                                         std::size_t lookup_threads = default_lookup_threads());
