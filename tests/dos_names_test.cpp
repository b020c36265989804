#include "sys/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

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

TEST(DosNames, ValidityOfDosNames)
{
    for (const char* name : {"A", "ABCDEFGH.TXT", "A.B", "~1", "A_B_1_~1.TXT", "!#$%&'()", "-@^_`{}~", "\x80\xff.\xe9"})
        EXPECT_TRUE(is_valid_dos_name(name)) << name;
    for (const char* name : {"", ".", "..", "A.", ".A", "ABCDEFGHI", "A.TEXT", "A.B.C", "a", "A B", "A+B", "A*", "A?",
                             "A[1]", "A,B", "A;B", "A=B", "A\"B", "A/B", "A\\B", "A|B", "A<B", "A:B", "\x1f"})
        EXPECT_FALSE(is_valid_dos_name(name)) << name;
}

}  // namespace
