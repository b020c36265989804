#include "sys/host/worker_pool.h"

#include "sys/host/sanitized_build.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include <malloc.h>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// The processor time of the calling thread, and how often it gave up its
// processor while waiting.
void thread_usage(std::chrono::microseconds& computing, long& yields) noexcept
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    computing = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    yields = usage.ru_nvcsw;
}

// A job that took this much longer than its processor time, and at least
// twice as long, while giving up its processor this often, spent it
// waiting on the file system: one read from a cold disk is enough. (Its
// waits for the locks the threads share are left out.)
constexpr std::chrono::microseconds waiting_margin{200};
constexpr long waiting_yields = 1;

// A worker's calls go only a few frames deep and keep their buffers on the
// heap; the sanitizers' instrumentation makes frames several times larger.
constexpr std::size_t thread_stack_size = sanitized_build ? 4 * 1024 * 1024 : 256 * 1024;

}  // namespace

void PoolLock::unlock() noexcept
{
    const Owed owed = take_owed();
    lock_.unlock();
    wake(owed);
}

void PoolLock::owe_work_wakes(std::size_t threads, bool all) noexcept
{
    owed_.work_wakes += threads;
    owed_.all = owed_.all || all;
}

void PoolLock::wait(std::unique_lock<PoolLock>& hold, std::condition_variable& condition) noexcept
{
    static_cast<void>(hold);
    wake(take_owed());
    lock_.wait_held(condition);
}

PoolLock::Owed PoolLock::take_owed() noexcept
{
    const Owed owed = owed_;
    owed_ = Owed{};
    return owed;
}

void PoolLock::wake(const Owed& owed) noexcept
{
    if (owed.progress)
        progress_.notify_all();
    if (owed.all) {
        work_offered_.notify_all();
        return;
    }
    for (std::size_t i = 0; i < owed.work_wakes; ++i)
        work_offered_.notify_one();
}

WaitMeter::WaitMeter(bool measuring) noexcept : measuring_(measuring)
{
    if (measuring_) {
        began_ = Clock::now();
        thread_usage(computing_began_, yields_began_);
        lock_waits_began_ = lock_waits;
    }
}

bool WaitMeter::waited() const noexcept
{
    if (!measuring_)
        return false;
    const auto took = Clock::now() - began_ - (lock_waits.time - lock_waits_began_.time);
    std::chrono::microseconds computing{};
    long yields = 0;
    thread_usage(computing, yields);
    yields -= lock_waits.count - lock_waits_began_.count;
    return yields - yields_began_ >= waiting_yields && took > 2 * (computing - computing_began_) + waiting_margin;
}

WorkerPool::WorkerPool(PoolWork& work, std::size_t first, std::size_t most,
                       std::function<void()> before_threads) noexcept
    : work_(work), before_threads_(std::move(before_threads)), first_(first < most ? first : most), most_(most)
{
}

bool WorkerPool::ready() noexcept
{
    if (!started_) {
        started_ = true;
        // One arena for all: an arena of its own would reserve 64 MiB of
        // address space for each thread, which their few allocations do
        // not need. (Set, the limit also keeps the allocator from reading
        // the processor count from a file, and the program opens no file.)
        mallopt(M_ARENA_MAX, 1);
        try {
            threads_.reserve(most_);
        } catch (...) {
            return false;
        }
        while (threads_.size() < first_ && !stopping() && start_one()) {
        }
    }
    return !threads_.empty();
}

// Whether one more thread could be started; when not, the ones running
// take the jobs, or, with none, the owner does the work itself.
bool WorkerPool::start_one() noexcept
{
    if (threads_.size() >= most_ || threads_.size() >= threads_.capacity())
        return false;
    if (before_threads_) {
        before_threads_();
        before_threads_ = nullptr;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, thread_stack_size);
    auto* start = new (std::nothrow) ThreadStart{this, threads_.size()};
    pthread_t thread;
    const bool started = start != nullptr && pthread_create(&thread, &attributes, thread_main, start) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        delete start;
        return false;
    }
    threads_.push_back(thread);  // within the capacity reserved
    return true;
}

void* WorkerPool::thread_main(void* start) noexcept
{
    const ThreadStart begun = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    begun.pool->work(begun.index);
    return nullptr;
}

void WorkerPool::offer(std::size_t jobs) noexcept
{
    if (sleeping_ == 0 || jobs == 0)
        return;
    mutex_.owe_work_wakes(std::min(jobs, sleeping_), jobs >= sleeping_);
}

bool WorkerPool::measure_next() noexcept
{
    return growth_.measures(jobs_begun_.fetch_add(1, std::memory_order_relaxed));
}

void WorkerPool::job_measured(bool waited) noexcept
{
    const std::size_t more =
        growth_.measured(waited, started_ ? threads_.size() : first_, jobs_done_, Clock::now());
    file_system_waits_.store(growth_.file_system_waits(), std::memory_order_relaxed);
    if (more == 0)
        return;
    ready();
    for (std::size_t i = 0; i < more && !stopping() && start_one(); ++i) {
    }
}

void WorkerPool::report_progress() noexcept
{
    if (waiting_.load() == 0)
        return;
    std::lock_guard<PoolLock> lock(mutex_);
    mutex_.owe_progress_wakes();
}

void WorkerPool::report_progress_locked() noexcept
{
    if (waiting_.load() != 0)
        mutex_.owe_progress_wakes();
}

void WorkerPool::stop() noexcept
{
    {
        std::lock_guard<PoolLock> lock(mutex_);
        stopping_.store(true, std::memory_order_relaxed);
        mutex_.owe_work_wakes(0, true);
    }
    for (const pthread_t thread : threads_)
        pthread_join(thread, nullptr);
    threads_.clear();
}

void WorkerPool::work(std::size_t index) noexcept
{
    std::unique_lock<PoolLock> hold(mutex_);
    while (!stopping()) {
        if (!work_.take_job(index)) {
            growth_.thread_idle();
            ++sleeping_;
            mutex_.wait(hold, wake_);
            --sleeping_;
            continue;
        }
        const WaitMeter meter(measure_next());
        hold.unlock();
        work_.do_job(index);
        const bool waited = meter.waited();
        hold.lock();
        work_.job_done(index);
        ++jobs_done_;
        if (meter.measured())
            job_measured(waited);
    }
    const std::size_t workers = threads_.size();
    hold.unlock();
    work_.farewell(index, workers);
}
