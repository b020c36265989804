// The directory table: the subdirectory records made from a listing, when
// several threads add the children of different directories at once, across
// the blocks of records and the runs of storage the table grows by, and when
// it is full.
#include "sys/host/directory_table.h"
#include "sys/host/listing_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A listing's entries and names, as a directory read would give them.
struct FakeListing {
    std::vector<HostEntry> entries;
    std::string names;
    std::vector<std::string> directory_names;  // in listing order
    std::vector<NameForm> directory_forms;

    void add(const std::string& name, const NameForm& form, std::uint8_t search_bits)
    {
        HostEntry entry{};
        entry.form = form;
        entry.search_bits = search_bits;
        entry.host_name = static_cast<std::uint32_t>(names.size());
        names += name;
        names += '\0';
        entries.push_back(entry);
        if ((search_bits & ATTR_DIRECTORY) != 0) {
            directory_names.push_back(name);
            directory_forms.push_back(form);
        }
    }
};

NameForm form_of(unsigned number, const char* extension)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08u%-3.3s", number, extension);
    NameForm form;
    std::copy(text, text + form.size(), form.begin());
    return form;
}

// `directories` subdirectories with names of `name_length` bytes, the forms in
// the reverse of the listing's order, a plain file after every third one and
// a dot-directory among them.
FakeListing listing_of(unsigned tag, unsigned directories, std::size_t name_length)
{
    FakeListing listing;
    for (unsigned i = 0; i < directories; ++i) {
        std::string name = "d" + std::to_string(tag) + "-" + std::to_string(i) + "-";
        name.resize(std::max(name.size(), name_length), 'x');
        const bool dotted = i == directories / 2;
        listing.add(dotted ? "." + name : name, form_of(directories - i, "DIR"),
                    ATTR_DIRECTORY | (dotted ? ATTR_HIDDEN : 0));
        if (i % 3 == 2)
            listing.add("file-" + std::to_string(i), form_of(i, "TXT"), 0);
    }
    return listing;
}

// Every record `table` made for `dir` from `listing` says what the listing did.
void expect_children_of(const DirectoryTable& table, DirId dir, const FakeListing& listing, std::set<DirId>& seen)
{
    const HostDirectory& directory = table[dir];
    ASSERT_TRUE(directory.known.load());
    const auto count = static_cast<std::uint32_t>(listing.directory_names.size());
    ASSERT_EQ(directory.child_count, count);
    std::uint32_t made = 0;
    for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
        if (i % batch_entries == 0) {
            EXPECT_EQ(directory.batch_first_children[i / batch_entries], directory.first_child + made) << i;
        }
        if ((listing.entries[i].search_bits & ATTR_DIRECTORY) == 0)
            continue;
        const DirId id = directory.first_child + made;
        const HostDirectory& child = table[id];
        EXPECT_EQ(child.parent, dir);
        EXPECT_EQ(std::string(child.host_name), listing.directory_names[made]);
        EXPECT_EQ(child.form, listing.directory_forms[made]);
        EXPECT_EQ(child.entry_index, i);
        EXPECT_EQ(child.walked, child.host_name[0] != '.');
        EXPECT_EQ(child.depth, directory.depth + 1);
        EXPECT_TRUE(seen.insert(id).second) << "record " << id << " made twice";
        ++made;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(directory.child_forms[i], table[directory.children[i]].form);
        if (i > 0) {
            EXPECT_LT(directory.child_forms[i - 1], directory.child_forms[i]);
        }
    }
}

TEST(DirectoryTable, ChildrenAddedAtOnceByManyThreadsKeepTheirListings)
{
    struct Case {
        unsigned directories;
        std::size_t name_length;
    };
    // Around a block of 256 records, several blocks at once, and names that
    // need more than a run of storage at once.
    const Case cases[] = {{0, 8}, {1, 8}, {255, 8}, {256, 8}, {257, 40}, {700, 8}, {300, 250}};
    const unsigned parents = 12;
    DirectoryTable table;
    FakeListing top;
    for (unsigned p = 0; p < parents; ++p)
        top.add("parent" + std::to_string(p), form_of(p, ""), ATTR_DIRECTORY);
    table.add_children(0, top.entries.data(), static_cast<std::uint32_t>(top.entries.size()), top.names.data());

    std::vector<FakeListing> listings;
    for (unsigned p = 0; p < parents; ++p) {
        const Case& c = cases[p % (sizeof cases / sizeof cases[0])];
        listings.push_back(listing_of(p, c.directories, c.name_length));
    }
    std::vector<std::thread> threads;
    for (unsigned p = 0; p < parents; ++p) {
        threads.emplace_back([&table, &listings, p] {
            const FakeListing& listing = listings[p];
            table.add_children(table[0].first_child + p, listing.entries.data(),
                               static_cast<std::uint32_t>(listing.entries.size()), listing.names.data());
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::set<DirId> seen;
    expect_children_of(table, 0, top, seen);
    for (unsigned p = 0; p < parents; ++p) {
        SCOPED_TRACE("parent " + std::to_string(p));
        expect_children_of(table, table[0].first_child + p, listings[p], seen);
    }
    EXPECT_EQ(table.size(), seen.size() + 1);
}

TEST(DirectoryTable, FullTableRefusesChildrenAndLeavesTheDirectoryUnknown)
{
    DirectoryTable table(600);  // three blocks: room for 768 records
    const FakeListing first = listing_of(1, 400, 8);
    table.add_children(0, first.entries.data(), static_cast<std::uint32_t>(first.entries.size()),
                       first.names.data());
    const DirId parent = table[0].first_child;
    const FakeListing too_many = listing_of(2, 400, 8);
    EXPECT_THROW(table.add_children(parent, too_many.entries.data(),
                                    static_cast<std::uint32_t>(too_many.entries.size()), too_many.names.data()),
                 std::bad_alloc);
    EXPECT_FALSE(table[parent].known.load());
    EXPECT_EQ(table.size(), 401u);

    const FakeListing fitting = listing_of(3, 300, 8);
    table.add_children(parent, fitting.entries.data(), static_cast<std::uint32_t>(fitting.entries.size()),
                       fitting.names.data());
    std::set<DirId> seen;
    expect_children_of(table, parent, fitting, seen);
}

}  // namespace
