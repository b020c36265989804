/*
 * Exercises screen output at three levels, from a grid held in memory up to the bytes that reach a
 * real pipe or pseudo terminal. Tables of steps drive a VirtualScreen directly; the screen_
 * functions are then run against a screen put in place with screen_install, which is state shared
 * by the whole process and so is put back after use. The terminal tests fork a child that sets up
 * its own descriptors, session, TERM or signals, lets the screen write, and reports through its
 * exit status while the parent collects the bytes. The parent must close its own copies of the
 * write ends before it reads, or the end of the data never comes, and it reads to the end before
 * it waits for the child.
 */
#include "sys/cursor_terminal.h"
#include "sys/screen.h"
#include "sys/terminal_screen.h"
#include "sys/virtual_screen.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Rows = std::vector<std::string>;

// Rows have their full width, so comparing against them also catches stray characters in cells
// that a test does not mention.
Rows blank_rows() {
    return Rows(VirtualScreen::rows, std::string(VirtualScreen::columns, ' '));
}

// A text placed on an expected screen, from (row, column) counted from 1.
struct Placed {
    int row;
    int column;
    std::string text;
};

// Later texts overwrite earlier ones where they overlap. Each text has to fit in its row: replace
// would lengthen the row past 80 characters, and no screen would then compare equal. Rows and
// columns must be at least 1, as the index is not checked.
Rows screen_with(const std::vector<Placed>& texts) {
    Rows rows = blank_rows();
    for (const Placed& placed : texts)
        rows[placed.row - 1].replace(placed.column - 1, placed.text.size(), placed.text);
    return rows;
}

// One call made on a VirtualScreen.
struct Step {
    // Decides which of the other fields count: text for write, row and column for move, none for
    // clear.
    enum Kind { write, move, clear } kind;
    std::string text;
    int row = 0;
    int column = 0;
};

Step text(std::string bytes) { return {Step::write, std::move(bytes)}; }
// The position is passed on unchecked, so a case can hand move_to zero, negative or too large
// values.
Step at(int row, int column) { return {Step::move, {}, row, column}; }
Step wipe() { return {Step::clear, {}}; }

void apply(VirtualScreen& screen, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        if (step.kind == Step::write)
            screen.write(step.text);
        else if (step.kind == Step::move)
            screen.move_to(step.row, step.column);
        else
            screen.clear();
    }
}

// Only the cells that are not blank are listed in expected; the cursor position is the one after
// the last step.
struct GridCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Placed> expected;
    int cursor_row;
    int cursor_column;
};

// Has to be defined before grid_cases: objects in one source file are initialised in the order of
// their definitions, and the table reads this string while it is built.
const std::string eighty_a(80, 'a');

// The wrap happens as soon as column 80 is filled, not when the next character comes: 80
// characters leave the cursor at row 2, column 1, so a line end after them moves on to row 3 and
// row 2 stays blank. Tab stops are at columns 1, 9, 17 and so on up to 73. Seven characters leave
// the cursor at column 8 and a tab goes to 9; eight leave it at 9, already a stop, so the tab goes
// on to 17.
const GridCase grid_cases[] = {
    {"line end is carriage return and line feed", {text("ab\ncd")}, {{1, 1, "ab"}, {2, 1, "cd"}}, 2, 3},
    {"carriage return goes back to column 1", {text("abcd\rXY")}, {{1, 1, "XYcd"}}, 1, 3},
    {"tab stops every 8 columns", {text("\tA\tB")}, {{1, 9, "A"}, {1, 17, "B"}}, 1, 18},
    {"tab from columns 8 and 9", {text("1234567\tX\n12345678\tY")},
     {{1, 1, "1234567 X"}, {2, 1, "12345678        Y"}}, 2, 18},
    {"tab before the last stop reaches it", {at(1, 72), text("\tX")}, {{1, 73, "X"}}, 1, 74},
    {"tab at the last stop wraps", {at(1, 73), text("\tX")}, {{2, 1, "X"}}, 2, 2},
    {"tab at column 80 wraps", {at(3, 80), text("\tX")}, {{4, 1, "X"}}, 4, 2},
    {"tab writes blanks", {text("ABCDEFGHIJ\r\tX")}, {{1, 1, "        XJ"}}, 1, 10},
    {"wrap after column 80", {text(eighty_a + "b")}, {{1, 1, eighty_a}, {2, 1, "b"}}, 2, 2},
    {"80 characters and a line end leave a blank row", {text(eighty_a + "\nz")},
     {{1, 1, eighty_a}, {3, 1, "z"}}, 3, 2},
    {"line feed on the bottom row scrolls", {text("top"), at(2, 1), text("second"), at(25, 1), text("last\nnew")},
     {{1, 1, "second"}, {24, 1, "last"}, {25, 1, "new"}}, 25, 4},
    {"wrap on the bottom row scrolls", {text("top"), at(25, 79), text("XYZ")}, {{24, 79, "XY"}, {25, 1, "Z"}}, 25, 2},
    {"clear blanks everything and homes", {text("abc"), at(20, 5), text("def"), wipe(), text("g")}, {{1, 1, "g"}}, 1, 2},
    {"position 0,0 is the top left corner", {text("xxxx"), at(5, 5), at(0, 0), text("A")}, {{1, 1, "Axxx"}}, 1, 2},
    {"negative position is the top left corner", {at(-3, -7), text("B")}, {{1, 1, "B"}}, 1, 2},
    {"position past the end is the last cell", {at(99, 200)}, {}, 25, 80},
    {"output at the last cell scrolls", {at(26, 81), text("C")}, {{24, 80, "C"}}, 25, 1},
    {"backspace moves left without erasing", {text("abc\b\bX")}, {{1, 1, "aXc"}}, 1, 3},
    {"backspace stops at column 1", {at(2, 1), text("\b\bY")}, {{2, 1, "Y"}}, 2, 2},
    {"bell shows nothing", {text("a\ab")}, {{1, 1, "ab"}}, 1, 3},
    {"other control bytes are stored as cells", {text("a\x01\x1b[2Jb")}, {{1, 1, "a\x01\x1b[2Jb"}}, 1, 8},
};

TEST(VirtualScreenTest, WriteSequences) {
    for (const GridCase& c : grid_cases) {
        SCOPED_TRACE(c.name);
        // A new screen for each case, so no text or cursor position carries over from the one
        // before.
        VirtualScreen screen;
        apply(screen, c.steps);
        EXPECT_EQ(screen.lines(), screen_with(c.expected));
        EXPECT_EQ(screen.cursor_row(), c.cursor_row);
        EXPECT_EQ(screen.cursor_column(), c.cursor_column);
    }
}

// The cases in grid_cases that begin with text rely on this starting state.
TEST(VirtualScreenTest, StartsBlankAtTopLeft) {
    VirtualScreen screen;
    EXPECT_EQ(screen.lines(), blank_rows());
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_column(), 1);
}

// A screen whose every call throws, to show that none escapes the operations.
class ThrowingScreen : public Screen {
public:
    void clear() override { throw std::bad_alloc(); }
    void move_to(int, int) override { throw std::bad_alloc(); }
    void write(std::string_view) override { throw std::bad_alloc(); }
    void write_error(std::string_view) override { throw std::bad_alloc(); }
};

// Runs the screen operations over a VirtualScreen, putting back the screen
// that was installed before.
class ScreenOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The plain pointer is taken before ownership moves to the installed slot, so the tests
        // can look at the grid that the screen_ functions write to.
        auto owned = std::make_unique<VirtualScreen>();
        screen_ = owned.get();
        previous_ = screen_install(std::move(owned));
    }
    // The owner that screen_install hands back is dropped here, which destroys the VirtualScreen;
    // screen_ must not be used afterwards.
    void TearDown() override { screen_install(std::move(previous_)); }

    Rows rows() const { return screen_->lines(); }
    void expect_cursor(int row, int column) const {
        EXPECT_EQ(screen_->cursor_row(), row);
        EXPECT_EQ(screen_->cursor_column(), column);
    }

    VirtualScreen* screen_ = nullptr;
    std::unique_ptr<Screen> previous_;
};

TEST_F(ScreenOperationsTest, InstalledScreenIsCurrent) {
    EXPECT_EQ(&screen_current(), screen_);
    // Keeping the returned owner keeps screen_ alive while another screen is in place. Dropping it
    // would leave the fixture with a dangling pointer.
    auto replaced = screen_install(std::make_unique<VirtualScreen>());
    EXPECT_EQ(replaced.get(), screen_);
    EXPECT_NE(&screen_current(), screen_);
    screen_install(std::move(replaced));
    EXPECT_EQ(&screen_current(), screen_);
}

TEST_F(ScreenOperationsTest, WorkingNoticeGoesOnWhereOutputStopped) {
    screen_printf("%s", "old text");
    screen_clear(0);
    screen_set_position(10, 15);
    screen_printf("%s Is Hard At Work !! ", "FILTALLY");
    // The two parts make 53 characters; from column 15 they end at column 67, so nothing wraps and
    // the line feed alone takes the cursor to row 11, column 1.
    screen_printf("Don't Touch The Keyboard.\n");
    expect_cursor(11, 1);
    screen_printf("next");
    EXPECT_EQ(rows(), screen_with({{10, 15, "FILTALLY Is Hard At Work !! Don't Touch The Keyboard."}, {11, 1, "next"}}));
}

TEST_F(ScreenOperationsTest, PositionZeroZeroIsTopLeft) {
    screen_set_position(12, 40);
    screen_set_position(0, 0);
    // The tab shows that the column was reset too: from column 1 it reaches 9, whereas from column
    // 40 it would reach 41.
    screen_printf("\tX\n");
    EXPECT_EQ(rows(), screen_with({{1, 9, "X"}}));
}

TEST_F(ScreenOperationsTest, PositionClampsBothWays) {
    // Row and column are clamped separately: a row that is too small does not pull the column back
    // to 1 as well.
    screen_set_position(-1, 500);
    expect_cursor(1, 80);
    screen_set_position(500, 0);
    expect_cursor(25, 1);
}

TEST_F(ScreenOperationsTest, PercentInValueIsPrintedUnchanged) {
    // The value is an argument and not the format, so its percent signs must not be interpreted.
    // Read as a format, its %n would write through an argument that was never passed.
    screen_printf("%s\n", "C:\\100%\\%d%s%n%%");
    EXPECT_EQ(rows(), screen_with({{1, 1, "C:\\100%\\%d%s%n%%"}}));
    expect_cursor(2, 1);
}

TEST_F(ScreenOperationsTest, LongValueRunsOverTwoRowsAndNextLineFollows) {
    std::string value;
    for (int i = 0; i < 143; ++i)
        value += static_cast<char>('A' + i % 26);
    // 143 characters fill row 1 and 63 cells of row 2; the line feed then goes to row 3, without a
    // blank row in between.
    screen_printf("%s\n", value.c_str());
    screen_printf("next\n");
    EXPECT_EQ(rows(), screen_with({{1, 1, value.substr(0, 80)}, {2, 1, value.substr(80)}, {3, 1, "next"}}));
    expect_cursor(4, 1);
}

TEST_F(ScreenOperationsTest, OutputOfAnyLengthIsPrintedWhole) {
    std::string value;
    for (int i = 0; i < 1000; ++i)
        value += static_cast<char>('0' + i % 10);
    screen_printf("%s", value.c_str());
    std::vector<Placed> expected;
    // Gives 13 rows: twelve full ones hold 960 characters, and substr cuts the last to the 40 that
    // remain, which puts the cursor at column 41 of row 13.
    for (int row = 0; row * 80 < 1000; ++row)
        expected.push_back({row + 1, 1, value.substr(row * 80, 80)});
    EXPECT_EQ(rows(), screen_with(expected));
    expect_cursor(13, 41);
}

TEST_F(ScreenOperationsTest, FailedFormatPrintsNothing) {
    screen_printf("kept");
    // A wide character that no locale can convert makes the format fail.
    const wchar_t invalid[] = {static_cast<wchar_t>(-1), 0};
    // The first argument converts without trouble, yet it must not appear either: a failed format
    // leaves no partial output.
    screen_printf("%s%ls", "lost", invalid);
    EXPECT_EQ(rows(), screen_with({{1, 1, "kept"}}));
}

TEST(ScreenOperationsFailureTest, ExceptionsOfTheScreenDoNotEscape) {
    auto previous = screen_install(std::make_unique<ThrowingScreen>());
    screen_clear(0);
    screen_set_position(1, 1);
    screen_printf("%s", "text");
    // Without this, later tests in the same process would print through the throwing screen.
    screen_install(std::move(previous));
    SUCCEED() << "each operation returned instead of ending the program";
}

// Descriptors for the terminal tests, closed when they go.
class Fd {
public:
    // Takes ownership of the descriptor; -1 stands for none. Copying is deleted because two owners
    // would close the same number twice.
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Can be called repeatedly. Setting -1 matters because the system hands closed numbers out
    // again, and a second close could hit a descriptor opened since.
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

struct Pipe {
    // When pipe fails both pointers stay null, which is why the tests assert read_end before they
    // use either end.
    Pipe() {
        int ends[2];
        if (::pipe(ends) == 0) {
            read_end = std::make_unique<Fd>(ends[0]);
            write_end = std::make_unique<Fd>(ends[1]);
        }
    }
    // Closing an end goes through the Fd, as in read_end->reset(); read_end.reset() would delete
    // the Fd too, and a later read_end->get() would go through null.
    std::unique_ptr<Fd> read_end;
    std::unique_ptr<Fd> write_end;
};

// Reads every descriptor to its end: end of file, or EIO once all slave
// sides of a pty are closed. Calls `after_read` after each read with data.
std::vector<std::string> read_to_end(const std::vector<int>& fds, const std::function<void()>& after_read = {}) {
    // Results keep the order of fds: data[i] belongs to fds[i].
    std::vector<std::string> data(fds.size());
    std::vector<pollfd> polled;
    for (int fd : fds)
        polled.push_back({fd, POLLIN, 0});
    std::size_t open_count = fds.size();
    while (open_count > 0) {
        // Waits on the descriptors together and without a time limit. Reading them one after the
        // other could deadlock, with the child blocked on a full pipe that nobody is reading yet.
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].fd < 0 || polled[i].revents == 0)
                continue;
            char buffer[4096];
            // Also reached when poll reports only a hang-up or an error. Data may still be waiting
            // then, so the result of read decides whether this is the end.
            const ssize_t got = ::read(polled[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                data[i].append(buffer, static_cast<std::size_t>(got));
                if (after_read)
                    after_read();
            } else if (!(got < 0 && errno == EINTR)) {
                // poll skips negative descriptors, so the entry can stay in place and the indexes
                // still match data.
                polled[i].fd = -1;
                --open_count;
            }
        }
    }
    return data;
}

// Forks a child that runs `body` and ends with its result as exit status.
pid_t start_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent, so
    // the test program's pending output is not printed twice. A failed fork returns -1, which the
    // callers catch with ASSERT_GT.
    if (pid == 0)
        ::_exit(body());
    return pid;
}

// The child's exit status, or -1 when it did not exit normally.
int exit_status(pid_t pid) {
    // Also reaps the child. Call it after the output has been read to its end, or a child blocked
    // on a full pipe would never exit. Death by a signal gives -1, so it cannot pass for status 0.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes the pipe's write end the standard output and closes both pipe ends.
void redirect_stdout(Pipe& pipe) {
    ::dup2(pipe.write_end->get(), STDOUT_FILENO);
    // Descriptor 1 is now the child's copy of the write end. These resets act on the child's copy
    // of the Pipe after the fork; the parent still has to close its own write end.
    pipe.write_end->reset();
    pipe.read_end->reset();
}

// The screen calls that the notice of a working run makes.
void draw_working_notice(Screen& screen) {
    screen.clear();
    screen.move_to(10, 15);
    screen.write("FILTALLY Is Hard At Work !! ");
    screen.write("Don't Touch The Keyboard.\n");
    // Has no line end, so the tests also show that an unfinished line is delivered.
    screen.write("last line");
}

// The three writes of draw_working_notice joined, which is what remains when clear and move_to
// send nothing.
const std::string notice_text = "FILTALLY Is Hard At Work !! Don't Touch The Keyboard.\nlast line";

TEST(TerminalScreenTest, StdoutPipeWithoutTerminalGetsTextAlone) {
    Pipe out;
    ASSERT_TRUE(out.read_end);
    const pid_t pid = start_child([&] {
        ::setsid();  // no controlling terminal, so /dev/tty cannot be opened
        redirect_stdout(out);
        draw_working_notice(*make_terminal_screen());
        return 0;
    });
    ASSERT_GT(pid, 0);
    // The parent's copy would keep the pipe open, and read_to_end would wait for ever after the
    // child had ended.
    out.write_end->reset();
    const auto data = read_to_end({out.read_end->get()});
    EXPECT_EQ(exit_status(pid), 0);
    EXPECT_EQ(data[0], notice_text);
}

// Output to a pipe or a file leaves the terminal the program runs in alone:
// nothing is cleared or moved there.
TEST(TerminalScreenTest, StdoutPipeLeavesTheControllingTerminalAlone) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Fd master_fd(master);
    Fd slave_fd(slave);
    Pipe out;
    ASSERT_TRUE(out.read_end);
    const pid_t pid = start_child([&] {
        // setsid makes the child a session leader without a controlling terminal, and TIOCSCTTY
        // needs both. Status 2 tells a failed setup from a wrong output.
        if (::setsid() < 0 || ::ioctl(slave_fd.get(), TIOCSCTTY, 0) < 0)
            return 2;
        master_fd.reset();
        ::setenv("TERM", "xterm", 1);
        // The slave stays open, so the pty does not hang up while the screen
        // might write to /dev/tty.
        redirect_stdout(out);
        draw_working_notice(*make_terminal_screen());
        return 0;
    });
    ASSERT_GT(pid, 0);
    // The master reports its end only when no slave side is open, so the parent's copy has to go
    // before the reading starts.
    slave_fd.reset();
    out.write_end->reset();
    const auto data = read_to_end({master_fd.get(), out.read_end->get()});
    EXPECT_EQ(exit_status(pid), 0);
    // TERM was set to xterm in the child, so the silence cannot be put down to a terminal type
    // without cursor movement.
    EXPECT_EQ(data[0], "");
    EXPECT_EQ(data[1], notice_text);
}

// Runs `body` with a new pty of `columns` x `rows` as the child's controlling
// terminal and standard streams, with output processing on (a line end is
// shown as CR LF), and TERM set to `term` (unset when null). Gives what
// reached the terminal; `status` gets the exit.
std::string run_on_pty(unsigned short columns, unsigned short rows, const std::function<int()>& body, int& status,
                       const char* term = "xterm-256color") {
    // A size of 0 x 0 is passed on as it is; the terminal then reports that its size is unknown.
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    int master = -1;
    // The parent gets only the master side, so unlike after openpty there is no slave for it to
    // close.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        termios modes{};
        ::tcgetattr(STDOUT_FILENO, &modes);
        // The terminal driver, not the screen, then turns each line feed into CR LF. This is set
        // before body runs, so it holds from the first byte.
        modes.c_oflag |= OPOST | ONLCR;
        ::tcsetattr(STDOUT_FILENO, TCSANOW, &modes);
        if (term != nullptr)
            ::setenv("TERM", term, 1);
        else
            ::unsetenv("TERM");
        ::_exit(body());
    }
    // With status -1 the caller's check for 0 fails, so a failed fork is not mistaken for a run
    // that printed nothing.
    if (pid < 0) {
        status = -1;
        return {};
    }
    // Keeps the master open until the child has been reaped; closing it earlier would hang up the
    // terminal under a running child.
    Fd master_fd(master);
    std::string data = read_to_end({master})[0];
    status = exit_status(pid);
    return data;
}

TEST(TerminalScreenTest, StdoutTerminalGetsEverythingInOrder) {
    int status = -1;
    const std::string data = run_on_pty(80, 25, [] {
        draw_working_notice(*make_terminal_screen());
        return 0;
    }, status);
    EXPECT_EQ(status, 0);
    // clear sends the first two sequences and move_to the third, row before column. CR LF appears
    // once, as only one of the texts ends its line.
    EXPECT_EQ(data, "\x1b[2J\x1b[H\x1b[10;15HFILTALLY Is Hard At Work !! Don't Touch The Keyboard.\r\nlast line");
}

TEST(TerminalScreenTest, DefaultScreenDrivesTheTerminal) {
    int status = -1;
    const std::string data = run_on_pty(80, 25, [] {
        // Installing null makes the screen_ functions use the default screen, which here writes to
        // the pty. It happens in the child, so the parent's installed screen is untouched.
        screen_install(nullptr);
        screen_clear(0);
        screen_set_position(0, 0);
        screen_printf("%s\n", "100%d");
        return 0;
    }, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(data, "\x1b[2J\x1b[H\x1b[1;1H100%d\r\n");
}

// columns and rows give the size of the terminal, row and column the position asked for; sequence
// is the whole output expected.
struct ClampCase {
    unsigned short columns;
    unsigned short rows;
    int row;
    int column;
    const char* sequence;
};

TEST(TerminalScreenTest, PositionIsClampedToTerminalSize) {
    const ClampCase cases[] = {
        {80, 25, 99, 0, "\x1b[25;1H"},
        {80, 25, 0, 99, "\x1b[1;80H"},
        {80, 25, 10, 15, "\x1b[10;15H"},
        {132, 50, 40, 100, "\x1b[40;100H"},
        {132, 50, 60, 200, "\x1b[50;132H"},
        {0, 0, 99, 99, "\x1b[25;80H"},  // size unknown: 80x25
    };
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        int status = -1;
        const std::string data = run_on_pty(c.columns, c.rows, [&] {
            // Only move_to is called, so the output also shows that making and destroying the
            // screen sends nothing.
            make_terminal_screen()->move_to(c.row, c.column);
            return 0;
        }, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(data, c.sequence);
    }
}

TEST(TerminalScreenTest, PositionFollowsAResize) {
    int status = -1;
    const std::string data = run_on_pty(80, 25, [] {
        auto screen = make_terminal_screen();
        screen->move_to(99, 99);
        // The child shrinks its own terminal between two equal calls. The second must give 10;40,
        // so a size remembered from the first call would fail here.
        winsize smaller{};
        smaller.ws_col = 40;
        smaller.ws_row = 10;
        ::ioctl(STDOUT_FILENO, TIOCSWINSZ, &smaller);
        screen->move_to(99, 99);
        return 0;
    }, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(data, "\x1b[25;80H\x1b[10;40H");
}

TEST(TerminalScreenTest, ClosedStdoutLeavesTheTerminalAlone) {
    int status = -1;
    const std::string data = run_on_pty(80, 25, [] {
        ::close(STDOUT_FILENO);
        // Standard input and standard error are still the pty, and it is the controlling terminal,
        // so there are other ways to reach it; none may be used in place of the closed output.
        auto screen = make_terminal_screen();
        screen->clear();
        screen->write("secret\n");
        screen->move_to(2, 3);
        return 0;
    }, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(data, "");
}

struct TermCase {
    const char* term;  // null: TERM unset
    bool moves_cursor;
};

// The TERM values of the terminals in use that take ANSI cursor sequences,
// and those that are given plain lines.
const TermCase term_cases[] = {
    {"xterm", true},
    {"xterm-256color", true},
    {"xterm-kitty", true},
    {"screen", true},
    {"screen.xterm-256color", true},
    {"tmux-256color", true},
    {"linux", true},
    {"vt100", true},
    {"vt220", true},
    {"rxvt-unicode-256color", true},
    {"alacritty", true},
    {"foot", true},
    {"st-256color", true},
    {"putty", true},
    {"ansi", true},
    {nullptr, false},
    {"", false},
    {"dumb", false},
    {"dumb-emacs-ansi", false},
    {"emacs", false},
    {"vt52", false},
    {"unknown", false},
    {"xtermish", false},
    {"stuff", false},
    {"network", false},
};

// The rejected names include near misses: xtermish and stuff begin like xterm and st, and
// dumb-emacs-ansi ends in ansi. Neither a bare prefix nor a match anywhere in the name is enough.
TEST(CursorTerminalTest, KnownAnsiFamiliesOnly) {
    for (const TermCase& c : term_cases)
        EXPECT_EQ(moves_cursor(c.term), c.moves_cursor) << (c.term ? c.term : "(unset)");
}

// On a terminal that cannot move its cursor every screen comes as plain
// lines: the same text, and not one escape byte.
TEST(TerminalScreenTest, TermDecidesWhetherCursorSequencesAreSent) {
    // Uses the same table as the test of moves_cursor, so that function's answer and the bytes
    // really sent are held to the same expectation.
    for (const TermCase& c : term_cases) {
        SCOPED_TRACE(c.term ? c.term : "(unset)");
        int status = -1;
        const std::string data = run_on_pty(80, 25, [] {
            draw_working_notice(*make_terminal_screen());
            return 0;
        }, status, c.term);
        EXPECT_EQ(status, 0);
        const std::string text = "FILTALLY Is Hard At Work !! Don't Touch The Keyboard.\r\nlast line";
        EXPECT_EQ(data, c.moves_cursor ? "\x1b[2J\x1b[H\x1b[10;15H" + text : text);
    }
}

// What is written beside the screen goes to standard error alone.
TEST(TerminalScreenTest, ErrorTextGoesToStandardErrorAlone) {
    Pipe out;
    Pipe errors;
    ASSERT_TRUE(out.read_end);
    ASSERT_TRUE(errors.read_end);
    const pid_t pid = start_child([&] {
        ::setsid();
        ::dup2(errors.write_end->get(), STDERR_FILENO);
        // The child drops the original ends once the copy is on descriptor 2, then does the same
        // for standard output.
        errors.write_end->reset();
        errors.read_end->reset();
        redirect_stdout(out);
        auto screen = make_terminal_screen();
        screen->write("report\n");
        screen->write_error("one line\n");
        return 0;
    });
    ASSERT_GT(pid, 0);
    out.write_end->reset();
    errors.write_end->reset();
    const auto data = read_to_end({out.read_end->get(), errors.read_end->get()});
    EXPECT_EQ(exit_status(pid), 0);
    EXPECT_EQ(data[0], "report\n");
    EXPECT_EQ(data[1], "one line\n");
}

// The program opens its directories after the screen is made; with standard
// output closed the first of them becomes descriptor 1, and text must not go
// to it.
TEST(TerminalScreenTest, ClosedStdoutStaysClosedToTextWhenDescriptorOneIsReused) {
    Pipe later;
    ASSERT_TRUE(later.read_end);
    const pid_t pid = start_child([&] {
        ::setsid();
        ::close(STDOUT_FILENO);
        // The screen has to be made while descriptor 1 is closed. Made after the redirection it
        // would find an open output, and the test would show nothing.
        auto screen = make_terminal_screen();
        redirect_stdout(later);  // something opened later now holds descriptor 1
        screen->write("must not reach descriptor 1\n");
        screen->clear();
        return 0;
    });
    ASSERT_GT(pid, 0);
    later.write_end->reset();
    const auto data = read_to_end({later.read_end->get()});
    EXPECT_EQ(exit_status(pid), 0);
    EXPECT_EQ(data[0], "");
}

// Tells whether a write that failed left traces of SIGPIPE in this thread: a signal still pending,
// or one still blocked. With a null new set, pthread_sigmask changes nothing and only reads the
// mask.
bool sigpipe_pending_or_blocked() {
    sigset_t set;
    sigemptyset(&set);
    if (::sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1)
        return true;
    sigemptyset(&set);
    return ::pthread_sigmask(SIG_BLOCK, nullptr, &set) == 0 && sigismember(&set, SIGPIPE) == 1;
}

TEST(TerminalScreenTest, ReaderGoneDropsTextWithoutEndingTheProgram) {
    Pipe out;
    ASSERT_TRUE(out.read_end);
    out.read_end->reset();  // every write now fails with EPIPE
    // SIGPIPE is set to its default action in the child because an ignored signal would be
    // inherited and hide the problem. If the signal were delivered it would end the child, and
    // exit_status would give -1.
    const pid_t pid = start_child([&] {
        ::signal(SIGPIPE, SIG_DFL);
        ::setsid();
        ::dup2(out.write_end->get(), STDOUT_FILENO);
        out.write_end->reset();
        auto screen = make_terminal_screen();
        screen->write("lost\n");
        // A second write shows that the screen can still be called after the first one failed.
        screen->write("lost too\n");
        // Status 3 means that the program survived but its signal state was not restored.
        return sigpipe_pending_or_blocked() ? 3 : 0;
    });
    ASSERT_GT(pid, 0);
    out.write_end->reset();
    EXPECT_EQ(exit_status(pid), 0);
}

// An empty handler is not the same as ignoring the signal: only a handler makes a blocked write
// return early.
void ignore_signal(int) {}

TEST(TerminalScreenTest, InterruptedWritesStillDeliverTheWholeText) {
    // Far larger than the pipe, which is asked to shrink to 4096 bytes, so the writer blocks again
    // and again and the signals find it inside a write.
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big += static_cast<char>('a' + i % 23);
    Pipe out;
    ASSERT_TRUE(out.read_end);
    ::fcntl(out.write_end->get(), F_SETPIPE_SZ, 4096);
    const pid_t pid = start_child([&] {
        struct sigaction action {};
        action.sa_handler = ignore_signal;  // no SA_RESTART: writes see EINTR
        ::sigaction(SIGUSR1, &action, nullptr);
        ::setsid();
        redirect_stdout(out);
        screen_install(nullptr);
        screen_printf("%s|%s", big.c_str(), "end");
        return 0;
    });
    ASSERT_GT(pid, 0);
    out.write_end->reset();
    // The first data shows the handler is in place; each read then interrupts the writer.
    const auto data = read_to_end({out.read_end->get()}, [pid] { ::kill(pid, SIGUSR1); });
    // Until this call reaps the child its process number cannot be given to another process, so
    // signals sent after it has ended reach nothing else.
    EXPECT_EQ(exit_status(pid), 0);
    // The 4 is for "|end", giving 300004 bytes; a lost or repeated piece shows up here as a plain
    // number.
    EXPECT_EQ(data[0].size(), big.size() + 4);
    // EXPECT_TRUE on the comparison keeps two strings of 300004 bytes out of the failure message.
    EXPECT_TRUE(data[0] == big + "|end");
}

}  // namespace
