// The program as a Linux user gets it: installed by `cmake --install` under a
// prefix and a DESTDIR with its compressed manual page and its documents, the
// manual page checked by groff and shown by man in 80 columns, and the
// Debian package cpack makes from the build, which lintian finds clean.

#include "support/child_run.h"
#include "support/files.h"
#include "support/process_run.h"
#include "support/screens.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr unsigned time_limit_seconds = 300;
// What run_process gives when the command cannot be started: not installed.
constexpr int not_found = 127;

const fs::path build_dir = FILTALLY_BUILD_DIR;
const fs::path source_dir = FILTALLY_SOURCE_DIR;
const fs::path manual_page = source_dir / "man" / "filtally.1";

// What is installed beside the program, below the prefix, and the source
// each comes from: as it stands, or compressed by gzip.
struct Document {
    const char* installed;
    const char* source;
    bool compressed;
};
const Document documents[] = {
    {"share/man/man1/filtally.1.gz", "man/filtally.1", true},
    {"share/doc/filtally/copyright", "packaging/copyright", false},
    {"share/doc/filtally/changelog.gz", "packaging/changelog", true},
};

struct Captured {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `command` in `dir` with no input, its standard output and error kept
// apart (the error in `scratch`, a directory of the caller's).
Captured run_captured(const std::vector<std::string>& command, const fs::path& dir, const fs::path& scratch)
{
    const fs::path err_file = scratch / "stderr.txt";
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return {};
    const ProcessEnd end = run_process(
        command,
        [&] {
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            return in >= 0 && err >= 0 && ::dup2(in, 0) == 0 && ::dup2(out_pipe[1], 1) == 1 &&
                   ::dup2(err, 2) == 2 && ::chdir(dir.c_str()) == 0;
        },
        time_limit_seconds, out_pipe[0]);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    EXPECT_FALSE(end.timed_out) << command[0];
    return {end.status, end.drained, file_text(err_file)};
}

// Everything below `top` but directories, by paths relative to it.
std::set<std::string> files_below(const fs::path& top)
{
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), top).string());
    }
    return files;
}

bool executable(const fs::path& file)
{
    return ::access(file.c_str(), X_OK) == 0;
}

// The rows of `screen` down to its last one that is not blank.
std::vector<std::string> without_blank_rows_below(std::vector<std::string> screen)
{
    while (!screen.empty() && screen.back().find_first_not_of(' ') == std::string::npos)
        screen.pop_back();
    return screen;
}

// What a run writes to a file: the working notice on a line of its own, then
// the screen that ends the run, row by row.
std::vector<std::string> written_output(const std::vector<std::string>& final_screen)
{
    std::vector<std::string> rows = {"FILTALLY Is Hard At Work !! Don't Touch The Keyboard."};
    const std::vector<std::string> shown = without_blank_rows_below(final_screen);
    rows.insert(rows.end(), shown.begin(), shown.end());
    return expected_screen(rows);
}

// Characters, not bytes: a UTF-8 sequence counts once.
std::size_t characters(const std::string& line)
{
    std::size_t count = 0;
    for (const char c : line)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Whether `bytes` are a gzip file without the name and time of what was
// compressed (gzip -n), so that the same text always packs to the same bytes.
bool gzip_without_name_or_time(const std::string& bytes)
{
    constexpr unsigned char name_flag = 0x08;
    return bytes.size() >= 10 && bytes.compare(0, 3, "\x1f\x8b\x08") == 0 && (bytes[3] & name_flag) == 0 &&
           bytes.compare(4, 4, std::string(4, '\0')) == 0;
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch_.root().empty()); }

    Captured run(const std::vector<std::string>& command, const fs::path& dir = {})
    {
        return run_captured(command, dir.empty() ? scratch_.root() : dir, scratch_.root());
    }

    // Each document below `top` holds its source's text, compressed where it
    // should be, with no name or time in its gzip header.
    void expect_documents(const fs::path& top)
    {
        for (const Document& document : documents) {
            SCOPED_TRACE(document.installed);
            const fs::path installed = top / document.installed;
            const std::string source = file_text(source_dir / document.source);
            ASSERT_FALSE(source.empty());
            if (!document.compressed) {
                EXPECT_EQ(file_text(installed), source);
                continue;
            }
            EXPECT_TRUE(gzip_without_name_or_time(file_text(installed)));
            const Captured unpacked = run({"gzip", "-dc", installed.string()});
            EXPECT_EQ(unpacked.status, 0) << unpacked.err;
            EXPECT_EQ(unpacked.out, source);
        }
    }

    TempTree scratch_{"filtally-install-out"};
};

// The program, its manual page and its documents land under the prefix,
// below DESTDIR when it is given, and nothing else does; the installed
// program counts a tree.
TEST_F(Installed, ProgramAndManualPageUnderThePrefix)
{
    TempTree tree{"filtally-install-tree"};
    ASSERT_EQ(tree.build({tree_file("TEST/TWO.DAT", 2000), tree_file("TEST/A/x.dat", 3),
                          tree_file("TEST/notes.txt", 50), tree_file("ROOT.DAT", 7)}),
              "");
    const std::vector<std::string> report =
        written_output(report_screen("C:TEST\\*.DAT /S", "2", "2,003", "2", true));
    struct Case {
        const char* name;
        std::string prefix;  // given to --prefix
        std::string destdir;  // given as DESTDIR, when not empty
    };
    const Case cases[] = {
        {"destdir", "/usr", (scratch_.root() / "destdir").string()},
        {"prefix", (scratch_.root() / "opt" / "filtally").string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> install = {"env", "-u", "DESTDIR"};
        if (!c.destdir.empty())
            install = {"env", "DESTDIR=" + c.destdir};
        install.insert(install.end(), {FILTALLY_CMAKE, "--install", build_dir.string(), "--prefix", c.prefix});
        const Captured installed = run(install);
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        // Everything lands below DESTDIR, or below the prefix without it.
        const fs::path below = c.destdir.empty() ? fs::path(c.prefix) : fs::path(c.destdir);
        const fs::path top = c.destdir.empty() ? below : below / fs::path(c.prefix).relative_path();
        std::set<std::string> expected = {fs::relative(top / "bin" / "filtally", below).string()};
        for (const Document& document : documents)
            expected.insert(fs::relative(top / document.installed, below).string());
        EXPECT_EQ(files_below(below), expected);
        EXPECT_EQ(fs::relative(top / "bin", below).string(), c.destdir.empty() ? "bin" : "usr/bin");
        EXPECT_TRUE(executable(top / "bin" / "filtally"));
        expect_documents(top);

        const Captured counted = run({(top / "bin" / "filtally").string(), "C:TEST", "*.DAT", "/S"}, tree.root());
        EXPECT_EQ(counted.status, 0);
        EXPECT_EQ(expected_screen(split_lines(counted.out)), report);
    }
}

TEST_F(Installed, ManualPageGivesGroffNothingToWarnAbout)
{
    const Captured groff = run({"groff", "-man", "-ww", "-z", manual_page.string()});
    if (groff.status == not_found)
        GTEST_SKIP() << "groff is not installed (package groff-base)";
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
}

// man, told the terminal has 80 columns, fits every line in them, in plain
// ASCII and in UTF-8, and shows every section a user looks for.
TEST_F(Installed, ManualPageFitsAnEightyColumnTerminal)
{
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const Captured man = run({"env", "MANWIDTH=80", std::string("LC_ALL=") + locale, "MANPAGER=cat", "man",
                                  "-l", manual_page.string()});
        if (man.status == not_found)
            GTEST_SKIP() << "man is not installed (package man-db)";
        ASSERT_EQ(man.status, 0) << man.err;
        EXPECT_EQ(man.err, "");
        const std::vector<std::string> lines = split_lines(man.out);
        for (const std::string& line : lines)
            EXPECT_LE(characters(line), 80u) << line;
        const std::set<std::string> shown(lines.begin(), lines.end());
        for (const char* section :
             {"NAME", "SYNOPSIS", "DESCRIPTION", "SCREENS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
            EXPECT_EQ(shown.count(section), 1u) << section;
        EXPECT_EQ(shown.count("       filtally start-path mask [/S]"), 1u);
        EXPECT_EQ(shown.count("       du(1), find(1)"), 1u);
        EXPECT_EQ(shown.count("       filtally 'C:\\' '*.*' /S"), 1u);
    }
}

// The Debian package cpack makes from the build, made once for the tests
// below (empty when dpkg-shlibdeps, which cpack needs, is not installed).
class DebianPackage : public Installed {
protected:
    static void SetUpTestSuite()
    {
        packages_ = std::make_unique<TempTree>("filtally-packages");
        const Captured shlibdeps = run_captured({"dpkg-shlibdeps", "--version"}, packages_->root(), packages_->root());
        shlibdeps_missing_ = shlibdeps.status == not_found;
        if (shlibdeps_missing_)
            return;
        const Captured cpack =
            run_captured({FILTALLY_CPACK, "-G", "DEB", "--config", (build_dir / "CPackConfig.cmake").string(), "-B",
                          packages_->root().string()},
                         packages_->root(), packages_->root());
        made_ = cpack.out + cpack.err;
        for (const fs::directory_entry& entry : fs::directory_iterator(packages_->root())) {
            if (entry.path().extension() == ".deb")
                debs_.push_back(entry.path());
        }
    }
    static void TearDownTestSuite()
    {
        debs_.clear();
        packages_.reset();
    }

    void SetUp() override
    {
        Installed::SetUp();
        if (shlibdeps_missing_)
            GTEST_SKIP() << "dpkg-shlibdeps is not installed (package dpkg-dev)";
        ASSERT_EQ(debs_.size(), 1u) << made_;
        deb_ = debs_.front().string();
    }

    std::string deb_;

private:
    static inline std::unique_ptr<TempTree> packages_;
    static inline bool shlibdeps_missing_ = false;
    static inline std::string made_;  // what cpack said
    static inline std::vector<fs::path> debs_;
};

// The package holds the program, its compressed manual page and its
// documents, with the modes Debian asks for, and lintian's overrides; its
// dependencies are the libraries the program needs: the C library only,
// where the program carries its C++ runtime.
TEST_F(DebianPackage, HoldsTheProgramItsManualPageAndDocuments)
{
    const Captured contents = run({"dpkg-deb", "-c", deb_});
    ASSERT_EQ(contents.status, 0) << contents.err;
    std::set<std::string> files;
    for (const std::string& line : split_lines(contents.out)) {
        if (!line.empty() && line[0] != 'd')
            files.insert(line.substr(0, 10) + " " + line.substr(line.rfind(' ') + 1));
    }
    std::set<std::string> expected = {"-rwxr-xr-x ./usr/bin/filtally",
                                      "-rw-r--r-- ./usr/share/lintian/overrides/filtally"};
    for (const Document& document : documents)
        expected.insert(std::string("-rw-r--r-- ./usr/") + document.installed);
    EXPECT_EQ(files, expected);

    const Captured fields = run({"dpkg-deb", "-f", deb_, "Package", "Depends"});
    ASSERT_EQ(fields.status, 0) << fields.err;
    const std::vector<std::string> field_lines = split_lines(fields.out);
    ASSERT_EQ(field_lines.size(), 2u) << fields.out;
    EXPECT_EQ(field_lines[0], "Package: filtally");
    EXPECT_NE(field_lines[1].find("libc6 (>= "), std::string::npos) << field_lines[1];
    // The program carries its C++ runtime, but where a sanitizer's runtime
    // needs the shared one.
    EXPECT_EQ(field_lines[1].find("libstdc++6") == std::string::npos, FILTALLY_STATIC_RUNTIME == 1)
        << field_lines[1];

    // What the package unpacks runs: a command line without arguments shows the usage screen.
    const fs::path unpacked = scratch_.root() / "unpacked";
    ASSERT_EQ(run({"dpkg-deb", "-x", deb_, unpacked.string()}).status, 0);
    expect_documents(unpacked / "usr");
    const Captured usage = run({(unpacked / "usr/bin/filtally").string()});
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(expected_screen(split_lines(usage.out)), written_output(usage_screen()));
}

// lintian finds no error and nothing to warn about in the package; where the
// build is hardened (optimized, without a sanitizer), not even a note that
// the program misses bind-now or the fortified functions.
TEST_F(DebianPackage, LintianFindsNothingToWarnAbout)
{
    const Captured lintian = run({"lintian", "--fail-on", "error,warning", "--display-info", deb_});
    if (lintian.status == not_found)
        GTEST_SKIP() << "lintian is not installed (package lintian)";
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    for (const std::string& line : split_lines(lintian.out)) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
        if (FILTALLY_HARDENED == 1) {
            EXPECT_EQ(line.find("hardening-"), std::string::npos) << line;
        }
    }
}

}  // namespace
