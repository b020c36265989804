#include "sys/host/host_failure.h"

#include <cerrno>

bool tells_about_tree(int error) noexcept
{
    // EXDEV: a file system that holds no files is mounted there (mount_points.h).
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM || error == EXDEV;
}

const char* failure_cause(int error) noexcept
{
    switch (error) {
    case EIO: return "read error (EIO)";
    case ENOMEM: return "out of memory (ENOMEM)";
    case EMFILE: return "too many open files (EMFILE)";
    case ENFILE: return "too many open files (ENFILE)";
    case ELOOP: return "a link where a directory was (ELOOP)";
    case EOVERFLOW: return "value too large (EOVERFLOW)";
    case ESTALE: return "stale file handle (ESTALE)";
    case ENAMETOOLONG: return "name too long (ENAMETOOLONG)";
    case ENODEV: return "no such device (ENODEV)";
    case ENXIO: return "no such device (ENXIO)";
    case EAGAIN: return "resource unavailable (EAGAIN)";
    case EUCLEAN: return "damaged file system (EUCLEAN)";
    case ETIMEDOUT: return "timed out (ETIMEDOUT)";
    case EBADF: return "bad descriptor (EBADF)";
    case EINVAL: return "invalid argument (EINVAL)";
    default: return "host error";
    }
}
