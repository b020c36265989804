#include "sys/host/system_calls.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

template <typename Call>
auto retried(Call call) noexcept
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

}  // namespace

int open_directory_at(int dir_fd, const char* name) noexcept
{
    return retried([&] { return openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

bool stat_at(int dir_fd, const char* name, struct stat& st) noexcept
{
    return retried([&] { return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW); }) == 0;
}

bool stat_open(int fd, struct stat& st) noexcept
{
    return retried([&] { return fstat(fd, &st); }) == 0;
}

bool rewind_directory(int fd) noexcept
{
    return retried([&] { return lseek(fd, 0, SEEK_SET); }) == 0;
}

ssize_t read_directory_records(int fd, char* buffer, std::size_t size) noexcept
{
    return retried([&] { return getdents64(fd, buffer, size); });
}

int copy_descriptor(int fd, int at) noexcept
{
    return retried([&] { return fcntl(fd, F_DUPFD_CLOEXEC, at); });
}

void close_descriptor(int fd) noexcept
{
    if (fd >= 0)
        close(fd);
}
