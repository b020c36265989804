// The built program with an output it cannot write: standard output closed,
// a full device, or a pipe nobody reads, with and without a controlling
// terminal. Every run still ends by itself, without a signal, with status 0,
// and writes nothing to the terminal; a run still going after a generous
// limit has hung and is killed.

#include "support/process_run.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr unsigned hang_limit_seconds = 20;

enum class Output {
    closed,          // standard output closed
    all_closed,      // standard input, output and error closed
    full_device,     // /dev/full: every write fails with ENOSPC
    reader_gone,     // a pipe whose read end is closed: EPIPE
};

const char* output_name(Output output)
{
    switch (output) {
    case Output::closed: return "standard output closed";
    case Output::all_closed: return "all three standard descriptors closed";
    case Output::full_device: return "standard output on /dev/full";
    case Output::reader_gone: return "standard output a pipe without reader";
    }
    return "?";
}

class UnwritableOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tree_.root().empty());
        ASSERT_EQ(tree_.build({tree_file("TEST/a.txt", 10), tree_file("TEST/SUB/b.txt", 20), tree_fifo("TEST/PIPE"),
                               tree_symlink("TEST/loop", "loop"), tree_file("top.dat", 30)}),
                  "");
    }

    // Runs the program with `arguments` and `output`, with a controlling
    // terminal when `with_terminal`; gives what reached that terminal.
    ProcessEnd run(const std::vector<std::string>& arguments, Output output, bool with_terminal)
    {
        std::vector<std::string> command{FILTALLY_BINARY};
        command.insert(command.end(), arguments.begin(), arguments.end());
        int master = -1;
        int slave = -1;
        if (with_terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no pty";
            return {};
        }
        int pipe_ends[2] = {-1, -1};
        if (output == Output::reader_gone) {
            if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
                ADD_FAILURE() << "no pipe";
                return {};
            }
            ::close(pipe_ends[0]);
        }
        const std::string drive_c = tree_.root().string();
        const auto prepare = [&] {
            if (::chdir(drive_c.c_str()) != 0)
                return false;
            if (with_terminal && ::ioctl(slave, TIOCSCTTY, 0) != 0)
                return false;
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(null, 0) != 0 || ::dup2(null, 2) != 2)
                return false;
            switch (output) {
            case Output::closed:
                ::close(1);
                break;
            case Output::all_closed:
                ::close(0);
                ::close(1);
                ::close(2);
                break;
            case Output::full_device: {
                const int full = ::open("/dev/full", O_WRONLY);
                if (full < 0 || ::dup2(full, 1) != 1)
                    return false;
                break;
            }
            case Output::reader_gone:
                if (::dup2(pipe_ends[1], 1) != 1)
                    return false;
                break;
            }
            if (null > 2)
                ::close(null);
            if (master >= 0)
                ::close(master);
            // The terminal stays the controlling one without a descriptor of it.
            if (slave > 2)
                ::close(slave);
            return true;
        };
        const ProcessEnd end = run_process(command, prepare, hang_limit_seconds, master);
        for (int fd : {master, slave, pipe_ends[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        return end;
    }

    TempTree tree_{"filtally-unwritable"};
};

TEST_F(UnwritableOutput, EveryScreenEndsWithStatusZeroAndNoSignal)
{
    const std::vector<std::vector<std::string>> command_lines{
        {"C:\\", "*.*", "/S"},         // the report
        {"C:\\TEST", "*.TXT"},         // the report of one directory
        {"C:\\TEST"},                  // the usage screen
        {"C:\\NOPE", "*.*", "/S"},     // the fatal error screen
        {"TEST", "*.*"},               // the fatal error screen of set_drv
    };
    for (const Output output : {Output::closed, Output::all_closed, Output::full_device, Output::reader_gone}) {
        for (const bool with_terminal : {false, true}) {
            for (const std::vector<std::string>& arguments : command_lines) {
                std::string shown = output_name(output);
                shown += with_terminal ? ", with a terminal:" : ", no terminal:";
                for (const std::string& argument : arguments)
                    shown += " " + argument;
                SCOPED_TRACE(shown);
                const ProcessEnd end = run(arguments, output, with_terminal);
                ASSERT_TRUE(end.started);
                EXPECT_FALSE(end.timed_out) << "still running after " << hang_limit_seconds << " s";
                EXPECT_EQ(end.signal, 0);
                EXPECT_EQ(end.status, 0);
                // Output that is not the terminal leaves the terminal alone.
                EXPECT_EQ(end.drained, "");
            }
        }
    }
}

}  // namespace
