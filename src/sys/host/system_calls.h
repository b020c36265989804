// The host calls the host volume makes, each retried while a signal
// interrupts it. Every one gives -1 (or false) with errno set on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/stat.h>
#include <sys/types.h>

// Opens the directory `name` of the open directory `dir_fd` for reading,
// without following a link.
int open_directory_at(int dir_fd, const char* name) noexcept;
// The same, unless a file system is mounted on it: EXDEV then, without
// anything mounted by the open (openat2 with RESOLVE_NO_XDEV). ENOSYS,
// EPERM or EINVAL when the host has no such open or refuses it.
int open_directory_below_at(int dir_fd, const char* name) noexcept;
// Opens the directory at `path` below the open directory `dir_fd`, each
// component below it (and never above it), none of them a link, and none a
// mount point: -1 with errno EXDEV when the path crosses one.
int open_directory_beneath(int dir_fd, const char* path) noexcept;
// A descriptor that only tells where the entry `name` of `dir_fd` is
// (O_PATH), which reads nothing, follows no link and mounts nothing.
int open_place_at(int dir_fd, const char* name) noexcept;
// The type of the file system the open directory `fd` is on (statfs's
// f_type, a 32-bit magic number).
bool file_system_type(int fd, std::uint32_t& type) noexcept;
// The stat of the entry `name` of `dir_fd`, without following a link.
bool stat_at(int dir_fd, const char* name, struct stat& st) noexcept;
bool stat_open(int fd, struct stat& st) noexcept;
// Makes the next record read of the directory `fd` the first at `position`
// (a directory position, as the records tell them) or beyond; 0 is its
// first record.
bool seek_directory(int fd, std::uint64_t position) noexcept;
// Whether the open directory `fd` is indexed by hash (FS_INDEX_FL).
bool is_hash_indexed(int fd) noexcept;
// A descriptor of its own for the open directory `fd`, whose records it
// reads from the first whatever `fd` reads.
int reopen_directory(int fd) noexcept;
// The next directory records of `fd`, as getdents64 writes them; 0 at the end.
ssize_t read_directory_records(int fd, char* buffer, std::size_t size) noexcept;
// A copy of `fd` numbered `at` or above, closed on exec.
int copy_descriptor(int fd, int at) noexcept;
// Opens the directory `path` for reading, following links: the volume's root.
int open_root_directory(const char* path) noexcept;
// Fills in at once, where the kernel can, the pages of the `size` bytes
// mapped at `start`, which would else be filled in one by one as touched.
void fill_memory(void* start, std::size_t size) noexcept;
void unmap_memory(void* start, std::size_t size) noexcept;
// `size` bytes of fresh memory, filled in page by page as they are touched;
// null when none can be mapped.
void* map_memory_untouched(std::size_t size) noexcept;
// The memory mapped at `start` made `new_size` bytes long, its contents
// kept: grown in place or moved by the kernel, never copied (but in a build
// for ThreadSanitizer, which cannot follow such a move); shrunk in place.
// Null when it cannot be (the memory at `start` then stays as it was).
void* remap_memory(void* start, std::size_t size, std::size_t new_size) noexcept;
// The process's descriptor limit; 0 when it cannot be read.
std::size_t descriptor_limit() noexcept;
// Raises the process's descriptor limit to `wanted`, or to as far as its hard
// limit lets it, unless it is that high already; gives the limit then (0
// when it cannot be read).
std::size_t raise_descriptor_limit(std::size_t wanted) noexcept;
// Closes `fd` (a negative one is ignored). Not retried: on Linux the
// descriptor is released even when close reports EINTR, and a retry could
// close one another thread has just been given.
void close_descriptor(int fd) noexcept;
