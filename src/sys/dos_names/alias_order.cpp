#include "sys/dos_names/alias_order.h"

#include "sys/dos_names/entry_order.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace dos_naming {
namespace {

// Names alike for this many bytes are ordered by whole comparisons.
constexpr std::size_t deepest_key = 8 * key_bytes;
// Ranges this short are sorted by comparisons.
constexpr std::ptrdiff_t few_records = 48;
// Records enough to be ordered on helpers' threads too, and the slices for
// each thread they are cut into (so that uneven slices still share out).
constexpr std::size_t shared_ordering_least = 8192;
constexpr std::size_t slices_per_thread = 4;

// Sets the keys of the records at `depth`; gives the bits in which they
// differ from the first record's.
std::uint64_t set_keys(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth)
{
    std::uint64_t differing = 0;
    for (AliasRecord* record = first; record != last; ++record) {
        set_key(*record, names.name(record->index), depth);
        differing |= key_of(*record) ^ key_of(*first);
    }
    return differing;
}

unsigned key_byte(const AliasRecord& record, int shift)
{
    return static_cast<unsigned>(key_of(record) >> shift) & 0xFFu;
}

// The shift of the highest byte in which keys differ, `differing` being
// the bits in which they do.
int highest_byte(std::uint64_t differing)
{
    int shift = 56;
    while (shift > 0 && (differing >> shift) == 0)
        shift -= 8;
    return shift;
}

// Puts the records, whose keys are alike above the byte at `shift`, in the
// order of that byte, in place; `starts` receives where the records of each
// value of it begin (and, last, the count).
void partition_by_key_byte(AliasRecord* first, AliasRecord* last, int shift, std::array<std::uint32_t, 257>& starts)
{
    starts.fill(0);
    for (const AliasRecord* record = first; record != last; ++record)
        ++starts[key_byte(*record, shift) + 1];
    const bool alike = starts[key_byte(*first, shift) + 1] == static_cast<std::uint32_t>(last - first);
    for (std::size_t b = 1; b < starts.size(); ++b)
        starts[b] += starts[b - 1];
    if (alike)
        return;  // all in their place already
    std::array<std::uint32_t, 256> next;
    std::copy(starts.begin(), starts.end() - 1, next.begin());
    for (unsigned b = 0; b < 256; ++b) {
        while (next[b] != starts[b + 1]) {
            AliasRecord moving = first[next[b]];
            for (unsigned to = key_byte(moving, shift); to != b; to = key_byte(moving, shift))
                std::swap(moving, first[next[to]++]);
            first[next[b]++] = moving;
        }
    }
}

// Sorts the records by their keys, which are alike above the byte at
// `shift`: a radix sort in place, one byte a pass.
void sort_by_key(AliasRecord* first, AliasRecord* last, int shift)
{
    if (last - first <= few_records) {
        std::sort(first, last, [](const AliasRecord& a, const AliasRecord& b) { return key_of(a) < key_of(b); });
        return;
    }
    std::array<std::uint32_t, 257> starts;
    partition_by_key_byte(first, last, shift, starts);
    for (std::size_t b = 0; shift > 0 && b < 256; ++b) {
        if (starts[b + 1] - starts[b] > 1)
            sort_by_key(first + starts[b], first + starts[b + 1], shift - 8);
    }
}

void sort_by_whole_name(AliasRecord* first, AliasRecord* last, const HostNameList& names)
{
    std::sort(first, last,
              [&names](const AliasRecord& a, const AliasRecord& b) { return earlier(names, a.index, b.index); });
}

void order_runs(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth);

// Orders the records, whose host names are alike in their first `depth`
// bytes, by host name: by eight bytes at a time, each run of records alike
// in them then ordered by the next eight.
void order_by_host_name(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth)
{
    std::uint64_t differing = 0;
    for (;; depth += key_bytes) {
        if (last - first < 2)
            return;
        if (depth >= deepest_key)
            return sort_by_whole_name(first, last, names);
        differing = set_keys(first, last, names, depth);
        if (differing != 0)
            break;
        if ((first->low & 0xFFu) == 0)
            return sort_by_whole_name(first, last, names);  // the same names, or names holding a NUL
    }
    sort_by_key(first, last, highest_byte(differing));
    order_runs(first, last, names, depth);
}

// Orders each run of records alike in their keys at `depth`, which are in
// order, by the bytes after.
void order_runs(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth)
{
    for (AliasRecord* run = first; run != last;) {
        AliasRecord* end = run + 1;
        while (end != last && key_of(*end) == key_of(*run))
            ++end;
        if (end - run > 1 && (run->low & 0xFFu) != 0)
            order_by_host_name(run, end, names, depth + key_bytes);
        else if (end - run > 1)
            sort_by_whole_name(run, end, names);
        run = end;
    }
}

// A slice of the records that can be ordered by itself: records alike in
// the first `depth` bytes of their host names, and, when `shift` is not
// negative, with their keys at that depth set and alike above and at the
// byte at `shift`.
struct OrderSlice {
    AliasRecord* first;
    AliasRecord* last;
    std::size_t depth;
    int shift;
};

void order_slice(const OrderSlice& slice, const HostNameList& names)
{
    if (slice.shift < 0) {
        order_by_host_name(slice.first, slice.last, names, slice.depth);
        return;
    }
    if (slice.shift > 0)
        sort_by_key(slice.first, slice.last, slice.shift - 8);
    order_runs(slice.first, slice.last, names, slice.depth);
}

void cut_by_key_byte(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth, int shift,
                     std::size_t most, std::vector<OrderSlice>& slices);

// Cuts the records, alike in the first `depth` bytes of their host names,
// into slices in the order of their names, each of at most `most` records
// where the names let them be cut so small: ordered each by itself, the
// slices put them all in order. Throws std::bad_alloc.
void cut_into_slices(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth,
                     std::size_t most, std::vector<OrderSlice>& slices)
{
    for (;; depth += key_bytes) {
        if (static_cast<std::size_t>(last - first) <= most || depth >= deepest_key) {
            slices.push_back({first, last, depth, -1});
            return;
        }
        const std::uint64_t differing = set_keys(first, last, names, depth);
        if (differing != 0)
            return cut_by_key_byte(first, last, names, depth, highest_byte(differing), most, slices);
        if ((first->low & 0xFFu) == 0) {
            slices.push_back({first, last, depth, -1});  // the same names, or names holding a NUL
            return;
        }
    }
}

// The same for records whose keys at `depth` are set and alike above the
// byte at `shift`: one slice for each value of that byte, those too large
// cut again by the bytes after.
void cut_by_key_byte(AliasRecord* first, AliasRecord* last, const HostNameList& names, std::size_t depth, int shift,
                     std::size_t most, std::vector<OrderSlice>& slices)
{
    std::array<std::uint32_t, 257> starts;
    partition_by_key_byte(first, last, shift, starts);
    for (std::size_t b = 0; b < 256; ++b) {
        AliasRecord* const begin = first + starts[b];
        AliasRecord* const end = first + starts[b + 1];
        if (begin == end)
            continue;
        if (static_cast<std::size_t>(end - begin) <= most || (shift == 0 && (begin->low & 0xFFu) == 0))
            slices.push_back({begin, end, depth, shift});
        else if (shift > 0)
            cut_by_key_byte(begin, end, names, depth, shift - 8, most, slices);
        else
            cut_into_slices(begin, end, names, depth + key_bytes, most, slices);
    }
}

// Where the tasks begin in `slices`, each a run of slices side by side of
// about `most` records, and, last, the number of slices.
std::vector<std::size_t> task_starts_of(const std::vector<OrderSlice>& slices, std::size_t most)
{
    std::vector<std::size_t> task_starts{0};
    std::size_t records = 0;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        records += static_cast<std::size_t>(slices[i].last - slices[i].first);
        if (records >= most && i + 1 < slices.size()) {
            task_starts.push_back(i + 1);
            records = 0;
        }
    }
    task_starts.push_back(slices.size());
    return task_starts;
}

}  // namespace

// Cut into slices in their order, a few for each thread, each ordered alone.
void order_aliasing(AliasRecord* first, AliasRecord* last, const HostNameList& names, NamingHelpers* helpers)
{
    const auto count = static_cast<std::size_t>(last - first);
    const std::size_t threads = helpers != nullptr && count >= shared_ordering_least ? helpers->threads() : 1;
    if (threads < 2) {
        order_by_host_name(first, last, names, 0);
        return;
    }
    const std::size_t most = std::max<std::size_t>(count / (slices_per_thread * threads), 1);
    std::vector<OrderSlice> slices;
    cut_into_slices(first, last, names, 0, most, slices);
    const std::vector<std::size_t> task_starts = task_starts_of(slices, most);
    helpers->run_all(task_starts.size() - 1, [&](std::size_t task) {
        for (std::size_t i = task_starts[task]; i < task_starts[task + 1]; ++i)
            order_slice(slices[i], names);
    });
}

// By the first eight bytes, which most often tell, else by whole names.
void order_few_aliasing(AliasRecord* first, AliasRecord* last, const std::vector<std::string_view>& names)
{
    for (AliasRecord* record = first; record != last; ++record)
        set_key(*record, names[record->index], 0);
    std::sort(first, last, [&names](const AliasRecord& a, const AliasRecord& b) {
        return key_of(a) != key_of(b) ? key_of(a) < key_of(b) : earlier(names, a.index, b.index);
    });
}

}  // namespace dos_naming
