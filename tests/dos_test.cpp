// The DOS services over memory drives: search patterns, the attribute mask,
// the find record, path resolution, current drive and current directories.

#include "support/forwarding_volume.h"
#include "sys/dos.h"
#include "sys/dos_pattern.h"
#include "sys/memory_volume.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

// DOS numbers drives from 1 for A, so C is 3 and D is 4. current_directory(0) below asks for the
// drive that is current.
constexpr int DRIVE_C = 3;
constexpr int DRIVE_D = 4;
// A packed DOS time: hours from bit 11, minutes from bit 5, and seconds halved so that they fit
// five bits. 13:45:30 gives 26624 + 1440 + 15 = 28079. Seconds must be even here, as an odd one
// would be lost in the halving.
constexpr std::uint16_t TIME_1 = 13 << 11 | 45 << 5 | 30 / 2;
// A packed DOS date: years since 1980 from bit 9, the month from bit 5, the day in the low five
// bits. This one is 14 * 512 + 7 * 32 + 14 = 7406.
constexpr std::uint16_t DATE_1 = (1994 - 1980) << 9 | 7 << 5 | 14;
constexpr std::uint16_t TIME_2 = 8 << 11 | 5 << 5 | 2 / 2;
constexpr std::uint16_t DATE_2 = (2001 - 1980) << 9 | 12 << 5 | 31;

struct Listing {
    // The code of dos_find_first alone, 0 when an entry was found. A bad path, a bad pattern and a
    // plain lack of matches all leave names empty, so only this value tells them apart.
    int first_result = -1;
    std::vector<std::string> names;
};

// Runs a whole search; the record starts out as garbage, as on DOS.
Listing list(const char* search, unsigned mask)
{
    FindRecord record;
    std::memset(&record, 0xA5, sizeof record);
    Listing listing;
    listing.first_result = dos_find_first(search, mask, &record);
    // An error from the first call skips the loop and leaves the list empty. The cap of 1000 names
    // turns a search that never ends into a failed comparison instead of a hanging test.
    for (int result = listing.first_result; result == 0 && listing.names.size() < 1000;
         result = dos_find_next(&record))
        listing.names.push_back(record.name);
    return listing;
}

// Drops the result code, so an empty list from here does not say why nothing was found. Tests that
// care about the reason use list().
std::vector<std::string> names(const char* search, unsigned mask)
{
    return list(search, mask).names;
}

std::string current_directory(int drive)
{
    // The preset text exposes a call that reports success without writing anything. A failure
    // becomes "(failed)", which cannot be mistaken for the root, whose text is empty.
    char text[260] = "unchanged";
    return dos_current_directory(drive, text, sizeof text) ? text : "(failed)";
}

// Copies every cell of the form, trailing blanks included, so that the comparison also checks the
// padding.
std::string form_string(const NameForm& form)
{
    return std::string(form.begin(), form.end());
}

// Forwards to a memory volume, counts the details asked for and can make
// chosen entries vanish between listing and details, or throw.
class SpyVolume : public ForwardingVolume {
public:
    using ForwardingVolume::ForwardingVolume;
    using ForwardingVolume::find_subdirectory;

    // An override hides all base functions of the same name, so the using-declaration above is
    // needed to keep further overloads callable on this class.
    bool find_subdirectory(DirId dir, std::string_view name, DirId& child) override
    {
        if (throw_always)
            throw std::bad_alloc();
        return ForwardingVolume::find_subdirectory(dir, name, child);
    }
    bool entry_name(DirId dir, std::uint32_t index, EntryName& entry) override
    {
        if (throw_always)
            throw std::bad_alloc();
        const bool listed = ForwardingVolume::entry_name(dir, index, entry);
        last_name = listed ? std::string(entry.name) : std::string();
        return listed;
    }
    // Notes the name before deciding whether the entry has vanished, so a vanished entry still
    // counts as asked for. The name comes straight from the inner volume, because the index alone
    // does not tell a test which entry was meant. This override does not look at throw_always.
    bool entry_details(DirId dir, std::uint32_t index, EntryDetails& details) override
    {
        EntryName entry;
        inner().entry_name(dir, index, entry);
        const std::string name(entry.name);
        details_asked.push_back(name);
        // Only the presence of the key counts, not the bool stored under it. For a vanished name
        // the inner volume is not asked for details at all.
        return vanished.count(name) == 0 && ForwardingVolume::entry_details(dir, index, details);
    }
    EntryDetails directory_details(DirId dir) override
    {
        if (throw_always)
            throw std::bad_alloc();
        return ForwardingVolume::directory_details(dir);
    }

    // Names in the order they were asked for, repeats included. It grows over all searches until a
    // test clears it.
    std::vector<std::string> details_asked;
    std::map<std::string, bool> vanished;
    std::string last_name;
    // Off at first, so that a test can start a search normally and then make the volume fail in
    // the middle of it.
    bool throw_always = false;
};

// Forwards to a memory volume that is never changed, says its subdirectories
// stay, and counts the subdirectories looked up.
class StayingVolume : public ForwardingVolume {
public:
    using ForwardingVolume::ForwardingVolume;
    using ForwardingVolume::find_subdirectory;

    bool find_subdirectory(DirId dir, std::string_view name, DirId& child) override
    {
        // Counted before forwarding, so lookups that find nothing count as well.
        ++lookups;
        return ForwardingVolume::find_subdirectory(dir, name, child);
    }
    // This promise lets the drive reuse steps of an earlier walk. It holds only while no test
    // removes directories from a volume mounted through mount_staying.
    bool subdirectories_stay() const override { return true; }

    int lookups = 0;
};

class Dos : public ::testing::Test {
protected:
    // Drives, current directories and the count of denied directories outlive a single test, so
    // they are cleared both before and after each one.
    void SetUp() override { dos_reset(); }
    void TearDown() override { dos_reset(); }

    // The drive takes ownership; the returned pointer is only for inspecting or changing the
    // volume while it stays mounted. Do not use it after the same drive is mounted again or
    // dos_reset has run.
    MemoryVolume* mount(int drive, const std::vector<MemoryEntry>& entries)
    {
        std::unique_ptr<MemoryVolume> volume = make_memory_volume(entries);
        // Taken before the move, which leaves the unique_ptr empty.
        MemoryVolume* kept = volume.get();
        // The fatal ASSERT macros need a function returning void, so a null volume is reported
        // here but the test runs on.
        EXPECT_NE(kept, nullptr);
        dos_mount(drive, std::move(volume));
        return kept;
    }
    SpyVolume* mount_spy(int drive, const std::vector<MemoryEntry>& entries)
    {
        auto spy = std::make_unique<SpyVolume>(make_memory_volume(entries));
        SpyVolume* kept = spy.get();
        dos_mount(drive, std::move(spy));
        return kept;
    }
    StayingVolume* mount_staying(int drive, const std::vector<MemoryEntry>& entries)
    {
        auto staying = std::make_unique<StayingVolume>(make_memory_volume(entries));
        StayingVolume* kept = staying.get();
        dos_mount(drive, std::move(staying));
        return kept;
    }
};

// The names of the pattern table, in the order the directory T holds them.
const std::vector<MemoryEntry> pattern_tree = {
    {"T\\README", 0x20},  {"T\\AUTOEXEC.BAT", 0x20}, {"T\\ABC", 0x20},    {"T\\ABC.TXT", 0x20},
    {"T\\A", 0x20},       {"T\\BAC.TXT", 0x20},      {"T\\FOO", 0x20},    {"T\\FOO.TXT", 0x20},
    {"T\\ZZZ.TXT", 0x20}, {"T\\ZZZ.TX", 0x20},       {"T\\FOOD", 0x20},   {"T\\FOODS", 0x20},
    {"T\\FOO.C", 0x20},   {"T\\FOO.CC", 0x20},       {"T\\A.T", 0x20},    {"T\\A.TXT", 0x20},
    {"T\\A.DOC", 0x20},   {"T\\LONGFILE.TXT", 0x20}, {"T\\FOO.TEX", 0x20}, {"T\\#$%&'()-.@^_", 0x20},
    {"T\\`{}~!\x80\xFF", 0x20}, {"T\\ZZZZZZZZ", 0x20},
};

// Checks each pattern twice: the form built from it, and the names a real search finds with it.
// Expected names stand in directory order, not sorted, so a new entry in pattern_tree must be
// added at the same place in the lists below.
TEST_F(Dos, PatternTable)
{
    mount(DRIVE_C, pattern_tree);
    struct Case {
        const char* pattern;
        // Eleven cells without the dot: eight for the name, three for the extension, both padded
        // with blanks. "FOO.?" becomes FOO, five blanks, one question mark and two blanks.
        const char* form;
        std::vector<std::string> found;
    };
    const std::vector<std::string> all = {".",       "..",       "README",       "AUTOEXEC.BAT",   "ABC",
                                          "ABC.TXT", "A",        "BAC.TXT",      "FOO",            "FOO.TXT",
                                          "ZZZ.TXT", "ZZZ.TX",   "FOOD",         "FOODS",          "FOO.C",
                                          "FOO.CC",  "A.T",      "A.TXT",        "A.DOC",          "LONGFILE.TXT",
                                          "FOO.TEX", "#$%&'()-.@^_", "`{}~!\x80\xFF", "ZZZZZZZZ"};
    // Names whose three extension cells are blank. The dot entries belong here, since their dots
    // stand in the name cells.
    const std::vector<std::string> no_extension = {".", "..", "README", "ABC", "A", "FOO", "FOOD", "FOODS",
                                                   "`{}~!\x80\xFF", "ZZZZZZZZ"};
    // A star fills the rest of its part with question marks and whatever follows it in that part
    // is dropped, so "*A.TXT" finds every TXT file. A question mark also matches a blank: "FOO?"
    // finds FOO and FOOD, but not FOODS, whose fifth letter meets a blank. Without a dot the
    // extension is blank, which is why "*" finds less than "*.*". Parts that are too long are cut,
    // so "FOO.TEXT" finds FOO.TEX.
    const std::vector<Case> cases = {
        {"*.*", "???????????", all},
        {"*", "????????   ", no_extension},
        {"*.", "????????   ", no_extension},
        {"A*", "A???????   ", {"ABC", "A"}},
        {"A*B", "A???????   ", {"ABC", "A"}},
        {"A*.*", "A??????????", {"AUTOEXEC.BAT", "ABC", "ABC.TXT", "A", "A.T", "A.TXT", "A.DOC"}},
        {"FOO", "FOO        ", {"FOO"}},
        {"*A.TXT", "????????TXT", {"ABC.TXT", "BAC.TXT", "FOO.TXT", "ZZZ.TXT", "A.TXT", "LONGFILE.TXT"}},
        {"FOO?", "FOO?       ", {"FOO", "FOOD"}},
        {"FOO.?", "FOO     ?  ", {"FOO", "FOO.C"}},
        {"*.T*", "????????T??",
         {"ABC.TXT", "BAC.TXT", "FOO.TXT", "ZZZ.TXT", "ZZZ.TX", "A.T", "A.TXT", "LONGFILE.TXT", "FOO.TEX"}},
        {"LONGFILENAME.TXT", "LONGFILETXT", {"LONGFILE.TXT"}},
        {"ZZZZZZZZZZZ", "ZZZZZZZZ   ", {"ZZZZZZZZ"}},
        {"FOO.TEXT", "FOO     TEX", {"FOO.TEX"}},
        {"a*.txt", "A???????TXT", {"ABC.TXT", "A.TXT"}},
        {"?", "?          ", {".", "A"}},
        {"??", "??         ", {".", "..", "A"}},
        {".", ".          ", {"."}},
        {"..", "..         ", {".."}},
        {"#$%&'()-.@^_", "#$%&'()-@^_", {"#$%&'()-.@^_"}},
        {"`{}~!\x80\xFF", "`{}~!\x80\xFF    ", {"`{}~!\x80\xFF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        NameForm form;
        // Fatal, because after a failure the form would hold nothing worth comparing.
        ASSERT_TRUE(build_name_form(c.pattern, true, form));
        EXPECT_EQ(form_string(form), c.form);
        // The mask 0x10 is needed for the dot entries, which are directories. The joined string is
        // a temporary that lives until the whole call has returned, so its c_str() stays valid
        // throughout.
        const Listing listing = list(("C:\\T\\" + std::string(c.pattern)).c_str(), 0x10);
        EXPECT_EQ(listing.first_result, 0);
        EXPECT_EQ(listing.names, c.found);
    }
}

TEST_F(Dos, InvalidPatternsFindNothing)
{
    mount(DRIVE_C, pattern_tree);
    // Among them are a second dot, an extension without a name, a blank, a control character and
    // reserved signs. "..." fails although "." and ".." are valid. The slash is no path separator
    // here: "A/B" arrives whole as a pattern. The empty one turns into a search path that ends in
    // a backslash.
    const char* const invalid[] = {"A.B.C", ".TXT", "A+B.TXT", "...", "", "A B", "A\"B", "A/B", "[A]",
                                   "A;B", "A=B", "A,B", "A|B", "A<B", "A>B", "A:B", "\x1F", "*.*.*"};
    for (const char* pattern : invalid) {
        SCOPED_TRACE(pattern);
        NameForm form;
        EXPECT_FALSE(build_name_form(pattern, true, form));
        // The mask admits hidden, system and directory entries, so an empty result comes from the
        // pattern and not from the attributes.
        const Listing listing = list(("C:\\T\\" + std::string(pattern)).c_str(), 0x16);
        EXPECT_EQ(listing.first_result, DOS_FILE_NOT_FOUND);
        EXPECT_TRUE(listing.names.empty());
    }
}

TEST_F(Dos, ValidPatternWithoutMatchGivesNoMoreFiles)
{
    mount(DRIVE_C, pattern_tree);
    // A well-formed pattern that matches nothing ends with a different code than a malformed one:
    // the search took place and simply ran out of entries.
    EXPECT_EQ(list("C:\\T\\Q*.*", 0x16).first_result, DOS_NO_MORE_FILES);
    EXPECT_EQ(list("C:\\T\\FOO.TXTX", 0x16).names, std::vector<std::string>{"FOO.TXT"});
}

// An entry is found when each of its hidden (02), system (04), label (08) and directory (10) bits
// is also in the mask. The read-only (01) and archive (20) bits play no part. For example, A26 has
// 02 and 04 set: mask 0x06 admits both, while mask 0x23 lacks 04 and so hides it.
TEST_F(Dos, AttributeMaskTable)
{
    const std::uint8_t attributes[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x11, 0x12,
                                       0x14, 0x20, 0x21, 0x22, 0x23, 0x26, 0x30};
    std::vector<MemoryEntry> tree;
    for (std::uint8_t attribute : attributes) {
        char name[8];
        // The name spells the attribute, 0x02 giving "A02", so a failing list shows directly which
        // bits went wrong.
        std::snprintf(name, sizeof name, "A%02X", attribute);
        tree.push_back({name, attribute});
    }
    mount(DRIVE_C, tree);
    const std::vector<std::pair<unsigned, std::vector<std::string>>> cases = {
        {0x10, {"A00", "A01", "A10", "A11", "A20", "A21", "A30"}},
        {0x23, {"A00", "A01", "A02", "A20", "A21", "A22", "A23"}},
        {0x00, {"A00", "A01", "A20", "A21"}},
        {0x21, {"A00", "A01", "A20", "A21"}},
        {0x06, {"A00", "A01", "A02", "A04", "A20", "A21", "A22", "A23", "A26"}},
        {0x16, {"A00", "A01", "A02", "A04", "A10", "A11", "A12", "A14", "A20", "A21", "A22", "A23", "A26", "A30"}},
        {0x08, {"A00", "A01", "A08", "A20", "A21"}},
        {0x3F, {"A00", "A01", "A02", "A04", "A08", "A10", "A11", "A12", "A14", "A20", "A21", "A22", "A23", "A26",
                "A30"}},
    };
    for (const auto& [mask, expected] : cases) {
        SCOPED_TRACE(mask);
        EXPECT_EQ(names("C:\\*.*", mask), expected);
    }
}

TEST_F(Dos, RecordShowsTheWholeEntry)
{
    // Larger than 32 bits can hold, so the size must be split: 5000000123 - 4294967296 leaves
    // 705032827 for the low half and 1 for the high half.
    const std::uint64_t big = 5'000'000'123ULL;
    mount(DRIVE_C, {{"BIG.DAT", 0x23, big, TIME_1, DATE_1}, {"SMALL", 0x00, 77, TIME_2, DATE_2}});
    FindRecord record;
    std::memset(&record, 0xA5, sizeof record);
    ASSERT_EQ(dos_find_first("C:\\*.*", 0x23, &record), 0);
    // The fields are packed: EXPECT_EQ binds references, so it gets copies.
    EXPECT_STREQ(record.name, "BIG.DAT");
    EXPECT_EQ(record.attribute, 0x23);
    EXPECT_EQ(std::uint16_t{record.time}, TIME_1);
    EXPECT_EQ(std::uint16_t{record.date}, DATE_1);
    EXPECT_EQ(std::uint32_t{record.size}, static_cast<std::uint32_t>(big));
    EXPECT_EQ(std::uint32_t{record.size_high}, 1u);
    EXPECT_EQ(find_record_size(record), big);
    ASSERT_EQ(dos_find_next(&record), 0);
    EXPECT_STREQ(record.name, "SMALL");
    EXPECT_EQ(record.attribute, 0x00);
    EXPECT_EQ(std::uint16_t{record.time}, TIME_2);
    EXPECT_EQ(std::uint16_t{record.date}, DATE_2);
    // The record still held a 1 here from BIG.DAT, so the high half has to be written for small
    // files too.
    EXPECT_EQ(std::uint32_t{record.size_high}, 0u);
    EXPECT_EQ(find_record_size(record), 77u);
    EXPECT_EQ(dos_find_next(&record), DOS_NO_MORE_FILES);
    // Asked twice, as a finished search must stay finished and not start over.
    EXPECT_EQ(dos_find_next(&record), DOS_NO_MORE_FILES);
}

TEST_F(Dos, DotEntriesFirstBelowTheRootOnly)
{
    mount(DRIVE_C, {{"FILE.TXT", 0x20}, {"TEST", 0x10, 0, TIME_1, DATE_1}, {"TEST\\SUB", 0x10}, {"TEST\\F", 0x20}});
    EXPECT_EQ(names("C:\\*.*", 0x10), (std::vector<std::string>{"FILE.TXT", "TEST"}));
    // Both dots are valid patterns, but the root has no such entries, so the answer is that no
    // files are left and not that the name is bad.
    EXPECT_EQ(list("C:\\.", 0x10).first_result, DOS_NO_MORE_FILES);
    EXPECT_EQ(list("C:\\..", 0x10).first_result, DOS_NO_MORE_FILES);
    EXPECT_EQ(names("C:\\TEST\\*.*", 0x10), (std::vector<std::string>{".", "..", "SUB", "F"}));
    // Without the directory bit in the mask the dot entries disappear together with SUB.
    EXPECT_EQ(names("C:\\TEST\\*.*", 0x23), (std::vector<std::string>{"F"}));

    FindRecord record;
    ASSERT_EQ(dos_find_first("C:\\TEST\\*.*", 0x10, &record), 0);
    // Both dot entries carry the time and date of TEST itself, the directory being searched; ".."
    // does not show those of its parent.
    for (const char* dot : {".", ".."}) {
        EXPECT_STREQ(record.name, dot);
        EXPECT_EQ(record.attribute, 0x10);
        EXPECT_EQ(std::uint16_t{record.time}, TIME_1);
        EXPECT_EQ(std::uint16_t{record.date}, DATE_1);
        EXPECT_EQ(find_record_size(record), 0u);
        dos_find_next(&record);
    }
}

// Being a directory is one bit among others. Code comparing the whole attribute with 0x10 would
// refuse all four of these, as they are also read-only, hidden, system or archive.
TEST_F(Dos, DirectoriesWithFurtherBitsCanBeEnteredAndSearched)
{
    mount(DRIVE_C, {{"D11\\F", 0x20}, {"D11", 0x11}, {"D12\\F", 0x20}, {"D12", 0x12},
                    {"D14\\F", 0x20}, {"D14", 0x14}, {"D30\\F", 0x20}, {"D30", 0x30}});
    EXPECT_EQ(names("C:\\*.*", 0x16), (std::vector<std::string>{"D11", "D12", "D14", "D30"}));
    for (const char* dir : {"\\D11", "\\D12", "\\D14", "\\D30"}) {
        SCOPED_TRACE(dir);
        ASSERT_EQ(dos_change_directory(dir), 1);
        // Skips the leading backslash, which the text of a current directory does not have.
        EXPECT_EQ(current_directory(DRIVE_C), dir + 1);
        EXPECT_EQ(names("*.*", 0x10), (std::vector<std::string>{".", "..", "F"}));
    }
}

// TEST and SUB have no entries of their own and arise from the paths below them. SUB comes first
// in TEST because the first path names it. LONGNAME.EXT fills all eight and three cells, so longer
// spellings can be cut down to it.
const std::vector<MemoryEntry> path_tree = {
    {"TEST\\SUB\\DEEP", 0x10}, {"TEST\\FILE.TXT", 0x20}, {"TEST\\LONGNAME.EXT", 0x10},
    {"TEST\\SUB\\DATA.TXT", 0x20, 9}, {"OTHER", 0x10},
};

// On a volume whose subdirectories stay, the drive remembers the steps of
// its walks: the same table, every path after every other, must resolve the
// same.
TEST_F(Dos, ChangeDirectoryResolvesLikeDos)
{
    for (const bool staying : {false, true}) {
        SCOPED_TRACE(staying ? "walks remembered" : "walks not remembered");
        if (staying)
            mount_staying(DRIVE_C, path_tree);
        else
            mount(DRIVE_C, path_tree);
        mount(DRIVE_D, {{"DATA", 0x10}});
        struct Case {
            const char* path;
            int result;
            const char* directory;  // of drive C afterwards, from C:\TEST
        };
        // Steps above the root stay at the root: from TEST, "SUB\..\..\..\.." goes to SUB, TEST,
        // the root, and twice more the root. Names match without regard to case, but the directory
        // is kept as the volume spells it. Refused are wildcards, files, and empty components,
        // whether from a doubled or a trailing backslash; only the root itself may end in one.
        // "C:" names no directory and is refused too.
        const Case cases[] = {
            {"SUB", 1, "TEST\\SUB"},
            {"SUB\\DEEP", 1, "TEST\\SUB\\DEEP"},
            {"\\OTHER", 1, "OTHER"},
            {"C:\\OTHER", 1, "OTHER"},
            {"C:SUB", 1, "TEST\\SUB"},
            {"c:\\test\\sub", 1, "TEST\\SUB"},
            {"sub\\.\\deep", 1, "TEST\\SUB\\DEEP"},
            {".", 1, "TEST"},
            {"..", 1, ""},
            {"..\\OTHER", 1, "OTHER"},
            {"SUB\\..\\..\\..\\..", 1, ""},
            {"\\..\\TEST", 1, "TEST"},
            {"\\", 1, ""},
            {"C:\\", 1, ""},
            {"LONGNAMES.EXTRA", 1, "TEST\\LONGNAME.EXT"},
            {"", 0, "TEST"},
            {"C:", 0, "TEST"},
            {"NOPE", 0, "TEST"},
            {"FILE.TXT", 0, "TEST"},
            {"SUB\\DATA.TXT", 0, "TEST"},
            {"SUB\\", 0, "TEST"},
            {"C:\\TEST\\", 0, "TEST"},
            {"SUB\\\\DEEP", 0, "TEST"},
            {"\\\\TEST", 0, "TEST"},
            {"S*", 0, "TEST"},
            {"SU?", 0, "TEST"},
            {"A+B", 0, "TEST"},
            {"...", 0, "TEST"},
            {".SUB", 0, "TEST"},
            {"SUB\\NOPE\\DEEP", 0, "TEST"},
            {"Q:\\", 0, "TEST"},
            {"1:\\", 0, "TEST"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            // Every case starts from TEST again, so relative paths do not depend on the row
            // before, and a refused change must show TEST afterwards.
            ASSERT_EQ(dos_change_directory("C:\\TEST"), 1);
            EXPECT_EQ(dos_change_directory(c.path), c.result);
            EXPECT_EQ(current_directory(DRIVE_C), c.directory);
            EXPECT_EQ(current_directory(DRIVE_D), "");
            EXPECT_EQ(dos_current_drive(), DRIVE_C);
        }
        EXPECT_EQ(dos_change_directory(nullptr), 0);
    }
}

// A walk from the root takes the components it shares with the last one from
// memory, as they were written; the same names below another directory lead
// elsewhere, and after "." or ".." nothing is remembered.
TEST_F(Dos, RememberedStepsLeadWhereTheyLedBefore)
{
    StayingVolume* volume = mount_staying(DRIVE_C, {{"A\\X\\Y\\IN.AXY", 0x20}, {"B\\X\\Y\\IN.BXY", 0x20},
                                                    {"A\\Z\\IN.AZ", 0x20}, {"A\\X\\IN.AX", 0x20}});
    struct Case {
        const char* search;
        const char* found;  // the one file it lists
        // A running total over all rows, so rows cannot be reordered or removed without
        // recounting.
        int lookups;        // subdirectories the volume was asked for so far
    };
    // The first walk looks up A, X and Y, making 3. B differs at the first step, so nothing is
    // shared: 6. Going back to A costs three again, since only the last walk is kept: 9. Repeating
    // it, or stopping at A\X, costs nothing. A\Z shares A and looks up Z: 10. Lower case is a
    // different spelling, so both steps are looked up: 12. A, X and Z make 15, the ".." costing no
    // lookup. The next walk finds nothing to reuse: 18.
    const Case cases[] = {
        {"C:\\A\\X\\Y\\*.*", "IN.AXY", 3},  {"C:\\B\\X\\Y\\*.*", "IN.BXY", 6},
        {"C:\\A\\X\\Y\\*.*", "IN.AXY", 9},  {"C:\\A\\X\\Y\\*.*", "IN.AXY", 9},
        {"C:\\A\\X\\*.*", "IN.AX", 9},      {"C:\\A\\Z\\*.*", "IN.AZ", 10},
        {"C:\\a\\z\\*.*", "IN.AZ", 12},     {"C:\\A\\X\\..\\Z\\*.*", "IN.AZ", 15},
        {"C:\\B\\X\\Y\\*.*", "IN.BXY", 18},  {"C:\\B\\X\\Y\\*.*", "IN.BXY", 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        // Mask 0 hides directories and dot entries, leaving the single file that proves which
        // directory was reached.
        EXPECT_EQ(names(c.search, 0), std::vector<std::string>{c.found});
        EXPECT_EQ(volume->lookups, c.lookups);
    }
    ASSERT_EQ(dos_change_directory("C:\\A\\X"), 1);
    EXPECT_EQ(names("Y\\*.*", 0), std::vector<std::string>{"IN.AXY"});
    // The relative walk X\Y now starts at B. Reusing the steps remembered below A would list
    // IN.AXY.
    ASSERT_EQ(dos_change_directory("C:\\B"), 1);
    EXPECT_EQ(names("X\\Y\\*.*", 0), std::vector<std::string>{"IN.BXY"});
    EXPECT_EQ(current_directory(DRIVE_C), "B");
}

TEST_F(Dos, ChangeDirectoryOnAnotherDriveLeavesTheCurrentDrive)
{
    mount(DRIVE_C, path_tree);
    mount(DRIVE_D, {{"DATA\\SUB", 0x10}});
    ASSERT_EQ(dos_change_directory("\\TEST"), 1);
    ASSERT_EQ(dos_change_directory("D:\\DATA\\SUB"), 1);
    EXPECT_EQ(dos_current_drive(), DRIVE_C);
    EXPECT_EQ(current_directory(0), "TEST");
    EXPECT_EQ(current_directory(DRIVE_D), "DATA\\SUB");
    // A drive letter without a backslash starts at that drive's own current directory, so this
    // goes up from DATA\SUB on D although C is current.
    ASSERT_EQ(dos_change_directory("D:.."), 1);
    EXPECT_EQ(current_directory(DRIVE_D), "DATA");
    ASSERT_EQ(dos_change_directory("D:SUB"), 1);
    EXPECT_EQ(current_directory(DRIVE_D), "DATA\\SUB");
    EXPECT_EQ(current_directory(DRIVE_C), "TEST");
    // A drive letter with nothing behind it refuses the change.
    EXPECT_EQ(dos_change_directory("E:\\"), 0);
    EXPECT_EQ(dos_current_drive(), DRIVE_C);
}

TEST_F(Dos, SelectDriveOnlyToAMountedDrive)
{
    // C is the current drive after a reset even before anything is mounted there.
    EXPECT_EQ(dos_current_drive(), DRIVE_C);
    mount(DRIVE_C, path_tree);
    mount(DRIVE_D, {{"DATA", 0x10}});
    ASSERT_EQ(dos_change_directory("D:\\DATA"), 1);
    dos_select_drive(DRIVE_D);
    EXPECT_EQ(dos_current_drive(), DRIVE_D);
    EXPECT_EQ(current_directory(0), "DATA");
    // Numbers outside 1 to 26 and letters without a volume are treated alike: the selection is
    // ignored and D stays current.
    for (int number : {0, -1, 1, 5, 26, 27, 100}) {
        dos_select_drive(number);
        EXPECT_EQ(dos_current_drive(), DRIVE_D) << number;
    }
    ASSERT_EQ(dos_change_directory("\\"), 1);
    EXPECT_EQ(current_directory(DRIVE_D), "");
    dos_select_drive(DRIVE_C);
    EXPECT_EQ(dos_current_drive(), DRIVE_C);
}

TEST_F(Dos, ResetAndMountStartAtTheRoot)
{
    mount(DRIVE_C, path_tree);
    mount(DRIVE_D, {{"DATA", 0x10}});
    dos_select_drive(DRIVE_D);
    ASSERT_EQ(dos_change_directory("C:\\TEST\\SUB"), 1);
    // Mounting discards the current directory even though the new tree also contains TEST\SUB.
    mount(DRIVE_C, path_tree);
    EXPECT_EQ(current_directory(DRIVE_C), "");
    dos_reset();
    EXPECT_EQ(dos_current_drive(), DRIVE_C);
    EXPECT_EQ(dos_volume(DRIVE_C), nullptr);
    EXPECT_EQ(dos_volume(DRIVE_D), nullptr);
    // C is still the current drive but has no volume, so asking for its directory fails instead of
    // giving the root's empty text.
    EXPECT_EQ(current_directory(DRIVE_C), "(failed)");
    EXPECT_EQ(list("C:\\*.*", 0x10).first_result, DOS_PATH_NOT_FOUND);
    MemoryVolume* volume = mount(DRIVE_D, {{"DATA", 0x10}});
    EXPECT_EQ(dos_volume(DRIVE_D), volume);
    // Mounting a null volume empties the drive.
    dos_mount(DRIVE_D, nullptr);
    EXPECT_EQ(dos_volume(DRIVE_D), nullptr);
    EXPECT_EQ(dos_volume(0), nullptr);
    EXPECT_EQ(dos_volume(27), nullptr);
}

TEST_F(Dos, CurrentDirectoryTextRespectsTheRoom)
{
    mount(DRIVE_C, path_tree);
    ASSERT_EQ(dos_change_directory("\\TEST\\SUB"), 1);
    char text[16];
    std::memset(text, '#', sizeof text);
    // TEST\SUB has eight characters and needs a ninth byte for the terminating zero. With room for
    // eight the call must fail and leave the buffer untouched, not cut the text; nine is an exact
    // fit.
    EXPECT_EQ(dos_current_directory(DRIVE_C, text, 8), 0);
    EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, '#'));
    EXPECT_EQ(dos_current_directory(DRIVE_C, text, 9), 1);
    EXPECT_STREQ(text, "TEST\\SUB");
    // Nothing may be written behind the terminating zero, even though the array goes on.
    EXPECT_EQ(std::string(text + 9, sizeof text - 9), std::string(sizeof text - 9, '#'));

    ASSERT_EQ(dos_change_directory("\\"), 1);
    // The root's empty text still needs one byte for its zero.
    EXPECT_EQ(dos_current_directory(DRIVE_C, text, 0), 0);
    EXPECT_EQ(dos_current_directory(DRIVE_C, text, 1), 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(dos_current_directory(DRIVE_D, text, sizeof text), 0);
    EXPECT_EQ(dos_current_directory(27, text, sizeof text), 0);
    EXPECT_EQ(dos_current_directory(-1, text, sizeof text), 0);
    EXPECT_EQ(dos_current_directory(DRIVE_C, nullptr, sizeof text), 0);
}

TEST_F(Dos, SearchPathsResolveLikeChangeDirectory)
{
    mount(DRIVE_C, path_tree);
    mount(DRIVE_D, {{"DATA\\IN.D", 0x20}, {"TOP.D", 0x20}});
    ASSERT_EQ(dos_change_directory("\\TEST"), 1);
    ASSERT_EQ(dos_change_directory("D:\\DATA"), 1);
    const std::vector<std::string> test_dir = {".", "..", "SUB", "FILE.TXT", "LONGNAME.EXT"};
    // Six spellings of the same directory follow, with and without drive letter, relative and
    // absolute, in upper and lower case.
    EXPECT_EQ(names("*.*", 0x10), test_dir);
    EXPECT_EQ(names("C:*.*", 0x10), test_dir);
    EXPECT_EQ(names(".\\*.*", 0x10), test_dir);
    EXPECT_EQ(names("SUB\\..\\*.*", 0x10), test_dir);
    EXPECT_EQ(names("\\TEST\\*.*", 0x10), test_dir);
    EXPECT_EQ(names("c:\\test\\*.*", 0x10), test_dir);
    EXPECT_EQ(names("LONGNAMES.EXTRA\\*.*", 0x10), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(names("\\*.*", 0x10), (std::vector<std::string>{"TEST", "OTHER"}));
    EXPECT_EQ(names("..\\..\\*.*", 0x10), (std::vector<std::string>{"TEST", "OTHER"}));
    // Searches D's own current directory, DATA, while C stays the current drive.
    EXPECT_EQ(names("D:*.*", 0x10), (std::vector<std::string>{".", "..", "IN.D"}));
    EXPECT_EQ(names("D:\\*.*", 0x10), (std::vector<std::string>{"DATA", "TOP.D"}));
    EXPECT_EQ(names("D:..\\*.*", 0x10), (std::vector<std::string>{"DATA", "TOP.D"}));
}

// The code depends on how far the search got. A directory part that does not resolve gives path
// not found, a missing or malformed last component gives file not found, and a good pattern
// without a match gives no more files. Wildcards are allowed only in the last component, so "T*"
// as a directory is a path failure.
TEST_F(Dos, SearchFailuresTellTheKind)
{
    mount(DRIVE_C, path_tree);
    const std::pair<const char*, int> cases[] = {
        {"C:\\NOPE\\*.*", DOS_PATH_NOT_FOUND},
        {"Q:\\*.*", DOS_PATH_NOT_FOUND},
        {"Q:*.*", DOS_PATH_NOT_FOUND},
        {"1:\\*.*", DOS_PATH_NOT_FOUND},
        {"C:\\TEST\\FILE.TXT\\*.*", DOS_PATH_NOT_FOUND},
        {"C:\\T*\\*.*", DOS_PATH_NOT_FOUND},
        {"C:\\TEST\\\\*.*", DOS_PATH_NOT_FOUND},
        {"C:\\TE+ST\\*.*", DOS_PATH_NOT_FOUND},
        {"C:\\TEST\\", DOS_FILE_NOT_FOUND},
        {"C:\\", DOS_FILE_NOT_FOUND},
        {"C:", DOS_FILE_NOT_FOUND},
        {"C:\\TEST\\A.B.C", DOS_FILE_NOT_FOUND},
        {"C:\\TEST\\NOSUCH.TXT", DOS_NO_MORE_FILES},
    };
    for (const auto& [search, result] : cases) {
        SCOPED_TRACE(search);
        const Listing listing = list(search, 0x16);
        EXPECT_EQ(listing.first_result, result);
        EXPECT_TRUE(listing.names.empty());
    }
    FindRecord record;
    // For null arguments only a failure is required; the exact code is left open.
    EXPECT_NE(dos_find_first(nullptr, 0x10, &record), 0);
    EXPECT_NE(dos_find_first("C:\\*.*", 0x10, nullptr), 0);
    EXPECT_NE(dos_find_next(nullptr), 0);
}

TEST_F(Dos, MaskWithARelativePath)
{
    mount(DRIVE_C, {{"TEST\\SUB\\DATA.TXT", 0x20, 12}, {"TEST\\SUB\\OTHER.TXT", 0x20, 3}, {"TEST\\A", 0x10}});
    EXPECT_EQ(names("C:\\TEST\\SUB\\DATA.TXT", 0x23), std::vector<std::string>{"DATA.TXT"});
    ASSERT_EQ(dos_change_directory("C:\\TEST"), 1);
    FindRecord record;
    ASSERT_EQ(dos_find_first("SUB\\DATA.TXT", 0x23, &record), 0);
    EXPECT_STREQ(record.name, "DATA.TXT");
    EXPECT_EQ(std::uint32_t{record.size}, 12u);
    EXPECT_EQ(dos_find_next(&record), DOS_NO_MORE_FILES);
    EXPECT_EQ(list("C:\\TEST\\A\\SUB\\DATA.TXT", 0x23).first_result, DOS_PATH_NOT_FOUND);
    ASSERT_EQ(dos_change_directory("A"), 1);
    // A relative path is looked up below the current directory only. SUB is a sibling of A, so it
    // is not found from here.
    EXPECT_EQ(list("SUB\\DATA.TXT", 0x23).first_result, DOS_PATH_NOT_FOUND);
}

TEST_F(Dos, FindNextReadsOnlyTheSearchState)
{
    mount(DRIVE_C, {{"DIR\\ONE", 0x20, 1}, {"DIR\\TWO", 0x20, 2}, {"DIR\\THREE", 0x20, 3}});
    FindRecord record;
    ASSERT_EQ(dos_find_first("C:\\DIR\\*.*", 0x23, &record), 0);
    ASSERT_STREQ(record.name, "ONE");
    FindRecord copy = record;
    // Overwrites everything behind the reserved bytes, which must therefore be the first member of
    // the record. If continuing a search relied on the visible name, size or date, the copy would
    // go astray.
    std::memset(reinterpret_cast<std::uint8_t*>(&copy) + sizeof copy.reserved, 0x5A,
                sizeof copy - sizeof copy.reserved);
    ASSERT_EQ(dos_find_next(&record), 0);
    EXPECT_STREQ(record.name, "TWO");
    // The copy finds TWO although the original has already moved past it: the position lives in
    // the record and not in the drive, so each copy goes on alone.
    ASSERT_EQ(dos_find_next(&copy), 0);
    EXPECT_STREQ(copy.name, "TWO");
    EXPECT_EQ(std::uint32_t{copy.size}, 2u);
    ASSERT_EQ(dos_find_next(&record), 0);
    EXPECT_STREQ(record.name, "THREE");
    EXPECT_EQ(dos_find_next(&record), DOS_NO_MORE_FILES);
    ASSERT_EQ(dos_find_next(&copy), 0);
    EXPECT_STREQ(copy.name, "THREE");
}

// Three searches over two drives, one of them relative, advance in turn. They find 3, 4 and 2
// entries and so end in different rounds, which also shows that a finished search does not disturb
// the others.
TEST_F(Dos, InterleavedSearchesKeepTheirOwnPlace)
{
    mount(DRIVE_C, {{"A\\A1", 0x20}, {"A\\A2", 0x20}, {"A\\A3", 0x20}, {"B\\B1", 0x20}, {"B\\B2", 0x10}});
    mount(DRIVE_D, {{"D1", 0x20}, {"D2", 0x20}});
    ASSERT_EQ(dos_change_directory("\\A"), 1);
    FindRecord files, dirs, other;
    std::vector<std::string> seen_files, seen_dirs, seen_other;
    int files_result = dos_find_first("*.*", 0x23, &files);
    int dirs_result = dos_find_first("C:\\B\\*.*", 0x10, &dirs);
    int other_result = dos_find_first("D:\\D*", 0x23, &other);
    while (files_result == 0 || dirs_result == 0 || other_result == 0) {
        if (files_result == 0) {
            seen_files.push_back(files.name);
            files_result = dos_find_next(&files);
        }
        if (dirs_result == 0) {
            seen_dirs.push_back(dirs.name);
            dirs_result = dos_find_next(&dirs);
        }
        if (other_result == 0) {
            seen_other.push_back(other.name);
            other_result = dos_find_next(&other);
        }
    }
    EXPECT_EQ(seen_files, (std::vector<std::string>{"A1", "A2", "A3"}));
    EXPECT_EQ(seen_dirs, (std::vector<std::string>{".", "..", "B1", "B2"}));
    EXPECT_EQ(seen_other, (std::vector<std::string>{"D1", "D2"}));
}

TEST_F(Dos, FindNextOnARecordOfNoSearch)
{
    mount(DRIVE_C, {{"F", 0x20}});
    FindRecord record;
    // A record filled with zeros was never set up by a search and has to read as a finished one.
    std::memset(&record, 0, sizeof record);
    EXPECT_EQ(dos_find_next(&record), DOS_NO_MORE_FILES);
    ASSERT_EQ(dos_find_first("C:\\Q", 0x23, &record), DOS_NO_MORE_FILES);
    EXPECT_EQ(dos_find_next(&record), DOS_NO_MORE_FILES);
    // A search whose drive has gone away ends.
    mount(DRIVE_D, {{"D1", 0x20}, {"D2", 0x20}});
    ASSERT_EQ(dos_find_first("D:\\*.*", 0x23, &record), 0);
    // D2 would have been next, but the record now refers to a drive without a volume.
    dos_mount(DRIVE_D, nullptr);
    EXPECT_EQ(dos_find_next(&record), DOS_NO_MORE_FILES);
}

// Pattern and mask are checked on the listed entry first, and details are fetched only for what
// passes both. With mask 0 the hidden BH, the system file BS and the directory BD drop out,
// leaving a single request for B.TXT.
TEST_F(Dos, DetailsOnlyForEntriesThatMatched)
{
    SpyVolume* spy = mount_spy(DRIVE_C, {{"A.TXT", 0x20}, {"B.TXT", 0x20}, {"B.DOC", 0x20}, {"BH.TXT", 0x22},
                                         {"BS.TXT", 0x24}, {"BD.TXT", 0x10}, {"C.TXT", 0x20}});
    EXPECT_EQ(names("C:\\B*.TXT", 0x00), std::vector<std::string>{"B.TXT"});
    EXPECT_EQ(spy->details_asked, std::vector<std::string>{"B.TXT"});
    spy->details_asked.clear();
    EXPECT_EQ(names("C:\\B*.TXT", 0x23), (std::vector<std::string>{"B.TXT", "BH.TXT"}));
    EXPECT_EQ(spy->details_asked, (std::vector<std::string>{"B.TXT", "BH.TXT"}));
}

TEST_F(Dos, EntriesThatVanishBeforeTheirDetailsArePassedOver)
{
    SpyVolume* spy = mount_spy(DRIVE_C, {{"A.TXT", 0x20}, {"B.TXT", 0x20}, {"C.TXT", 0x20}});
    spy->vanished["B.TXT"] = true;
    // The search steps over the vanished entry and goes on to C.TXT; ending at B.TXT would lose
    // the rest of the directory.
    EXPECT_EQ(names("C:\\*.*", 0x23), (std::vector<std::string>{"A.TXT", "C.TXT"}));
    spy->vanished["A.TXT"] = true;
    spy->vanished["C.TXT"] = true;
    EXPECT_EQ(list("C:\\*.*", 0x23).first_result, DOS_NO_MORE_FILES);
}

TEST_F(Dos, DirectoryRemovedDuringOrAfterAWalk)
{
    MemoryVolume* volume = mount(DRIVE_C, {{"TEST\\A\\F1", 0x20}, {"TEST\\A\\F2", 0x20}, {"TEST\\B", 0x10}});
    FindRecord record;
    ASSERT_EQ(dos_find_first("C:\\TEST\\A\\*.*", 0x23, &record), 0);
    ASSERT_EQ(dos_change_directory("C:\\TEST\\A"), 1);
    // Both the open search, with F2 still to come, and the current directory point at what is
    // removed here. Each has to fail with an error code instead of using a directory that is gone.
    ASSERT_TRUE(volume->remove("TEST\\A"));
    EXPECT_EQ(dos_find_next(&record), DOS_NO_MORE_FILES);
    EXPECT_EQ(list("*.*", 0x10).first_result, DOS_PATH_NOT_FOUND);
    EXPECT_EQ(dos_change_directory("C:\\TEST\\A"), 0);
    EXPECT_EQ(list("C:\\TEST\\A\\*.*", 0x10).first_result, DOS_PATH_NOT_FOUND);
    EXPECT_EQ(names("C:\\TEST\\*.*", 0x10), (std::vector<std::string>{".", "..", "B"}));
    // An absolute path does not depend on the vanished current directory, so it leads out of it
    // again.
    EXPECT_EQ(dos_change_directory("C:\\TEST\\B"), 1);
}

std::string first_denied()
{
    // The preset text shows whether an empty answer was really written.
    char text[260] = "unchanged";
    dos_first_denied_directory(text, sizeof text);
    return text;
}

// A directory the user may not read is found empty, counted once however
// often and by whatever path it is searched, and kept by the DOS path it was
// first found by; a search that finds nothing else counts nothing.
TEST_F(Dos, DeniedDirectoriesCountedOnceWithTheFirstPath)
{
    MemoryVolume* c = mount(DRIVE_C, {{"TEST\\LOCKED\\F", 0x20}, {"TEST\\OPEN\\G", 0x20}, {"TEST\\SHUT", 0x10}});
    // The same last name on another drive, to show that the two are counted as separate
    // directories.
    MemoryVolume* d = mount(DRIVE_D, {{"ELSE\\LOCKED", 0x10}});
    ASSERT_TRUE(c->deny("TEST\\LOCKED"));
    ASSERT_TRUE(c->deny("TEST\\SHUT"));
    ASSERT_TRUE(d->deny("ELSE\\LOCKED"));
    EXPECT_EQ(dos_denied_directories(), 0u);
    EXPECT_EQ(first_denied(), "");

    EXPECT_EQ(list("C:\\TEST\\OPEN\\*.*", 0x10).names, (std::vector<std::string>{".", "..", "G"}));
    // A missing directory gives the same code as a denied one, so only the counter can tell them
    // apart.
    EXPECT_EQ(list("C:\\TEST\\NOPE\\*.*", 0x10).first_result, DOS_PATH_NOT_FOUND);
    EXPECT_EQ(dos_denied_directories(), 0u);
    ASSERT_EQ(dos_change_directory("C:\\TEST"), 1);
    // Four ways to reach one directory: relative, absolute with a file name, relative to the
    // drive, and by way of "..". All must lead to one count and one full path.
    const char* searches_of_locked[] = {"LOCKED\\*.*", "C:\\TEST\\LOCKED\\F", "C:LOCKED\\*.*", "\\TEST\\OPEN\\..\\LOCKED\\*.*"};
    for (const char* search : searches_of_locked) {
        SCOPED_TRACE(search);
        const Listing listing = list(search, 0x16);
        EXPECT_EQ(listing.first_result, DOS_PATH_NOT_FOUND);
        EXPECT_TRUE(listing.names.empty());
        EXPECT_EQ(dos_denied_directories(), 1u);
        EXPECT_EQ(first_denied(), "C:\\TEST\\LOCKED");
    }
    EXPECT_EQ(list("C:\\TEST\\SHUT\\*.*", 0x10).first_result, DOS_PATH_NOT_FOUND);
    EXPECT_EQ(list("D:\\ELSE\\LOCKED\\*.*", 0x10).first_result, DOS_PATH_NOT_FOUND);
    // LOCKED and SHUT on C and LOCKED on D make three, while the path kept is still that of the
    // first.
    EXPECT_EQ(dos_denied_directories(), 3u);
    EXPECT_EQ(first_denied(), "C:\\TEST\\LOCKED");
    // It can still be made current, as its parent lists it.
    EXPECT_EQ(dos_change_directory("C:\\TEST\\LOCKED"), 1);

    char small[8] = "unset";
    dos_first_denied_directory(small, sizeof small);
    // "C:\TEST" is seven characters, which with the zero fills all eight bytes. The text is cut to
    // fit here, whereas dos_current_directory fails when the room is too small.
    EXPECT_STREQ(small, "C:\\TEST");
    dos_reset();
    EXPECT_EQ(dos_denied_directories(), 0u);
    EXPECT_EQ(first_denied(), "");
}

TEST_F(Dos, ExceptionsOfAVolumeStayInside)
{
    SpyVolume* spy = mount_spy(DRIVE_C, {{"TEST\\F", 0x20}});
    FindRecord record;
    ASSERT_EQ(dos_find_first("C:\\TEST\\*.*", 0x10, &record), 0);
    // Set only after a search has begun, so that the exception strikes in dos_find_next.
    spy->throw_always = true;
    EXPECT_NE(dos_find_next(&record), 0);
    // The failed call also ended the search, so the next one reports its end even though the
    // volume would still throw.
    EXPECT_EQ(dos_find_next(&record), DOS_NO_MORE_FILES);
    EXPECT_NE(dos_find_first("C:\\*.*", 0x10, &record), 0);
    EXPECT_EQ(dos_find_next(&record), DOS_NO_MORE_FILES);
    EXPECT_EQ(dos_change_directory("C:\\TEST"), 0);
    EXPECT_EQ(current_directory(DRIVE_C), "");
}

}  // namespace
