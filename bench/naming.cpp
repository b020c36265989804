// The DOS naming of one huge directory, timed alone: a million host names
// read into a draft listing as the host drive reads them (in a shuffled
// order, as a hash-indexed directory lists them), named by name_entries,
// against one thread's std::sort of the same names. Prints the medians of
// interleaved rounds and their ratio, for each shape of names.
// Usage: filtally_naming_bench [ENTRIES] [ROUNDS]
#include "sys/host/dos_entry_names.h"
#include "sys/host/listing_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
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
    return 0;
}
