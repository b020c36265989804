// How many threads a worker pool keeps, from what its measured jobs tell
// (WaitMeter) and how fast its jobs are done. Threads are added only while
// the jobs wait on the file system, whatever the processor count: after two
// measured jobs in a row that waited, the threads double (from none, one
// starts). The first four jobs are measured, and once one job has waited,
// every job is measured until one does not, so that a file system that
// keeps the work waiting is told within a few jobs; one in sixteen
// otherwise. From `judged_from` threads on,
// each doubling is judged before the next: the jobs done per second since
// it, once every thread had time for two, against those of the span before
// it. A doubling that did not raise them by a seventh, while no thread
// went without work, shows that the file system serves no more calls at
// once, and the threads grow no more. Spans in which some thread found
// nothing to do say nothing of the file system (the work was short, not the
// threads), and never stop the growth.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

class WorkerGrowth {
public:
    using Clock = std::chrono::steady_clock;

    // Doublings to fewer threads than this are not judged: a few threads
    // more cost little, and the spans of so few are too short to time.
    static constexpr std::size_t judged_from = 8;
    // A doubling pays when the jobs done per second rose by this share.
    static constexpr double paying_gain = 1.0 / 7;
    // The shortest span a rate is taken over.
    static constexpr std::chrono::milliseconds shortest_span{2};

    explicit WorkerGrowth(std::size_t most) noexcept : most_(most) {}

    // Whether the job numbered `job` (counted from 0 by the pool) is to be
    // measured. Any thread.
    bool measures(std::size_t job) const noexcept;
    // Under the pool's lock: a measured job's verdict (WaitMeter::waited),
    // with `threads` running, `jobs_done` done by them so far, at `now`.
    // Gives how many threads to add.
    std::size_t measured(bool waited, std::size_t threads, std::uint64_t jobs_done, Clock::time_point now) noexcept;
    // Under the pool's lock: a thread found no job to take.
    void thread_idle() noexcept { idle_in_span_ = true; }
    // Whether jobs wait on the file system now: two measured in a row did,
    // and not eight in a row since ran without waiting (a cold cache warms
    // as it is read).
    bool file_system_waits() const noexcept { return file_system_waits_; }
    // Whether a doubling was seen not to pay, so that no thread is added.
    bool stopped() const noexcept { return stopped_; }

private:
    std::size_t grow(std::size_t threads, std::uint64_t jobs_done, Clock::time_point now) noexcept;
    // The jobs done per second since the span began; negative when the span
    // is too short to tell.
    double span_rate(std::size_t threads, std::uint64_t jobs_done, Clock::time_point now) const noexcept;

    const std::size_t most_;
    unsigned waits_in_a_row_ = 0;
    unsigned calm_in_a_row_ = 0;
    bool file_system_waits_ = false;
    std::atomic<bool> measuring_all_{false};  // a job just waited: every job is measured
    bool stopped_ = false;
    // The span since the last doubling: when it began, the jobs done then,
    // whether a thread has gone without work in it, and the rate of the
    // span before it (0 when that one tells nothing).
    bool span_begun_ = false;
    Clock::time_point span_began_{};
    std::uint64_t span_jobs_ = 0;
    bool idle_in_span_ = false;
    double rate_before_ = 0;
};
