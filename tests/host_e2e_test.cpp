// The built program on real directory trees: it is started in a tree's root,
// which is its drive C:, with its output going to a file, and its totals are
// held against a count of the same tree made here from the host's own view of
// it (lstat), by the rules for host directories: regular files count whatever
// their permissions or leading dot; a directory is searched when it is a real
// directory whose name does not begin with a dot; links, FIFOs and sockets are
// system entries, neither counted nor searched.

#include "support/files.h"
#include "support/mounts.h"
#include "support/program_run.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A run that has not ended by then can only have blocked; SIGALRM ends it.
constexpr unsigned run_time_limit_seconds = 120;
constexpr const char* nobody = "65534";

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The extension of the DOS name a host name gets, for names whose extension
// is plain letters: the first three characters after the last dot, upper
// case; none when no dot follows the leading dots.
std::string dos_extension(const std::string& host_name) {
    const std::size_t start = host_name.find_first_not_of('.');
    const std::size_t dot = host_name.rfind('.');
    if (start == std::string::npos || dot == std::string::npos || dot < start)
        return {};
    return upper(host_name.substr(dot + 1, 3));
}

// Only the masks *.* and *.EXT: enough for trees whose names are chosen so.
bool matches_mask(const std::string& host_name, const std::string& mask) {
    if (mask == "*.*")
        return true;
    const bool plain_extension = mask.rfind("*.", 0) == 0 && mask.find_first_of("*?", 2) == std::string::npos;
    if (!plain_extension) {
        ADD_FAILURE() << "the independent count knows only *.* and *.EXT, not " << mask;
        return false;
    }
    return dos_extension(host_name) == upper(mask.substr(2));
}

// The totals the report should show for `start`, walked breadth-first when
// `recursive`. A directory whose mode lacks any bit of `needed` cannot be read
// by the program's user: it is counted as searched and shows nothing, and
// `unreadable`, when given, gets it in the order the search meets it.
Totals independent_count(const fs::path& start, const std::string& mask, bool recursive, mode_t needed = 0,
                         std::vector<fs::path>* unreadable = nullptr) {
    Totals totals;
    std::deque<fs::path> to_search{start};
    for (; !to_search.empty(); to_search.pop_front()) {
        ++totals.dirs;
        struct stat st;
        if (::lstat(to_search.front().c_str(), &st) != 0 || (st.st_mode & needed) != needed) {
            if (unreadable != nullptr)
                unreadable->push_back(to_search.front());
            continue;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(to_search.front())) {
            const std::string name = entry.path().filename().string();
            if (::lstat(entry.path().c_str(), &st) != 0)
                continue;
            if (S_ISREG(st.st_mode) && matches_mask(name, mask)) {
                ++totals.files;
                totals.bytes += st.st_size;
            } else if (S_ISDIR(st.st_mode) && name[0] != '.' && recursive) {
                to_search.push_back(entry.path());
            }
        }
    }
    return totals;
}

const std::string notice_line = "FILTALLY Is Hard At Work !! Don't Touch The Keyboard.\n";

// Everything a complete run writes to a file: the notice, then the report
// with its totals as grouped texts.
std::string report_output(const std::string& echo, const std::string& files, const std::string& bytes,
                          const std::string& dirs, bool whole_tree) {
    const std::string stars = "\t**************************************************************\n";
    return notice_line + "\t                    ****  FILTALLY  ****\n" + "\t                   Version 2.1, 05/32/92\n" +
           stars + stars + "\tThis program counts all the files and all the bytes in a      \n" +
           "\tspecified directory. If you entered the '/S' parameter as     \n" +
           "\tthe third command line argument, the following statistics     \n" +
           "\ton files and bytes include all subsidiary or sub-directories  \n" +
           "\tin the directory tree which you specified in your path cri-   \n" +
           "\tteria. The search path which you originally entered was:      \n" + "\t\t--> " + echo + "\n" +
           stars + "\t           Total Files Counted: " + files + "\n" + "\t           Total Bytes Counted: " + bytes +
           "\n" + "\t    Total Directories Searched: " + dirs + "\n" +
           (whole_tree ? "\t    Stats cover all directories in the directory tree!!\n"
                       : "\t    Stats cover only files in this single directory!!\n") +
           stars;
}

std::string report_output(const std::string& echo, const Totals& totals, bool whole_tree) {
    return report_output(echo, grouped(totals.files), grouped(totals.bytes), grouped(totals.dirs), whole_tree);
}

// Everything a run that ends on the fatal error screen writes to a file.
std::string fatal_output(const std::string& message) {
    return notice_line + "Program: FILTALLY  \n" + message + "\n";
}

// The search path the report echoes for a command line.
std::string echo_of(const std::string& start, const std::string& mask, bool recursive) {
    std::string path = upper(start);
    while (path.size() > 1 && path.back() == '\\' && path[path.size() - 2] != ':')
        path.pop_back();
    if (path.back() != '\\')
        path += '\\';
    return path + upper(mask) + (recursive ? " /S" : "");
}

// The host directory, below drive C:'s directory, that a start path such as
// C:\TEST\SUB names when the tree's directories have upper-case 8.3 names.
fs::path host_dir_of(const std::string& start) {
    const std::string path = upper(start);
    std::istringstream parts(path.substr(path.rfind(':', 1) == 1 ? 2 : 0));
    fs::path dir;
    for (std::string part; std::getline(parts, part, '\\');)
        dir /= part;
    return dir;
}

struct RunResult {
    int status = -1;  // the exit status, or -1 when the program did not exit
    int signal = 0;   // the signal that ended it, if one did
    std::string output;
    std::string errors;  // what went to standard error
};

// Runs `command` (with its arguments) in `dir` and waits for it: standard
// input /dev/null, standard output into `output_file` and standard error
// into `errors_file`, in a session of its own, without a terminal.
RunResult run_command(const std::vector<std::string>& command, const fs::path& dir, const fs::path& output_file,
                      const fs::path& errors_file) {
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return {};
    const int errors = ::open(errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errors < 0) {
        ::close(out);
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        if (::setsid() < 0 || ::chdir(dir.c_str()) != 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(errors, 2) < 0)
            ::_exit(126);
        ::alarm(run_time_limit_seconds);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(errors);
    RunResult run;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return run;
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    run.output = file_text(output_file);
    run.errors = file_text(errors_file);
    return run;
}

std::vector<std::string> command_line(const std::string& program, const std::string& start, const std::string& mask,
                                      bool recursive) {
    std::vector<std::string> command{program, start, mask};
    if (recursive)
        command.emplace_back("/S");
    return command;
}

// True when `text` holds only printable ASCII, tabs and line ends: no other
// control byte, no DEL and no byte above 0x7F.
bool only_printable_and_layout(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || byte == '\n' || (byte >= 0x20 && byte < 0x7F);
    });
}

std::string shell_word(const std::string& text) {
    std::string word = "'";
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

class HostTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tree_.root().empty());
        ASSERT_FALSE(scratch_.root().empty());
        drive_c_ = tree_.root();
    }

    RunResult run(const std::string& start, const std::string& mask, bool recursive) {
        std::vector<std::string> command = command_line(program_, start, mask, recursive);
        command.insert(command.begin(), prefix_.begin(), prefix_.end());
        return run_command(command, drive_c_, scratch_.root() / "output.txt", scratch_.root() / "errors.txt");
    }

    // Runs the command line and expects exit 0 with the report of the
    // independent count of the directory the start path names; gives that count.
    Totals expect_report(const std::string& start, const std::string& mask, bool recursive) {
        const Totals counted = independent_count(drive_c_ / host_dir_of(start), mask, recursive, needed_);
        expect_report_of(start, mask, recursive, echo_of(start, mask, recursive), counted);
        return counted;
    }

    void expect_report_of(const std::string& start, const std::string& mask, bool recursive,
                          const std::string& echo, const Totals& totals) {
        const RunResult result = run(start, mask, recursive);
        EXPECT_EQ(result.signal, 0) << start << " " << mask;
        EXPECT_EQ(result.status, 0) << start << " " << mask;
        EXPECT_EQ(result.output, report_output(echo, totals, recursive)) << start << " " << mask;
        EXPECT_EQ(result.errors, expected_errors_) << start << " " << mask;
    }

    void expect_fatal(const std::string& start, const std::string& mask, bool recursive, const std::string& message) {
        const RunResult result = run(start, mask, recursive);
        EXPECT_EQ(result.signal, 0) << start;
        EXPECT_EQ(result.status, 0) << start;
        EXPECT_EQ(result.output, fatal_output(message)) << start;
        EXPECT_EQ(result.errors, "") << start;
    }

    TempTree tree_{"filtally-e2e"};
    TempTree scratch_{"filtally-e2e-out"};  // outputs and things outside drive C:
    fs::path drive_c_;                      // where the program is started
    std::string program_ = FILTALLY_BINARY;
    std::vector<std::string> prefix_;  // runs the program as another user
    mode_t needed_ = 0;                // what that user needs to read a directory
    std::string expected_errors_;      // what a run that ends on the report writes to standard error
};

// TEST holds A (holding A1) and B; ROOT.TXT lies above TEST.
const std::vector<TreeItem> must_show_tree{
    tree_file("ROOT.TXT", 7),          tree_file("TEST/ONE.TXT", 100),   tree_file("TEST/two.dat", 2000),
    tree_file("TEST/A/alpha.txt", 30000), tree_file("TEST/A/A1/deep.bin", 4), tree_file("TEST/B/empty.txt", 0),
    tree_file("TEST/B/more.txt", 1234),
};

TEST_F(HostTree, WholeTreeCountedWithSwitch) {
    ASSERT_EQ(tree_.build(must_show_tree), "");
    const RunResult result = run("C:\\TEST", "*.*", true);

    const Totals counted = independent_count(tree_.root() / "TEST", "*.*", true);
    EXPECT_EQ(counted, (Totals{6, 33338, 4}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.rfind(notice_line, 0), 0u) << result.output;
    EXPECT_EQ(result.output, report_output("C:\\TEST\\*.* /S", counted, true));
}

TEST_F(HostTree, StartDirectoryAloneWithoutSwitch) {
    ASSERT_EQ(tree_.build(must_show_tree), "");
    EXPECT_EQ(expect_report("C:\\TEST", "*.*", false), (Totals{2, 2100, 1}));
    EXPECT_EQ(expect_report("c:\\test\\", "*.*", false), (Totals{2, 2100, 1}));
    EXPECT_EQ(expect_report("C:\\TEST\\A", "*.*", true), (Totals{2, 30004, 2}));
}

TEST_F(HostTree, SelectiveMaskMatchesTheDosNames) {
    ASSERT_EQ(tree_.build({
                  tree_file("TEST/README.txt", 1), tree_file("TEST/notes.TXT", 2), tree_file("TEST/x.txt.bak", 4),
                  tree_file("TEST/archive.tar.txt", 8),  // REPORT~1-style alias, still .TXT
                  tree_file("TEST/txt", 16), tree_file("TEST/.txt", 32),  // no extension in DOS
                  tree_file("TEST/Sub/inner.txt", 64), tree_file("TEST/Sub/inner.doc", 128),
              }),
              "");
    struct Case {
        const char* mask;
        bool recursive;
        Totals expected;
    };
    for (const Case& c : {Case{"*.TXT", true, {4, 75, 2}}, Case{"*.txt", true, {4, 75, 2}},
                          Case{"*.TXT", false, {3, 11, 1}}, Case{"*.BAK", true, {1, 4, 2}},
                          Case{"*.DOC", false, {0, 0, 1}}}) {
        EXPECT_EQ(expect_report("C:\\TEST", c.mask, c.recursive), c.expected) << c.mask << " " << c.recursive;
    }
}

TEST_F(HostTree, HiddenAndReadOnlyFilesCountedDotDirectoriesNotSearched) {
    ASSERT_EQ(tree_.build({
                  tree_file("TEST/.profile", 11), tree_file("TEST/.hidden.txt", 22),
                  tree_file("TEST/.git/config", 333), tree_file("TEST/.git/objects/pack", 444),
                  tree_file("TEST/ro.txt", 55, 0444), tree_file("TEST/RODIR/inside.txt", 66),
                  tree_dir("TEST/RODIR", 0555), tree_file("TEST/plain", 1),
                  tree_dir("TEST/.cache/SUB"), tree_file("TEST/.cache/SUB/x.txt", 777),
              }),
              "");
    EXPECT_EQ(expect_report("C:\\TEST", "*.*", true), (Totals{5, 155, 2}));
    EXPECT_EQ(expect_report("C:\\TEST", "*.TXT", true), (Totals{3, 143, 2}));
    EXPECT_EQ(expect_report("C:\\TEST", "*.*", false), (Totals{4, 89, 1}));
}

TEST_F(HostTree, LinksAreNeitherCountedNorFollowed) {
    const fs::path outside = scratch_.root() / "outside";
    ASSERT_EQ(build_tree(outside, {tree_file("BIG.BIN", 1000000), tree_file("SUB/X.TXT", 5)}), "");
    const std::string outside_relative = "../../" + scratch_.root().filename().string() + "/outside";
    ASSERT_EQ(tree_.build({
                  tree_file("TEST/real.txt", 10), tree_file("TEST/A/a.txt", 20),
                  tree_symlink("TEST/tofile", "real.txt"), tree_symlink("TEST/todir", "A"),
                  tree_symlink("TEST/loop1", "loop2"), tree_symlink("TEST/loop2", "loop1"),
                  tree_symlink("TEST/self", "self"), tree_symlink("TEST/A/up", ".."), tree_symlink("TEST/A/top", "/"),
                  tree_symlink("TEST/out", outside.string()), tree_symlink("TEST/outrel", outside_relative),
                  tree_symlink("TEST/dangling", "nowhere"), tree_symlink("OUTSIDE", outside.string()),
                  tree_symlink("TODIR", "TEST"),
              }),
              "");
    ASSERT_TRUE(fs::is_directory(tree_.root() / "TEST" / "outrel"));
    EXPECT_EQ(expect_report("C:\\TEST", "*.*", true), (Totals{2, 30, 2}));
    EXPECT_EQ(expect_report("C:\\", "*.*", true), (Totals{2, 30, 3}));
    // A link is a system entry even when the mask names it.
    expect_report_of("C:\\TEST", "TOFILE", false, "C:\\TEST\\TOFILE", Totals{0, 0, 1});
    for (const char* start : {"C:\\OUTSIDE", "C:\\TODIR", "C:\\TEST\\TODIR", "C:\\TEST\\OUT"})
        expect_fatal(start, "*.*", true,
                     std::string("count_files - Failed while changing to \na new directory: ") + start);
}

TEST_F(HostTree, FifosAndSocketsNotCountedAndNeverWaitedOn) {
    ASSERT_EQ(tree_.build({
                  tree_fifo("TEST/PIPE"), tree_socket("TEST/SOCK"), tree_file("TEST/data.txt", 5),
                  tree_fifo("TEST/SUB/pipe2"), tree_file("TEST/SUB/f", 6),
              }),
              "");
    EXPECT_EQ(expect_report("C:\\TEST", "*.*", true), (Totals{2, 11, 2}));
    for (const char* mask : {"PIPE", "SOCK"})
        expect_report_of("C:\\TEST", mask, false, std::string("C:\\TEST\\") + mask, Totals{0, 0, 1});
}

// Names DOS would not take: spaces, UTF-8 and invalid UTF-8, control bytes
// and escape sequences, names that alias to the same stem, and directories
// whose names differ only in case.
std::vector<TreeItem> odd_names_tree() {
    std::vector<TreeItem> items{
        tree_file("TEST/with space.txt", 1001),    tree_file("TEST/caf\xc3\xa9.txt", 1002),
        tree_file("TEST/\xff\xfe.bin", 1003),      tree_file("TEST/new\nline.txt", 1004),
        tree_file("TEST/tab\there", 1005),         tree_file("TEST/esc\x1b[2J.txt", 1006),
        tree_file("TEST/bell\a", 1007),            tree_file("TEST/LongFileName.txt", 1008),
        tree_file("TEST/report.final.v2.txt", 1009), tree_file("TEST/a+b[1].txt", 1010),
        tree_file("TEST/dir with space/inner.txt", 3001), tree_file("TEST/r\xc3\xa9pertoire/x", 3002),
        tree_file("TEST/new\nline dir/y.txt", 3003), tree_file("TEST/esc\x1b]0;title\a dir/z", 3004),
        tree_file("TEST/Data/f", 4001),            tree_file("TEST/DATA/f", 4002),
        tree_file("TEST/data/f", 4003),
    };
    for (int i = 1; i <= 12; ++i) {
        const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
        items.push_back(tree_file("TEST/prefixname" + number + ".txt", 2000 + i));
        items.push_back(tree_file("TEST/longdirectoryname" + number + "/f.txt", 5000 + i));
    }
    // Names of 255 bytes, the longest a host directory takes: plain, full of
    // escapes, line ends and bytes that are no UTF-8, and a directory of
    // nothing but bytes above 0x7F.
    std::string odd = "esc\x1b[2J\x1b]0;title\a new\nline \xff\xfe\xc3 \xe2\x82";
    odd.resize(251, 'z');
    std::string high;
    for (int i = 0; i < 255; ++i)
        high += static_cast<char>(0x80 + i % 0x80);
    items.push_back(tree_file("TEST/" + std::string(251, 'n') + ".txt", 6001));
    items.push_back(tree_file("TEST/" + odd + ".txt", 6002));
    items.push_back(tree_file("TEST/" + high + "/in.txt", 6003));
    return items;
}

TEST_F(HostTree, OddNamesCountedEachOnce) {
    ASSERT_EQ(tree_.build(odd_names_tree()), "");
    const Totals counted = expect_report("C:\\TEST", "*.*", true);
    EXPECT_EQ(counted.files, 44);
    EXPECT_EQ(counted.dirs, 21);
    EXPECT_EQ(expect_report("C:\\TEST", "*.TXT", true).files, 36);
    EXPECT_TRUE(only_printable_and_layout(run("C:\\TEST", "*.*", true).output));
}

// Six digits from `i`, with leading zeros.
std::string six_digits(int i) {
    std::string digits = std::to_string(i);
    return std::string(6 - digits.size(), '0') + digits;
}

TEST_F(HostTree, HundredThousandEntriesInOneDirectory) {
    std::vector<TreeItem> items{tree_file("TEST/top.txt", 5)};
    for (int i = 0; i < 100000; ++i)
        items.push_back(tree_file("TEST/BIG/f" + six_digits(i), static_cast<std::uint64_t>(i % 10)));
    ASSERT_EQ(tree_.build(items), "");
    EXPECT_EQ(expect_report("C:\\TEST", "*.*", true), (Totals{100001, 450005, 2}));
    EXPECT_EQ(expect_report("C:\\TEST\\BIG", "*.*", false), (Totals{100000, 450000, 1}));
    // F099990 to F099999, and the last name the host lists is found like the first.
    expect_report_of("C:\\TEST\\BIG", "F09999?", false, "C:\\TEST\\BIG\\F09999?", Totals{10, 45, 1});
    expect_report_of("C:\\TEST\\BIG", "F000000", false, "C:\\TEST\\BIG\\F000000", Totals{1, 0, 1});
}

// Every name needs an alias, and all of them begin LONGNAME: the aliases run
// to ~50000 and the stems shrink to make room.
TEST_F(HostTree, FiftyThousandNamesSharingTheirFirstEightCharacters) {
    std::vector<TreeItem> items;
    for (int i = 0; i < 50000; ++i) {
        const char* extension = i % 5 == 0 ? ".log" : ".txt";
        items.push_back(tree_file("TEST/longname-" + six_digits(i) + extension, static_cast<std::uint64_t>(i % 7)));
    }
    ASSERT_EQ(tree_.build(items), "");
    const Totals txt = expect_report("C:\\TEST", "*.TXT", false);
    EXPECT_EQ(txt.files, 40000);
    const Totals log = expect_report("C:\\TEST", "*.LOG", false);
    EXPECT_EQ(log.files, 10000);
    EXPECT_EQ(expect_report("C:\\TEST", "*.*", true), (Totals{50000, txt.bytes + log.bytes, 1}));
    EXPECT_EQ(txt.bytes + log.bytes, 149997);
    expect_report_of("C:\\TEST", "LONGNAME.TXT", false, "C:\\TEST\\LONGNAME.TXT", Totals{0, 0, 1});
}

TEST_F(HostTree, SizesBeyondFourGibibytesSummedExactly) {
    const std::string built = tree_.build({
        tree_file("TEST/huge", (5ULL << 30) + 3), tree_file("TEST/four", 1ULL << 32),
        tree_file("TEST/max32", (1ULL << 32) - 1), tree_file("TEST/SUB/huge2", (1ULL << 33) + 7),
    });
    if (built.rfind("size ", 0) == 0)
        GTEST_SKIP() << "the file system holds no sparse files this large: " << built;
    ASSERT_EQ(built, "");
    EXPECT_EQ(expect_report("C:\\TEST", "*.*", true), (Totals{4, 22548578313, 2}));
    EXPECT_EQ(expect_report("C:\\TEST", "*.*", false), (Totals{3, 13958643714, 1}));
}

// What a run writes to standard error after its report when `count`
// directories, the first `first`, could not be read.
std::string denied_line(std::size_t count, const std::string& first) {
    if (count == 0)
        return "";
    if (count == 1)
        return "FILTALLY - 1 directory could not be read (permission denied): " + first + "\n";
    return "FILTALLY - " + grouped(static_cast<std::int64_t>(count)) +
           " directories could not be read (permission denied), the first: " + first + "\n";
}

// The DOS path of a directory below drive C: whose names are upper-case 8.3.
std::string dos_path_of(const fs::path& drive_c, const fs::path& dir) {
    std::string path = "C:";
    for (const fs::path& part : fs::relative(dir, drive_c))
        path += "\\" + part.string();
    return path;
}

// Unreadable directories, by mode 000, without the read bit, or readable
// but without the search bit (listed, but no entry can be described), are
// searched and found empty, and those the totals cover are told after the report on
// standard error: how many (each once, though it is searched twice) and the
// first the walk met. Without /S only the start directory is covered,
// though the walk goes below it.
TEST_F(HostTree, UnreadableDirectoriesGiveEmptySearches) {
    ASSERT_EQ(tree_.build({
                  tree_file("TEST/open.txt", 10), tree_file("TEST/noperm.txt", 50, 0), tree_file("TEST/OK/in.txt", 20),
                  tree_dir("TEST/LOCKED", 0), tree_file("TEST/LOCKED/secret.txt", 30),
                  tree_file("TEST/LOCKED/SUB/deep.txt", 40),
                  tree_dir("TEST/NOLIST", 0311), tree_file("TEST/NOLIST/unlisted.txt", 60),
                  tree_dir("TEST/NOSRCH", 0744), tree_file("TEST/NOSRCH/listed.txt", 70),
                  tree_file("TEST/NOSRCH/IN/below.txt", 80),
              }),
              "");
    if (::geteuid() == 0) {
        // As root every directory can be read: run as an unprivileged user.
        program_ = (scratch_.root() / "filtally").string();
        fs::copy_file(FILTALLY_BINARY, program_);
        prefix_ = {"setpriv", std::string("--reuid=") + nobody, std::string("--regid=") + nobody, "--clear-groups"};
        const std::string probe = "setpriv --reuid=" + std::string(nobody) + " --regid=" + nobody +
                                  " --clear-groups test -x " + shell_word(program_) + " -a -x " +
                                  shell_word(tree_.root().string()) + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0)
            GTEST_SKIP() << "cannot run the program as uid " << nobody << " here (setpriv missing or refused)";
        needed_ = S_IROTH | S_IXOTH;
    } else {
        needed_ = S_IRUSR | S_IXUSR;
    }
    struct Case {
        const char* start;
        bool recursive;
        Totals totals;
    };
    const Case cases[] = {
        {"C:\\TEST", true, {3, 80, 5}},
        {"C:\\TEST", false, {2, 60, 1}},
        {"C:\\TEST\\LOCKED", true, {0, 0, 1}},
        {"C:\\TEST\\NOLIST", false, {0, 0, 1}},
        {"C:\\TEST\\NOSRCH", true, {0, 0, 1}},
        {"C:\\TEST\\OK", true, {1, 20, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + (c.recursive ? " /S" : ""));
        std::vector<fs::path> unreadable;
        const fs::path start = drive_c_ / host_dir_of(c.start);
        const Totals counted = independent_count(start, "*.*", c.recursive, needed_, &unreadable);
        ASSERT_EQ(counted, c.totals);
        expected_errors_ = denied_line(unreadable.size(), unreadable.empty() ? "" : dos_path_of(drive_c_, unreadable[0]));
        expect_report_of(c.start, "*.*", c.recursive, echo_of(c.start, "*.*", c.recursive), counted);
    }
}

// Three files of 2^63 - 1 bytes, the most a file's size can be: the sum,
// past 64 bits, is shown whole. The work directory's file system may refuse
// files that large; a small tmpfs, where they take no room, holds them.
TEST_F(HostTree, TotalPastSixtyFourBitsShownWhole) {
    const std::vector<TreeItem> huge{tree_file("TEST/a.img", INT64_MAX), tree_file("TEST/b.img", INT64_MAX),
                                     tree_file("TEST/SUB/c.img", INT64_MAX)};
    std::unique_ptr<TestMount> mount;
    if (tree_.build(huge) != "") {
        const std::string unavailable = mounts_unavailable();
        if (!unavailable.empty())
            GTEST_SKIP() << "files of 2^63 - 1 bytes cannot be made here, and no tmpfs mounted: " << unavailable;
        remove_tree(drive_c_);
        ASSERT_TRUE(fs::create_directory(drive_c_));
        mount = std::make_unique<TestMount>("tmpfs", drive_c_, "size=1m");
        ASSERT_EQ(mount->error(), "");
        ASSERT_EQ(tree_.build(huge), "");
    }
    const RunResult result = run("C:\\TEST", "*.*", true);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, report_output("C:\\TEST\\*.* /S", "3", "27,670,116,110,564,327,421", "2", true));
    EXPECT_EQ(result.errors, "");
}

// A chain of directories below `top` whose DOS path, started as C:\TOP, ends
// with `last`: 13 levels of eight characters (a six-character `stem` and two
// digits), then `last`.
std::vector<TreeItem> deep_chain(const std::string& top, const std::string& last, std::string& dos_path,
                                 const std::string& stem = "DEPTH_") {
    std::string host_path = top;
    dos_path = "C:\\" + top;
    for (int level = 1; level <= 13; ++level) {
        const std::string name = stem + (level < 10 ? "0" : "") + std::to_string(level);
        host_path += "/" + name;
        dos_path += "\\" + name;
    }
    dos_path += "\\" + last;
    return {tree_file(top + "/top.txt", 3), tree_file(host_path + "/" + last + "/deep.txt", 9)};
}

TEST_F(HostTree, DirectoryPathOf127CharactersIsTheLongestListed) {
    std::string fits;
    std::string too_long;
    std::vector<TreeItem> items = deep_chain("TEST", "XY", fits);
    const std::vector<TreeItem> longer = deep_chain("LONG", "XYZ", too_long);
    items.insert(items.end(), longer.begin(), longer.end());
    ASSERT_EQ(tree_.build(items), "");
    ASSERT_EQ(fits.size(), 127u);
    ASSERT_EQ(too_long.size(), 128u);

    EXPECT_EQ(expect_report("C:\\TEST", "*.*", true), (Totals{2, 12, 15}));
    const std::string message =
        "dir_setup - Directory Path execeeded\nmaximum allowable length\n Path = " + too_long;
    expect_fatal("C:\\LONG", "*.*", true, message);
    // The walk covers the whole tree with or without the switch.
    expect_fatal("C:\\LONG", "*.*", false, message);
}

TEST_F(HostTree, TooLongPathShownWithDosNamesOnly) {
    std::string host_path = "ODD/a long directory name/new\nline/esc\x1b[31mred/caf\xc3\xa9 soci\xc3\xa9t\xc3\xa9";
    std::string shown = "C:\\ODD\\ALONGD~1\\NEW_LI~1\\ESC__3~1\\CAF__S~1";
    for (int level = 1; level <= 9; ++level) {
        host_path += "/DEPTH_0" + std::to_string(level);
        shown += "\\DEPTH_0" + std::to_string(level);
    }
    host_path += "/XYZW";
    shown += "\\XYZW";
    ASSERT_EQ(shown.size(), 128u);
    ASSERT_EQ(tree_.build({tree_file(host_path + "/deep.txt", 9)}), "");

    const RunResult result = run("C:\\ODD", "*.*", true);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              fatal_output("dir_setup - Directory Path execeeded\nmaximum allowable length\n Path = " + shown));
    EXPECT_TRUE(only_printable_and_layout(result.output)) << result.output;
}

// The run ends on the fatal path while the entries of the directories just
// searched, thousands of them, are still being looked up ahead of the walk:
// the message is shown whole and the program ends at once with status 0.
TEST_F(HostTree, FatalEndWhileEntriesAreLookedUpAhead) {
    std::string too_long;
    std::vector<TreeItem> items = deep_chain("LONG", "XYZ", too_long);
    ASSERT_EQ(too_long.size(), 128u);
    // Many files beside the directory whose subdirectory's path is too long,
    // and in the directories searched just before it.
    std::string last_level = "LONG";
    for (int level = 1; level <= 13; ++level)
        last_level += std::string("/DEPTH_") + (level < 10 ? "0" : "") + std::to_string(level);
    for (int i = 0; i < 3000; ++i) {
        items.push_back(tree_file(last_level + "/f" + std::to_string(i) + ".dat", static_cast<std::uint64_t>(i)));
        items.push_back(tree_file("LONG/W/f" + std::to_string(i) + ".txt", 1));
    }
    ASSERT_EQ(tree_.build(items), "");
    const std::string message = "dir_setup - Directory Path execeeded\nmaximum allowable length\n Path = " + too_long;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        expect_fatal("C:\\LONG", "*.*", true, message);
    }
}

TEST_F(HostTree, OnlyDriveCExistsAndItIsTheStartDirectory) {
    ASSERT_EQ(tree_.build({tree_file("top.txt", 7), tree_file("TEST/t.txt", 8), tree_file("TEST/SUB/s.txt", 9)}), "");
    EXPECT_EQ(expect_report("C:", "*.*", true), (Totals{3, 24, 3}));
    EXPECT_EQ(expect_report("c:\\", "*.*", false), (Totals{1, 7, 1}));
    const std::string change_failed = "count_files - Failed while changing to \na new directory: ";
    expect_fatal("D:\\", "*.*", true, change_failed + "D:\\");
    expect_fatal("z:", "*.*", false, change_failed + "Z:\\");
    expect_fatal("A:\\TEST", "*.*", true, change_failed + "A:\\TEST");
    expect_fatal("C:\\NOPE", "*.*", true, change_failed + "C:\\NOPE");
    expect_fatal("TEST", "*.*", true, "kill_files -- set_drv error!!\nCould not set to new drive to- ");
}

// C:TEST is read from drive C:'s current directory, C:\ at start: it counts
// what C:\TEST counts, and the report echoes it as typed.
TEST_F(HostTree, StartPathRelativeToTheDriveCountsTheWholePath) {
    ASSERT_EQ(tree_.build(must_show_tree), "");
    struct Case {
        const char* typed;
        const char* whole;
    };
    for (const Case& c : {Case{"C:TEST", "C:\\TEST"}, Case{"c:test\\", "C:\\TEST"}, Case{"C:TEST\\A", "C:\\TEST\\A"},
                          Case{"C:TEST\\A\\A1", "C:\\TEST\\A\\A1"}}) {
        for (const char* mask : {"*.*", "*.DAT", "*.TXT"}) {
            for (const bool recursive : {false, true}) {
                SCOPED_TRACE(std::string(c.typed) + " " + mask + (recursive ? " /S" : ""));
                const Totals counted = expect_report(c.typed, mask, recursive);
                EXPECT_EQ(counted, expect_report(c.whole, mask, recursive));
            }
        }
    }
    EXPECT_EQ(expect_report("C:TEST", "*.DAT", false), (Totals{1, 2000, 1}));
    EXPECT_EQ(expect_report("C:TEST", "*.*", true), (Totals{6, 33338, 4}));
    const std::string change_failed = "count_files - Failed while changing to \na new directory: ";
    expect_fatal("C:NOPE", "*.*", true, change_failed + "C:\\NOPE");
    expect_fatal("C:TEST\\NOPE", "*.*", false, change_failed + "C:\\TEST\\NOPE");
    expect_fatal("TEST", "*.*", false, "kill_files -- set_drv error!!\nCould not set to new drive to- ");
}

// The 127-character limit holds for the whole path a relative start path names.
TEST_F(HostTree, RelativeStartPathLimitedByTheWholePath) {
    std::string fits;
    std::string too_long;
    // Names a start path may hold: no underscore.
    std::vector<TreeItem> items = deep_chain("TEST", "XY", fits, "DEPTHN");
    const std::vector<TreeItem> longer = deep_chain("LONG", "XYZ", too_long, "DEPTHN");
    items.insert(items.end(), longer.begin(), longer.end());
    ASSERT_EQ(tree_.build(items), "");
    ASSERT_EQ(fits.size(), 127u);
    ASSERT_EQ(too_long.size(), 128u);

    EXPECT_EQ(expect_report("C:" + fits.substr(3), "*.*", true), (Totals{1, 9, 1}));
    expect_fatal("C:" + too_long.substr(3), "*.*", false,
                 "dir_setup - Directory Path execeeded\nmaximum allowable length\n Path = " + too_long);
}

TEST_F(HostTree, NothingAboveTheRootOfDriveC) {
    ASSERT_EQ(tree_.build({
                  tree_file("parent.txt", 1000), tree_file("ROOT/top.txt", 7), tree_file("ROOT/TEST/t.txt", 8),
                  tree_file("ROOT/TEST/SUB/s.txt", 9), tree_symlink("ROOT/UP", ".."),
                  tree_symlink("ROOT/TEST/UPUP", "../.."),
              }),
              "");
    drive_c_ = tree_.root() / "ROOT";
    const Totals root_alone = independent_count(drive_c_, "*.*", false);
    ASSERT_EQ(root_alone, (Totals{1, 7, 1}));
    // ".." at C:\ stays at C:\, as in DOS; a mask may hold a path.
    expect_report_of("C:\\", "..\\*.*", false, "C:\\..\\*.*", root_alone);
    expect_report_of("C:\\TEST", "..\\..\\*.*", false, "C:\\TEST\\..\\..\\*.*", root_alone);
    EXPECT_EQ(expect_report("C:\\", "*.*", true), (Totals{3, 24, 3}));
    expect_fatal("C:\\UP", "*.*", true, "count_files - Failed while changing to \na new directory: C:\\UP");
}

// The worked example of the README, figure for figure.
TEST_F(HostTree, ReadmeWorkedExample) {
    ASSERT_EQ(tree_.build({
                  tree_file("notes.txt", 1200, 0444), tree_file(".profile", 300), tree_file(".git/config", 100),
                  tree_file("SRC/main.cpp", 4000), tree_file("SRC/LongFileName.txt", 2500),
                  tree_symlink("SRC/old.cpp", "main.cpp"), tree_fifo("SRC/pipe"), tree_file("docs/index.html", 700),
                  tree_symlink("docs/etc", "/etc"),
              }),
              "");
    EXPECT_EQ(expect_report("C:\\", "*.*", true), (Totals{5, 8700, 3}));
    EXPECT_EQ(expect_report("C:\\", "*.TXT", true), (Totals{2, 3700, 3}));
    EXPECT_EQ(expect_report("C:\\", "*.HTM", true), (Totals{1, 700, 3}));  // index.html is INDEX~1.HTM
    EXPECT_EQ(expect_report("C:\\SRC", "*.*", false), (Totals{2, 6500, 1}));
}

}  // namespace
