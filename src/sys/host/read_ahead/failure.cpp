// The volume's failure (failure.h).
#include "sys/host/read_ahead/failure.h"

#include "sys/host/host_failure.h"
#include "sys/host/mount_points.h"

#include <cerrno>

// Whether a final failure with `error` in `dir` answers about the tree
// (host_failure.h), as every failure does on the kernel's own file systems.
bool Failure::answers_about_tree(int error, DirId dir) noexcept
{
    if (tells_about_tree(error))
        return true;
    const HeldDirectory parent(descriptors_, dir == 0 ? 0 : table_[dir].parent);
    return describes_running_system(parent.fd());
}

void Failure::fail(int error) noexcept
{
    if (failure_ == 0)
        failure_ = error != 0 ? error : EIO;
}
