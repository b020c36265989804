// The program as a Linux user gets it: installed by `cmake --install` under a
// prefix and a DESTDIR, its manual page checked by groff and shown by man in
// 80 columns, and the Debian package cpack makes from the build.

#include "support/child_run.h"
#include "support/files.h"
#include "support/process_run.h"
#include "support/screens.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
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
const fs::path manual_page = fs::path(FILTALLY_SOURCE_DIR) / "man" / "filtally.1";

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

class Installed : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch_.root().empty()); }

    Captured run(const std::vector<std::string>& command, const fs::path& dir = {})
    {
        return run_captured(command, dir.empty() ? scratch_.root() : dir, scratch_.root());
    }

    TempTree scratch_{"filtally-install-out"};
};

// The program and its manual page land under the prefix, below DESTDIR when
// it is given, and nothing else does; the installed program counts a tree.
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
        EXPECT_EQ(files_below(below),
                  (std::set<std::string>{fs::relative(top / "bin" / "filtally", below).string(),
                                         fs::relative(top / "share/man/man1/filtally.1", below).string()}));
        EXPECT_EQ(fs::relative(top / "bin", below).string(), c.destdir.empty() ? "bin" : "usr/bin");
        EXPECT_TRUE(executable(top / "bin" / "filtally"));
        EXPECT_EQ(file_text(top / "share/man/man1/filtally.1"), file_text(manual_page));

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

// The Debian package holds the program and its manual page, nothing else,
// with the libraries the program needs as its dependencies: the C library
// only, where the program carries its C++ runtime.
TEST_F(Installed, DebianPackageHoldsTheProgramAndItsManualPage)
{
    const Captured shlibdeps = run({"dpkg-shlibdeps", "--version"});
    if (shlibdeps.status == not_found)
        GTEST_SKIP() << "dpkg-shlibdeps is not installed (package dpkg-dev)";
    const fs::path packages = scratch_.root() / "packages";
    const Captured cpack = run({FILTALLY_CPACK, "-G", "DEB", "--config", (build_dir / "CPackConfig.cmake").string(),
                                "-B", packages.string()});
    ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
    std::vector<fs::path> debs;
    for (const fs::directory_entry& entry : fs::directory_iterator(packages)) {
        if (entry.path().extension() == ".deb")
            debs.push_back(entry.path());
    }
    ASSERT_EQ(debs.size(), 1u);
    const std::string deb = debs.front().string();

    const Captured contents = run({"dpkg-deb", "-c", deb});
    ASSERT_EQ(contents.status, 0) << contents.err;
    std::set<std::string> files;
    for (const std::string& line : split_lines(contents.out)) {
        if (!line.empty() && line[0] != 'd')
            files.insert(line.substr(0, 10) + " " + line.substr(line.rfind(' ') + 1));
    }
    EXPECT_EQ(files, (std::set<std::string>{"-rwxr-xr-x ./usr/bin/filtally",
                                            "-rw-r--r-- ./usr/share/man/man1/filtally.1"}));

    const Captured fields = run({"dpkg-deb", "-f", deb, "Package", "Depends"});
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
    ASSERT_EQ(run({"dpkg-deb", "-x", deb, unpacked.string()}).status, 0);
    EXPECT_EQ(file_text(unpacked / "usr/share/man/man1/filtally.1"), file_text(manual_page));
    const Captured usage = run({(unpacked / "usr/bin/filtally").string()});
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(expected_screen(split_lines(usage.out)), written_output(usage_screen()));
}

}  // namespace
