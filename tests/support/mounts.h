// File systems mounted by a test inside a tree it made. Mounting needs root;
// the test process first moves into a mount namespace of its own, so that
// no other process sees its mounts and none outlives the process, whatever
// ends it.
#pragma once

#include <filesystem>
#include <string>

// Empty when this process may mount (it is then in a mount namespace of its
// own, from the first call on); else why it may not.
std::string mounts_unavailable();

// A file system of `type` mounted on the directory `where` for the object's
// life, with `options` as mount -o takes them; unmounted when it goes, at
// once or, when busy, lazily.
class TestMount {
public:
    TestMount(const std::string& type, const std::filesystem::path& where, const std::string& options = {});
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;
    ~TestMount();

    // Empty when mounted; else what failed and why.
    const std::string& error() const { return error_; }

private:
    std::filesystem::path where_;
    std::string error_;
};
