#include "sys/dos_names.h"

#include <gtest/gtest.h>

#include "support/sanitizers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <malloc.h>

namespace {

using Names = std::vector<std::string>;

// The expected alias of a name whose base is `base` and that got number N.
std::string alias(const std::string& base, unsigned number, const std::string& ext)
{
    const std::string digits = std::to_string(number);
    std::string name = base.substr(0, 7 - digits.size()) + "~" + digits;
    return ext.empty() ? name : name + "." + ext;
}

void expect_valid_and_unique(const Names& dos_names)
{
    std::set<std::string> seen;
    for (const std::string& name : dos_names) {
        EXPECT_TRUE(is_valid_dos_name(name)) << "'" << name << "'";
        EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
    }
}

// Maps `host_names` shuffled in several ways and checks each entry keeps its name.
void expect_order_independent(const Names& host_names)
{
    const Names reference = map_dos_names(host_names);
    std::vector<std::size_t> order(host_names.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(12345);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        Names shuffled;
        for (std::size_t i : order)
            shuffled.push_back(host_names[i]);
        const Names mapped = map_dos_names(shuffled);
        for (std::size_t i = 0; i < order.size(); ++i)
            ASSERT_EQ(mapped[i], reference[order[i]]) << "host name '" << host_names[order[i]] << "'";
    }
}

// The naming rule written as plainly as it is said, to hold the fast one to:
// a host name that is a valid 8.3 name of ASCII characters in upper case
// keeps it (among those giving the same name, the one already in upper case,
// else the first in byte order); every other entry, in the byte order of the
// host names, takes the smallest free N of NAME~N.EXT, the base cut to
// leave room for N.
namespace plain {

std::string upper(std::string text)
{
    for (char& c : text)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

bool ascii_dos_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c));
}

bool kept_name(const std::string& form)
{
    const std::size_t dot = form.find('.');
    const std::string base = form.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : form.substr(dot + 1);
    const auto valid = [](const std::string& field, std::size_t room) {
        return !field.empty() && field.size() <= room && std::all_of(field.begin(), field.end(), ascii_dos_char);
    };
    return valid(base, 8) && (dot == std::string::npos || valid(ext, 3));
}

char alias_char(char c)
{
    const char up = upper(std::string(1, c))[0];
    return ascii_dos_char(up) ? up : '_';
}

// The base (up to six characters) and extension (up to three) of an alias.
std::pair<std::string, std::string> stem(const std::string& host)
{
    std::string name;
    for (char c : host) {
        if (c != ' ')
            name += c;
    }
    name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size() : name.find_first_not_of('.'));
    const std::size_t last_dot = name.rfind('.');
    std::string base;
    std::string ext;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (last_dot != std::string::npos && i > last_dot)
            ext += alias_char(name[i]);
        else if (name[i] != '.')
            base += alias_char(name[i]);
    }
    base = base.empty() ? "_" : base.substr(0, 6);
    return {base, ext.substr(0, 3)};
}

Names dos_names(const Names& host)
{
    Names dos(host.size());
    std::map<std::string, std::size_t> keeper;  // by kept name
    for (std::size_t i = 0; i < host.size(); ++i) {
        const std::string form = upper(host[i]);
        if (!kept_name(form))
            continue;
        const auto held = keeper.find(form);
        if (held == keeper.end()) {
            keeper[form] = i;
            continue;
        }
        const std::string& other = host[held->second];
        const bool upper_wins = (host[i] == form) != (other == form);
        if (upper_wins ? host[i] == form : std::tie(host[i], i) < std::tie(other, held->second))
            held->second = i;
    }
    std::set<std::string> taken;
    std::vector<std::size_t> aliased;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const std::string form = upper(host[i]);
        const auto held = keeper.find(form);
        if (held != keeper.end() && held->second == i)
            dos[i] = form;
        else
            aliased.push_back(i);
        if (held != keeper.end())
            taken.insert(form);
    }
    std::sort(aliased.begin(), aliased.end(),
              [&](std::size_t a, std::size_t b) { return std::tie(host[a], a) < std::tie(host[b], b); });
    std::map<std::string, unsigned> next;  // by prefix, extension and digit count
    for (std::size_t i : aliased) {
        const auto [base, ext] = stem(host[i]);
        for (unsigned digits = 1, first = 1; digits <= 7 && dos[i].empty(); ++digits, first *= 10) {
            const std::string prefix = base.substr(0, 7 - digits);
            unsigned& number = next.emplace(prefix + "." + ext + std::to_string(digits), first).first->second;
            for (; number < first * 10 && dos[i].empty(); ++number) {
                const std::string alias = prefix + "~" + std::to_string(number) + (ext.empty() ? "" : "." + ext);
                if (taken.insert(alias).second)
                    dos[i] = alias;
            }
        }
    }
    return dos;
}

}  // namespace plain

TEST(DosNames, HouseTableInOneDirectory)
{
    Names host = {"readme.txt", "Makefile", "LongFileName.txt", "report.final.v2.txt", "with space.txt",
                  ".bashrc", "a+b[1].txt", "caf\xc3\xa9.txt"};
    Names expected = {"README.TXT", "MAKEFILE", "LONGFI~1.TXT", "REPORT~1.TXT", "WITHSP~1.TXT",
                      "BASHRC~1", "A_B_1_~1.TXT", "CAF__~1.TXT"};
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "prefixname%02d.txt", i);
        host.push_back(name);
        expected.push_back(i <= 9 ? "PREFIX~" + std::to_string(i) + ".TXT" : "PREFI~" + std::to_string(i) + ".TXT");
    }
    EXPECT_EQ(map_dos_names(host), expected);
    expect_order_independent(host);
}

TEST(DosNames, HouseTableEachAlone)
{
    const std::vector<std::pair<std::string, std::string>> table = {
        {"readme.txt", "README.TXT"},         {"Makefile", "MAKEFILE"},
        {"LongFileName.txt", "LONGFI~1.TXT"}, {"report.final.v2.txt", "REPORT~1.TXT"},
        {"with space.txt", "WITHSP~1.TXT"},   {".bashrc", "BASHRC~1"},
        {"a+b[1].txt", "A_B_1_~1.TXT"},       {"caf\xc3\xa9.txt", "CAF__~1.TXT"},
    };
    for (const auto& [host, dos] : table)
        EXPECT_EQ(map_dos_names(Names{host}), Names{dos}) << host;
}

TEST(DosNames, CollidingValidNames)
{
    // The one already in upper case keeps the name, else the first in byte order.
    EXPECT_EQ(map_dos_names(Names{"Makefile", "MAKEFILE"}), (Names{"MAKEFI~1", "MAKEFILE"}));
    EXPECT_EQ(map_dos_names(Names{"makefile", "Makefile"}), (Names{"MAKEFI~1", "MAKEFILE"}));
    EXPECT_EQ(map_dos_names(Names{"makefile", "Makefile", "MAKEFILE"}), (Names{"MAKEFI~2", "MAKEFI~1", "MAKEFILE"}));
    EXPECT_EQ(map_dos_names(Names{"Readme.TXT", "readme.txt"}), (Names{"README.TXT", "README~1.TXT"}));
    // A kept name that looks like an alias takes that number away from the aliases.
    EXPECT_EQ(map_dos_names(Names{"LongFileName.txt", "longfi~1.txt"}), (Names{"LONGFI~2.TXT", "LONGFI~1.TXT"}));
}

TEST(DosNames, AliasNumbering)
{
    // Numbered in byte order of the host names, whatever order they come in.
    EXPECT_EQ(map_dos_names(Names{"prefixname2.txt", "prefixname1.txt"}), (Names{"PREFIX~2.TXT", "PREFIX~1.TXT"}));
    EXPECT_EQ(map_dos_names(Names{"with space.txt", "With Space.txt"}), (Names{"WITHSP~2.TXT", "WITHSP~1.TXT"}));
    // Different extensions give different names, so the numbers start again.
    EXPECT_EQ(map_dos_names(Names{"LongFileName.txt", "LongFileName.doc"}), (Names{"LONGFI~1.TXT", "LONGFI~1.DOC"}));
    // Bases that differ only past the cut share their numbers.
    EXPECT_EQ(map_dos_names(Names{"LongFileOne.txt", "LongFileTwo.txt"}), (Names{"LONGFI~1.TXT", "LONGFI~2.TXT"}));
}

TEST(DosNames, TwoDigitAliasesShareTheShorterBase)
{
    // Ten names on PREFIX and ten on PREFIY: both reach ~10 on the base PREFI,
    // which the first in byte order gets; the other goes on to ~11.
    Names host;
    for (int i = 0; i < 10; ++i) {
        host.push_back("prefixlong" + std::to_string(i) + ".txt");
        host.push_back("prefiylong" + std::to_string(i) + ".txt");
    }
    const Names mapped = map_dos_names(host);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(mapped[2 * i], alias("PREFIX", i + 1, "TXT"));
        EXPECT_EQ(mapped[2 * i + 1], alias("PREFIY", i + 1, "TXT"));
    }
    EXPECT_EQ(mapped[18], "PREFI~10.TXT");
    EXPECT_EQ(mapped[19], "PREFI~11.TXT");
    expect_order_independent(host);
}

TEST(DosNames, OddNamesGetSensibleAliases)
{
    const std::vector<std::pair<std::string, std::string>> table = {
        {"...", "_~1"},                // nothing left: the base becomes "_"
        {" ", "_~1"},
        {"+++", "___~1"},
        {"readme.", "README~1"},       // empty extension after the last dot
        {"a.b.c", "AB~1.C"},           // inner dots removed, short base kept whole
        {".txt", "TXT~1"},             // leading dot removed; no dot left
        {"..a b.c", "AB~1.C"},
        {"x.+\xc3\xa9z", "X~1.___"},   // extension: first three bytes, each made valid
        {"a\nb", "A_B~1"},
        {"tab\there", "TAB_HE~1"},
        {"\xff\xfe.\x80", "__~1._"},   // invalid UTF-8
        {"\xe9.txt", "_~1.TXT"},       // a byte DOS allows, but not ASCII: aliased
        {"foo.c", "FOO.C"},
        {"a!b#{}.~$x", "A!B#{}.~$X"},  // allowed signs keep a valid name
        {"abcdefghi", "ABCDEF~1"},
        {"abc.defg", "ABC~1.DEF"},
        {"ab~1", "AB~1"},
    };
    for (const auto& [host, dos] : table)
        EXPECT_EQ(map_dos_names(Names{host}), Names{dos}) << "host name '" << host << "'";
}

TEST(DosNames, BatchOfOddNamesIsValidUniqueAndOrderIndependent)
{
    Names host = {"...", "....", " ", "  ", ". .", "+++", "___", "_~1", "a\nb", "a\rb", "\x01\x02", "\x7f",
                  std::string(255, 'x'), std::string(255, '.') + "x", std::string(254, 'y') + ".",
                  "x." + std::string(250, 'z'),
                  "caf\xc3\xa9", "CAF__~1", "\xc3\x28", "\xf0\x9f\x98\x80.txt", "readme.txt", "README.TXT",
                  "ReadMe.Txt", "readme.txt.bak", "a.b", "A.B", "a b", "a  b"};
    std::mt19937 random(7);
    const std::string alphabet = "aAbB. ~+_-1\xc3\xa9\n";
    for (int i = 0; i < 3000; ++i) {
        std::string name(1 + random() % 14, ' ');
        for (char& c : name)
            c = alphabet[random() % alphabet.size()];
        host.push_back(name);
    }
    std::sort(host.begin(), host.end());
    host.erase(std::unique(host.begin(), host.end()), host.end());
    const Names mapped = map_dos_names(host);
    ASSERT_EQ(mapped.size(), host.size());
    expect_valid_and_unique(mapped);
    expect_order_independent(host);
}

TEST(DosNames, HundredThousandNamesSharingOnePrefix)
{
    Names host;
    for (int i = 1; i <= 100000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "prefixname%06d.txt", i);
        host.push_back(name);
    }
    std::shuffle(host.begin(), host.end(), std::mt19937(99));
    const Names mapped = map_dos_names(host);
    for (std::size_t i = 0; i < host.size(); ++i) {
        const unsigned number = static_cast<unsigned>(std::stoul(host[i].substr(10, 6)));
        ASSERT_EQ(mapped[i], alias("PREFIX", number, "TXT")) << host[i];
    }
}

// A set of `count` host names made to part at every depth the names are
// ordered at: long shared beginnings (past 8, 16 and 64 bytes), names that
// begin others, bytes over 127, case twins, kept names that look like
// aliases, and stems that share their shorter bases as the numbers grow;
// in a random order.
Names random_directory(std::mt19937& random, std::size_t count)
{
    const std::vector<std::string> beginnings = {"",  "document_", "Document_", "documentation-of-the-build-",
                                                 std::string(70, 'q'), "\xe9l\xe9ment ", ".hidden", "a b.c."};
    const std::string alphabet("aAbB.~ _1\xc3\xa9\x7f+\0", 14);  // a NUL too: the strings may hold one
    std::set<std::string> set;
    while (set.size() < count) {
        std::string name = beginnings[random() % beginnings.size()];
        for (std::size_t i = random() % 14; i > 0; --i)
            name += alphabet[random() % alphabet.size()];
        switch (random() % 6) {
        case 0: name += "." + std::string(1, "tTxX"[random() % 4]) + "xt"; break;
        case 1: name = plain::upper(name.substr(0, 1 + random() % 8)); break;  // often a valid 8.3 name
        case 2: name = name.substr(0, 1 + random() % 6) + "~" + std::to_string(1 + random() % 120); break;
        default: break;
        }
        if (!name.empty() && name != "." && name != "..")
            set.insert(name);
    }
    Names host(set.begin(), set.end());
    std::shuffle(host.begin(), host.end(), random);
    return host;
}

TEST(DosNames, SameAsTheRuleWrittenPlainly)
{
    std::mt19937 random(2024);
    for (int round = 0; round < 40; ++round) {
        const Names host = random_directory(random, 200 + random() % 3000);
        const Names expected = plain::dos_names(host);
        const Names mapped = map_dos_names(host);
        ASSERT_EQ(mapped.size(), host.size());
        for (std::size_t i = 0; i < host.size(); ++i)
            ASSERT_EQ(mapped[i], expected[i]) << "round " << round << ", host name '" << host[i] << "'";
    }
}

// The fast naming takes a few bytes a name to work in, whatever the names:
// a compact record for each that needs an alias, and tables for the kept
// names and the numbers of each stem, sized by what they hold.
TEST(DosNames, WorkingMemoryAFewBytesAName)
{
    if (address_sanitized || thread_sanitized)
        GTEST_SKIP() << "the sanitizer's allocator does not report what is allocated";
    struct Shape {
        const char* what;
        std::size_t bytes_a_name;  // at most
        std::string (*name)(std::size_t);
    };
    const Shape shapes[] = {
        {"all aliased on one stem", 24, [](std::size_t i) { return "document_" + std::to_string(1000000 + i) + ".txt"; }},
        {"valid 8.3 names", 32, [](std::size_t i) { return "F" + std::to_string(1000000 + i) + ".TXT"; }},
        {"each on a stem of its own", 96,
         [](std::size_t i) {
             char text[32];
             std::snprintf(text, sizeof text, "%06zx-long-name.dat", (i * 2654435761u) % 0x1000000);
             return std::string(text);
         }},
    };
    constexpr std::size_t count = 60000;
    for (const Shape& shape : shapes) {
        std::vector<std::string> strings;
        for (std::size_t i = 0; i < count; ++i)
            strings.push_back(shape.name(i));
        const std::vector<std::string_view> views(strings.begin(), strings.end());
        std::vector<DosName> named(count);
        // Looks at the memory in use while the names are handed over, when
        // all the working memory is held.
        class Sampling final : public HostNameList, public DosNameTaker {
        public:
            Sampling(const std::vector<std::string_view>& names, std::vector<DosName>& named)
                : names_(names), named_(named) {}
            std::size_t size() const override { return names_.size(); }
            std::string_view name(std::size_t index) const override { return names_[index]; }
            void take(std::size_t index, std::string_view dos_name) override
            {
                std::memcpy(named_[index].text, dos_name.data(), dos_name.size());
                named_[index].length = static_cast<std::uint8_t>(dos_name.size());
                if (++taken_ % 1000 == 0)
                    most_in_use = std::max(most_in_use, in_use());
            }
            static std::size_t in_use()
            {
                const struct mallinfo2 info = mallinfo2();
                return info.uordblks + info.hblkhd;
            }
            std::size_t most_in_use = 0;

        private:
            const std::vector<std::string_view>& names_;
            std::vector<DosName>& named_;
            std::size_t taken_ = 0;
        } sampling(views, named);
        const std::size_t before = Sampling::in_use();
        map_dos_names_into(sampling, sampling);
        const std::size_t working = sampling.most_in_use > before ? sampling.most_in_use - before : 0;
        EXPECT_LE(working, shape.bytes_a_name * count) << shape.what;
        const Names expected = map_dos_names(strings);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(named[i].view(), expected[i]) << shape.what << ": " << strings[i];
    }
}

// One directory named through map_dos_names_into: the name each entry is
// handed, and how many times it is handed one.
class NamedDirectory final : public HostNameList, public DosNameTaker {
public:
    explicit NamedDirectory(const Names& host) : dos(host.size()), handed(host.size()), host_(host) {}
    std::size_t size() const override { return host_.size(); }
    std::string_view name(std::size_t index) const override { return host_[index]; }
    void take(std::size_t index, std::string_view dos_name) override
    {
        dos[index] = dos_name;
        ++handed[index];
    }

    Names dos;
    std::vector<int> handed;

private:
    const Names& host_;
};

// The names of `host` named in `scratch`; each entry must be handed one once.
Names named_in(const Names& host, DosNamingScratch& scratch)
{
    NamedDirectory directory(host);
    map_dos_names_into(directory, directory, scratch);
    for (std::size_t i = 0; i < host.size(); ++i)
        EXPECT_EQ(directory.handed[i], 1) << "host name '" << host[i] << "'";
    return directory.dos;
}

// A directory of at most a scratch's size is named in it by a path of its
// own: a few claimants compared one by one, more in a table, the alias
// steps left out when no entry needs one. Each must name as the path of
// large directories (a scratch of size 0 names every directory by it) and
// as the rule written plainly, with the scratch reused from one directory
// to the next as a reading thread reuses it.
TEST(DosNames, SmallDirectoriesNamedAsLargeOnes)
{
    std::vector<Names> table = {
        {},
        {"readme.txt"},
        {"Makefile", "MAKEFILE", "makefile"},
        {"makefile", "Makefile"},
        {"LongFileName.txt", "longfi~1.txt", "LONGFI~2.TXT", "LongFileNameToo.txt"},  // kept names clash with aliases
        {"a b", "A B", "ab~1", "AB~2", "a.b.c", "ab~1.c"},
        {"Readme.TXT", "readme.txt", "README.TXT", "ReadMe.txt"},
        {"...", " ", "_~1", "+++", "___~1"},
    };
    Names many_claimants;  // past the few compared one by one: case twins, the upper one listed last
    Names numbered;        // aliases into two digits, around kept names that look like them
    for (int i = 1; i <= 24; ++i) {
        many_claimants.push_back("file" + std::to_string(i) + ".c");
        numbered.push_back("prefixname" + std::to_string(i) + ".txt");
    }
    for (int i = 1; i <= 24; i += 3) {
        many_claimants.push_back("FILE" + std::to_string(i) + ".C");
        numbered.push_back("PREFIX~" + std::to_string(i % 10) + ".TXT");
    }
    numbered.push_back("PREFI~10.TXT");
    table.push_back(many_claimants);
    table.push_back(numbered);
    DosNamingScratch scratch;
    DosNamingScratch large_path(0);
    for (const Names& host : table) {
        const Names expected = plain::dos_names(host);
        EXPECT_EQ(named_in(host, scratch), expected);
        EXPECT_EQ(named_in(host, large_path), expected);
    }
    std::mt19937 random(77);
    DosNamingScratch narrow(40);  // the directories of a round fall on either side of it
    for (int round = 0; round < 300; ++round) {
        const Names host = random_directory(random, 1 + random() % (round % 3 == 0 ? 300 : 40));
        const Names expected = plain::dos_names(host);
        ASSERT_EQ(named_in(host, scratch), expected) << "round " << round;
        ASSERT_EQ(named_in(host, narrow), expected) << "round " << round;
        ASSERT_EQ(named_in(host, large_path), expected) << "round " << round;
    }
}

// Helpers that run a naming's tasks in the reverse order, or each on a
// thread of its own, and count them.
class TestHelpers final : public NamingHelpers {
public:
    explicit TestHelpers(bool threaded) : threaded_(threaded) {}
    std::size_t threads() noexcept override { return 4; }
    void run_all(std::size_t tasks, const std::function<void(std::size_t)>& run) noexcept override
    {
        ran += tasks;
        if (!threaded_) {
            for (std::size_t task = tasks; task-- > 0;)
                run(task);
            return;
        }
        std::vector<std::thread> threads;
        for (std::size_t task = 0; task < tasks; ++task)
            threads.emplace_back(run, task);
        for (std::thread& thread : threads)
            thread.join();
    }
    std::size_t ran = 0;

private:
    bool threaded_;
};

// A large directory's aliasing entries are ordered in slices on the helpers'
// threads: the names are those of the rule written plainly, however the
// names part (shared beginnings past every depth, a NUL, names that begin
// others) and in whatever order the slices are ordered.
TEST(DosNames, LargeDirectoriesOrderedInSlicesNameAsOneThread)
{
    std::vector<Names> table;
    std::mt19937 random(5150);
    for (int round = 0; round < 4; ++round)
        table.push_back(random_directory(random, 9000 + random() % 12000));
    Names numbered;  // one beginning, parting only in the digits
    for (int i = 1; i <= 30000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "document_%07d.txt", i);
        numbered.push_back(name);
    }
    std::shuffle(numbered.begin(), numbered.end(), random);
    table.push_back(numbered);
    for (const Names& host : table) {
        const Names expected = plain::dos_names(host);
        for (const bool threaded : {false, true}) {
            TestHelpers helpers(threaded);
            DosNamingScratch scratch(0);
            scratch.set_helpers(&helpers);
            ASSERT_EQ(named_in(host, scratch), expected) << (threaded ? "on threads" : "in reverse");
            EXPECT_GT(helpers.ran, 4u) << "ordered in slices";
        }
    }
}

TEST(DosNames, ValidityOfDosNames)
{
    for (const char* name : {"A", "ABCDEFGH.TXT", "A.B", "~1", "A_B_1_~1.TXT", "!#$%&'()", "-@^_`{}~", "\x80\xff.\xe9"})
        EXPECT_TRUE(is_valid_dos_name(name)) << name;
    for (const char* name : {"", ".", "..", "A.", ".A", "ABCDEFGHI", "A.TEXT", "A.B.C", "a", "A B", "A+B", "A*", "A?",
                             "A[1]", "A,B", "A;B", "A=B", "A\"B", "A/B", "A\\B", "A|B", "A<B", "A:B", "\x1f"})
        EXPECT_FALSE(is_valid_dos_name(name)) << name;
}

}  // namespace
