// The program in a real terminal: an 80x25 tmux pane shows its screens, and
// `script` records the bytes the program sends to its terminal.

#include "support/files.h"
#include "support/program_run.h"
#include "support/screens.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The full path of `name` on PATH, or empty when it is not there.
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// `text` as one word for /bin/sh.
std::string quoted(const std::string& text) {
    std::string word = "'";
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Runs `command` with /bin/sh and gives its standard output.
std::string output_of(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

std::vector<std::string> without_trailing_blanks(std::vector<std::string> rows) {
    for (std::string& row : rows)
        row.erase(row.find_last_not_of(' ') + 1);
    return rows;
}

// One 80x25 tmux pane on a server of its own, without a status line, that
// runs a shell command once it is told to go. The server goes with it.
class TmuxPane {
public:
    TmuxPane(std::string tmux, const fs::path& dir)
        : tmux_(std::move(tmux)), dir_(dir), socket_(dir_ / ("tmux-" + std::to_string(++panes_made) + ".socket")) {
        std::ofstream(dir_ / "tmux.conf") << "set -g status off\nset -g default-shell /bin/sh\n";
    }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;
    ~TmuxPane() { std::system((client() + " kill-server 2>/dev/null").c_str()); }

    // Starts the pane; its command waits for run() before `command` runs.
    bool start(const std::string& command) {
        const std::string pane_command = client() + " wait-for go && { " + command + "; }; " + client() +
                                         " wait-for -S done; exec cat >/dev/null";
        return std::system((client() + " new-session -d -s pane -x 80 -y 25 -c " + quoted(dir_.string()) +
                            " " + quoted(pane_command)).c_str()) == 0;
    }

    // Lets the command run and returns once it has ended.
    void run() {
        std::system((client() + " wait-for -S go").c_str());
        std::system((client() + " wait-for done").c_str());
    }

    // The pane's 25 rows, without trailing blanks.
    std::vector<std::string> screen() const {
        return without_trailing_blanks(split_lines(output_of(client() + " capture-pane -p -t pane")));
    }

    // The cursor as "column,row", both from 0.
    std::string cursor() const {
        return output_of(client() + " display-message -p -t pane '#{cursor_x},#{cursor_y}'");
    }

    // The pane's title, as an escape sequence sent to it may set it.
    std::string title() const { return output_of(client() + " display-message -p -t pane '#{pane_title}'"); }

private:
    // The socket lies in the pane's own directory: no other server can meet
    // it there, and it goes with the directory. Each pane has a socket of its
    // own, as a server told to end may still hold the last one for a while.
    std::string client() const {
        return "env -u TMUX " + quoted(tmux_) + " -S " + quoted(socket_.string()) + " -f " +
               quoted((dir_ / "tmux.conf").string());
    }
    static inline int panes_made = 0;
    std::string tmux_;
    fs::path dir_;
    fs::path socket_;
};

// What the program sent, out of a typescript: script's own lines around
// it, which name the command line as typed, left out.
std::string program_bytes(const std::string& typescript) {
    const std::size_t first_line_end = typescript.rfind("Script started", 0) == 0 ? typescript.find('\n') : std::string::npos;
    const std::size_t start = first_line_end == std::string::npos ? 0 : first_line_end + 1;
    const std::size_t end = typescript.rfind("\nScript done");
    return typescript.substr(start, end == std::string::npos || end < start ? std::string::npos : end - start);
}

const std::string notice_bytes =
    "\x1b[2J\x1b[H\x1b[10;15HFILTALLY Is Hard At Work !! Don't Touch The Keyboard.\r\n";
const std::string usage_start = "\x1b[2J\x1b[H\x1b[1;1H\t                     *** FILTALLY **** \r\n";
const std::string report_start = "\x1b[2J\x1b[H\x1b[1;1H\t                    ****  FILTALLY  ****\r\n";
const std::string fatal_start = "\x1b[2J\x1b[H\x1b[7;1HProgram: FILTALLY  \r\n";

class TmuxScreens : public ::testing::Test {
protected:
    void SetUp() override {
        tmux_ = find_program("tmux");
        if (tmux_.empty())
            GTEST_SKIP() << "tmux is not installed; the real-terminal screens are not checked";
        ASSERT_FALSE(dir_.root().empty());
    }

    std::string program() const { return quoted(FILTALLY_BINARY); }

    // The program with `arguments`, started in the directory "c" below the
    // pane's own, so that drive C: holds only the tree made there.
    std::string run_on_drive_c(const std::vector<std::string>& arguments) const {
        std::string command = "cd c && " + program();
        for (const std::string& argument : arguments)
            command += " " + quoted(argument);
        return command;
    }

    // Runs `command` under script in the pane; false when script is missing.
    bool run_recorded(TmuxPane& pane, const std::string& command) const {
        const std::string script = find_program("script");
        if (script.empty())
            return false;
        EXPECT_TRUE(pane.start(quoted(script) + " -q -c " + quoted(command) + " typescript"));
        pane.run();
        return true;
    }

    std::string recorded_bytes() const { return file_text(dir_.root() / "typescript"); }

    std::string tmux_;
    TempTree dir_{"filtally-tmux"};
};

TEST_F(TmuxScreens, UsageScreenFollowsTheWorkingNotice) {
    const std::string script = find_program("script");
    if (script.empty())
        GTEST_SKIP() << "script (util-linux) is not installed; the terminal bytes cannot be recorded";
    TmuxPane pane(tmux_, dir_.root());
    ASSERT_TRUE(pane.start(quoted(script) + " -q -c " + program() + " typescript"));
    pane.run();

    EXPECT_EQ(pane.screen(), without_trailing_blanks(usage_screen()));
    EXPECT_EQ(pane.cursor(), "0,16\n");
    const std::string bytes = file_text(dir_.root() / "typescript");
    // Nothing comes between the notice and the clearing for the usage screen.
    EXPECT_NE(bytes.find(notice_bytes + usage_start), std::string::npos) << bytes;
}

// Output to a file or a pipe, or output that cannot be written, leaves the
// pane as it was: its earlier lines stay, the cursor stays below them, and
// the text goes where the output goes. The run ends with status 0.
TEST_F(TmuxScreens, OutputElsewhereLeavesThePaneAlone) {
    ASSERT_EQ(build_tree(dir_.root() / "c", {tree_file("TEST/a.txt", 1), tree_file("TEST/SUB/b.txt", 2)}), "");
    const std::pair<const char*, bool> cases[] = {
        {"> ../out.txt", true},
        {"| cat > ../out.txt", true},
        {">&-", false},
        {">/dev/full", false},
    };
    for (const auto& [redirection, text_in_file] : cases) {
        SCOPED_TRACE(redirection);
        fs::remove(dir_.root() / "out.txt");
        fs::remove(dir_.root() / "status");
        TmuxPane pane(tmux_, dir_.root());
        ASSERT_TRUE(pane.start("printf 'left over\\n\\n\\n'; " + run_on_drive_c({"C:\\TEST", "*.*", "/S"}) + " " +
                               redirection + "; echo $? > ../status"));
        pane.run();

        std::vector<std::string> left(25, "");
        left[0] = "left over";
        EXPECT_EQ(pane.screen(), left);
        EXPECT_EQ(pane.cursor(), "0,3\n");
        EXPECT_EQ(file_text(dir_.root() / "status"), "0\n");
        if (!text_in_file)
            continue;
        const std::string text = file_text(dir_.root() / "out.txt");
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        const Ending ending = read_ending(text, "C:\\TEST\\*.* /S", true);
        EXPECT_EQ(ending.kind, EndingKind::report) << text;
        EXPECT_EQ(ending.totals, (Totals{2, 3, 2})) << text;
    }
}

// A terminal that cannot move its cursor gets the screens as plain lines,
// one after the other, without one escape byte.
TEST_F(TmuxScreens, DumbTerminalGetsPlainLines) {
    ASSERT_EQ(build_tree(dir_.root() / "c", {tree_file("TEST/a.txt", 1234), tree_file("TEST/SUB/b.dat", 5)}), "");
    TmuxPane pane(tmux_, dir_.root());
    if (!run_recorded(pane, "TERM=dumb; export TERM; " + run_on_drive_c({"C:\\TEST", "*.*", "/S"})))
        GTEST_SKIP() << "script (util-linux) is not installed; the terminal bytes cannot be recorded";

    const std::vector<std::string> report = report_screen("C:\\TEST\\*.* /S", "2", "1,239", "2", true);
    std::vector<std::string> plain{"FILTALLY Is Hard At Work !! Don't Touch The Keyboard."};
    plain.insert(plain.end(), report.begin(), report.begin() + 17);
    plain.resize(25);
    EXPECT_EQ(pane.screen(), without_trailing_blanks(plain));
    EXPECT_EQ(pane.cursor(), "0,18\n");
    const std::string bytes = program_bytes(recorded_bytes());
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("Total Bytes Counted: 1,239"), std::string::npos) << bytes;
}

// A mask that holds controls reaches the terminal with each shown as "?":
// neither the title nor the box is touched, and the mask is matched as typed
// (its controls make no valid pattern, so nothing is counted).
TEST_F(TmuxScreens, ControlsOfTheMaskNeverReachTheTerminal) {
    ASSERT_EQ(build_tree(dir_.root() / "c", {tree_file("TEST/a.txt", 1), tree_file("TEST/SUB/b.txt", 2)}), "");
    const std::pair<std::string, std::string> masks[] = {
        {"\x1b]2;PW\a\x9b*.*", "?]2;PW??*.*"},
        {"\x1b[5A\x1b[2K", "?[5A?[2K"},
    };
    for (const auto& [mask, shown] : masks) {
        SCOPED_TRACE(shown);
        TmuxPane pane(tmux_, dir_.root());
        if (!run_recorded(pane, run_on_drive_c({"C:\\TEST", mask, "/S"})))
            GTEST_SKIP() << "script (util-linux) is not installed; the terminal bytes cannot be recorded";

        EXPECT_EQ(pane.screen(), without_trailing_blanks(report_screen("C:\\TEST\\" + shown + " /S", "0", "0", "2", true)));
        EXPECT_NE(pane.title(), "PW\n");
        std::string bytes = program_bytes(recorded_bytes());
        for (const std::string& own : {std::string("\x1b[2J\x1b[H"), std::string("\x1b[10;15H"), std::string("\x1b[1;1H")}) {
            for (std::size_t at = bytes.find(own); at != std::string::npos; at = bytes.find(own))
                bytes.erase(at, own.size());
        }
        for (const char control : {'\x1b', '\a', '\x9b'})
            EXPECT_EQ(bytes.find(control), std::string::npos) << bytes;
    }
}

TEST_F(TmuxScreens, ReportFillsTheScreenFromTheTopLeftCorner) {
    ASSERT_EQ(build_tree(dir_.root() / "c", {tree_file("TEST/a.txt", 1234), tree_file("TEST/SUB/b.dat", 1000000),
                                            tree_file("TEST/SUB/DEEP/c", 0), tree_file("OTHER.TXT", 99)}),
              "");
    TmuxPane pane(tmux_, dir_.root());
    if (!run_recorded(pane, run_on_drive_c({"c:\\test", "*.*", "/s"})))
        GTEST_SKIP() << "script (util-linux) is not installed; the terminal bytes cannot be recorded";

    EXPECT_EQ(pane.screen(), without_trailing_blanks(report_screen("C:\\TEST\\*.* /S", "3", "1,001,234", "3", true)));
    EXPECT_EQ(pane.cursor(), "0,17\n");
    const std::string bytes = recorded_bytes();
    // The notice stays until the report clears it: nothing comes between.
    EXPECT_NE(bytes.find(notice_bytes + report_start), std::string::npos) << bytes;
}

TEST_F(TmuxScreens, FatalErrorScreenFromRowSeven) {
    ASSERT_EQ(build_tree(dir_.root() / "c", {tree_file("TEST/a.txt", 1)}), "");
    TmuxPane pane(tmux_, dir_.root());
    if (!run_recorded(pane, run_on_drive_c({"C:\\NOPE", "*.*"})))
        GTEST_SKIP() << "script (util-linux) is not installed; the terminal bytes cannot be recorded";

    EXPECT_EQ(pane.screen(), without_trailing_blanks(fatal_screen(
                                 {"count_files - Failed while changing to ", "a new directory: C:\\NOPE"})));
    EXPECT_EQ(pane.cursor(), "0,9\n");
    const std::string bytes = recorded_bytes();
    EXPECT_NE(bytes.find(notice_bytes + fatal_start), std::string::npos) << bytes;
}

// A message row longer than the screen goes on in the next row.
TEST_F(TmuxScreens, LongPathOfTheFatalErrorRunsOnInTheNextRow) {
    std::string host_path = "c/TEST";
    std::string path = "C:\\TEST";
    for (int level = 1; level <= 13; ++level) {
        const std::string name = std::string("DEPTH_") + (level < 10 ? "0" : "") + std::to_string(level);
        host_path += "/" + name;
        path += "\\" + name;
    }
    host_path += "/XYZ";
    path += "\\XYZ";
    ASSERT_EQ(path.size(), 128u);
    ASSERT_EQ(build_tree(dir_.root(), {tree_dir(host_path)}), "");
    TmuxPane pane(tmux_, dir_.root());
    ASSERT_TRUE(pane.start(run_on_drive_c({"C:\\TEST", "*.*", "/S"})));
    pane.run();

    const std::string path_row = " Path = " + path;
    EXPECT_EQ(pane.screen(), without_trailing_blanks(fatal_screen({"dir_setup - Directory Path execeeded",
                                                                   "maximum allowable length", path_row.substr(0, 80),
                                                                   path_row.substr(80)})));
    EXPECT_EQ(pane.cursor(), "0,11\n");
}

}  // namespace
