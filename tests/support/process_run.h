// Runs a command as a process of its own, in a new session, with its
// descriptors arranged by the caller, and ends it when it runs past a limit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct ProcessEnd {
    bool started = false;    // the process was forked
    bool timed_out = false;  // it was still running at the limit and was killed
    int status = -1;         // its exit status, or -1 when it did not exit
    int signal = 0;          // the signal that ended it, if one did
    std::string drained;     // what was read from `drain_fd` meanwhile
};

// Forks, makes the child the leader of a new session (so it has no
// controlling terminal), calls `prepare` there to set up its directory and
// descriptors (false gives exit status 126), and executes `command` (looked
// up on PATH; 127 when that fails). The caller waits up to `limit_seconds`;
// past that the child's whole process group is killed. When `drain_fd` is
// not -1 it is read meanwhile, so a writer to it never blocks.
ProcessEnd run_process(const std::vector<std::string>& command, const std::function<bool()>& prepare,
                       unsigned limit_seconds, int drain_fd = -1);

// How many descriptors this process has open now (one of them the listing's own).
std::size_t open_descriptors();

// Whether strace is there and may trace a process here (ptrace allowed).
bool strace_can_trace();

// How many processors this process (and so a program it starts) may run on.
std::size_t processors_allowed();
// The first `count` of those processors (all of them when they are fewer),
// as taskset -c takes them: "0,1".
std::string first_processors(std::size_t count);
