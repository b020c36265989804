#include "sys/host/system_calls.h"

#include "sys/host/sanitized_build.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool interrupted(long result) noexcept
{
    return result == -1 && errno == EINTR;
}

bool interrupted(const void* result) noexcept
{
    return result == MAP_FAILED && errno == EINTR;
}

// Makes `call` again for as long as a signal interrupts it: an interrupted
// call says nothing about the tree.
template <typename Call>
auto retried(Call call) noexcept
{
    auto result = call();
    while (interrupted(result))
        result = call();
    return result;
}

constexpr int directory_open_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A limit of none is taken as large, not as the largest number.
std::size_t soft_limit_of(const rlimit& limit) noexcept
{
    return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

int open_directory_at(int dir_fd, const char* name) noexcept
{
    return retried([&] { return openat(dir_fd, name, directory_open_flags); });
}

int open_directory_below_at(int dir_fd, const char* name) noexcept
{
    open_how how{};
    how.flags = directory_open_flags;
    how.resolve = RESOLVE_NO_XDEV;
    return static_cast<int>(retried([&] { return syscall(SYS_openat2, dir_fd, name, &how, sizeof how); }));
}

int open_directory_beneath(int dir_fd, const char* path) noexcept
{
    open_how how{};
    how.flags = directory_open_flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
    return static_cast<int>(retried([&] { return syscall(SYS_openat2, dir_fd, path, &how, sizeof how); }));
}

int open_place_at(int dir_fd, const char* name) noexcept
{
    // Without O_DIRECTORY: with it, the kernel would mount an automount point.
    return retried([&] { return openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
}

bool file_system_type(int fd, std::uint32_t& type) noexcept
{
    struct statfs st;
    if (retried([&] { return fstatfs(fd, &st); }) != 0)
        return false;
    type = static_cast<std::uint32_t>(st.f_type);  // magic numbers are 32 bits, f_type may be signed
    return true;
}

bool stat_at(int dir_fd, const char* name, struct stat& st) noexcept
{
    return retried([&] { return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW); }) == 0;
}

bool stat_open(int fd, struct stat& st) noexcept
{
    return retried([&] { return fstat(fd, &st); }) == 0;
}

bool seek_directory(int fd, std::uint64_t position) noexcept
{
    const auto offset = static_cast<off_t>(position);
    return retried([&] { return lseek(fd, offset, SEEK_SET); }) == offset;
}

bool is_hash_indexed(int fd) noexcept
{
    int flags = 0;  // the kernel reads and writes an int, whatever the request's type says
    return retried([&] { return ioctl(fd, FS_IOC_GETFLAGS, &flags); }) == 0 && (flags & FS_INDEX_FL) != 0;
}

int reopen_directory(int fd) noexcept
{
    return retried([&] { return openat(fd, ".", directory_open_flags); });
}

ssize_t read_directory_records(int fd, char* buffer, std::size_t size) noexcept
{
    return retried([&] { return getdents64(fd, buffer, size); });
}

int copy_descriptor(int fd, int at) noexcept
{
    return retried([&] { return fcntl(fd, F_DUPFD_CLOEXEC, at); });
}

int open_root_directory(const char* path) noexcept
{
    return retried([&] { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

void fill_memory(void* start, std::size_t size) noexcept
{
    retried([&] { return madvise(start, size, MADV_POPULATE_WRITE); });  // else page by page, as touched
}

void unmap_memory(void* start, std::size_t size) noexcept
{
    retried([&] { return munmap(start, size); });
}

void* map_memory_untouched(std::size_t size) noexcept
{
    void* start = retried([&] { return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); });
    return start == MAP_FAILED ? nullptr : start;
}

void* remap_memory(void* start, std::size_t size, std::size_t new_size) noexcept
{
    if (thread_sanitized_build) {
        // ThreadSanitizer does not follow mremap: memory it moved away would
        // keep its old accesses, and the next mapping there would seem to
        // race with them. Shrunk in place and moved by hand instead, as
        // mremap would.
        if (new_size <= size) {
            unmap_memory(static_cast<char*>(start) + new_size, size - new_size);
            return start;
        }
        void* moved = map_memory_untouched(new_size);
        if (moved != nullptr) {
            std::memcpy(moved, start, size);
            unmap_memory(start, size);
        }
        return moved;
    }
    void* moved = retried([&] { return mremap(start, size, new_size, MREMAP_MAYMOVE); });
    return moved == MAP_FAILED ? nullptr : moved;
}

std::size_t descriptor_limit() noexcept
{
    rlimit limit{};
    if (retried([&] { return getrlimit(RLIMIT_NOFILE, &limit); }) != 0)
        return 0;
    return soft_limit_of(limit);
}

std::size_t raise_descriptor_limit(std::size_t wanted) noexcept
{
    rlimit limit{};
    if (retried([&] { return getrlimit(RLIMIT_NOFILE, &limit); }) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return soft_limit_of(limit);
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
    return soft_limit_of(retried([&] { return setrlimit(RLIMIT_NOFILE, &raised); }) == 0 ? raised : limit);
}

void close_descriptor(int fd) noexcept
{
    if (fd >= 0)
        close(fd);
}
