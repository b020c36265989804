// The text screen: clear it, set the text position, and formatted output that
// goes on where the last output stopped. Backed by a terminal or, in tests, by
// a virtual 80x25 screen.
#pragma once

#include <memory>
#include <string_view>

class Screen {
public:
    virtual ~Screen() = default;
    // Blanks every row and puts the cursor in the top left corner.
    virtual void clear() = 0;
    // Moves the cursor to (row, column), both from 1, clamped to the screen.
    virtual void move_to(int row, int column) = 0;
    // Writes text at the cursor; "\n" begins the next row at column 1.
    virtual void write(std::string_view text) = 0;
    // Writes text meant for the user beside the screen, on standard error:
    // the screen and its cursor stay as they are.
    virtual void write_error(std::string_view text) = 0;
};

// Makes `screen` the one the operations below use, and returns the one it replaces.
std::unique_ptr<Screen> screen_install(std::unique_ptr<Screen> screen) noexcept;
// The screen in use (a terminal screen unless another was installed; one is
// made on first use, also after a null screen was installed).
Screen& screen_current() noexcept;

// Clears the whole screen; `area` is always 0.
void screen_clear(int area) noexcept;
// Sets the text position; a value below 1 is taken as 1.
void screen_set_position(int row, int column) noexcept;
// Formatted output; the format is always one of the program's own texts. The
// whole result is written, whatever its length. None of these throws.
void screen_printf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// The same, written beside the screen (Screen::write_error).
void screen_error_printf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
