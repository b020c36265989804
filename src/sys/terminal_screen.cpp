#include "sys/terminal_screen.h"

#include "sys/cursor_terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int default_rows = 25;
constexpr int default_columns = 80;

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

class TerminalScreen : public Screen {
public:
    TerminalScreen() noexcept
        : stdout_open_(is_open(STDOUT_FILENO)),
          stderr_open_(is_open(STDERR_FILENO)),
          cursor_codes_(stdout_open_ && ::isatty(STDOUT_FILENO) == 1 && moves_cursor(std::getenv("TERM"))) {}

    void clear() override {
        if (cursor_codes_)
            write_all(STDOUT_FILENO, "\x1b[2J\x1b[H");
    }

    // Clamps to the terminal's size as it is now, so a resize is followed.
    void move_to(int row, int column) override {
        if (!cursor_codes_)
            return;
        int rows = default_rows;
        int columns = default_columns;
        read_size(STDOUT_FILENO, rows, columns);
        char sequence[32];
        const int length = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH",
                                         std::clamp(row, 1, rows), std::clamp(column, 1, columns));
        write_all(STDOUT_FILENO, std::string_view(sequence, static_cast<std::size_t>(length)));
    }

    // A standard output closed at start stays closed for the text: whatever
    // the program opens later may take descriptor 1, and must not get it.
    // So with standard error.
    void write(std::string_view text) override { write_all(stdout_open_ ? STDOUT_FILENO : -1, text); }
    void write_error(std::string_view text) override { write_all(stderr_open_ ? STDERR_FILENO : -1, text); }

private:
    // Leaves `rows` and `columns` as they are when the size cannot be read.
    static void read_size(int fd, int& rows, int& columns) noexcept {
        winsize size{};
        if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            rows = size.ws_row;
            columns = size.ws_col;
        }
    }

    bool stdout_open_;
    bool stderr_open_;
    // Standard output is a terminal that moves its cursor: clearing and
    // positioning are written there.
    bool cursor_codes_;
};

}  // namespace

std::unique_ptr<Screen> make_terminal_screen() {
    return std::make_unique<TerminalScreen>();
}
