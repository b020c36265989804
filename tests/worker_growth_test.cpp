// How the pool's threads grow: only while jobs wait, doubling, until a
// doubling no longer raises the jobs done per second, on a clock of the
// test's own.
#include "sys/host/worker_growth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace {

using namespace std::chrono_literals;
using Clock = WorkerGrowth::Clock;

struct Grown {
    std::size_t threads = 0;
    bool stopped = false;
};

using JobsPerSpan = std::function<std::uint64_t(std::size_t)>;

// Jobs that all wait, `jobs_per_span(threads)` of them done in each span of
// 4 ms: each round, a span passes and two measured jobs in a row report
// their waits. With `idle`, some thread finds nothing to do in every span.
Grown grow_waiting(std::size_t most, const JobsPerSpan& jobs_per_span, bool idle)
{
    WorkerGrowth growth(most);
    Grown grown;
    Clock::time_point now{};
    std::uint64_t done = 0;
    for (int round = 0; round < 40; ++round) {
        now += 4ms;
        done += jobs_per_span(grown.threads);
        if (idle)
            growth.thread_idle();
        grown.threads += growth.measured(true, grown.threads, done, now);
        grown.threads += growth.measured(true, grown.threads, done, now);
    }
    grown.stopped = growth.stopped();
    return grown;
}

TEST(WorkerGrowth, DoublesWhileItPaysAndStopsWhereItDoesNot)
{
    struct Case {
        const char* what;
        std::size_t most;
        JobsPerSpan jobs_per_span;
        bool idle;
        std::size_t threads;
        bool stopped;
    };
    // Four jobs a span for each thread, up to those the file system serves at once.
    const auto up_to = [](std::size_t served) {
        return [served](std::size_t threads) { return std::uint64_t{4} * std::min(threads, served); };
    };
    const Case cases[] = {
        {"a file system that serves every call at once", 64, up_to(1000), false, 64, false},
        {"the most is the most", 20, up_to(1000), false, 20, false},
        {"one that serves 16 at once: the doubling to 32 did not pay", 64, up_to(16), false, 32, true},
        {"one that serves 4: the first doubling judged, to 8, did not pay", 64, up_to(4), false, 8, true},
        {"a gain of a tenth does not pay", 64,
         [](std::size_t threads) { return threads <= 16 ? std::uint64_t{4} * threads : std::uint64_t{70}; }, false, 32,
         true},
        {"spans with idle threads tell nothing, and the threads grow", 64, up_to(16), true, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Grown grown = grow_waiting(c.most, c.jobs_per_span, c.idle);
        EXPECT_EQ(grown.threads, c.threads);
        EXPECT_EQ(grown.stopped, c.stopped);
    }
}

// Doublings below the threads judged wait for no span; from there each
// waits for one of two jobs a thread and a few milliseconds.
TEST(WorkerGrowth, AJudgedDoublingWaitsForItsSpan)
{
    WorkerGrowth growth(64);
    Clock::time_point now{};
    std::size_t threads = 0;
    while (threads < WorkerGrowth::judged_from) {
        growth.measured(true, threads, 0, now);
        const std::size_t added = growth.measured(true, threads, 0, now);
        ASSERT_GT(added, 0u) << "at " << threads << " threads";
        threads += added;
    }
    EXPECT_EQ(threads, WorkerGrowth::judged_from) << "from none: 1, 2, 4, 8";
    growth.measured(true, threads, 0, now);
    EXPECT_EQ(growth.measured(true, threads, 2 * threads, now + 1ms), 0u) << "a span too short";
    growth.measured(true, threads, 0, now);
    EXPECT_EQ(growth.measured(true, threads, threads, now + 5ms), 0u) << "a span of too few jobs";
    growth.measured(true, threads, 0, now);
    EXPECT_EQ(growth.measured(true, threads, 2 * threads, now + 5ms), threads);
}

// Jobs that do not wait add no thread, however many; a wait among them
// must be followed by another at once.
TEST(WorkerGrowth, OnlyWaitsInARowAddThreads)
{
    WorkerGrowth growth(64);
    const Clock::time_point now{};
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(growth.measured(false, 4, 0, now), 0u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(growth.measured(true, 4, 0, now), 0u);
        EXPECT_EQ(growth.measured(false, 4, 0, now), 0u);
    }
    EXPECT_FALSE(growth.file_system_waits());
    growth.measured(true, 4, 0, now);
    EXPECT_EQ(growth.measured(true, 4, 0, now), 4u);
    EXPECT_TRUE(growth.file_system_waits());
}

// The first four jobs are measured, then one in sixteen while nothing
// waits; every job once one has waited, until one does not or the threads
// grow no more.
TEST(WorkerGrowth, MeasuresEveryJobOnceOneWaited)
{
    const auto measured_of_32 = [](const WorkerGrowth& growth) {
        int measured = 0;
        for (std::size_t job = 32; job < 64; ++job)
            measured += growth.measures(job);
        return measured;
    };
    WorkerGrowth growth(2);
    const Clock::time_point now{};
    for (std::size_t job = 0; job < 16; ++job)
        EXPECT_EQ(growth.measures(job), job < 4 || job == 15) << "job " << job;
    EXPECT_EQ(measured_of_32(growth), 2);
    growth.measured(true, 0, 0, now);
    EXPECT_EQ(measured_of_32(growth), 32) << "after a wait";
    growth.measured(false, 0, 0, now);
    EXPECT_EQ(measured_of_32(growth), 2) << "after a job that did not wait";
    growth.measured(true, 0, 0, now);
    growth.measured(true, 0, 0, now);  // one thread
    growth.measured(true, 1, 0, now);
    growth.measured(true, 1, 0, now);  // two, the most
    growth.measured(true, 2, 0, now);
    EXPECT_EQ(measured_of_32(growth), 2) << "at the most";
}

}  // namespace
