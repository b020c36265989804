#include "sys/host/denied_directory.h"

#include "sys/host/system_calls.h"

#include <cerrno>

#include <sys/stat.h>

namespace {

// A DOS path of 127 characters holds at most 63 directories below the root.
constexpr std::size_t most_depth = 64;

// The last open of the way: below `parent_fd`, without entering what is
// mounted on it (the kernel then says EXDEV before it looks at permissions).
// A host that refuses that open is asked by the plain one.
int open_last(int parent_fd, const char* name) noexcept
{
    const int fd = open_directory_below_at(parent_fd, name);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL))
        return fd;
    return open_directory_at(parent_fd, name);
}

// Whether the open directory `fd` may be read but not looked into: a name
// in it, "." too, cannot be looked up without the search permission, so
// its entries, listed, cannot be described.
bool may_not_look_into(int fd) noexcept
{
    struct stat st;
    return !stat_at(fd, ".", st) && (errno == EACCES || errno == EPERM);
}

}  // namespace

bool may_not_read(int root_fd, const DirectoryTable& table, DirId dir) noexcept
{
    DirId chain[most_depth];
    std::size_t depth = 0;
    for (DirId step = dir; step != 0; step = table[step].parent) {
        if (depth == most_depth)
            return false;
        chain[depth++] = step;
    }
    int fd = root_fd;
    int error = 0;
    for (std::size_t i = depth; i-- > 0 && fd >= 0;) {
        const char* name = table[chain[i]].host_name;
        const int next = i == 0 ? open_last(fd, name) : open_directory_at(fd, name);
        error = errno;
        if (fd != root_fd)
            close_descriptor(fd);
        fd = next;
    }
    if (fd < 0)
        return error == EACCES || error == EPERM;
    const bool unsearchable = may_not_look_into(fd);
    if (fd != root_fd)
        close_descriptor(fd);
    return unsearchable;
}
