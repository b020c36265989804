#include "sys/shown_text.h"

#include <cstring>

namespace {

bool is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 character of two or more bytes at `text`,
// with its code point; 0 when none begins there (overlong forms, surrogates
// and code points past U+10FFFF are not valid).
std::size_t utf8_length(const unsigned char* text, unsigned long& code)
{
    const unsigned char lead = text[0];
    std::size_t length = 0;
    unsigned long least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // The terminator is not a continuation byte, so a character cut short by the end of the string
    // stops here without reading past it.
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(text[i]))
            return 0;
        code = code << 6 | (text[i] & 0x3F);
    }
    // The bytes E0 9F BF decode to 0x7FF, below the 0x800 that three bytes need, and are refused
    // as overlong.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool is_control_byte(unsigned char c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

}  // namespace

int append_shown(char* target, std::size_t room, const char* source)
{
    if (room == 0)
        return 0;
    std::size_t used = strnlen(target, room - 1);
    const auto* text = reinterpret_cast<const unsigned char*>(source);
    while (*text != '\0') {
        unsigned long code = 0;
        const std::size_t length = utf8_length(text, code);
        const bool control = length == 0 ? is_control_byte(*text) : code <= 0x9F;
        const std::size_t taken = length == 0 ? 1 : length;
        const std::size_t shown = control ? 1 : taken;
        // One byte is kept for the terminator.
        if (used + shown > room - 1)
            break;
        if (control)
            target[used] = CONTROL_STAND_IN;
        else
            std::memcpy(target + used, text, shown);
        used += shown;
        text += taken;
    }
    target[used] = '\0';
    return *text == '\0';
}
