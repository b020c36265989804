/*
 * Builds small trees in a temporary directory and checks what a Volume opened on them reports
 * against what the host itself was told to store. Tests call the volume directly:
 * find_subdirectory turns a name into a DirId, entry_name lists by index, and entry_details or
 * directory_details give attribute, size, time and date. A few go through the DOS layer instead,
 * mounting the volume as drive 3 (C:) and calling dos_reset because that mount is shared state.
 * Times must be set after a tree is complete, and changes meant to go unnoticed must follow the
 * lookup they are tested against. Checks that alter privileges or descriptor limits run in forked
 * children.
 */
#include "sys/host/host_volume.h"

#include "sys/dos.h"
#include "sys/dos_names.h"
#include "support/allocation_faults.h"
#include "support/entry_names.h"
#include "support/local_time.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One entry as entry_name reports it, copied out so that it outlives the EntryName that the next
// index overwrites. The search bits come with the listing alone, without asking for the entry's
// details.
struct Listed {
    std::string name;
    std::uint8_t search_bits;
};

// Asks for index 0, 1, 2 and so on until entry_name returns false, so an empty directory and one
// that cannot be read both come back as an empty vector. A position in the result is also the
// index that entry_details expects.
std::vector<Listed> list(Volume& volume, DirId dir)
{
    std::vector<Listed> entries;
    EntryName entry;
    for (std::uint32_t i = 0; volume.entry_name(dir, i, entry); ++i)
        entries.push_back({listed_name(entry), entry.search_bits});
    return entries;
}

// The index of the entry named `dos_name` in `dir`, or -1.
int index_of(Volume& volume, DirId dir, const std::string& dos_name)
{
    // Each call walks the whole listing, which also makes the volume read the directory if it has
    // not yet. Tests of vanishing entries rely on that: one lookup by name fixes what the
    // directory holds.
    const std::vector<Listed> entries = list(volume, dir);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == dos_name)
            return static_cast<int>(i);
    }
    return -1;
}

// The host names of a directory in the order the host lists them.
std::vector<std::string> host_listing(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    // A directory that cannot be opened gives an empty list, because the loop ends at once on a
    // null handle. The two dot entries are left out since entry_name does not report them, and
    // nothing is sorted, as the order is what gets compared.
    while (const dirent* entry = dir ? readdir(dir) : nullptr) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    if (dir)
        closedir(dir);
    return names;
}

// Packs a time as DOS does: hour from bit 11, minute from bit 5, and seconds halved in the low
// five bits. So 4:05:07 is 8192 + 160 + 3 = 8355, and the odd second is lost: 7 and 6 give the
// same value.
std::uint16_t dos_time(int hour, int minute, int second)
{
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// Packs a date as DOS does, with the years since 1980 from bit 9, the month from bit 5 and the day
// below. 2001-02-03 is 21 * 512 + 2 * 32 + 3 = 10819. Seven bits are left for the year, so 2107
// (127) is the last that fits.
std::uint16_t dos_date(int year, int month, int day)
{
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}

// Gives each test an empty temporary tree and helpers that take paths relative to it. The helpers
// that assert return void, as ASSERT macros require; a failure there ends only the helper, and the
// test itself runs on.
class HostVolumeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root_.empty()); }

    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    void make_dir(const std::string& relative) const { ASSERT_EQ(mkdir(path(relative).c_str(), 0755), 0) << relative; }
    void make_file(const std::string& relative, std::size_t size = 0) const
    {
        // The stream is a temporary, closed at the end of this statement, so the whole size is on
        // disk before the check and before any volume looks at the file.
        std::ofstream(path(relative), std::ios::binary) << std::string(size, 'x');
        ASSERT_TRUE(fs::exists(path(relative))) << relative;
    }
    void set_mtime(const std::string& relative, std::time_t when) const
    {
        // Access and modification time are set alike, with no fraction of a second. The no-follow
        // flag makes a symbolic link's own time change, not its target's.
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << relative;
    }
    // Without workers nothing is read ahead: a directory is read when first
    // asked about and an entry looked up when its details are.
    std::unique_ptr<Volume> open_volume(std::size_t workers = 0) const
    {
        // Both counts are set alike, so with workers they are all allowed from the start, and with
        // 0 none can be added later. Tests that change the tree after opening depend on 0, since
        // nothing may have been read before they ask.
        HostVolumeSettings settings;
        settings.first_workers = workers;
        settings.most_workers = workers;
        auto volume = make_host_volume(root_, settings);
        EXPECT_NE(volume, nullptr);
        return volume;
    }
    // The subdirectory of `dir` named `dos_name`, which must exist.
    static DirId subdirectory(Volume& volume, DirId dir, const std::string& dos_name)
    {
        // A missing name is recorded as a failure but does not stop the test, which then goes on
        // with id 0.
        DirId child = 0;
        EXPECT_TRUE(volume.find_subdirectory(dir, dos_name, child)) << dos_name;
        return child;
    }
    // Separates two ways of finding nothing: a name that is not listed fails the test, while a
    // listed entry whose details cannot be had just returns false. That lets a test expect false
    // for a file removed after the listing was read.
    static bool details(Volume& volume, DirId dir, const std::string& dos_name, EntryDetails& result)
    {
        const int index = index_of(volume, dir, dos_name);
        EXPECT_GE(index, 0) << dos_name << " not listed";
        // The index is checked before the cast, because -1 would otherwise turn into the largest
        // unsigned index.
        return index >= 0 && volume.entry_details(dir, static_cast<std::uint32_t>(index), result);
    }

    TempTree tree_{"filtally-host"};
    // Initialized from tree_, so it must stay declared after it: members are initialized in the
    // order of their declaration.
    std::string root_ = tree_.root().string();
};

// A search goes on where it stood after a path was resolved through a
// directory whose read ran out of memory: the read-ahead then gives way and
// lets listings go, and the one the volume handed out to that search must not
// be among them.
TEST_F(HostVolumeTest, SearchGoesOnAfterAPathsReadRanOutOfMemory)
{
    // With 1,500 names of more than 200 bytes each, a listing takes over 300,000 bytes of names
    // alone, so both directories are far from trivial to hold.
    constexpr int files = 1500;
    for (const char* dir : {"big", "other"}) {
        make_dir(dir);
        for (int i = 0; i < files; ++i)
            make_file(std::string(dir) + "/" + std::to_string(i) + std::string(200, 'n'));
    }
    dos_reset();
    // No workers, so OTHER is still unread when the failure is armed below and its read happens
    // inside dos_change_directory.
    dos_mount(3, open_volume());
    FindRecord record;
    ASSERT_EQ(dos_find_first("C:\\BIG\\*.*", 0x10, &record), 0);
    EXPECT_STREQ(record.name, ".");

    fail_nothrow_allocation(1);  // the listing of OTHER, read to resolve the path
    EXPECT_EQ(dos_change_directory("C:\\OTHER\\NOPE"), 0);
    // Proves that the armed failure was used up. Without this check the test would also pass if
    // OTHER had been read earlier and no allocation had failed.
    EXPECT_FALSE(nothrow_allocation_failure_pending()) << "the read of OTHER did not run out of memory";
    fail_nothrow_allocation(0);

    // Starts at 1 for the "." already returned. The total is then the 1,500 files plus "." and
    // "..", so an entry lost or repeated after the interruption shows up as a wrong count.
    int found = 1;
    while (dos_find_next(&record) == 0)
        ++found;
    EXPECT_EQ(found, files + 2);
    FindRecord other;
    // The failed read must not stick: once memory is available again, OTHER can be searched.
    EXPECT_EQ(dos_find_first("C:\\OTHER\\*.*", 0x10, &other), 0);
    dos_reset();
}

// Covers each kind of entry with its search bits and full attribute. Bits 0x01 read-only and 0x20
// archive appear only in the attribute, as .ro shows with 0x02 against 0x23. Links, pipes and
// sockets are all reported as system entries (0x04) of size 0, whatever a link points to, and a
// leading dot adds 0x02.
TEST_F(HostVolumeTest, AttributesAndSizesPerKind)
{
    make_dir("sub");
    make_dir(".config");
    make_file("file.txt", 1234);
    make_file("ro.txt", 5);
    chmod(path("ro.txt").c_str(), 0444);
    make_file("wonly.txt", 6);
    // Write permission alone decides the read-only bit: this file cannot be read by its owner, yet
    // its attribute is a plain 0x20.
    chmod(path("wonly.txt").c_str(), 0200);
    make_file(".hidden", 7);
    make_file(".ro", 8);
    chmod(path(".ro").c_str(), 0400);
    ASSERT_EQ(symlink("file.txt", path("link").c_str()), 0);
    ASSERT_EQ(symlink("sub", path("dirlink").c_str()), 0);
    ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
    ASSERT_EQ(symlink("/", path("outside").c_str()), 0);
    ASSERT_EQ(symlink("..", path(".up").c_str()), 0);
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);  // opening it would block: no writer
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never written, so the path stays terminated.
    std::strncpy(address.sun_path, path("sock").c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket's entry in the directory, and the entry remains after the
    // descriptor is closed.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(sock);

    struct Case {
        const char* dos_name;
        std::uint8_t search_bits;
        std::uint8_t attribute;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"SUB", 0x10, 0x10, 0},      {"CONFIG~1", 0x12, 0x12, 0}, {"FILE.TXT", 0x00, 0x20, 1234},
        {"RO.TXT", 0x00, 0x21, 5},   {"WONLY.TXT", 0x00, 0x20, 6}, {"HIDDEN~1", 0x02, 0x22, 7},
        {"RO~1", 0x02, 0x23, 8},     {"LINK", 0x04, 0x04, 0},      {"DIRLINK", 0x04, 0x04, 0},
        {"LOOP", 0x04, 0x04, 0},     {"OUTSIDE", 0x04, 0x04, 0},   {"UP~1", 0x06, 0x06, 0},
        {"PIPE", 0x04, 0x04, 0},     {"SOCK", 0x04, 0x04, 0},
    };
    auto volume = open_volume();
    const std::vector<Listed> listed = list(*volume, volume->root());
    // Together with the lookup of every case below, the equal count shows that nothing else is
    // listed, the dot entries included.
    EXPECT_EQ(listed.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos_name);
        const int index = index_of(*volume, volume->root(), c.dos_name);
        ASSERT_GE(index, 0);
        EXPECT_EQ(listed[index].search_bits, c.search_bits);
        EntryDetails found;
        ASSERT_TRUE(volume->entry_details(volume->root(), index, found));
        EXPECT_EQ(found.attribute, c.attribute);
        EXPECT_EQ(found.size, c.size);
    }
    DirId child;
    EXPECT_FALSE(volume->find_subdirectory(volume->root(), "DIRLINK", child)) << "a link is never walked into";
    EXPECT_FALSE(volume->find_subdirectory(volume->root(), "OUTSIDE", child));
    EXPECT_FALSE(volume->find_subdirectory(volume->root(), "FILE.TXT", child));
    EXPECT_TRUE(volume->find_subdirectory(volume->root(), "CONFIG~1", child)) << "a hidden directory is still one";
}

TEST_F(HostVolumeTest, SparseFileOverFourGiB)
{
    // 5 GiB and 3 bytes is 5368709123. Cut to 32 bits it would read 1073741827, so a narrow size
    // anywhere on the way is noticed. The file is extended with ftruncate and takes up almost no
    // disk space.
    const std::uint64_t size = (std::uint64_t{5} << 30) + 3;
    const int fd = open(path("big.dat").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    auto volume = open_volume();
    EntryDetails found;
    ASSERT_TRUE(details(*volume, volume->root(), "BIG.DAT", found));
    EXPECT_EQ(found.size, size);
    EXPECT_EQ(found.attribute, 0x20);
}

TEST_F(HostVolumeTest, TimeAndDateFromModificationTime)
{
    make_dir("dir");
    make_file("dir/file.txt");
    // Times are set only once all entries exist, because creating an entry changes the
    // modification time of the directory it goes into.
    set_mtime("dir/file.txt", local_time(2001, 2, 3, 4, 5, 7));
    set_mtime("dir", local_time(1999, 12, 31, 23, 59, 58));
    // The empty name stands for the root, which has no parent entry to take its time from.
    set_mtime("", local_time(2010, 6, 15, 12, 30, 0));
    auto volume = open_volume();
    const DirId dir = subdirectory(*volume, volume->root(), "DIR");
    EntryDetails found;
    ASSERT_TRUE(details(*volume, dir, "FILE.TXT", found));
    EXPECT_EQ(found.time, dos_time(4, 5, 7));
    EXPECT_EQ(found.date, dos_date(2001, 2, 3));
    const EntryDetails own = volume->directory_details(dir);
    EXPECT_EQ(own.attribute, 0x10);
    EXPECT_EQ(own.time, dos_time(23, 59, 58));
    EXPECT_EQ(own.date, dos_date(1999, 12, 31));
    const EntryDetails root = volume->directory_details(volume->root());
    EXPECT_EQ(root.time, dos_time(12, 30, 0));
    EXPECT_EQ(root.date, dos_date(2010, 6, 15));
}

// A directory's own time is what its entry in its parent shows once that
// entry was looked up, whatever batch of the parent's listing it stands in
// and whatever other directories (hidden ones too) stand before it; with
// the parent described first and without, read ahead and not.
TEST_F(HostVolumeTest, EachDirectoryShowsItsOwnTimeWhereverItStandsInItsParent)
{
    // Of the 700 entries, 42 are dated directories (every 17th), 13 are hidden directories and the
    // rest are files. Number 51 fits both conditions and becomes a dated directory, as that is
    // tested first.
    make_dir("P");
    struct Subdirectory {
        std::string name;
        int year, month, day, hour, minute, second;
    };
    std::vector<Subdirectory> subdirectories;
    for (int i = 0; i < 700; ++i) {
        const std::string number = std::to_string(i);
        if (i % 17 == 0) {
            const int k = static_cast<int>(subdirectories.size());
            // Every directory gets its own date and time, so one shown in place of another is
            // caught. Number 697 has k = 41, hence 1996-06-14 17:41:22. Days stop at 28 to suit
            // every month, and seconds are even to survive the halving.
            subdirectories.push_back({"D" + number, 1985 + k % 30, 1 + k % 12, 1 + k % 28, k % 24, k % 60, 2 * (k % 30)});
            make_dir("P/D" + number);
            make_file("P/D" + number + "/inside.txt");
        } else if (i % 50 == 1) {
            make_dir("P/.h" + number);
        } else {
            make_file("P/f" + number + ".txt");
        }
    }
    // A separate pass, since writing inside.txt has just changed each directory's time.
    for (const Subdirectory& d : subdirectories)
        set_mtime("P/" + d.name, local_time(d.year, d.month, d.day, d.hour, d.minute, d.second));
    for (const std::size_t workers : {0, 4}) {
        for (const bool parent_described_first : {true, false}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, parent described first: " +
                         std::to_string(parent_described_first));
            auto volume = open_volume(workers);
            const DirId parent = subdirectory(*volume, volume->root(), "P");
            if (parent_described_first) {
                EntryDetails ignored;
                // Looks up every entry of the parent, so that the directories' times may already
                // be known from there. The results, including a lookup that fails, do not matter
                // here.
                for (std::uint32_t i = 0; i < list(*volume, parent).size(); ++i)
                    volume->entry_details(parent, i, ignored);
            }
            for (const Subdirectory& d : subdirectories) {
                const EntryDetails own = volume->directory_details(subdirectory(*volume, parent, d.name));
                EXPECT_EQ(own.time, dos_time(d.hour, d.minute, d.second)) << d.name;
                EXPECT_EQ(own.date, dos_date(d.year, d.month, d.day)) << d.name;
            }
        }
    }
}

// Moments outside 1980 to 2107 become the nearest one that fits, time and date together: the last
// second of 1979 gives midnight on 1980-01-01, and 2200 gives 23:59:58 on 2107-12-31. The cases at
// both edges are in local time, and 0 and the negative value lie before 1980 in any zone.
TEST(DosTimeDate, ClampedToTheYearsDosCanHold)
{
    struct Case {
        std::time_t when;
        std::uint16_t time;
        std::uint16_t date;
    };
    const Case cases[] = {
        {local_time(1980, 1, 1, 0, 0, 0), dos_time(0, 0, 0), dos_date(1980, 1, 1)},
        {local_time(1979, 12, 31, 23, 59, 59), dos_time(0, 0, 0), dos_date(1980, 1, 1)},
        {0, dos_time(0, 0, 0), dos_date(1980, 1, 1)},
        {-100000000, dos_time(0, 0, 0), dos_date(1980, 1, 1)},
        {local_time(2107, 12, 31, 23, 59, 59), dos_time(23, 59, 58), dos_date(2107, 12, 31)},
        {local_time(2108, 1, 1, 0, 0, 0), dos_time(23, 59, 58), dos_date(2107, 12, 31)},
        {local_time(2200, 5, 5, 5, 5, 5), dos_time(23, 59, 58), dos_date(2107, 12, 31)},
        {local_time(2024, 2, 29, 13, 14, 15), dos_time(13, 14, 15), dos_date(2024, 2, 29)},
    };
    for (const Case& c : cases) {
        // No case expects 1 for either value, so an output left unwritten fails the comparison.
        std::uint16_t time = 1;
        std::uint16_t date = 1;
        dos_time_date(c.when, time, date);
        EXPECT_EQ(time, c.time) << c.when;
        EXPECT_EQ(date, c.date) << c.when;
    }
}

// Checks listing order, DOS names and directory ids together. Names that differ only in case need
// a host file system that tells them apart, or make_dir fails on the second.
TEST_F(HostVolumeTest, NamesFollowTheHostOrderAndLeadBackToTheirDirectories)
{
    const std::vector<std::string> dirs = {"Sub Dir", "sub", "SUB", "LongDirectoryName", "caf\xc3\xa9", ".git", "a\nb"};
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        make_dir(dirs[i]);
        // A differently numbered marker in each directory tells which one an id really leads to,
        // even where the DOS names look much alike.
        make_file(dirs[i] + "/marker" + std::to_string(i));
    }
    make_file("Makefile", 1);
    make_file("makefile", 2);
    const std::vector<std::string> host = host_listing(root_);
    // Aliases depend on the other names and on their order, so the expected names are worked out
    // from the whole host listing at once.
    const std::vector<std::string> expected = map_dos_names(host);

    auto volume = open_volume();
    const DirId root = volume->root();
    const std::vector<Listed> listed = list(*volume, root);
    ASSERT_EQ(listed.size(), host.size());
    for (std::size_t i = 0; i < host.size(); ++i) {
        EXPECT_EQ(listed[i].name, expected[i]) << "entry " << i << " is not the host's entry " << host[i];
        if (!fs::is_directory(path(host[i])))
            continue;
        const DirId child = subdirectory(*volume, root, listed[i].name);
        EXPECT_EQ(volume->parent(child), root);
        const std::size_t which = std::find(dirs.begin(), dirs.end(), host[i]) - dirs.begin();
        const std::vector<Listed> inside = list(*volume, child);
        ASSERT_EQ(inside.size(), 1u) << host[i];
        EXPECT_EQ(inside[0].name, "MARKER" + std::to_string(which));
        DirId again = 0;
        EXPECT_TRUE(volume->find_subdirectory(root, listed[i].name, again));
        EXPECT_EQ(again, child) << "a directory keeps its id";
    }
    DirId child;
    EXPECT_FALSE(volume->find_subdirectory(root, "NOSUCH", child));
    // Two files compete for this name, and whichever holds it is no directory.
    EXPECT_FALSE(volume->find_subdirectory(root, "MAKEFILE", child));
    EXPECT_EQ(volume->parent(root), root);
}

TEST_F(HostVolumeTest, EntriesVanishingAfterTheListing)
{
    make_file("gone.txt", 1);
    make_file("kept.txt", 2);
    make_file("stale.txt", 3);
    make_file("changed.txt", 5);
    make_dir("subdir");
    make_file("subdir/inner.txt");
    make_file("replaced", 4);
    auto volume = open_volume();
    EntryDetails found;
    // This first lookup makes the volume read the root's listing, so the later changes meet a
    // listing that still names every entry. Only STALE.TXT and CHANGED.TXT have their details read
    // before those changes.
    ASSERT_TRUE(details(*volume, volume->root(), "STALE.TXT", found));
    ASSERT_TRUE(details(*volume, volume->root(), "CHANGED.TXT", found));

    ASSERT_EQ(truncate(path("changed.txt").c_str(), 99), 0);
    ASSERT_EQ(chmod(path("changed.txt").c_str(), 0444), 0);
    ASSERT_EQ(unlink(path("gone.txt").c_str()), 0);
    ASSERT_EQ(unlink(path("stale.txt").c_str()), 0);
    ASSERT_EQ(unlink(path("replaced").c_str()), 0);
    // The name exists again but as a directory, while the listing recorded a file, so its details
    // must be refused.
    ASSERT_EQ(mkdir(path("replaced").c_str(), 0755), 0);
    fs::remove_all(path("subdir"));

    EXPECT_FALSE(details(*volume, volume->root(), "GONE.TXT", found)) << "vanished after the listing";
    EXPECT_FALSE(details(*volume, volume->root(), "REPLACED", found)) << "no longer the entry listed";
    // Never looked up before the changes, this one shows that a late lookup still works beside
    // entries that have gone.
    ASSERT_TRUE(details(*volume, volume->root(), "KEPT.TXT", found));
    EXPECT_EQ(found.size, 2u);
    ASSERT_TRUE(details(*volume, volume->root(), "STALE.TXT", found)) << "details are read once per run";
    EXPECT_EQ(found.size, 3u);
    ASSERT_TRUE(details(*volume, volume->root(), "CHANGED.TXT", found));
    EXPECT_EQ(found.size, 5u);
    EXPECT_EQ(found.attribute, 0x20);
    // The id is still handed out, because the root's listing was read while the directory existed.
    // Only reading the directory itself finds nothing.
    const DirId subdir = subdirectory(*volume, volume->root(), "SUBDIR");
    EXPECT_TRUE(list(*volume, subdir).empty()) << "a directory that vanished lists nothing";
}

TEST_F(HostVolumeTest, SubdirectoriesFoundByNameInAnyOrderAndOnlyBelowTheirOwnParent)
{
    // Two parents with the same subdirectory names, looked up in the order
    // they are listed, backwards, skipping, alternating between the parents,
    // and by names they do not hold: each lookup finds its own parent's.
    for (const char* parent : {"p", "q"}) {
        make_dir(parent);
        for (int i = 0; i < 12; ++i) {
            make_dir(std::string(parent) + "/s" + std::to_string(i));
            // The file is named after the parent, so an id that belongs to the other parent's
            // subdirectory of the same name is recognized.
            make_file(std::string(parent) + "/s" + std::to_string(i) + "/" + parent + ".txt", 1);
        }
    }
    auto volume = open_volume();
    const DirId p = subdirectory(*volume, volume->root(), "P");
    const DirId q = subdirectory(*volume, volume->root(), "Q");
    std::vector<std::string> listed_order;
    for (const Listed& entry : list(*volume, p))
        listed_order.push_back(entry.name);
    ASSERT_EQ(listed_order.size(), 12u);
    std::vector<std::string> backwards(listed_order.rbegin(), listed_order.rend());
    std::vector<std::string> skipping;
    for (std::size_t i = 0; i < listed_order.size(); i += 3)
        skipping.push_back(listed_order[i]);
    // The listed order comes again at the end, so names are also found from the start after the
    // skipping pass has moved ahead.
    for (const auto& order : {listed_order, backwards, skipping, listed_order}) {
        for (const std::string& name : order) {
            // This order has both a change of parent and the same parent twice running for every
            // name.
            for (const DirId parent : {p, q, q, p}) {
                const DirId child = subdirectory(*volume, parent, name);
                EXPECT_EQ(volume->parent(child), parent) << name;
                EXPECT_GE(index_of(*volume, child, parent == p ? "P.TXT" : "Q.TXT"), 0) << name;
            }
        }
    }
    // The next name of one parent, looked up in the other.
    for (std::size_t i = 0; i + 1 < listed_order.size(); ++i) {
        // The parents swap roles at each step: listed_order[0] in p is followed by listed_order[1]
        // in q, then listed_order[1] in q by listed_order[2] in p. A position kept from one parent
        // must not answer for the other.
        const DirId first = i % 2 == 0 ? p : q;
        const DirId second = first == p ? q : p;
        EXPECT_EQ(volume->parent(subdirectory(*volume, first, listed_order[i])), first);
        EXPECT_EQ(volume->parent(subdirectory(*volume, second, listed_order[i + 1])), second) << listed_order[i + 1];
    }
    DirId none = 0;
    // The subdirectories run from s0 to s11, so S12 is the first number that neither parent holds.
    EXPECT_FALSE(volume->find_subdirectory(p, "S12", none));
    EXPECT_FALSE(volume->find_subdirectory(volume->root(), "S0", none)) << "only below its own parent";
    EXPECT_FALSE(volume->find_subdirectory(subdirectory(*volume, p, "S0"), "S1", none));
}

TEST_F(HostVolumeTest, ManyDirectoriesReopenedAfterTheirDescriptorsWereClosed)
{
    // More directories than descriptors kept open, visited twice and in
    // another order, must still each list and describe their own entries.
    const int count = 80;
    for (int i = 0; i < count; ++i) {
        const std::string dir = "d" + std::to_string(i);
        make_dir(dir);
        make_dir(dir + "/inner");
        // The sizes identify the directory: number 5 holds an f.txt of 5 bytes and a .h of 6, so
        // reading through a neighbour's descriptor gives a wrong size.
        make_file(dir + "/inner/f.txt", static_cast<std::size_t>(i));
        make_file(dir + "/inner/.h", static_cast<std::size_t>(i + 1));
    }
    auto volume = open_volume();
    std::vector<DirId> inner;
    for (int i = 0; i < count; ++i) {
        const DirId dir = subdirectory(*volume, volume->root(), "D" + std::to_string(i));
        inner.push_back(subdirectory(*volume, dir, "INNER"));
    }
    for (int i = 0; i < count; ++i) {
        EntryDetails found;
        ASSERT_TRUE(details(*volume, inner[i], "F.TXT", found)) << i;
        EXPECT_EQ(found.size, static_cast<std::uint64_t>(i));
    }
    for (int i = count - 1; i >= 0; --i) {
        EntryDetails found;
        ASSERT_TRUE(details(*volume, inner[i], "H~1", found)) << i;
        EXPECT_EQ(found.size, static_cast<std::uint64_t>(i + 1));
        EXPECT_EQ(found.attribute, 0x22);
    }
}

// Runs `check` in a child process without root's privileges; its result is
// the child's exit status. 77 means privileges could not be dropped.
int run_unprivileged(bool (*check)(const std::string&), const std::string& root)
{
    const pid_t child = fork();
    if (child == 0) {
        // Groups go first, then the group id, then the user id, because giving up the user id
        // takes away the right to change the others. A process not running as root skips all of
        // this and runs the check as it is.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(77);
        // _exit leaves without running the test program's exit handlers or destroying its objects,
        // which belong to the parent.
        _exit(check(root) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal is reported as 2, distinct from a failed check (1) and from 77.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

bool unreadable_directories_list_nothing(const std::string& root)
{
    auto volume = make_host_volume(root);
    if (!volume)
        return false;
    DirId locked = 0;
    DirId noexec = 0;
    EntryName name;
    EntryDetails found;
    const bool listed_in_root = index_of(*volume, volume->root(), "LOCKED") >= 0 &&
                                volume->find_subdirectory(volume->root(), "LOCKED", locked) &&
                                volume->find_subdirectory(volume->root(), "NOEXEC", noexec);
    // Readable without search permission: names are listed, but cannot be stat'ed.
    const bool noexec_names = volume->entry_name(noexec, 0, name) && listed_name(name) == "INSIDE.TXT";
    // Neither is a failure of the drive: both are found empty, not ended on.
    return listed_in_root && !volume->entry_name(locked, 0, name) && noexec_names &&
           !volume->entry_details(noexec, 0, found) && volume->failure().empty();
}

TEST_F(HostVolumeTest, UnreadableDirectoryListsNothing)
{
    // When the tests run as root the child becomes another user, who must still be able to enter
    // and list the root.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    make_dir("locked");
    make_file("locked/inside.txt", 1);
    make_dir("noexec");
    make_file("noexec/inside.txt", 1);
    // Permissions are removed only after the files are in place, since an ordinary user could not
    // create them afterwards.
    ASSERT_EQ(chmod(path("locked").c_str(), 0), 0);
    ASSERT_EQ(chmod(path("noexec").c_str(), 0444), 0);
    const int status = run_unprivileged(unreadable_directories_list_nothing, root_);
    if (status == 77)
        GTEST_SKIP() << "running as root and cannot drop privileges to test unreadable directories";
    EXPECT_EQ(status, 0);
}

TEST(HostVolume, MissingRootGivesNoVolume)
{
    EXPECT_EQ(make_host_volume("/nonexistent/filtally-root"), nullptr);
}

// Under the soft descriptor limit many systems set (1,024), the volume raises
// it as far as the hard limit lets it before it sizes what it holds open: the
// most directories where the hard limit allows, never past the hard limit.
TEST(HostVolume, DescriptorLimitRaisedTowardTheHardOneFirst)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // The soft limit may not exceed the hard one, so setting 1,024 below would be refused.
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 1024)
        GTEST_SKIP() << "the hard descriptor limit is below 1,024";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The limit is lowered in the child only, which leaves the other tests their descriptors.
        // The hard limit is passed on as it was, because an ordinary process cannot raise it
        // again.
        const rlimit low{1024, before.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &low) != 0)
            _exit(2);
        // Must run before the limit is read back, as this call is what raises it.
        const std::size_t open_directories = default_open_directories();
        rlimit after{};
        if (getrlimit(RLIMIT_NOFILE, &after) != 0)
            _exit(2);
        const rlim_t hard = before.rlim_max == RLIM_INFINITY ? 100000 : before.rlim_max;
        // Half of what remains after 32 descriptors, at most 4,096: a limit of 1,024 gives 496,
        // 8,192 gives 4,080, and from 8,224 on the cap holds. An unlimited hard limit counts as
        // 100,000.
        const std::size_t expected = std::min<std::size_t>((std::min<rlim_t>(after.rlim_cur, hard) - 32) / 2, 4096);
        if (after.rlim_max != before.rlim_max || after.rlim_cur > hard)
            _exit(3);
        if (after.rlim_cur < std::min<rlim_t>(hard, 8192))
            _exit(4);
        _exit(open_directories == expected ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit set or read; 3: hard limit changed or passed; 4: soft limit "
                                         "not raised; 5: open directories not sized by the raised limit";
}

}  // namespace

namespace {

// A directory removed after the walk listed it can no longer be made current,
// while one that is merely unreadable still can (and lists nothing).
TEST_F(HostVolumeTest, VanishedDirectoryCannotBeEnteredThroughTheDosLayer)
{
    make_dir("walked");
    make_dir("walked/deeper");
    make_file("walked/deeper/file.txt", 7);
    dos_reset();
    dos_mount(3, open_volume());
    dos_select_drive(3);
    FindRecord record;
    // Resolving this path makes the volume list both directories while they exist, so the refusals
    // below cannot come from names it never knew.
    ASSERT_EQ(dos_find_first("C:\\WALKED\\DEEPER\\*.*", 0x10, &record), 0);
    ASSERT_EQ(dos_change_directory("C:\\WALKED\\DEEPER"), 1);
    // Leaves the directory before it is removed, so that the current directory stays valid and any
    // change to it would show.
    ASSERT_EQ(dos_change_directory("C:\\"), 1);

    fs::remove_all(path("walked"));
    EXPECT_EQ(dos_change_directory("C:\\WALKED\\DEEPER"), 0);
    EXPECT_EQ(dos_change_directory("C:\\WALKED"), 0);
    // Mask 0x23 lacks the directory bit 0x10, so the dot entries do not match and only file.txt
    // could be found; it is gone, and the search must fail.
    EXPECT_NE(dos_find_first("C:\\WALKED\\DEEPER\\*.*", 0x23, &record), 0);
    char current[64];
    ASSERT_EQ(dos_current_directory(3, current, sizeof current), 1);
    // An empty path means the root: the two refused changes left the current directory where it
    // was.
    EXPECT_STREQ(current, "");
    dos_reset();
}

}  // namespace
