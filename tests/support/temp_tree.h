// Real directory trees for tests: a temporary directory removed with all it
// holds, and a builder that makes directories, files of given sizes,
// symbolic links, FIFOs and sockets in it from a list.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One thing to make, at `path` relative to the tree's root. Missing parent
// directories are made with mode 0755.
struct TreeItem {
    enum class Kind { directory, file, symlink, fifo, socket };
    Kind kind = Kind::file;
    std::string path;
    std::uint64_t size = 0;  // files: written out when small, else sparse
    std::string target;      // symbolic links: the link's text, as given
    int mode = -1;           // when not -1, set with chmod once all is made
};

TreeItem tree_dir(const std::string& path, int mode = -1);
TreeItem tree_file(const std::string& path, std::uint64_t size, int mode = -1);
TreeItem tree_symlink(const std::string& path, const std::string& target);
TreeItem tree_fifo(const std::string& path);
TreeItem tree_socket(const std::string& path);

// Makes `items` below `root`, in order, then applies their modes, the
// deepest first. Empty on success, else what failed and why.
std::string build_tree(const std::filesystem::path& root, const std::vector<TreeItem>& items);

// Removes `path` and everything below it, whatever the permissions inside.
void remove_tree(const std::filesystem::path& path);

// A new directory of mode 0755 in `parent` (by default the temporary
// directory), named from `prefix`; removed with its contents when the object
// goes.
class TempTree {
public:
    explicit TempTree(const std::string& prefix = "filtally-tree", const std::filesystem::path& parent = {});
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree();

    // Empty when the directory could not be made.
    const std::filesystem::path& root() const { return root_; }
    std::string build(const std::vector<TreeItem>& items) const { return build_tree(root_, items); }

private:
    std::filesystem::path root_;
};
