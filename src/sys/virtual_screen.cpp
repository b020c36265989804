#include "sys/virtual_screen.h"

#include <algorithm>

// The grid follows the PC BIOS teletype with the console's tab expansion:
// - a printable byte goes into the cursor's cell and the cursor moves right;
//   after column 80 it goes at once to column 1 of the next row, so a line of
//   exactly 80 characters followed by "\n" leaves one row blank;
// - "\n" is carriage return and line feed; a line feed on the bottom row
//   scrolls every row up by one and blanks the bottom row;
// - "\t" writes blanks up to the next tab stop (columns 9, 17, ... 73); from
//   column 73 on there is no further stop on the row, so the blanks run to
//   column 80 and the cursor wraps to column 1 of the next row;
// - 8 (backspace) moves one column left, not past column 1, erasing nothing;
//   7 (bell) changes nothing;
// - every other byte, control bytes and bytes from 128 up included, is stored
//   in its cell as it is, as the BIOS shows a glyph for each of them.

namespace {

constexpr int tab_width = 8;

int clamp_to(int value, int last) {
    return std::clamp(value, 1, last);
}

}  // namespace

VirtualScreen::VirtualScreen() : grid_(rows, std::string(columns, ' ')) {}

void VirtualScreen::clear() {
    for (std::string& line : grid_)
        line.assign(columns, ' ');
    row_ = 0;
    column_ = 0;
}

void VirtualScreen::move_to(int row, int column) {
    row_ = clamp_to(row, rows) - 1;
    column_ = clamp_to(column, columns) - 1;
}

void VirtualScreen::write(std::string_view text) {
    for (char c : text)
        put(c);
}

void VirtualScreen::write_error(std::string_view text) {
    errors_.append(text);
}

const std::string& VirtualScreen::errors() const {
    return errors_;
}

std::vector<std::string> VirtualScreen::lines() const {
    return grid_;
}

int VirtualScreen::cursor_row() const {
    return row_ + 1;
}

int VirtualScreen::cursor_column() const {
    return column_ + 1;
}

void VirtualScreen::put(char c) {
    switch (c) {
    case '\n':
        column_ = 0;
        line_feed();
        break;
    case '\r':
        column_ = 0;
        break;
    case '\t':
        tab();
        break;
    case '\b':
        column_ = std::max(column_ - 1, 0);
        break;
    case '\a':
        break;
    default:
        write_cell(c);
        break;
    }
}

// Blanks up to the next tab stop; wrapping to column 1 ends the tab too.
void VirtualScreen::tab() {
    do
        write_cell(' ');
    while (column_ % tab_width != 0);
}

void VirtualScreen::write_cell(char c) {
    grid_[row_][column_] = c;
    if (++column_ == columns) {
        column_ = 0;
        line_feed();
    }
}

void VirtualScreen::line_feed() {
    if (row_ < rows - 1) {
        ++row_;
        return;
    }
    // Rotating reuses the rows' storage, so output never allocates.
    std::rotate(grid_.begin(), grid_.begin() + 1, grid_.end());
    grid_.back().assign(columns, ' ');
}
