// Fuzz target: the whole run over a command line of 0 to 5 arguments of any
// bytes, on in-memory drives C: and D: and a virtual screen. The input is the
// arguments joined by NUL bytes (an empty input is no argument at all).
//
// Every input runs in this process. The program ends some runs itself, with
// exit (usage, fatal errors); the target is linked with -Wl,--wrap=exit so
// that such an end comes back here, and the fuzzer keeps its coverage. The
// directory list, never freed by the program, is freed here after each run.
//
// A run must end with status 0, C: current at its root again, and one of the
// program's screens: the usage screen exactly when the command line is bad,
// else the report, or the fatal error screen with one of the count pass's or
// the directory list's messages. The report's echo shows each control
// character of the mask as "?", and a run whose count pass searched
// C:\TEST\LOCK, which the user may not read, tells it after the report
// beside the screen.

#include "support/child_run.h"
#include "support/screens.h"

#include "run/globals.h"
#include "run/run_sequence.h"
#include "sys/dos.h"
#include "sys/dos_pattern.h"
#include "sys/memory_volume.h"
#include "sys/screen.h"
#include "sys/virtual_screen.h"
#include "walk/dir_list.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int DRIVE_C = 3;
constexpr int DRIVE_D = 4;
constexpr std::size_t MOST_ARGUMENTS = 5;

std::jmp_buf run_end;
bool in_run = false;
int exit_status = -1;
std::vector<void*> list_blocks;

// Aborts the fuzzer with what went wrong; libFuzzer keeps the input.
[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "command line fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

std::string deep_chain(const std::string& top, const std::string& name, int levels)
{
    std::string path = top;
    for (int i = 0; i < levels; ++i)
        path += "\\" + name;
    return path;
}

// C:\TEST has files of every kind; C:\DEEP reaches a path of exactly 127
// characters; C:\TOOLONG goes past 127, so a walk over it ends fatally.
std::vector<MemoryEntry> tree_c()
{
    const std::string deep = deep_chain("DEEP", "DDDDDDDD", 13);
    const std::string too_long = deep_chain("TOOLONG", "LLLLLLLL", 13);
    return {
        {"FILTALLY", ATTR_VOLUME},
        {"TEST", 0x10},
        {"TEST\\README.TXT", 0x20, 100},
        {"TEST\\DATA.BIN", 0x00, 2000},
        {"TEST\\RO.TXT", 0x21, 5},
        {"TEST\\H.TXT", 0x22, 6},
        {"TEST\\SYS.TXT", 0x26, 7},
        {"TEST\\A", 0x10},
        {"TEST\\A\\X.TXT", 0x20, 300},
        {"TEST\\A\\A1", 0x10},
        {"TEST\\A\\A1\\Y.TXT", 0x20, 4000},
        {"TEST\\B", 0x10},
        {"TEST\\B\\Z.DOC", 0x20, 50000},
        {"TEST\\SUB", 0x10},
        {"TEST\\SUB\\DATA.TXT", 0x20, 12},
        {"TEST\\HD", 0x12},
        {"TEST\\HD\\IN.TXT", 0x20, 1},
        {"TEST\\RD", 0x11},
        {"TEST\\RD\\IN.TXT", 0x20, 1},
        {"TEST\\DIR.EXT", 0x10},
        {"TEST\\DIR.EXT\\IN.TXT", 0x20, 1},
        {"TEST\\LOCK", 0x10},
        {"TEST\\LOCK\\HIDDEN.TXT", 0x20, 3},
        {"BIG.DAT", 0x20, 5'000'000'000ULL},
        {"OTHER.TXT", 0x20, 7},
        {deep + "\\EE", 0x10},
        {deep + "\\EE\\F.TXT", 0x20, 127},
        {too_long + "\\X", 0x10},
    };
}

std::vector<MemoryEntry> tree_d()
{
    return {{"WORK", 0x10}, {"WORK\\F.TXT", 0x20, 1}, {"WORK\\INNER", 0x10}};
}

std::string upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The arguments an input stands for.
std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments;
    if (size == 0)
        return arguments;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (arguments.size() < MOST_ARGUMENTS) {
        const std::size_t nul = text.find('\0', start);
        arguments.push_back(text.substr(start, nul - start));
        if (nul == std::string::npos)
            break;
        start = nul + 1;
    }
    return arguments;
}

bool in_path_charset(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("$#@!&:\\", c) != nullptr;
}

// The start path as the run takes it: uppercased, a backslash appended.
std::string start_path_text(const std::string& argument)
{
    std::string path = upper(argument);
    if (path.empty() || path.back() != '\\')
        path += '\\';
    return path;
}

bool bad_command_line(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2 && arguments.size() != 3)
        return true;
    const std::string path = start_path_text(arguments[0]);
    const std::string mask = upper(arguments[1]);
    if (arguments.size() == 3 && upper(arguments[2]) != "/S")
        return true;
    if (path[0] < 'A' || path[0] > 'Z' || path.size() > 128 || mask.size() > 12 || mask == "/S")
        return true;
    for (char c : path) {
        if (!in_path_charset(c))
            return true;
    }
    return false;
}

std::vector<std::string> render(const std::string& text, int row, int column)
{
    VirtualScreen screen;
    screen.move_to(row, column);
    screen.write(text);
    return screen.lines();
}

// A total grouped as the report shows it (totals are never negative).
std::string grouped(ByteTotal value)
{
    std::string digits = decimal_text(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string utf8_encoded(unsigned long code)
{
    if (code < 0x80)
        return std::string(1, static_cast<char>(code));
    const std::size_t length = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    std::string bytes(length, '\0');
    for (std::size_t k = length - 1; k > 0; --k, code >>= 6)
        bytes[k] = static_cast<char>(0x80 | (code & 0x3F));
    const unsigned long lead_marks[] = {0, 0, 0xC0, 0xE0, 0xF0};
    bytes[0] = static_cast<char>(lead_marks[length] | code);
    return bytes;
}

// `text` as the screen shows it: each control character as "?". A UTF-8
// sequence is a character when decoding it and encoding the code point back
// gives its own bytes (no overlong form), outside the surrogates and not past
// U+10FFFF; a character below U+0020 or from U+007F to U+009F is a control,
// and so is a byte 0x80-0x9F that is part of no character.
std::string as_shown(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        bool character = length != 0 && i + length <= text.size();
        unsigned long code = lead;
        if (character && length > 1) {
            code = lead & (0x7Fu >> length);
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                character = character && (next & 0xC0) == 0x80;
                code = code << 6 | (next & 0x3F);
            }
            character = character && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) &&
                        utf8_encoded(code) == text.substr(i, length);
        }
        if (!character) {
            out += lead >= 0x80 && lead <= 0x9F ? '?' : static_cast<char>(lead);
            ++i;
            continue;
        }
        out += code < 0x20 || (code >= 0x7F && code <= 0x9F) ? std::string("?") : text.substr(i, length);
        i += length;
    }
    return out;
}

std::string report_text(const std::string& echo, bool whole_tree)
{
    std::string text =
        "\t                    ****  FILTALLY  ****\n"
        "\t                   Version 2.1, 05/32/92\n"
        "\t**************************************************************\n"
        "\t**************************************************************\n"
        "\tThis program counts all the files and all the bytes in a      \n"
        "\tspecified directory. If you entered the '/S' parameter as     \n"
        "\tthe third command line argument, the following statistics     \n"
        "\ton files and bytes include all subsidiary or sub-directories  \n"
        "\tin the directory tree which you specified in your path cri-   \n"
        "\tteria. The search path which you originally entered was:      \n";
    text += "\t\t--> " + echo + "\n";
    text += "\t**************************************************************\n";
    text += "\t           Total Files Counted: " + grouped(file_count) + "\n";
    text += "\t           Total Bytes Counted: " + grouped(byte_count) + "\n";
    text += "\t    Total Directories Searched: " + grouped(whole_tree ? dir_count : 1) + "\n";
    text += whole_tree ? "\t    Stats cover all directories in the directory tree!!\n"
                       : "\t    Stats cover only files in this single directory!!\n";
    text += "\t**************************************************************\n";
    return text;
}

// The start path as the walk leaves it: its backslash kept only after a colon.
std::string walked_start(const std::vector<std::string>& arguments)
{
    std::string path = start_path_text(arguments[0]);
    if (path.size() < 2 || path[path.size() - 2] != ':')
        path.pop_back();
    return path;
}

// The start directory as the walk lists it: a path relative to a mounted
// drive made whole from the drive's root, which is current on every drive
// at start.
std::string listed_start(const std::vector<std::string>& arguments)
{
    const std::string path = walked_start(arguments);
    const bool relative = path.size() > 2 && path[1] == ':' && path[2] != '\\';
    if (!relative || path[0] < 'A' || path[0] > 'Z' || dos_volume(path[0] - 'A' + 1) == nullptr)
        return path;
    return path.substr(0, 2) + "\\" + path.substr(2);
}

// The echo the report shows: the walked start path, a backslash, the mask, " /S".
std::string expected_echo(const std::vector<std::string>& arguments)
{
    std::string path = walked_start(arguments);
    if (path.empty() || path.back() != '\\')
        path += '\\';
    return path + as_shown(upper(arguments[1])) + (arguments.size() == 3 ? " /S" : "");
}

std::vector<std::string> fatal_screen_with(const std::string& message)
{
    return render("Program: FILTALLY  \n" + message + "\n", 7, 1);
}

// The text that follows `prefix` on a fatal screen, up to the first blank:
// the paths and drives the messages name hold no blanks.
std::string text_after(const std::vector<std::string>& screen, const std::string& prefix)
{
    VirtualScreen probe;
    probe.move_to(7, 1);
    probe.write("Program: FILTALLY  \n" + prefix);
    std::string text;
    for (int row = probe.cursor_row() - 1, column = probe.cursor_column() - 1; row < VirtualScreen::rows;
         ++row, column = 0) {
        for (; column < VirtualScreen::columns; ++column) {
            if (screen[row][column] == ' ')
                return text;
            text += screen[row][column];
        }
    }
    return text;
}

bool is_listed(const std::string& path)
{
    for (const DirNode* node = list_head; node != nullptr; node = node->next) {
        if (path == node->path)
            return true;
    }
    return false;
}

// A path past 127 characters: the start path itself (128 characters ending
// in ":\\"), or one component longer than a listed directory's path.
bool is_too_long_path(const std::string& path, const std::string& start)
{
    if (path == start)
        return path.size() > 127;
    const std::size_t cut = path.rfind('\\');
    if (path.size() <= 127 || cut == std::string::npos || cut + 1 == path.size())
        return false;
    const std::string parent = path.substr(0, cut);
    return is_listed(parent) || is_listed(parent + "\\");
}

bool is_fatal_screen(const std::vector<std::string>& screen, const std::string& start)
{
    const std::string drive_failed = "kill_files -- set_drv error!!\nCould not set to new drive to- ";
    const std::string change_failed = "count_files - Failed while changing to \na new directory: ";
    const std::string too_long = "dir_setup - Directory Path execeeded\nmaximum allowable length\n Path = ";
    if (screen == fatal_screen_with(drive_failed))
        return list_head != nullptr && list_head->path[1] != ':';
    const std::string directory = text_after(screen, change_failed);
    if (!directory.empty() && screen == fatal_screen_with(change_failed + directory))
        return is_listed(directory);
    const std::string path = text_after(screen, too_long);
    return !path.empty() && screen == fatal_screen_with(too_long + path) && is_too_long_path(path, start);
}

void check_outcome(const std::vector<std::string>& arguments, const std::vector<std::string>& screen,
                   const std::string& errors, bool returned)
{
    std::string shown;
    for (const std::string& argument : arguments)
        shown += "[" + argument + "] ";
    if (exit_status != 0)
        fail("status is not 0", shown);
    if (dos_current_drive() != DRIVE_C)
        fail("the drive current at start is not current again", shown);
    char directory[256];
    if (!dos_current_directory(DRIVE_C, directory, sizeof directory) || directory[0] != '\0')
        fail("the start directory of C: is not current again", shown);
    if (bad_command_line(arguments)) {
        if (screen != usage_screen() || returned != true)
            fail("a bad command line without the usage screen", shown);
        return;
    }
    if (screen == usage_screen())
        fail("the usage screen for a good command line", shown);
    const bool whole_tree = arguments.size() == 3;
    if (returned) {
        if (screen != render(report_text(expected_echo(arguments), whole_tree), 1, 1))
            fail("a complete run without its report", shown);
        // With /S the walk's searches tell of every directory it lists.
        // Without, the count pass's alone do: of the start directory when
        // the mask is a valid pattern, or, for a mask with a path, of the
        // directories the path leads to, which this check does not follow.
        const std::string denied_line =
            "FILTALLY - 1 directory could not be read (permission denied): C:\\TEST\\LOCK\n";
        const bool mask_has_path = arguments[1].find_first_of("\\:") != std::string::npos;
        const bool listed = is_listed("C:\\TEST\\LOCK");
        NameForm pattern;
        const bool valid_mask = build_name_form(arguments[1], true, pattern);
        bool must_tell = listed;
        bool may_tell = listed || mask_has_path;
        if (!whole_tree) {
            must_tell = !mask_has_path && listed && valid_mask;
            may_tell = mask_has_path || must_tell;
        }
        const bool told = errors == denied_line;
        if (!(told || errors.empty()) || (must_tell && !told) || (!may_tell && told))
            fail("a complete run without the one line on the unreadable directory it counted", shown + "\n" + errors);
        return;
    }
    if (!errors.empty())
        fail("a run that did not end on its report wrote beside the screen", shown + "\n" + errors);
    if (!is_fatal_screen(screen, listed_start(arguments)))
        fail("the run ended on none of the program's screens", shown);
}

void reset_run_state()
{
    file_count = 0;
    byte_count = 0;
    dir_count = 0;
    recursive = 0;
    list_head = nullptr;
    std::memset(orig_drive, 0, sizeof orig_drive);
    std::memset(orig_dir, 0, sizeof orig_dir);
    exit_status = -1;
}

void free_directory_list()
{
    for (void* block : list_blocks)
        ::operator delete(block);
    list_blocks.clear();
    list_head = nullptr;
}

}  // namespace

extern "C" [[noreturn]] void __real_exit(int status);

// Stands in for exit (-Wl,--wrap=exit): during a run, the program's end goes
// back to the start of the run; the run's frames are plain routines, so
// nothing is left to unwind.
extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (!in_run)
        __real_exit(status);
    exit_status = status;
    std::longjmp(run_end, 1);
}

// During a run only the directory list allocates so; its blocks are kept to
// free them. The fuzzer's own nothrow allocations are left alone.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    void* block = nullptr;
    try {
        block = ::operator new(size);
        if (in_run)
            list_blocks.push_back(block);
        return block;
    } catch (...) {
        ::operator delete(block);
        return nullptr;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> arguments = split_arguments(data, size);
    std::vector<const char*> argv{"FILTALLY"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    reset_run_state();
    dos_reset();
    std::unique_ptr<MemoryVolume> drive_c = make_memory_volume(tree_c());
    drive_c->deny("TEST\\LOCK");
    dos_mount(DRIVE_C, std::move(drive_c));
    dos_mount(DRIVE_D, make_memory_volume(tree_d()));
    dos_select_drive(DRIVE_C);
    auto owned = std::make_unique<VirtualScreen>();
    VirtualScreen* screen = owned.get();
    screen_install(std::move(owned));

    volatile bool returned = false;
    in_run = true;
    if (setjmp(run_end) == 0) {
        exit_status = run_filtally(static_cast<int>(argv.size() - 1), argv.data());
        returned = true;
    }
    in_run = false;
    check_outcome(arguments, screen->lines(), screen->errors(), returned);

    free_directory_list();
    screen_install(nullptr);
    dos_reset();
    return 0;
}
