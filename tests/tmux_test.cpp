// The program in a real terminal: an 80x25 tmux pane shows its screens, and
// `script` records the bytes the program sends to its terminal.

#include "support/screens.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> without_trailing_blanks(std::vector<std::string> rows) {
    for (std::string& row : rows)
        row.erase(row.find_last_not_of(' ') + 1);
    return rows;
}

// A temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string name = (fs::temp_directory_path() / "filtally-tmux-XXXXXX").string();
        if (::mkdtemp(name.data()))
            path_ = name;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// One 80x25 tmux pane on a server of its own, without a status line, that
// runs a shell command once it is told to go. The server goes with it.
class TmuxPane {
public:
    TmuxPane(std::string tmux, const fs::path& dir)
        : tmux_(std::move(tmux)), dir_(dir) {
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

private:
    // The socket lies in the pane's own directory: no other server can meet
    // it there, and it goes with the directory.
    std::string client() const {
        return "env -u TMUX " + quoted(tmux_) + " -S " + quoted((dir_ / "tmux.socket").string()) + " -f " +
               quoted((dir_ / "tmux.conf").string());
    }
    std::string tmux_;
    fs::path dir_;
};

const std::string notice_bytes =
    "\x1b[2J\x1b[H\x1b[10;15HFILTALLY Is Hard At Work !! Don't Touch The Keyboard.\r\n";
const std::string usage_start = "\x1b[2J\x1b[H\x1b[1;1H\t                     *** FILTALLY **** \r\n";

class TmuxScreens : public ::testing::Test {
protected:
    void SetUp() override {
        tmux_ = find_program("tmux");
        if (tmux_.empty())
            GTEST_SKIP() << "tmux is not installed; the real-terminal screens are not checked";
        ASSERT_FALSE(dir_.path().empty());
    }

    std::string program() const { return quoted(FILTALLY_BINARY); }

    std::string tmux_;
    TempDir dir_;
};

TEST_F(TmuxScreens, UsageScreenFollowsTheWorkingNotice) {
    const std::string script = find_program("script");
    if (script.empty())
        GTEST_SKIP() << "script (util-linux) is not installed; the terminal bytes cannot be recorded";
    TmuxPane pane(tmux_, dir_.path());
    ASSERT_TRUE(pane.start(quoted(script) + " -q -c " + program() + " typescript"));
    pane.run();

    EXPECT_EQ(pane.screen(), without_trailing_blanks(usage_screen()));
    EXPECT_EQ(pane.cursor(), "0,16\n");
    const std::string bytes = file_text(dir_.path() / "typescript");
    // Nothing comes between the notice and the clearing for the usage screen.
    EXPECT_NE(bytes.find(notice_bytes + usage_start), std::string::npos) << bytes;
}

TEST_F(TmuxScreens, RedirectedOutputStillClearsAndPositionsTheTerminal) {
    TmuxPane pane(tmux_, dir_.path());
    ASSERT_TRUE(pane.start("printf 'left over\\n\\n\\n'; " + program() + " > out.txt"));
    pane.run();

    EXPECT_EQ(pane.screen(), std::vector<std::string>(25, ""));
    EXPECT_EQ(pane.cursor(), "0,0\n");
    const std::string text = file_text(dir_.path() / "out.txt");
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.rfind("FILTALLY Is Hard At Work !! Don't Touch The Keyboard.\n"
                         "\t                     *** FILTALLY **** \n", 0), 0u)
        << text;
}

}  // namespace
