// Which file systems mounted below the start directory a host drive enters.
// Every one that holds files is crossed. The kernel's own (proc, sysfs,
// cgroup, debugfs and the like) describe the running system, not files:
// a directory they are mounted on is not entered, and is found empty as an
// unreadable one is. Nor is an automount point, which an open would mount.
// The file system is told by its type, from fstatfs on a descriptor of the
// directory that opens nothing, and only where a file system is mounted.
#pragma once

// Opens the subdirectory `name` of the open directory `dir_fd` for reading,
// without following a link and without mounting anything. -1 with errno
// EXDEV when a file system that holds no files is mounted on it; -1 with
// the errno of the call that failed for any other failure.
int open_subdirectory(int dir_fd, const char* name) noexcept;

// Opens the directory at `path` below the open directory `dir_fd` the same
// way in one call, when no component of it is a mount point; -1 when that
// cannot be told so (a mount point on the way, or no openat2), and the
// directory is then opened one name at a time.
int open_beneath(int dir_fd, const char* path) noexcept;

// Whether the open directory `dir_fd` lies on a file system that holds no
// files (the kernel's own, chosen as the start): its directories come and go
// with what they describe, and a failure to read one tells only that.
bool describes_running_system(int dir_fd) noexcept;
