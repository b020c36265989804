// The reads queued in walk order (read_queue.h).
#include "sys/host/read_ahead/read_queue.h"

#include <algorithm>

// Directories go into a run that stays out of its depth's heap while it grows; a new depth, a
// marked start or a pop closes it, and pop takes from the earliest-placed run of the lowest depth.
void ReadQueue::push(std::uint32_t depth, double place, DirId dir, bool first_of_run)
{
    if (first_of_run || !building_ || building_depth_ != depth) {
        close_run();
        if (depth >= depths_.size())
            depths_.resize(depth + std::size_t{1});
        std::vector<Run>& runs = depths_[depth].runs;
        if (runs.size() == runs.capacity())
            runs.reserve(2 * runs.size() + 16);  // so that closing the run cannot fail
        const auto at = static_cast<std::uint32_t>(depths_[depth].dirs.size());
        building_run_ = Run{place, at, at};
        building_depth_ = depth;
    }
    // Done before the run's state changes: if this throws, a new run is not yet marked as
    // building, so no empty run reaches the heap.
    depths_[depth].dirs.push_back(dir);
    building_ = true;
    ++building_run_.end;
    lowest_ = std::min<std::size_t>(lowest_, depth);
    ++size_;
}
// The run being queued goes into its depth's heap (whose room is reserved).
void ReadQueue::close_run() noexcept
{
    if (!building_)
        return;
    std::vector<Run>& runs = depths_[building_depth_].runs;
    runs.push_back(building_run_);
    std::push_heap(runs.begin(), runs.end(), later);
    building_ = false;
}
DirId ReadQueue::pop() noexcept
{
    close_run();
    // Ends only because the queue is not empty; push lowers the mark again for a shallower depth.
    while (depths_[lowest_].runs.empty())
        ++lowest_;
    Depth& depth = depths_[lowest_];
    Run& first = depth.runs.front();
    const DirId dir = depth.dirs[first.next++];
    if (first.next == first.end) {
        std::pop_heap(depth.runs.begin(), depth.runs.end(), later);
        depth.runs.pop_back();
        // Runs hold indexes into these directories, so they are cleared only when no run is left.
        if (depth.runs.empty())
            depth.dirs.clear();
    }
    --size_;
    return dir;
}
