// How the host volume reads and keeps its listings: directories read in
// several pieces, listings spread over several memory blocks, a bound on the
// directory descriptors it holds, details looked up only when a search needs
// them, and DOS names made in fixed blocks.
#include "sys/host/host_volume.h"

#include "sys/dos.h"
#include "sys/dos_names.h"
#include "sys/dos_pattern.h"
#include "sys/host/directory_reader.h"
#include "sys/host/dos_entry_names.h"
#include "support/entry_names.h"
#include "support/process_run.h"
#include "support/sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class HostListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/filtally-listing-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        dos_reset();
        std::error_code ignored;
        fs::permissions(root_ + "/ro", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }

    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    void make_dir(const std::string& relative) const { ASSERT_EQ(mkdir(path(relative).c_str(), 0755), 0) << relative; }
    void make_file(const std::string& relative, std::size_t size) const
    {
        std::ofstream(path(relative), std::ios::binary) << std::string(size, 'x');
        ASSERT_TRUE(fs::exists(path(relative))) << relative;
    }

    std::string root_;
};

// The entries of `dir` as DOS names, with each one's form checked against its name.
std::vector<std::string> dos_names_of(Volume& volume, DirId dir)
{
    std::vector<std::string> names;
    EntryName entry;
    for (std::uint32_t i = 0; volume.entry_name(dir, i, entry); ++i) {
        names.push_back(listed_name(entry));
        NameForm parsed;
        EXPECT_TRUE(entry_name_form(names.back(), parsed)) << names.back();
        if (entry.form != nullptr) {
            EXPECT_EQ(*entry.form, parsed) << names.back() << ": the kept form is another name's";
        }
    }
    return names;
}

std::size_t host_entry_count(const std::string& dir)
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

// The size the volume gives the entry `dos_name` of `dir`.
std::uint64_t size_of_entry(Volume& volume, DirId dir, const std::string& dos_name)
{
    const std::vector<std::string> names = dos_names_of(volume, dir);
    const auto found = std::find(names.begin(), names.end(), dos_name);
    EntryDetails details;
    if (found == names.end() ||
        !volume.entry_details(dir, static_cast<std::uint32_t>(found - names.begin()), details)) {
        ADD_FAILURE() << dos_name << " not described";
        return ~std::uint64_t{0};
    }
    return details.size;
}

// A directory whose entries take many reads of the kernel's records, and
// several directories whose listings fill more than one block of memory:
// every entry is listed once, with a unique name, and keeps its own details.
TEST_F(HostListing, LargeDirectoriesListedWholeAcrossReadsAndBlocks)
{
    const std::string stem(90, 'n');
    const int big = 4000;
    make_dir("big");
    for (int i = 0; i < big; ++i)
        make_file("big/" + stem + std::to_string(i) + ".dat", static_cast<std::size_t>(i % 7));
    for (int d = 0; d < 6; ++d) {
        make_dir("d" + std::to_string(d));
        for (int i = 0; i < 300; ++i)
            make_file("d" + std::to_string(d) + "/file-" + std::to_string(i) + ".long.txt",
                      static_cast<std::size_t>(d));
    }
    auto volume = make_host_volume(root_);
    ASSERT_NE(volume, nullptr);
    DirId big_dir = 0;
    ASSERT_TRUE(volume->find_subdirectory(volume->root(), "BIG", big_dir));
    const std::vector<std::string> names = dos_names_of(*volume, big_dir);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(big));
    EXPECT_EQ(names.size(), host_entry_count(path("big")));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "names repeat";
    for (int d = 0; d < 6; ++d) {
        DirId dir = 0;
        ASSERT_TRUE(volume->find_subdirectory(volume->root(), "D" + std::to_string(d), dir));
        const std::vector<std::string> listed = dos_names_of(*volume, dir);
        ASSERT_EQ(listed.size(), 300u) << d;
        for (std::uint32_t i = 0; i < listed.size(); i += 37) {
            EntryDetails details;
            ASSERT_TRUE(volume->entry_details(dir, i, details)) << listed[i];
            EXPECT_EQ(details.size, static_cast<std::uint64_t>(d)) << listed[i];
            EXPECT_EQ(details.attribute, 0x20) << listed[i];
        }
    }
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        EntryDetails details;
        ASSERT_TRUE(volume->entry_details(big_dir, i, details)) << names[i];
        bytes += details.size;
    }
    std::uint64_t host_bytes = 0;
    for (int i = 0; i < big; ++i)
        host_bytes += static_cast<std::uint64_t>(i % 7);
    EXPECT_EQ(bytes, host_bytes);
}

// Chains deeper than the descriptors a volume may hold, walked breadth-first
// like the directory list and then backwards: each directory still lists and
// describes its own entries, the volume never holds more descriptors than
// allowed, and it leaves none open behind it.
TEST_F(HostListing, DescriptorBoundHeldOverDeepChains)
{
    const int chains = 3;
    const int depth = 6;
    std::vector<std::string> level{""};
    for (int c = 0; c < chains; ++c) {
        std::string dir = "c" + std::to_string(c);
        for (int d = 0; d < depth; ++d) {
            make_dir(dir);
            make_file(dir + "/f.txt", static_cast<std::size_t>(c * 100 + d));
            make_file(dir + "/.h", static_cast<std::size_t>(c * 100 + d + 50));
            dir += "/s";
        }
    }
    const std::size_t before = open_descriptors();
    {
        const std::size_t room = 2;
        HostVolumeSettings settings;
        settings.open_directories = room;
        settings.most_workers = 0;
        auto volume = make_host_volume(root_, settings);
        ASSERT_NE(volume, nullptr);
        std::vector<std::vector<DirId>> dirs(chains);
        for (int c = 0; c < chains; ++c) {
            DirId dir = 0;
            ASSERT_TRUE(volume->find_subdirectory(volume->root(), "C" + std::to_string(c), dir));
            dirs[c].push_back(dir);
        }
        for (int d = 0; d < depth; ++d) {
            for (int c = 0; c < chains; ++c) {
                SCOPED_TRACE("chain " + std::to_string(c) + ", level " + std::to_string(d));
                EXPECT_EQ(size_of_entry(*volume, dirs[c][d], "F.TXT"), static_cast<std::uint64_t>(c * 100 + d));
                DirId below = 0;
                if (d + 1 < depth) {
                    ASSERT_TRUE(volume->find_subdirectory(dirs[c][d], "S", below));
                    dirs[c].push_back(below);
                }
                EXPECT_LE(open_descriptors(), before + 1 + room);
            }
        }
        for (int d = depth - 1; d >= 0; --d) {
            for (int c = chains - 1; c >= 0; --c) {
                SCOPED_TRACE("back: chain " + std::to_string(c) + ", level " + std::to_string(d));
                EXPECT_EQ(size_of_entry(*volume, dirs[c][d], "H~1"), static_cast<std::uint64_t>(c * 100 + d + 50));
                EXPECT_TRUE(volume->exists(dirs[c][d]));
                EXPECT_LE(open_descriptors(), before + 1 + room);
            }
        }
    }
    EXPECT_EQ(open_descriptors(), before) << "the volume left descriptors open";
}

// Without workers, a search looks up the details of the entries it
// returns, once, and of no other: a file the pattern does not match is
// described as it is when it is first asked about, one the search returned
// as it was then.
TEST_F(HostListing, DetailsLookedUpOnlyForEntriesASearchReturns)
{
    make_file("match.txt", 10);
    make_file("other.dat", 20);
    make_file(".hidden.dat", 30);
    make_dir("sub");
    HostVolumeSettings nothing_ahead;
    nothing_ahead.most_workers = 0;
    dos_mount(3, make_host_volume(root_, nothing_ahead));
    dos_select_drive(3);
    Volume& volume = *dos_volume(3);
    FindRecord record;
    std::vector<std::string> found;
    for (int result = dos_find_first("C:\\*.TXT", 0x10, &record); result == 0; result = dos_find_next(&record))
        found.emplace_back(record.name);
    EXPECT_EQ(found, std::vector<std::string>{"MATCH.TXT"});
    ASSERT_EQ(truncate(path("match.txt").c_str(), 11), 0);
    ASSERT_EQ(truncate(path("other.dat").c_str(), 21), 0);
    ASSERT_EQ(truncate(path(".hidden.dat").c_str(), 31), 0);
    EXPECT_EQ(size_of_entry(volume, volume.root(), "MATCH.TXT"), 10u) << "described once, when it was returned";
    EXPECT_EQ(size_of_entry(volume, volume.root(), "OTHER.DAT"), 21u)
        << "the search looked up an entry it did not return";

    // Under 0x10 a hidden file is not returned, so not looked up either.
    found.clear();
    for (int result = dos_find_first("C:\\*.*", 0x10, &record); result == 0; result = dos_find_next(&record))
        found.emplace_back(record.name);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              (std::set<std::string>{"MATCH.TXT", "OTHER.DAT", "SUB"}));
    ASSERT_EQ(truncate(path(".hidden.dat").c_str(), 32), 0);
    EXPECT_EQ(size_of_entry(volume, volume.root(), "HIDDEN~1.DAT"), 32u);
}

// A directory without write permission is still a plain directory to the
// searches (0x10): only files are read-only.
TEST_F(HostListing, ReadOnlyDirectoryIsAPlainDirectory)
{
    make_dir("ro");
    make_file("ro/inside.txt", 3);
    ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
    dos_mount(3, make_host_volume(root_));
    dos_select_drive(3);
    FindRecord record;
    ASSERT_EQ(dos_find_first("C:\\RO", 0x10, &record), 0);
    EXPECT_STREQ(record.name, "RO");
    EXPECT_EQ(record.attribute, 0x10);
    ASSERT_EQ(dos_find_first("C:\\RO\\INSIDE.TXT", 0x23, &record), 0);
    EXPECT_EQ(record.attribute, 0x20);
    EXPECT_EQ(find_record_size(record), 3u);
}

// The fixed blocks hold the same names as the strings, for sets whose
// aliases are ordered by bytes beyond the first eight, by names shorter than
// eight bytes that begin others, and by bytes over 127.
TEST(DosNameBlocks, SameNamesAsTheStrings)
{
    const std::vector<std::vector<std::string>> sets = {
        {"readme.txt", "Makefile", "MAKEFILE", "LongFileName.txt", ".bashrc", "with space.txt"},
        {"prefixname10.txt", "prefixname02.txt", "prefixname1.txt", "prefixname01.txt", "prefixnamez.txt",
         "prefixname.txt"},
        {"ab.c.d", "ab.c", "ab", "ab.", "ab..d", "a b.c"},
        {"\xe9t\xe9.txt", "zeta.file.txt", "\xe9t\xe9s.txt", "Zeta.File.Txt", "ete.txt.txt"},
        {"report.final.v2.txt", "report.final.v10.txt", "report.final.v1.txt", "report-final.txt"},
    };
    for (const std::vector<std::string>& set : sets) {
        const std::vector<std::string_view> views(set.begin(), set.end());
        const std::vector<std::string> strings = map_dos_names(set);
        const std::vector<DosName> blocks = map_dos_name_blocks(views);
        ASSERT_EQ(blocks.size(), set.size());
        for (std::size_t i = 0; i < set.size(); ++i) {
            EXPECT_EQ(blocks[i].view(), strings[i]) << set[i];
            EXPECT_TRUE(is_valid_dos_name(blocks[i].view())) << set[i];
        }
    }
}

// Aliases are numbered in the byte order of the host names, bytes over 127
// after the ASCII ones, whether the names part in their first eight bytes or
// after them.
TEST(DosNameBlocks, AliasesNumberedInByteOrder)
{
    struct Case {
        std::vector<std::string> host_names;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"\xe9longname.txt", "_longname.txt"}, {"_LONGN~2.TXT", "_LONGN~1.TXT"}},
        {{"samename-\xe9.txt", "samename-z.txt"}, {"SAMENA~2.TXT", "SAMENA~1.TXT"}},
        {{"samename-b.txt", "samename-a.txt", "samename-ab.txt"}, {"SAMENA~3.TXT", "SAMENA~1.TXT", "SAMENA~2.TXT"}},
        {{"abcdefgh.i.j", "abcdefg.i.j", "abcdefghi.j"}, {"ABCDEF~2.J", "ABCDEF~1.J", "ABCDEF~3.J"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string_view> views(c.host_names.begin(), c.host_names.end());
        const std::vector<DosName> blocks = map_dos_name_blocks(views);
        ASSERT_EQ(blocks.size(), c.expected.size());
        for (std::size_t i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(blocks[i].view(), c.expected[i]) << c.host_names[i];
    }
}

}  // namespace

namespace {

// The DOS name of each host name in `draft` once named, by host name.
std::map<std::string, std::string> named_draft(const std::vector<std::string>& host_names, ListingDraft& draft)
{
    draft.clear();
    for (const std::string& name : host_names)
        draft.add(HostEntry{}, name.data(), name.size());
    name_entries(draft);
    std::map<std::string, std::string> named;
    for (std::uint32_t i = 0; i < draft.count(); ++i) {
        char text[NAME_TEXT_MAX + 1];
        form_text(draft.entries()[i].form, text);
        named[draft.names() + draft.entries()[i].host_name] = text;
    }
    return named;
}

// A directory of thousands of names that all need aliases on a few shared
// stems, with kept names, case twins and kept names like aliases among them.
std::vector<std::string> crowded_directory()
{
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i)
        names.push_back("document_" + std::to_string(100000 + i * 7) + ".txt");
    for (int i = 0; i < 400; ++i) {
        names.push_back("docume" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i) + ".txt");
        names.push_back("F" + std::to_string(i) + ".TXT");
        names.push_back("f" + std::to_string(i) + ".txt");
        names.push_back("DOCUM~" + std::to_string(10 + i) + ".TXT");
    }
    return names;
}

}  // namespace

// The entries of a draft listing are named as the strings are, whatever
// order the host lists them in: their aliases are numbered by the byte order
// of the whole set, never by the order read.
TEST(EntryNames, TheSameInEveryOrderAsTheStrings)
{
    std::vector<std::string> host = crowded_directory();
    const std::vector<std::string> strings = map_dos_names(host);
    std::map<std::string, std::string> expected;
    for (std::size_t i = 0; i < host.size(); ++i)
        expected[host[i]] = strings[i];
    ListingDraft draft;
    std::mt19937 random(5);
    for (int order = 0; order < 4; ++order) {
        if (order == 1)
            std::reverse(host.begin(), host.end());
        else if (order > 1)
            std::shuffle(host.begin(), host.end(), random);
        EXPECT_EQ(named_draft(host, draft), expected) << "order " << order;
    }
}

// A draft listing grows by at most a quarter of what it holds, and a large
// listing keeps the draft's memory rather than a copy of it, leaving the
// draft with nothing mapped; a small one is copied and the draft keeps its
// memory for the next directory.
TEST(EntryNames, LargeListingsKeepTheDraftsMemory)
{
    ListingMemory memory(1 << 20);
    ListingDraft draft;
    std::vector<std::string> host = crowded_directory();
    for (int i = 0; i < 3000; ++i)
        host.push_back("a rather long name of a file, number " + std::to_string(i) + ".data");
    named_draft(host, draft);
    std::size_t names_size = 0;
    for (const std::string& name : host)
        names_size += name.size() + 1;
    ASSERT_EQ(draft.count(), host.size());
    const std::size_t held = host.size() * sizeof(HostEntry) + names_size;
    EXPECT_LE(draft.mapped(), held + held / 4 + 2 * 64 * 1024) << "grown past a quarter more than it holds";
    const HostEntry* read_into = draft.entries();
    Listing* large = memory.make(draft, true);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->entries, read_into) << "the entries were copied";
    EXPECT_EQ(draft.mapped(), 0u);
    EXPECT_EQ(large->count, host.size());
    EXPECT_LE(large->bytes, held + 4096);
    EXPECT_EQ(memory.used(), large->bytes);

    const std::vector<std::string> few(host.begin(), host.begin() + 20);
    named_draft(few, draft);
    Listing* small = memory.make(draft, true);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small->entries, draft.entries());
    EXPECT_GT(draft.mapped(), 0u);
    std::set<std::string> listed;
    for (std::uint32_t i = 0; i < large->count; ++i)
        listed.insert(large->host_name(large->entries[i]));
    EXPECT_EQ(listed, std::set<std::string>(host.begin(), host.end()));
    memory.release(large);
    memory.release(small);
    EXPECT_EQ(memory.used(), 0u);
}

// The host names and DOS forms of a draft, in its order.
std::vector<std::string> draft_entries(const ListingDraft& draft)
{
    std::vector<std::string> entries;
    for (std::uint32_t i = 0; i < draft.count(); ++i) {
        const HostEntry& entry = draft.entries()[i];
        entries.push_back(std::string(draft.names() + entry.host_name) + " " +
                          std::string(reinterpret_cast<const char*>(&entry.form), sizeof entry.form) + " " +
                          std::to_string(entry.search_bits));
    }
    return entries;
}

// Whether the positions of the directory `fd`'s records grow along its
// listing, as a read in ranges needs; `top` is then the last record's.
bool positions_grow(int fd, std::uint64_t& top)
{
    alignas(8) char buffer[32 * 1024];
    top = 0;
    std::uint64_t last = 0;
    lseek(fd, 0, SEEK_SET);
    for (long got; (got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; at < got;) {
            std::uint64_t next = 0;
            std::uint16_t length = 0;
            std::memcpy(&next, buffer + at + 8, sizeof next);
            std::memcpy(&length, buffer + at + 16, sizeof length);
            if (next <= last)
                return false;
            top = last;
            last = next;
            at += length;
        }
    }
    return true;
}

// A directory read in ranges, each on its own descriptor, and joined: every
// entry once, in the order of a whole read, named alike, however many ranges
// (more than the entries too, so that most hold none) and wherever they end.
TEST_F(HostListing, ReadInRangesListsEachEntryOnceInTheOrderOfAWholeRead)
{
    make_dir("ranged");
    make_dir("ranged/sub");
    for (int i = 0; i < 600; ++i)
        make_file("ranged/" + std::string(i % 5 == 0 ? "." : "") + "entry number " + std::to_string(i) +
                      (i % 3 == 0 ? ".txt" : ".longer-extension"),
                  0);
    for (int i = 0; i < 40; ++i)
        make_file("ranged/F" + std::to_string(i) + ".TXT", 0);
    const int fd = open(path("ranged").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ReadScratch scratch;
    ASSERT_TRUE(read_listing(fd, false, scratch));
    const std::vector<std::string> whole = draft_entries(scratch.draft);
    ASSERT_EQ(whole.size(), 641u);
    const bool by_hash = lists_in_hash_ranges(fd);
    std::uint64_t top = 0;
    if (!by_hash && !positions_grow(fd, top)) {
        close(fd);
        GTEST_SKIP() << "this file system's directory positions do not grow along its listings";
    }
    for (const std::size_t count : {1, 2, 3, 8, 64, 5000}) {
        SCOPED_TRACE(std::to_string(count) + " ranges" + (by_hash ? " of hashes" : ""));
        std::vector<ListingRange> ranges(count);
        if (by_hash) {
            split_hash_positions(ranges.data(), count);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                ranges[i].from = top * i / count;
                ranges[i].to = i + 1 < count ? top * (i + 1) / count : ~std::uint64_t{0};
            }
        }
        for (ListingRange& range : ranges) {
            const int own = open(path("ranged").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(own, 0);
            EXPECT_TRUE(read_range(own, range, scratch));
            close(own);
        }
        ASSERT_TRUE(join_ranges(ranges.data(), count, scratch));
        EXPECT_EQ(draft_entries(scratch.draft), whole);
    }
    close(fd);
    ListingRange range;
    errno = 0;
    EXPECT_FALSE(read_range(-1, range, scratch));
    EXPECT_EQ(errno, EBADF);
}

// A listing that cannot be read says why: the failing call's errno, ENOMEM
// when memory ran out; an empty directory is read whole, with no entries.
TEST_F(HostListing, ReadListingTellsAFailureFromAnEmptyDirectory)
{
    ReadScratch scratch;
    errno = 0;
    EXPECT_FALSE(read_listing(-1, false, scratch));
    EXPECT_EQ(errno, EBADF);
    make_dir("empty");
    const int empty = open(path("empty").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(empty, 0);
    EXPECT_TRUE(read_listing(empty, false, scratch));
    EXPECT_EQ(scratch.draft.count(), 0u);
    close(empty);

    if (address_sanitized || thread_sanitized)
        GTEST_SKIP() << "a sanitizer's runtime cannot work under a limit of its address space";
    make_dir("many");
    for (int i = 0; i < 3000; ++i)
        make_file("many/a-long-file-name-" + std::to_string(i), 0);
    const int many = open(path("many").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(many, 0);
    // In a child whose address space can grow by less than the listing needs.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ReadScratch own;
        long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1)
            _exit(2);
        std::fclose(statm);
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 96 * 1024;
        const rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(2);
        const bool read = read_listing(many, false, own);
        _exit(read ? 3 : errno == ENOMEM && own.draft.count() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(many);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another errno or entries left; 2: no limit set; 3: read within it";
}
