// The directories to read, the soonest searched first: by the depth the walk
// will search them at, and within a depth by their place. A parent's
// children are queued together as a run, in the order of their places,
// and the places of two runs at one depth never interleave (each parent's
// children share its share), so the runs of a depth are kept in a heap
// by where they begin and a directory is taken from the earliest. The
// second searches' rereads go first, in their order (depth 0, by walk
// position). Held by Jobs, under the pool's lock; it owns only its vectors.
#pragma once

#include "sys/volume.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class ReadQueue {
public:
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    // Queues `dir`, whose place follows that of the directory queued
    // before it unless `first_of_run`, which begins a run. Throws
    // std::bad_alloc.
    void push(std::uint32_t depth, double place, DirId dir, bool first_of_run);
    // The first queued of the lowest depth; not empty.
    DirId pop() noexcept;

private:
    struct Run {
        double place;  // where it begins
        std::uint32_t next;  // in its depth's directories
        std::uint32_t end;
    };
    struct Depth {
        std::vector<DirId> dirs;  // the runs' directories, each run's together
        std::vector<Run> runs;    // a heap, the earliest place first
    };
    static bool later(const Run& a, const Run& b) noexcept { return a.place > b.place; }
    void close_run() noexcept;

    std::vector<Depth> depths_;
    std::size_t lowest_ = 0;  // no directory is queued below this depth
    std::size_t size_ = 0;
    bool building_ = false;   // a run is being queued, not yet in its heap
    std::uint32_t building_depth_ = 0;
    Run building_run_{};
};
