// The worker pool's own rules: every job offered is done, once; threads
// that wait on something outside (as on a slow file system) bring more
// threads, up to the most, while threads kept busy computing do not; idle
// threads sleep; stopping ends them even with jobs left.
#include "sys/host/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Jobs numbered from 0; each records the worker that did it and then waits
// or computes for a while.
class CountedJobs final : public PoolWork {
public:
    enum class Kind { waiting, computing };
    CountedJobs(Kind kind, std::size_t count) : kind_(kind), left_(count) {}

    bool take_job(std::size_t) noexcept override
    {
        if (left_ == 0)
            return false;
        --left_;
        return true;
    }
    void do_job(std::size_t worker) noexcept override
    {
        if (kind_ == Kind::waiting) {
            for (int i = 0; i < 12; ++i)
                std::this_thread::sleep_for(100us);
        } else {
            const auto until = std::chrono::steady_clock::now() + 2ms;
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        std::lock_guard<std::mutex> hold(seen_mutex_);
        workers_seen_.insert(worker);
        ++done_;
    }
    std::size_t done()
    {
        std::lock_guard<std::mutex> hold(seen_mutex_);
        return done_;
    }
    std::size_t workers_seen()
    {
        std::lock_guard<std::mutex> hold(seen_mutex_);
        return workers_seen_.size();
    }

private:
    Kind kind_;
    std::size_t left_;  // under the pool's lock
    std::mutex seen_mutex_;
    std::set<std::size_t> workers_seen_;
    std::size_t done_ = 0;
};

void offer_all(WorkerPool& pool, std::size_t jobs)
{
    std::lock_guard<PoolLock> hold(pool.mutex());
    ASSERT_TRUE(pool.ready());
    pool.offer(jobs);
}

bool wait_for(CountedJobs& jobs, std::size_t count)
{
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (jobs.done() < count) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Jobs that wait bring more workers, up to the most; jobs that compute,
// however many, keep the first ones.
TEST(WorkerPool, WorkersGrowOnlyForJobsThatWait)
{
    struct Case {
        CountedJobs::Kind kind;
        std::size_t jobs, first, most, fewest_seen, most_seen;
    };
    const Case cases[] = {
        {CountedJobs::Kind::waiting, 400, 1, 6, 2, 6},
        {CountedJobs::Kind::computing, 60, 2, 16, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind == CountedJobs::Kind::waiting ? "waiting jobs" : "computing jobs");
        CountedJobs jobs(c.kind, c.jobs);
        WorkerPool pool(jobs, c.first, c.most);
        offer_all(pool, c.jobs);
        ASSERT_TRUE(wait_for(jobs, c.jobs));
        EXPECT_GE(jobs.workers_seen(), c.fewest_seen);
        EXPECT_LE(jobs.workers_seen(), c.most_seen);
    }
}

// A piece of work that sleeps is told to have waited; one that waits as long
// for a lock another thread holds is not: threads that wait for one another
// are not helped by more threads.
TEST(WaitMeter, TellsSleepsFromWaitsForALock)
{
    {
        const WaitMeter meter(true);
        for (int i = 0; i < 6; ++i)
            std::this_thread::sleep_for(4ms);
        EXPECT_TRUE(meter.waited());
    }
    {
        // As a small directory's one read from a cold disk.
        const WaitMeter meter(true);
        std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(meter.waited()) << "a single wait of a millisecond";
    }
    BriefLock lock;
    std::atomic<bool> done{false};
    std::atomic<int> held{0};
    std::thread hog([&] {
        while (!done.load()) {
            lock.lock();
            held.fetch_add(1);
            std::this_thread::sleep_for(1ms);  // far longer than a waiter tries
            lock.unlock();
            std::this_thread::sleep_for(200us);
        }
    });
    while (held.load() == 0)
        std::this_thread::yield();
    const WaitMeter meter(true);
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) {
        // Each time once the other thread holds the lock again.
        for (const int before = held.load(); held.load() == before;) {
        }
        lock.lock();
        lock.unlock();
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_FALSE(meter.waited());
    done.store(true);
    hog.join();
    EXPECT_GT(took, 3ms) << "the lock was waited for";
}

TEST(WorkerPool, NoWorkersWhenTheMostIsNone)
{
    CountedJobs jobs(CountedJobs::Kind::computing, 3);
    WorkerPool pool(jobs, 4, 0);
    std::lock_guard<PoolLock> hold(pool.mutex());
    EXPECT_FALSE(pool.ready());
}

// The file system is taken to keep jobs waiting once two measured jobs in a
// row waited, and to wait no more once eight in a row did not (a cold cache
// warms as the tree is read); a wait among the calm jobs starts their count
// again.
TEST(WorkerPool, TheFileSystemWaitsUntilJobsRunWithoutWaiting)
{
    CountedJobs jobs(CountedJobs::Kind::computing, 0);
    WorkerPool pool(jobs, 0, 0);
    std::lock_guard<PoolLock> hold(pool.mutex());
    const auto measure = [&pool](bool waited, int times) {
        for (int i = 0; i < times; ++i)
            pool.job_measured(waited);
    };
    EXPECT_FALSE(pool.file_system_waits());
    measure(true, 1);
    EXPECT_FALSE(pool.file_system_waits()) << "after one wait";
    measure(true, 1);
    EXPECT_TRUE(pool.file_system_waits()) << "after two waits in a row";
    measure(false, 7);
    measure(true, 1);
    measure(false, 7);
    EXPECT_TRUE(pool.file_system_waits()) << "a wait among the calm jobs counts them again";
    measure(false, 1);
    EXPECT_FALSE(pool.file_system_waits()) << "after eight calm jobs in a row";
}

// Idle workers sleep: over a while with nothing to do, the process spends
// next to no processor time.
TEST(WorkerPool, IdleWorkersSleep)
{
    CountedJobs jobs(CountedJobs::Kind::computing, 0);
    WorkerPool pool(jobs, 8, 8);
    offer_all(pool, 0);
    std::this_thread::sleep_for(20ms);
    const std::clock_t before = std::clock();
    std::this_thread::sleep_for(300ms);
    const double spent = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
    EXPECT_LT(spent, 0.05) << "idle workers spent processor time";
}

TEST(WorkerPool, StopEndsWorkersWithJobsLeft)
{
    CountedJobs jobs(CountedJobs::Kind::waiting, 100000);
    WorkerPool pool(jobs, 4, 4);
    offer_all(pool, 100000);
    ASSERT_TRUE(wait_for(jobs, 8));
    pool.stop();
    const std::size_t done = jobs.done();
    EXPECT_LT(done, 100000u);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(jobs.done(), done) << "a worker went on after the pool stopped";
}

}  // namespace
