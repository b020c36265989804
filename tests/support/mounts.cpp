#include "support/mounts.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

std::string mounts_unavailable()
{
    static const std::string why = []() -> std::string {
        if (::geteuid() != 0)
            return "mounting needs root";
        // Private: nothing mounted here propagates to the namespace left.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("no mount namespace of the test's own: ") + std::strerror(errno);
        return {};
    }();
    return why;
}

TestMount::TestMount(const std::string& type, const std::filesystem::path& where, const std::string& options)
    : where_(where)
{
    if (!mounts_unavailable().empty()) {
        error_ = mounts_unavailable();
        return;
    }
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    if (::mount(type.c_str(), where.c_str(), type.c_str(), flags, options.empty() ? nullptr : options.c_str()) != 0)
        error_ = type + " on " + where.string() + ": " + std::strerror(errno);
}

TestMount::~TestMount()
{
    if (error_.empty() && ::umount2(where_.c_str(), 0) != 0)
        ::umount2(where_.c_str(), MNT_DETACH);
}
