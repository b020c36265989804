#include "sys/terminal_screen.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int default_rows = 25;
constexpr int default_columns = 80;

// Owns one file descriptor; -1 when it holds none.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Holds SIGPIPE back while it lives and discards one raised meanwhile, so a
// reader that has gone away shows up as EPIPE instead of ending the program.
class SigpipeHold {
public:
    SigpipeHold() noexcept {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        was_pending_ = pipe_pending();
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &saved_mask_);
    }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;
    ~SigpipeHold() {
        if (!was_pending_ && pipe_pending()) {
            const timespec no_wait{};
            while (sigtimedwait(&pipe_only_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    }

private:
    static bool pipe_pending() noexcept {
        sigset_t pending;
        return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    sigset_t pipe_only_;
    sigset_t saved_mask_;
    bool was_pending_;
};

// Writes all of `bytes` to `fd`, going on after partial writes and EINTR. On
// any other error, or with no descriptor, the rest is dropped.
void write_all(int fd, std::string_view bytes) noexcept {
    if (fd < 0)
        return;
    SigpipeHold hold;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0)
            bytes.remove_prefix(static_cast<std::size_t>(written));
        else if (written < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

bool is_open(int fd) noexcept {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Opens the controlling terminal on a descriptor above the standard three, so
// that it never takes the place of a closed standard output.
UniqueFd open_controlling_terminal() noexcept {
    const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || fd > STDERR_FILENO)
        return UniqueFd(fd);
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return UniqueFd(moved);
}

class TerminalScreen : public Screen {
public:
    TerminalScreen() noexcept
        : stdout_open_(is_open(STDOUT_FILENO)),
          stdout_is_terminal_(stdout_open_ && ::isatty(STDOUT_FILENO) == 1),
          tty_(stdout_is_terminal_ ? UniqueFd() : open_controlling_terminal()) {}

    void clear() override { write_all(control_fd(), "\x1b[2J\x1b[H"); }

    // Clamps to the terminal's size as it is now, so a resize is followed.
    void move_to(int row, int column) override {
        const int fd = control_fd();
        if (fd < 0)
            return;
        int rows = default_rows;
        int columns = default_columns;
        read_size(fd, rows, columns);
        char sequence[32];
        const int length = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH",
                                         std::clamp(row, 1, rows), std::clamp(column, 1, columns));
        write_all(fd, std::string_view(sequence, static_cast<std::size_t>(length)));
    }

    // A standard output closed at start stays closed for the text: whatever
    // the program opens later may take descriptor 1, and must not get it.
    void write(std::string_view text) override { write_all(stdout_open_ ? STDOUT_FILENO : -1, text); }

private:
    // Where escape sequences go: standard output when it is the terminal,
    // else the controlling terminal, else nowhere (-1).
    int control_fd() const noexcept { return stdout_is_terminal_ ? STDOUT_FILENO : tty_.get(); }

    // Leaves `rows` and `columns` as they are when the size cannot be read.
    static void read_size(int fd, int& rows, int& columns) noexcept {
        winsize size{};
        if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            rows = size.ws_row;
            columns = size.ws_col;
        }
    }

    bool stdout_open_;
    bool stdout_is_terminal_;
    UniqueFd tty_;
};

}  // namespace

std::unique_ptr<Screen> make_terminal_screen() {
    return std::make_unique<TerminalScreen>();
}
