#include "sys/dos_pattern.h"

#include <algorithm>

namespace {

constexpr std::size_t NAME_FIELD = 8;
constexpr std::size_t FORM_SIZE = 11;

bool is_name_character(unsigned char c) noexcept
{
    if (c >= 128 || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

char to_upper(char c) noexcept
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_dot_name(std::string_view text) noexcept
{
    return text == "." || text == "..";
}

void set_dot_name(std::string_view text, NameForm& form) noexcept
{
    form.fill(' ');
    std::copy(text.begin(), text.end(), form.begin());
}

// Where the first dot of `text` is, or npos; a loop, as names are short and
// a host listing gives a million of them.
std::size_t first_dot(std::string_view text) noexcept
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.')
            return i;
    }
    return std::string_view::npos;
}

}  // namespace

// Fills one field at a time; `end` is where the current field stops, and
// characters arriving when `position` has reached it are checked and dropped.
bool build_name_form(std::string_view text, bool wildcards, NameForm& form) noexcept
{
    if (is_dot_name(text)) {
        set_dot_name(text, form);
        return true;
    }
    if (text.empty() || text.front() == '.')
        return false;
    form.fill(' ');
    std::size_t position = 0;
    std::size_t end = NAME_FIELD;
    for (char raw : text) {
        const char c = to_upper(raw);
        if (c == '.') {
            if (end == FORM_SIZE)
                return false;
            position = NAME_FIELD;
            end = FORM_SIZE;
        } else if (c == '*' && wildcards) {
            std::fill(form.begin() + position, form.begin() + end, '?');
            position = end;
        } else if ((c == '?' && wildcards) || is_name_character(static_cast<unsigned char>(c))) {
            if (position < end)
                form[position++] = c;
        } else {
            return false;
        }
    }
    return true;
}

bool entry_name_form(std::string_view name, NameForm& form) noexcept
{
    const std::size_t dot = first_dot(name);
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    const bool dot_without_extension = dot != std::string_view::npos && extension.empty();
    if (base.empty() || base.size() > NAME_FIELD || extension.size() > FORM_SIZE - NAME_FIELD ||
        dot_without_extension || first_dot(extension) != std::string_view::npos)
        return false;
    form.fill(' ');
    std::copy(base.begin(), base.end(), form.begin());
    std::copy(extension.begin(), extension.end(), form.begin() + NAME_FIELD);
    return true;
}

bool form_matches(const NameForm& pattern, const NameForm& name) noexcept
{
    for (std::size_t i = 0; i < FORM_SIZE; ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i])
            return false;
    }
    return true;
}

std::size_t form_text(const NameForm& form, char* text) noexcept
{
    std::size_t length = 0;
    for (std::size_t i = 0; i < NAME_FIELD && form[i] != ' '; ++i)
        text[length++] = form[i];
    if (form[NAME_FIELD] != ' ') {
        text[length++] = '.';
        for (std::size_t i = NAME_FIELD; i < FORM_SIZE && form[i] != ' '; ++i)
            text[length++] = form[i];
    }
    text[length] = '\0';
    return length;
}
