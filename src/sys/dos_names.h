// DOS names for host directory entries: a host name that already is a valid
// 8.3 name (letters taken as upper case) keeps it, every other entry gets an
// alias NAME~N.EXT. The names of one directory are made together, so that
// they are unique in it and do not depend on the order the host lists them.
// The naming's parts are in src/sys/dos_names/ (docs/dos-names.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// True for a byte DOS allows in a name: A-Z, 0-9, ! # $ % & ' ( ) - @ ^ _ ` { } ~
// and the bytes 128-255.
bool is_dos_name_char(unsigned char c);

// True when `name` is a DOS name as shown: 1 to 8 name characters, then
// optionally a dot and 1 to 3 extension characters, all allowed by
// is_dos_name_char.
bool is_valid_dos_name(std::string_view name);

// The DOS names ("NAME.EXT") of the entries of one host directory: result[i]
// names host_names[i]. The names are valid, unique within the result, and the
// same for the same set of host names in any order. Host names are expected
// to be distinct and never "." or "..". An entry left with an empty name
// could not be given one (over nine million aliases sharing one extension).
// May throw std::bad_alloc.
std::vector<std::string> map_dos_names(const std::vector<std::string_view>& host_names);
std::vector<std::string> map_dos_names(const std::vector<std::string>& host_names);

// One DOS name in a fixed block: the first `length` bytes of `text`; length
// 0 for an entry that could not be given one.
struct DosName {
    char text[12] = {};
    std::uint8_t length = 0;
    std::string_view view() const { return std::string_view(text, length); }
};

// The same names as map_dos_names, without a string for each.
std::vector<DosName> map_dos_name_blocks(const std::vector<std::string_view>& host_names);

// The host names of one directory, by index, as the naming reads them.
class HostNameList {
public:
    virtual std::size_t size() const = 0;
    virtual std::string_view name(std::size_t index) const = 0;

protected:
    ~HostNameList() = default;
};

// Where the naming hands each entry its DOS name.
class DosNameTaker {
public:
    // Entry `index` is named `dos_name` ("NAME.EXT").
    virtual void take(std::size_t index, std::string_view dos_name) = 0;
    // Entry `index` is named soon: where the names are kept in entries that
    // lie anywhere, their memory can be fetched ahead.
    virtual void expect(std::size_t /*index*/) {}

protected:
    ~DosNameTaker() = default;
};

// Threads that share out the work of naming a large directory with the
// thread naming it.
class NamingHelpers {
public:
    // How many threads, the caller's among them, may run the tasks at once.
    virtual std::size_t threads() noexcept = 0;
    // Calls run(task) once for each task below `tasks`, on any of the
    // threads, and returns once every call has returned. `run` throws nothing.
    virtual void run_all(std::size_t tasks, const std::function<void(std::size_t)>& run) noexcept = 0;

protected:
    ~NamingHelpers() = default;
};

// Room to name a small directory in without allocating: the names, their
// forms and tables for up to `most_names` entries, grown to the largest
// directory named in it and kept by its owner from one directory to the
// next. One owner names with it at a time (a thread keeps its own). A
// larger directory is named without it.
class DosNamingScratch {
public:
    static constexpr std::size_t default_most_names = 4096;

    explicit DosNamingScratch(std::size_t most_names = default_most_names);  // may throw std::bad_alloc
    ~DosNamingScratch();
    DosNamingScratch(const DosNamingScratch&) = delete;
    DosNamingScratch& operator=(const DosNamingScratch&) = delete;

    struct Room;
    Room& room() const noexcept { return *room_; }
    std::size_t most_names() const noexcept { return most_names_; }
    // The threads a large directory named in this scratch is ordered with
    // besides the owner's; none unless set.
    NamingHelpers* helpers() const noexcept { return helpers_; }
    void set_helpers(NamingHelpers* helpers) noexcept { helpers_ = helpers; }

private:
    std::unique_ptr<Room> room_;
    std::size_t most_names_;
    NamingHelpers* helpers_ = nullptr;
};

// The same names as map_dos_names, each handed to `taker` once, in no
// particular order; an entry that could not be given one is not handed
// over. A directory of at most scratch.most_names() entries is named in
// `scratch`; a larger one works in a few bytes a name: 20 for each that
// needs an alias, 24 for each valid 8.3 name, and a table of the numbers of
// each stem. For fewer than 2^31 names. May throw std::bad_alloc.
void map_dos_names_into(const HostNameList& host_names, DosNameTaker& taker, DosNamingScratch& scratch);
// The same, with room for a small directory taken for this call only.
void map_dos_names_into(const HostNameList& host_names, DosNameTaker& taker);
