// The DOS naming of one huge directory, timed alone: a million host names
// read into a draft listing as the host drive reads them (in a shuffled
// order, as a hash-indexed directory lists them), named by name_entries,
// against one thread's std::sort of the same names. Prints the medians of
// interleaved rounds and their ratio, for each shape of names.
// Then the naming of a real tree's directories (read only, by default the
// machine's /usr: mostly a few entries each, some of hundreds, a few of
// thousands), each read into the draft and named in one thread's scratch as
// the host reader does: nanoseconds a name, by the size of the directory,
// the time to fill the drafts alone taken off, against one thread's
// std::sort of each directory's names.
// Usage: filtally_naming_bench [ENTRIES] [ROUNDS] [TREE]  (ENTRIES 0: the tree alone)
#include "sys/dos_names.h"
#include "sys/host/dos_entry_names.h"
#include "sys/host/listing_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Shape {
    const char* what;
    std::function<std::string(std::size_t, std::mt19937&)> name;  // the name of entry i
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void fill(ListingDraft& draft, const std::vector<std::string>& names)
{
    draft.clear();
    for (const std::string& name : names)
        draft.add(HostEntry{}, name.data(), name.size());
}

double time_naming(ListingDraft& draft, const std::vector<std::string>& names)
{
    fill(draft, names);
    const Clock::time_point start = Clock::now();
    name_entries(draft);
    return milliseconds_since(start);
}

// The sort the naming is held against: the host names as views into the
// draft's names, sorted by std::sort on one thread.
double time_sort(ListingDraft& draft, const std::vector<std::string>& names)
{
    fill(draft, names);
    std::vector<std::string_view> views;
    views.reserve(draft.count());
    for (std::uint32_t i = 0; i < draft.count(); ++i)
        views.emplace_back(draft.names() + draft.entries()[i].host_name);
    const Clock::time_point start = Clock::now();
    std::sort(views.begin(), views.end());
    return milliseconds_since(start);
}

// `number` in decimal, padded with zeros to `width` digits.
std::string padded(std::size_t number, std::size_t width)
{
    std::string digits = std::to_string(number);
    return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

std::string hexadecimal(std::size_t number)
{
    char text[32];
    std::snprintf(text, sizeof text, "%08zx", number);
    return text;
}

// The names of each directory of the tree at `root` that can be read, the
// root's among them; links are not followed.
std::vector<std::vector<std::string>> tree_directories(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::vector<std::vector<std::string>> directories;
    std::vector<fs::path> pending = {root};
    while (!pending.empty()) {
        const fs::path directory = pending.back();
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator it(directory, error);
        std::vector<std::string> names;
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            names.push_back(it->path().filename().string());
            std::error_code kind_error;
            if (it->is_directory(kind_error) && !it->is_symlink(kind_error))
                pending.push_back(it->path());
        }
        if (!error)
            directories.push_back(std::move(names));
    }
    return directories;
}

// What is done with each directory once in the draft.
enum class Step { fill_only, name, sort };

// Sorts the host names of the draft as views into its names.
void sort_draft_names(const ListingDraft& draft, std::vector<std::string_view>& views)
{
    views.clear();
    for (std::uint32_t i = 0; i < draft.count(); ++i)
        views.emplace_back(draft.names() + draft.entries()[i].host_name);
    std::sort(views.begin(), views.end());
}

// Fills the draft with each directory in turn and takes `step` on it;
// gives the milliseconds taken.
double time_directories(const std::vector<const std::vector<std::string>*>& directories, ListingDraft& draft,
                        DosNamingScratch& scratch, Step step)
{
    std::vector<std::string_view> views;
    const Clock::time_point start = Clock::now();
    for (const std::vector<std::string>* names : directories) {
        fill(draft, *names);
        if (step == Step::name)
            name_entries(draft, scratch);
        else if (step == Step::sort)
            sort_draft_names(draft, views);
    }
    return milliseconds_since(start);
}

struct SizeClass {
    const char* what;
    std::size_t least;
    std::size_t most;
};

// Nanoseconds a name of naming the tree's directories of each size class,
// in interleaved rounds of filling and naming and of filling alone.
void time_tree(const char* root, int rounds)
{
    const std::vector<std::vector<std::string>> tree = tree_directories(root);
    const SizeClass classes[] = {{"1-10 entries", 1, 10},
                                 {"11-100 entries", 11, 100},
                                 {"101-1000 entries", 101, 1000},
                                 {"over 1000 entries", 1001, ~std::size_t{0}},
                                 {"all", 0, ~std::size_t{0}}};
    std::size_t total = 0;
    for (const std::vector<std::string>& names : tree)
        total += names.size();
    std::printf("DOS naming of the directories of %s as the reader names them: %zu directories, %zu names "
                "(median of %d, filling taken off), against std::sort of each one's names\n",
                root, tree.size(), total, rounds);
    ListingDraft draft;
    DosNamingScratch scratch;
    for (const SizeClass& size_class : classes) {
        std::vector<const std::vector<std::string>*> directories;
        std::size_t names = 0;
        for (const std::vector<std::string>& directory : tree) {
            if (directory.size() >= size_class.least && directory.size() <= size_class.most) {
                directories.push_back(&directory);
                names += directory.size();
            }
        }
        if (names == 0)
            continue;
        std::vector<double> named;
        std::vector<double> sorted;
        std::vector<double> filled;
        for (int round = 0; round < rounds; ++round) {
            named.push_back(time_directories(directories, draft, scratch, Step::name));
            sorted.push_back(time_directories(directories, draft, scratch, Step::sort));
            filled.push_back(time_directories(directories, draft, scratch, Step::fill_only));
        }
        const double naming_ns = (median(named) - median(filled)) * 1e6 / static_cast<double>(names);
        const double sort_ns = (median(sorted) - median(filled)) * 1e6 / static_cast<double>(names);
        std::printf("  %-18s %6zu directories %7zu names  naming %6.1f ns a name  sort %6.1f  naming / sort %.2f\n",
                    size_class.what, directories.size(), names, naming_ns, sort_ns, naming_ns / sort_ns);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const char* tree = argc > 3 ? argv[3] : "/usr";
    const std::vector<Shape> shapes = {
        {"document_0000001.txt ... (all aliased, one stem)",
         [](std::size_t i, std::mt19937&) { return "document_" + padded(i + 1, 7) + ".txt"; }},
        {"a mix: 8.3 names, case twins, long names on many stems",
         [](std::size_t i, std::mt19937& random) {
             switch (i % 4) {
             case 0: return "F" + padded(i, 7) + ".TXT";
             case 1: return "f" + padded(i - 1, 7) + ".txt";  // the case twin of the one before
             case 2: return "Report " + std::to_string(random() % 100000) + " final.docx" + std::to_string(i);
             default: return hexadecimal(random()) + "-library-file.so";
             }
         }},
    };
    if (entries == 0) {
        time_tree(tree, rounds);
        return 0;
    }
    std::printf("DOS naming of %zu entries against one thread's std::sort of their names (median of %d)\n", entries,
                rounds);
    for (const Shape& shape : shapes) {
        std::mt19937 random(12345);
        std::vector<std::string> names;
        names.reserve(entries);
        for (std::size_t i = 0; i < entries; ++i)
            names.push_back(shape.name(i, random));
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::shuffle(names.begin(), names.end(), random);
        ListingDraft draft;
        std::vector<double> naming;
        std::vector<double> sorting;
        for (int round = 0; round < rounds; ++round) {
            naming.push_back(time_naming(draft, names));
            sorting.push_back(time_sort(draft, names));
        }
        std::printf("  %-56s naming %7.1f ms  sort %7.1f ms  naming / sort %.2f (target < 1.00)\n", shape.what,
                    median(naming), median(sorting), median(naming) / median(sorting));
    }
    time_tree(tree, rounds);
    return 0;
}
