#include "sys/cursor_terminal.h"

#include <string_view>

namespace {

// The types, as terminfo names them, whose terminals take the ANSI cursor
// sequences. "vt52" and other VT types before the VT100 do not.
constexpr std::string_view ansi_families[] = {
    "xterm",   "screen",  "tmux",   "linux",     "rxvt",    "vt100",  "vt102",      "vt220", "vt320",
    "vt420",   "vt520",   "ansi",   "konsole",   "gnome",   "vte",    "alacritty",  "foot",  "kitty",
    "st",      "putty",   "cygwin", "mintty",    "Eterm",   "wezterm", "contour",   "iterm2", "ms-terminal",
    "termite", "mlterm",  "terminator",
};

// Whether `term` is `family` itself or a variant of it: the family's name
// followed by "-" or ".".
bool in_family(std::string_view term, std::string_view family) noexcept
{
    if (term.substr(0, family.size()) != family)
        return false;
    return term.size() == family.size() || term[family.size()] == '-' || term[family.size()] == '.';
}

}  // namespace

bool moves_cursor(const char* term) noexcept
{
    if (term == nullptr)
        return false;
    const std::string_view name(term);
    for (const std::string_view family : ansi_families) {
        if (in_family(name, family))
            return true;
    }
    return false;
}
