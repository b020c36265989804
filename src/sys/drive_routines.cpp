#include "sys/drive_routines.h"

#include "sys/dos.h"
#include "sys/text.h"

#include <cstring>

void add_backslash(char* text, std::size_t room)
{
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\\')
        return;
    if (length + 2 > room)
        return;
    text[length] = '\\';
    text[length + 1] = '\0';
}

void strip_backslash(char* text)
{
    std::size_t length = std::strlen(text);
    if (length == 0 || text[length - 1] != '\\')
        return;
    if (length >= 2 && text[length - 2] == ':')
        return;
    text[length - 1] = '\0';
}

int change_dir(const char* path)
{
    return dos_change_directory(path) ? 1 : 0;
}

int drive_number(const char* text)
{
    char letter = text[0];
    if (letter < 'A' || letter > 'Z')
        return 0;
    return letter - 'A' + 1;
}

int set_drv(const char* drive)
{
    char letter[2] = {drive[0], '\0'};
    int number = drive_number(letter);
    if (number == 0)
        return 0;
    dos_select_drive(number);
    return 1;
}

int getpars_dir(char* drive, char* directory, std::size_t room)
{
    // The full form: drive letter, colon, backslash, the path below the root.
    constexpr std::size_t work_room = 260;
    char full[work_room];
    int current = dos_current_drive();
    full[0] = static_cast<char>('A' + current - 1);
    full[1] = ':';
    full[2] = '\\';
    if (!dos_current_directory(current, full + 3, work_room - 3))
        return 0;
    if (std::strlen(full + 2) + 1 > room)
        return 0;
    copy_text(directory, room, full + 2);
    drive[0] = full[0];
    drive[1] = full[1];
    drive[2] = '\0';
    return drive[1] == ':';
}
