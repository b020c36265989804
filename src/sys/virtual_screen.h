// An 80x25 text grid that behaves as the PC screen does, for tests: carriage
// return and line feed, tab stops every 8 columns, wrap after column 80, and
// scrolling at the bottom row.
#pragma once

#include "sys/screen.h"

#include <string>
#include <vector>

class VirtualScreen : public Screen {
public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;

    VirtualScreen();
    void clear() override;
    void move_to(int row, int column) override;
    void write(std::string_view text) override;
    // Kept apart from the grid, as a terminal's standard error is.
    void write_error(std::string_view text) override;

    // The 25 rows, each exactly 80 characters, blanks included.
    std::vector<std::string> lines() const;
    // Everything written with write_error, in order.
    const std::string& errors() const;
    // Cursor position, from 1.
    int cursor_row() const;
    int cursor_column() const;

private:
    void put(char c);
    void tab();
    void write_cell(char c);
    void line_feed();
    std::vector<std::string> grid_;
    std::string errors_;
    int row_ = 0;     // from 0
    int column_ = 0;  // from 0
};
