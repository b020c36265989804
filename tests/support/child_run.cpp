#include "support/child_run.h"

#include "run/globals.h"
#include "run/run_sequence.h"
#include "sys/dos.h"
#include "sys/screen.h"
#include "sys/virtual_screen.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace {

int report_fd = -1;
VirtualScreen* child_screen = nullptr;
bool run_returned = false;

void write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

ByteTotal from_decimal(const std::string& digits)
{
    ByteTotal value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

// Runs at the child's exit, whichever way the program ended.
void report_state()
{
    std::ostringstream out;
    out << "returned " << run_returned << '\n';
    out << "drive " << dos_current_drive() << '\n';
    out << "totals " << file_count << ' ' << decimal_text(byte_count) << ' ' << dir_count << '\n';
    // Each byte as two hex digits: the text may hold line ends.
    out << "errors ";
    for (unsigned char c : child_screen->errors())
        out << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
    out << '\n';
    for (int drive = 1; drive <= 26; ++drive) {
        char text[512];
        if (dos_volume(drive) != nullptr && dos_current_directory(drive, text, sizeof text))
            out << "dir " << static_cast<char>('A' + drive - 1) << " \\" << text << '\n';
    }
    for (const std::string& line : child_screen->lines())
        out << "row " << line << '\n';
    write_all(report_fd, out.str());
}

// Gives the status the body asks to exit with.
[[noreturn]] void child_main(int fd, const std::function<void()>& setup,
                             const std::function<int()>& body)
{
    report_fd = fd;
    auto screen = std::make_unique<VirtualScreen>();
    child_screen = screen.get();
    screen_install(std::move(screen));
    dos_reset();
    setup();
    std::atexit(report_state);
    int status = body();
    run_returned = true;
    std::exit(status);
}

void parse_report(const std::string& report, RunOutcome& outcome)
{
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        std::string key = line.substr(0, line.find(' '));
        std::string rest = line.size() > key.size() ? line.substr(key.size() + 1) : "";
        std::istringstream values(rest);
        if (key == "returned")
            values >> outcome.returned;
        else if (key == "drive")
            values >> outcome.current_drive;
        else if (key == "totals") {
            std::string bytes;
            values >> outcome.file_count >> bytes >> outcome.dir_count;
            outcome.byte_count = from_decimal(bytes);
        } else if (key == "errors") {
            for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
                outcome.errors += static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16));
        }
        else if (key == "dir")
            outcome.current_dirs[rest[0]] = rest.substr(2);
        else if (key == "row")
            outcome.screen.push_back(rest);
    }
}

std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

RunOutcome run_child(const std::function<void()>& setup, const std::function<int()>& body)
{
    RunOutcome outcome;
    int fds[2];
    if (::pipe(fds) != 0)
        return outcome;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        child_main(fds[1], setup, body);
    }
    ::close(fds[1]);
    std::string report = read_all(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.exited = WIFEXITED(status);
    outcome.exit_status = outcome.exited ? WEXITSTATUS(status) : -1;
    parse_report(report, outcome);
    return outcome;
}

}  // namespace

RunOutcome run_in_child(const std::vector<std::string>& arguments,
                        const std::function<void()>& setup)
{
    return run_child(setup, [&arguments] {
        std::vector<const char*> argv{"FILTALLY"};
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        return run_filtally(static_cast<int>(arguments.size() + 1), argv.data());
    });
}

RunOutcome run_call_in_child(const std::function<void()>& setup, const std::function<void()>& body)
{
    return run_child(setup, [&body] {
        body();
        return 0;
    });
}

std::string decimal_text(ByteTotal value)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::vector<std::string> expected_screen(const std::vector<std::string>& rows)
{
    std::vector<std::string> screen;
    for (const std::string& row : rows) {
        std::string expanded;
        for (char c : row) {
            if (c == '\t')
                expanded.append(8 - expanded.size() % 8, ' ');
            else
                expanded.push_back(c);
        }
        expanded.resize(VirtualScreen::columns, ' ');
        screen.push_back(expanded);
    }
    screen.resize(VirtualScreen::rows, std::string(VirtualScreen::columns, ' '));
    return screen;
}
