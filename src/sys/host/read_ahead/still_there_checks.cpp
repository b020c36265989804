// The count pass's still-there checks (still_there_checks.h).
#include "sys/host/read_ahead/still_there_checks.h"

#include "sys/host/brief_lock.h"
#include "sys/host/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

bool StillThereChecks::still_there(DirId dir) noexcept
{
    HostDirectory& directory = table_[dir];
    if (facts_.counting && ahead_ && !facts_.alone && directory.searches != 0)
        queue_checks_after(dir);
    const CheckState found = take_check(directory);
    if (found == CheckState::there || found == CheckState::gone)
        return found == CheckState::there;
    return check(dir) == CheckState::there;
}

// The answer a worker found for `directory`, leaving none; none when nobody
// has, and then nobody will. A check under way is waited for: looking again
// would look the directory up twice.
CheckState StillThereChecks::take_check(HostDirectory& directory) noexcept
{
    std::atomic<CheckState>& state = directory.check;
    for (;;) {
        CheckState found = state.load();
        if (found == CheckState::checking) {
            wait_for_check(state);
            continue;
        }
        // A queued one taken back is looked up by the caller; a worker that
        // comes to it then passes it by.
        if (found == CheckState::none || state.compare_exchange_strong(found, CheckState::none))
            return found;
    }
}

// Until the check under way in `state` is over: a moment of trying, as a
// check takes microseconds, then asleep until a worker reports progress.
void StillThereChecks::wait_for_check(const std::atomic<CheckState>& state) noexcept
{
    if (held_within(check_wait_spins, [&state] { return state.load() != CheckState::checking; }))
        return;
    std::unique_lock<PoolLock> hold(pool_.mutex());
    pool_.wait_until(hold, [&state] { return state.load() != CheckState::checking; });
}

// The directories the second searches will enter after `dir` are queued to
// be looked up ahead, in batches, each once: about eight batches for each
// worker, so that the searching thread queues more only now and then. Only
// once the second searches have begun.
void StillThereChecks::queue_checks_after(DirId dir) noexcept
{
    const std::size_t next = table_[dir].walk_position + std::size_t{1};
    const bool file_system_waits = pool_.file_system_waits();
    const std::uint32_t batch = file_system_waits ? 1 : check_batch_most;
    if (checks_queued_to_ > next + batch)
        return;  // enough are queued ahead
    if (!pool_.started())
        return;  // no worker was ever needed: the searching thread looks itself
    std::unique_lock<PoolLock> hold(pool_.mutex());
    const std::size_t last = std::min(facts_.order.size(), next + check_batches_ahead * batch * pool_.running());
    std::size_t jobs = 0;
    try {
        for (std::size_t at = std::max(next, checks_queued_to_); at < last; at += batch) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(batch, last - at));
            checks_.push_back(QueuedChecks{static_cast<std::uint32_t>(at), count});
            for (std::size_t i = at; i < at + count; ++i) {
                CheckState none = CheckState::none;
                table_[facts_.order[i]].check.compare_exchange_strong(none, CheckState::queued);
            }
            ++jobs;
            checks_queued_to_ = at + count;
        }
    } catch (...) {
        // Those left are looked up when asked about.
    }
    pool_.offer(jobs);
}

// Under the lock: the batch of checks queued first, taken into `job`.
bool StillThereChecks::take(Job& job, const PoolHeld&) noexcept
{
    if (checks_.empty())
        return false;
    const QueuedChecks queued = checks_.front();
    checks_.pop_front();
    job.kind = JobKind::check;
    for (std::uint32_t at = queued.first; at < queued.first + queued.count; ++at)
        job.checks[job.batch++] = facts_.order[at];
    return true;
}

// By the searching thread: whether `dir` is there, as check_vouched tells.
// What a parent's stat found, unchanged or not, answers for the directories
// entered next below it (as many as a batch of checks holds), as it does in
// a worker's batch: the parent is not stat'ed again for each.
CheckState StillThereChecks::check(DirId dir) noexcept
{
    const HostDirectory& directory = table_[dir];
    const DirId parent = directory.parent;
    std::optional<bool> unchanged;
    if (parent == looked_up_parent_ && directory.walk_position < parent_answers_until_)
        unchanged = parent_was_unchanged_;
    if (unchanged.value_or(false))
        return CheckState::there;
    const bool parent_unasked = !unchanged;
    const HeldDirectory held(descriptors_, parent, HeldDirectory::IfOpen{});
    const CheckState found = check_vouched(held, dir, unchanged);
    if (parent_unasked) {
        looked_up_parent_ = parent;
        parent_answers_until_ = std::size_t{directory.walk_position} + check_batch_most;
        parent_was_unchanged_ = *unchanged;
    }
    return found;
}

// Stats `dir` in its parent, without following a link: there when it is a
// directory still, gone when it is not or the parent has no such entry;
// none when that cannot be told now (no descriptor left, say), and the
// searching thread then looks itself. Through the parent's descriptor
// `parent` where it was open; else the entry is looked up by its path from
// the root, which opens nothing (the walk opened each directory on it
// without following a link), and only a path too long for that goes through
// the parent opened again.
CheckState StillThereChecks::check(const HeldDirectory& parent, DirId dir) noexcept
{
    const HostDirectory& directory = table_[dir];
    struct stat st;
    bool found = false;
    int error = 0;
    std::optional<bool> found_by_path;
    if (parent.fd() >= 0) {
        found = stat_at(parent.fd(), directory.host_name, st);
        error = errno;
    } else if ((found_by_path = change_times_.stat_by_path(dir, st))) {
        found = *found_by_path;
        error = errno;
    } else {
        const HeldDirectory opened(descriptors_, directory.parent);
        found = opened.fd() >= 0 && stat_at(opened.fd(), directory.host_name, st);
        error = opened.fd() >= 0 ? errno : opened.error();
    }
    if (found)
        return S_ISDIR(st.st_mode) ? CheckState::there : CheckState::gone;
    return error == ENOENT || error == ENOTDIR ? CheckState::gone : CheckState::none;
}

// `dir` checked: there without a lookup of its own while its parent is
// unchanged, which `unchanged` tells once it has been looked up (the
// directories of one batch mostly share their parent).
CheckState StillThereChecks::check_vouched(const HeldDirectory& parent, DirId dir,
                                           std::optional<bool>& unchanged) noexcept
{
    if (!unchanged)
        unchanged = change_times_.parent_unchanged(parent, dir);
    return *unchanged ? CheckState::there : check(parent, dir);
}

// Looks up the directories of a check job one after the other, each unless
// the searching thread took it back; the answer of each is set as it comes.
void StillThereChecks::check_batch(const Job& job) noexcept
{
    // Directories next to each other in the walk mostly share their parent,
    // whose descriptor is held once for all of them.
    std::optional<HeldDirectory> parent;
    std::optional<bool> unchanged;
    for (std::uint32_t i = 0; i < job.batch && !pool_.stopping(); ++i) {
        HostDirectory& directory = table_[job.checks[i]];
        std::atomic<CheckState>& state = directory.check;
        CheckState queued = CheckState::queued;
        if (!state.compare_exchange_strong(queued, CheckState::checking))
            continue;
        if (!parent || parent->dir() != directory.parent) {
            parent.emplace(descriptors_, directory.parent, HeldDirectory::IfOpen{});
            unchanged.reset();
        }
        state.store(check_vouched(*parent, job.checks[i], unchanged));
        pool_.report_progress();
    }
}
