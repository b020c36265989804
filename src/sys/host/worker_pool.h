// Threads that do an owner's jobs: each takes a job under the pool's lock,
// does it outside, and sleeps while there is none. The pool starts its first
// threads when work is first offered (none, where it is told so), adds more
// while its jobs wait on the file system rather than compute, as WorkerGrowth
// decides (up to a most), and ends them all when it is stopped or goes. A
// thread that cannot be started leaves fewer.
// Threads take small stacks and share the allocator's one arena, so that
// the address space the pool takes does not grow much with its threads.
#pragma once

#include "sys/host/brief_lock.h"
#include "sys/host/worker_growth.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <pthread.h>

// Tells whether a piece of work waited on the file system more than it
// computed: the thread doing it gave up its processor again and again, and
// it took more than twice its processor time. (A thread only made to wait
// for a processor gives it up involuntarily, and does not count; nor do its
// waits for a brief lock that other threads hold.)
class WaitMeter {
public:
    // A meter that measures nothing, and never tells waiting, unless `measuring`.
    explicit WaitMeter(bool measuring) noexcept;
    bool waited() const noexcept;
    bool measured() const noexcept { return measuring_; }

private:
    bool measuring_;
    std::chrono::steady_clock::time_point began_{};
    std::chrono::microseconds computing_began_{};
    long yields_began_ = 0;
    LockWaits lock_waits_began_{};
};

// The pool's lock. Wake-ups asked for under it are made once it is let go,
// so that a thread woken does not at once wait for the lock its waker still
// holds, and the system calls that wake it are not made under the lock.
class PoolLock {
public:
    PoolLock(std::condition_variable& work_offered, std::condition_variable& progress) noexcept
        : work_offered_(work_offered), progress_(progress)
    {
    }
    void lock() noexcept { lock_.lock(); }
    bool try_lock() noexcept { return lock_.try_lock(); }
    void unlock() noexcept;

    // Under the lock: wakes, once it is let go, `threads` of those waiting
    // for work (all when `all`), and every thread waiting for progress.
    void owe_work_wakes(std::size_t threads, bool all) noexcept;
    void owe_progress_wakes() noexcept { owed_.progress = true; }
    // Under the lock held by `hold`: waits on `condition`, one of the two,
    // after the wake-ups owed.
    void wait(std::unique_lock<PoolLock>& hold, std::condition_variable& condition) noexcept;

private:
    struct Owed {
        std::size_t work_wakes = 0;
        bool all = false;
        bool progress = false;
    };
    Owed take_owed() noexcept;
    void wake(const Owed& owed) noexcept;

    BriefLock lock_;
    std::condition_variable& work_offered_;
    std::condition_variable& progress_;
    Owed owed_;  // under the lock
};

class PoolWork {
public:
    // Under the pool's lock: takes the next job for worker `worker` (from 0);
    // false when there is none to do now.
    virtual bool take_job(std::size_t worker) noexcept = 0;
    // Outside the lock: does the job worker `worker` took.
    virtual void do_job(std::size_t worker) noexcept = 0;
    // Under the pool's lock again, once the job is done: what is left of it
    // that needs the lock, before the worker takes its next job.
    virtual void job_done(std::size_t worker) noexcept { static_cast<void>(worker); }
    // Outside the lock, as worker `worker` of the `workers` started ends.
    virtual void farewell(std::size_t worker, std::size_t workers) noexcept
    {
        static_cast<void>(worker);
        static_cast<void>(workers);
    }

protected:
    ~PoolWork() = default;
};

class WorkerPool {
public:
    // `before_threads`, when given, runs once, under the lock, before the
    // first thread starts.
    WorkerPool(PoolWork& work, std::size_t first, std::size_t most, std::function<void()> before_threads = {}) noexcept;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stop(); }

    // Guards the pool and the owner's jobs.
    PoolLock& mutex() noexcept { return mutex_; }

    // Under the lock: starts the first threads if none has been started yet.
    // Whether any thread runs, to take the jobs offered.
    bool ready() noexcept;
    // Under the lock: whether the first threads have been started (or tried).
    bool started() const noexcept { return started_; }
    // Under the lock: `jobs` new jobs can be taken; wakes sleeping threads.
    void offer(std::size_t jobs) noexcept;
    // Whether the next job, of any thread, is to be measured with a
    // WaitMeter (WorkerGrowth::measures).
    bool measure_next() noexcept;
    // Under the lock: the verdict of a measured job (WaitMeter::waited),
    // which may add threads (WorkerGrowth::measured); from none, the first
    // start then.
    void job_measured(bool waited) noexcept;

    // Under the lock held by `hold`: sleeps until `done()` holds, woken by
    // each report of progress.
    template <typename Done>
    void wait_until(std::unique_lock<PoolLock>& hold, Done done)
    {
        waiting_.fetch_add(1);
        while (!done())
            mutex_.wait(hold, progress_);
        waiting_.fetch_sub(1);
    }
    // Some job finished that a waiting thread may need: wakes the threads
    // waiting, taking the lock only when one waits. Whatever the job changed
    // without the lock must be stored (sequentially consistent) before.
    void report_progress() noexcept;
    // The same, under the lock.
    void report_progress_locked() noexcept;

    // Whether the pool is stopping: long jobs look between steps.
    bool stopping() const noexcept { return stopping_.load(std::memory_order_relaxed); }
    // Ends every thread once the job it is doing is over.
    void stop() noexcept;

    // Whether jobs wait on the file system now (some measured lately did,
    // and not that many since ran without waiting): then it pays to hand
    // work to the threads that the searching thread could do at once.
    bool file_system_waits() const noexcept { return file_system_waits_.load(std::memory_order_relaxed); }
    // Under the lock: the threads started.
    std::size_t running() const noexcept { return threads_.size(); }

private:
    bool start_one() noexcept;
    void work(std::size_t index) noexcept;
    struct ThreadStart {
        WorkerPool* pool;
        std::size_t index;
    };
    static void* thread_main(void* start) noexcept;

    PoolWork& work_;
    std::function<void()> before_threads_;
    std::atomic<std::size_t> jobs_begun_{0};  // by any thread, counted as each asks measure_next
    std::uint64_t jobs_done_ = 0;             // by the pool's threads; under the lock
    std::atomic<bool> file_system_waits_{false};
    const std::size_t first_;
    const std::size_t most_;
    WorkerGrowth growth_{most_};  // under the lock, but for its measures()
    std::condition_variable wake_;
    std::condition_variable progress_;
    PoolLock mutex_{wake_, progress_};
    std::vector<pthread_t> threads_;
    std::size_t sleeping_ = 0;
    bool started_ = false;
    std::atomic<std::size_t> waiting_{0};
    std::atomic<bool> stopping_{false};
};
