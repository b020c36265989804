#include "support/process_run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads what `fd` holds now, without waiting for more.
void drain(int fd, std::string& into)
{
    if (fd < 0)
        return;
    pollfd polled{fd, POLLIN, 0};
    while (::poll(&polled, 1, 0) > 0 && (polled.revents & POLLIN) != 0) {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

ProcessEnd run_process(const std::vector<std::string>& command, const std::function<bool()>& prepare,
                       unsigned limit_seconds, int drain_fd)
{
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    ProcessEnd end;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setsid() < 0 || !prepare())
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (child < 0)
        return end;
    end.started = true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    int status = 0;
    for (;;) {
        drain(drain_fd, end.drained);
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return end;
        if (std::chrono::steady_clock::now() >= deadline) {
            end.timed_out = true;
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    drain(drain_fd, end.drained);
    if (WIFEXITED(status))
        end.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

std::size_t open_descriptors()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

bool strace_can_trace()
{
    const ProcessEnd probe = run_process({"strace", "-f", "-qq", "-o", "/dev/null", "true"}, [] {
        const int null = ::open("/dev/null", O_RDWR);
        return null >= 0 && ::dup2(null, 0) == 0 && ::dup2(null, 1) == 1 && ::dup2(null, 2) == 2;
    }, 60);
    return probe.status == 0;
}

std::size_t processors_allowed()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? static_cast<std::size_t>(CPU_COUNT(&allowed)) : 1;
}

std::string first_processors(std::size_t count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return "0";
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        list += (list.empty() ? "" : ",") + std::to_string(cpu);
        --count;
    }
    return list;
}
