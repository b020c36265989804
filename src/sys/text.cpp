#include "sys/text.h"

#include <cstring>

int copy_text(char* target, std::size_t room, const char* source)
{
    if (room == 0)
        return 0;
    target[0] = '\0';
    return append_text(target, room, source);
}

int append_text(char* target, std::size_t room, const char* source)
{
    if (room == 0)
        return 0;
    std::size_t used = strnlen(target, room - 1);
    std::size_t length = std::strlen(source);
    std::size_t fits = room - 1 - used;
    std::size_t taken = length < fits ? length : fits;
    std::memcpy(target + used, source, taken);
    target[used + taken] = '\0';
    return taken == length;
}

void upper_text(char* text)
{
    for (; *text != '\0'; ++text) {
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
    }
}
