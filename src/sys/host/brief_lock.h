// A lock held only for a few steps at a time, by many threads: one that
// finds it taken tries again for a moment before it sleeps, as the holder
// is most likely about to let go, and a sleep and a wake-up cost far more
// than the wait. Meets the standard Lockable requirements.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <sys/resource.h>

// How often the calling thread gave up its processor waiting for a brief
// lock after trying (one wait may sleep more than once, woken only to find
// the lock taken again), and how long it waited: a meter of whether work
// waited on the file system leaves these waits out.
struct LockWaits {
    long count = 0;
    std::chrono::steady_clock::duration time{};
};
inline thread_local LockWaits lock_waits;

// How often the calling thread has given up its processor so far.
inline long processor_given_up() noexcept
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Tells the processor that the calling thread waits in a loop, so that it
// saves power and lets the other hardware thread of its core go first.
inline void relax_processor() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// Tries `done` up to `tries` times, waiting a moment between tries, for
// what is most likely about to happen; whether it held.
template <typename Done>
bool held_within(unsigned tries, Done done) noexcept
{
    for (unsigned attempt = 0; attempt < tries; ++attempt) {
        if (done())
            return true;
        relax_processor();
    }
    return false;
}

class BriefLock {
public:
    void lock() noexcept
    {
        if (held_within(attempts_before_sleeping, [this] { return mutex_.try_lock(); }))
            return;
        const auto began = std::chrono::steady_clock::now();
        const long given_up = processor_given_up();
        mutex_.lock();
        lock_waits.count += processor_given_up() - given_up;
        lock_waits.time += std::chrono::steady_clock::now() - began;
    }
    bool try_lock() noexcept { return mutex_.try_lock(); }
    void unlock() noexcept { mutex_.unlock(); }

    // Waits on `condition` with this lock, held by `hold`, as
    // std::condition_variable does: a condition variable of its own for any
    // lock would take a second mutex at every wait and wake-up.
    void wait(std::unique_lock<BriefLock>& hold, std::condition_variable& condition) noexcept
    {
        hold.mutex()->wait_held(condition);
    }
    // The same for a caller that holds the lock some other way.
    void wait_held(std::condition_variable& condition) noexcept
    {
        std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
        condition.wait(held);
        held.release();  // held again, by the caller
    }

private:
    // Some tens of microseconds of trying (a pause takes 10 to 40 ns): a
    // lock many threads take at once is let go several times in that while,
    // and a thread that sleeps instead waits for its wake-up far longer.
    static constexpr unsigned attempts_before_sleeping = 1000;

    std::mutex mutex_;
};
