// Work cut into shares (shares.h).
#include "sys/host/read_ahead/shares.h"

#include "sys/host/system_calls.h"

#include <algorithm>

// Runs claimed shares of work and tells when the first `count` are finished. Each share's state
// starts free, is claimed elsewhere, and becomes done in run_claimed once the virtual run returns.
// One kind reads a directory range, the other calls a task function.
Shares::Shares(std::size_t most) : states(new std::atomic<std::uint8_t>[most])
{
    for (std::size_t i = 0; i < most; ++i)
        states[i].store(batch_free, std::memory_order_relaxed);
}
void Shares::run_claimed(std::size_t share, ReadScratch* scratch) noexcept
{
    run(share, scratch);
    // Stored last, so a thread that sees batch_done also sees what the share wrote. A part whose
    // read failed is done too.
    states[share].store(batch_done);
}
bool Shares::all_done() const noexcept
{
    // With `count` still 0 this is true at once, whatever was allocated.
    return std::all_of(states.get(), states.get() + count,
                       [](const std::atomic<std::uint8_t>& share) { return share.load() == batch_done; });
}
PartedRead::PartedRead(std::size_t most)
    : Shares(most), parts(new ListingRange[most]), fds(new int[most]), errors(new int[most]())
{
    for (std::size_t i = 0; i < most; ++i)
        fds[i] = -1;
}
PartedRead::~PartedRead()
{
    // Closes what parts never run still hold; those run left -1.
    for (std::size_t i = 1; i < count; ++i)
        close_descriptor(fds[i]);
}
// Reads part `part` through its descriptor into `scratch`, and, but for the
// first part's, which is the reader's, closes that descriptor.
void PartedRead::run(std::size_t part, ReadScratch* scratch) noexcept
{
    // errno is kept before the close below can overwrite it.
    if (!read_range(fds[part], parts[part], *scratch))
        errors[part] = errno;
    if (part != 0) {
        close_descriptor(fds[part]);
        fds[part] = -1;
    }
}
SharedTasks::SharedTasks(std::size_t tasks, const std::function<void(std::size_t)>& run_task)
    : Shares(tasks), run_task_(run_task)
{
    count = tasks;
}
void SharedTasks::run(std::size_t task, ReadScratch* scratch) noexcept
{
    static_cast<void>(scratch);
    run_task_(task);
}
