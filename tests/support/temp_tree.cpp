#include "support/temp_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Files up to this size get real bytes; larger ones are made sparse.
constexpr std::uint64_t written_size_limit = 64 * 1024;

std::string failure(const std::string& what, const fs::path& path, int error)
{
    return what + " " + path.string() + ": " + std::strerror(error);
}

std::string write_bytes(int fd, std::uint64_t size)
{
    const std::string block(static_cast<std::size_t>(std::min(size, written_size_limit)), 'x');
    std::string_view rest(block);
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno != EINTR)
            return std::strerror(errno);
        if (written > 0)
            rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::string make_file(const fs::path& path, std::uint64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return failure("create", path, errno);
    std::string error;
    if (size <= written_size_limit)
        error = write_bytes(fd, size);
    else if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        error = std::strerror(errno);
    ::close(fd);
    return error.empty() ? error : "size " + path.string() + ": " + error;
}

// A socket bound at `path` leaves its file behind when it is closed.
std::string make_socket(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path)
        return "socket path too long: " + path.string();
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failure("socket", path, errno);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    return bound == 0 ? std::string() : failure("bind", path, error);
}

std::string make_item(const fs::path& root, const TreeItem& item)
{
    const fs::path path = root / item.path;
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        return "create parents of " + path.string() + ": " + error.message();
    switch (item.kind) {
    case TreeItem::Kind::directory:
        fs::create_directory(path, error);
        return error ? "mkdir " + path.string() + ": " + error.message() : std::string();
    case TreeItem::Kind::file:
        return make_file(path, item.size);
    case TreeItem::Kind::symlink:
        return ::symlink(item.target.c_str(), path.c_str()) == 0 ? std::string() : failure("symlink", path, errno);
    case TreeItem::Kind::fifo:
        return ::mkfifo(path.c_str(), 0644) == 0 ? std::string() : failure("mkfifo", path, errno);
    case TreeItem::Kind::socket:
        return make_socket(path);
    }
    return "unknown kind for " + path.string();
}

std::ptrdiff_t depth(const std::string& path)
{
    const fs::path relative(path);
    return std::distance(relative.begin(), relative.end());
}

// Makes every directory below the open directory `fd` searchable and
// writable by its owner, so that it can be removed.
void open_up_below(int fd)
{
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        struct stat st;
        if (name == "." || name == ".." || ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        ::fchmodat(fd, entry->d_name, 0700, 0);
        const int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
            open_up_below(child);
    }
    ::closedir(stream);
}

}  // namespace

TreeItem tree_dir(const std::string& path, int mode)
{
    return {TreeItem::Kind::directory, path, 0, {}, mode};
}

TreeItem tree_file(const std::string& path, std::uint64_t size, int mode)
{
    return {TreeItem::Kind::file, path, size, {}, mode};
}

TreeItem tree_symlink(const std::string& path, const std::string& target)
{
    return {TreeItem::Kind::symlink, path, 0, target, -1};
}

TreeItem tree_fifo(const std::string& path)
{
    return {TreeItem::Kind::fifo, path, 0, {}, -1};
}

TreeItem tree_socket(const std::string& path)
{
    return {TreeItem::Kind::socket, path, 0, {}, -1};
}

std::string build_tree(const fs::path& root, const std::vector<TreeItem>& items)
{
    if (root.empty())
        return "no tree root";
    for (const TreeItem& item : items) {
        const std::string error = make_item(root, item);
        if (!error.empty())
            return error;
    }
    // Deepest first, so that a locked directory is locked after its contents.
    std::vector<const TreeItem*> with_mode;
    for (const TreeItem& item : items) {
        if (item.mode != -1)
            with_mode.push_back(&item);
    }
    std::stable_sort(with_mode.begin(), with_mode.end(), [](const TreeItem* a, const TreeItem* b) {
        return depth(a->path) > depth(b->path);
    });
    for (const TreeItem* item : with_mode) {
        const fs::path path = root / item->path;
        if (::chmod(path.c_str(), static_cast<mode_t>(item->mode)) != 0)
            return failure("chmod", path, errno);
    }
    return {};
}

void remove_tree(const fs::path& path)
{
    ::chmod(path.c_str(), 0700);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        open_up_below(fd);
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

TempTree::TempTree(const std::string& prefix, const fs::path& parent)
{
    std::error_code error;
    const fs::path where = parent.empty() ? fs::temp_directory_path(error) : parent;
    std::string name = (where / (prefix + "-XXXXXX")).string();
    if (!error && ::mkdtemp(name.data()) != nullptr && ::chmod(name.c_str(), 0755) == 0)
        root_ = name;
}

TempTree::~TempTree()
{
    if (!root_.empty())
        remove_tree(root_);
}
