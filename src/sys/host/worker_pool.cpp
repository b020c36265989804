#include "sys/host/worker_pool.h"

#include <chrono>
#include <ctime>

#include <malloc.h>

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds thread_time() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A job that took this much longer than its processor time, and at least
// twice as long, spent it waiting on the file system.
constexpr std::chrono::microseconds waiting_margin{200};

}  // namespace

WaitMeter::WaitMeter() noexcept : began_(Clock::now()), computing_began_(thread_time()) {}

bool WaitMeter::waited() const noexcept
{
    const auto took = Clock::now() - began_;
    const auto computed = thread_time() - computing_began_;
    return took > 2 * computed + waiting_margin;
}

WorkerPool::WorkerPool(PoolWork& work, std::size_t first, std::size_t most) noexcept
    : work_(work), first_(first < most ? first : most), most_(most)
{
}

bool WorkerPool::ready() noexcept
{
    if (!started_) {
        started_ = true;
        // An arena of its own for each thread, allowed up front: otherwise
        // the allocator reads the processor count from a file once threads
        // outnumber its first arenas, and the program opens no file.
        mallopt(M_ARENA_MAX, static_cast<int>(most_ + 2));
        try {
            threads_.reserve(most_);
        } catch (...) {
            return false;
        }
        while (threads_.size() < first_ && !stopping())
            start_one();
    }
    return !threads_.empty();
}

void WorkerPool::start_one() noexcept
{
    if (threads_.size() >= most_ || threads_.size() >= threads_.capacity())
        return;
    try {
        const std::size_t index = threads_.size();
        threads_.emplace_back([this, index] { work(index); });
    } catch (...) {
        // Fewer threads: the ones running take the jobs.
    }
}

void WorkerPool::offer(std::size_t jobs) noexcept
{
    if (sleeping_ == 0 || jobs == 0)
        return;
    if (jobs >= sleeping_)
        wake_.notify_all();
    else
        for (std::size_t i = 0; i < jobs; ++i)
            wake_.notify_one();
}

void WorkerPool::waited_on_file_system() noexcept
{
    if (started_ && !stopping())
        start_one();
}

void WorkerPool::report_progress() noexcept
{
    if (waiting_.load() == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.notify_all();
}

void WorkerPool::report_progress_locked() noexcept
{
    if (waiting_.load() != 0)
        progress_.notify_all();
}

void WorkerPool::stop() noexcept
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true, std::memory_order_relaxed);
        wake_.notify_all();
    }
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

void WorkerPool::work(std::size_t index) noexcept
{
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stopping()) {
        if (!work_.take_job(index)) {
            ++sleeping_;
            wake_.wait(hold);
            --sleeping_;
            continue;
        }
        hold.unlock();
        const WaitMeter meter;
        work_.do_job(index);
        const bool waited = meter.waited();
        hold.lock();
        if (waited)
            waited_on_file_system();
    }
}
