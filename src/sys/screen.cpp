#include "sys/screen.h"

#include "sys/terminal_screen.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

namespace {

// The screen given when no terminal screen could be made: it shows nothing.
class BlankScreen : public Screen {
public:
    void clear() override {}
    void move_to(int, int) override {}
    void write(std::string_view) override {}
    void write_error(std::string_view) override {}
};

std::unique_ptr<Screen>& installed_screen() {
    static std::unique_ptr<Screen> screen;
    return screen;
}

// Formats into a string of exactly the needed size. Gives false, with `text`
// unspecified, when the format fails.
__attribute__((format(printf, 2, 0)))
bool format_text(std::string& text, const char* format, va_list values) {
    va_list measure;
    va_copy(measure, values);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return false;
    text.resize(static_cast<std::size_t>(length));
    // The terminator lands on the string's own terminator slot.
    return std::vsnprintf(text.data(), text.size() + 1, format, values) == length;
}

}  // namespace

std::unique_ptr<Screen> screen_install(std::unique_ptr<Screen> screen) noexcept {
    return std::exchange(installed_screen(), std::move(screen));
}

// Makes the terminal screen on first use; without memory for it the output
// goes nowhere until a later call manages to make it.
Screen& screen_current() noexcept {
    static BlankScreen blank;
    std::unique_ptr<Screen>& screen = installed_screen();
    if (!screen) {
        try {
            screen = make_terminal_screen();
        } catch (...) {
            return blank;
        }
    }
    return *screen;
}

void screen_clear(int) noexcept {
    try {
        screen_current().clear();
    } catch (...) {
    }
}

void screen_set_position(int row, int column) noexcept {
    try {
        screen_current().move_to(row < 1 ? 1 : row, column < 1 ? 1 : column);
    } catch (...) {
    }
}

using Writer = void (Screen::*)(std::string_view);

// Writes the whole formatted text through `writer`, whatever its length;
// nothing when it cannot be formatted. A text of the program's own lengths
// is formatted on the stack, so that even with no memory left a fatal screen
// is whole.
__attribute__((format(printf, 2, 0)))
static void print_formatted(Writer writer, const char* format, va_list values) noexcept {
    va_list again;
    va_copy(again, values);
    char line[1024];
    const int length = std::vsnprintf(line, sizeof line, format, values);
    try {
        if (length >= 0 && static_cast<std::size_t>(length) < sizeof line) {
            (screen_current().*writer)(std::string_view(line, static_cast<std::size_t>(length)));
        } else {
            std::string text;
            if (length >= 0 && format_text(text, format, again))
                (screen_current().*writer)(text);
        }
    } catch (...) {
    }
    va_end(again);
}

void screen_printf(const char* format, ...) noexcept {
    va_list values;
    va_start(values, format);
    print_formatted(&Screen::write, format, values);
    va_end(values);
}

void screen_error_printf(const char* format, ...) noexcept {
    va_list values;
    va_start(values, format);
    print_formatted(&Screen::write_error, format, values);
    va_end(values);
}
