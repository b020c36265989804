// Work cut into shares that several threads do at once: the thread that
// cuts it queues the shares after the first (Jobs::share_out), does each
// that nobody has taken, and waits for the others. A share is claimed as a
// batch of lookups is (BatchState), by whichever thread comes first; the
// work is owned by a shared pointer, the sharer's and each queued job's.
// Two kinds: a large directory read in parts (DirectoryReading), and the
// naming tasks of one run_all (NamingHelpers, Jobs).
#pragma once

#include "sys/host/directory_reader.h"
#include "sys/host/listing_memory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Claims a free batch (or share) for the calling thread.
inline bool claim(std::atomic<std::uint8_t>& batch) noexcept
{
    std::uint8_t expected = batch_free;
    return batch.compare_exchange_strong(expected, batch_claimed);
}

class Shares {
public:
    explicit Shares(std::size_t most);  // throws std::bad_alloc
    virtual ~Shares() = default;
    Shares(const Shares&) = delete;
    Shares& operator=(const Shares&) = delete;
    // Does share `share`, claimed, reading into `scratch` where it reads
    // (and only where it does, `scratch` may be null).
    void run_claimed(std::size_t share, ReadScratch* scratch) noexcept;
    bool all_done() const noexcept;

    std::size_t count = 0;
    std::unique_ptr<std::atomic<std::uint8_t>[]> states;

private:
    virtual void run(std::size_t share, ReadScratch* scratch) noexcept = 0;
};

// A directory read in parts, each through a descriptor of its own.
class PartedRead final : public Shares {
public:
    explicit PartedRead(std::size_t most);  // throws std::bad_alloc
    ~PartedRead() override;

    std::unique_ptr<ListingRange[]> parts;  // let go once joined
    std::unique_ptr<int[]> fds;             // the first the reader's; the others closed once read
    std::unique_ptr<int[]> errors;  // the errno of a part that could not be read; 0

private:
    void run(std::size_t part, ReadScratch* scratch) noexcept override;
};

// The tasks of one run_all.
class SharedTasks final : public Shares {
public:
    SharedTasks(std::size_t count, const std::function<void(std::size_t)>& run);  // throws std::bad_alloc

private:
    void run(std::size_t task, ReadScratch* scratch) noexcept override;
    const std::function<void(std::size_t)>& run_task_;  // called only while the caller waits
};
