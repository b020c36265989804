#include "sys/host/worker_growth.h"

#include <algorithm>

namespace {

// Measured jobs that must wait one after the other before threads are added.
constexpr unsigned waits_to_grow = 2;
// Measured jobs that must run without waiting one after the other before
// the file system is taken to wait no more.
constexpr unsigned calm_to_forget_waits = 8;
// One job in this many is measured while none waits: enough to tell a slow
// file system, and next to nothing on a warm cache.
constexpr std::size_t measure_every = 16;
// The first jobs are all measured: a file system that keeps every call
// waiting is told at its first two.
constexpr std::size_t measured_first = 4;
// A span's rate is taken once its threads have done this many jobs each.
constexpr std::uint64_t span_jobs_per_thread = 2;

}  // namespace

bool WorkerGrowth::measures(std::size_t job) const noexcept
{
    return job < measured_first || measuring_all_.load(std::memory_order_relaxed) ||
           job % measure_every == measure_every - 1;
}

std::size_t WorkerGrowth::measured(bool waited, std::size_t threads, std::uint64_t jobs_done,
                                   Clock::time_point now) noexcept
{
    if (!waited) {
        waits_in_a_row_ = 0;
        measuring_all_.store(false, std::memory_order_relaxed);
        if (++calm_in_a_row_ >= calm_to_forget_waits)
            file_system_waits_ = false;
        return 0;
    }
    calm_in_a_row_ = 0;
    const bool may_grow = !stopped_ && threads < most_;
    measuring_all_.store(may_grow, std::memory_order_relaxed);
    if (++waits_in_a_row_ < waits_to_grow)
        return 0;
    waits_in_a_row_ = 0;
    file_system_waits_ = true;
    return may_grow ? grow(threads, jobs_done, now) : 0;
}

// The threads to add for a doubling, once the span since the last one, when
// judged, shows that it paid; 0 while that span is too short to tell, or
// when it did not pay.
std::size_t WorkerGrowth::grow(std::size_t threads, std::uint64_t jobs_done, Clock::time_point now) noexcept
{
    if (span_begun_) {
        const double rate = span_rate(threads, jobs_done, now);
        const bool judged = threads >= judged_from;
        if (judged && rate < 0)
            return 0;  // the span goes on
        if (judged && !idle_in_span_ && rate_before_ > 0 && rate < rate_before_ * (1 + paying_gain)) {
            stopped_ = true;
            measuring_all_.store(false, std::memory_order_relaxed);
            return 0;
        }
        rate_before_ = idle_in_span_ || rate < 0 ? 0 : rate;
    }
    span_begun_ = true;
    span_began_ = now;
    span_jobs_ = jobs_done;
    idle_in_span_ = false;
    return std::min(std::max<std::size_t>(threads, 1), most_ - threads);
}

double WorkerGrowth::span_rate(std::size_t threads, std::uint64_t jobs_done, Clock::time_point now) const noexcept
{
    const auto lasted = now - span_began_;
    const std::uint64_t done = jobs_done - span_jobs_;
    if (lasted < shortest_span || done < span_jobs_per_thread * threads || done == 0)
        return -1;
    return static_cast<double>(done) / std::chrono::duration<double>(lasted).count();
}
