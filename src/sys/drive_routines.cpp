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

// Writes drive `number`'s current directory in full, drive letter, colon and
// backslash first ("C:\", "C:\TEST\SUB"), into `full` (room bytes). 1 when
// it fit; 0 when not or when no drive stands behind the number, with `full`
// then unterminated.
static int current_directory_in_full(int number, char* full, std::size_t room)
{
    if (room < 4)
        return 0;
    full[0] = static_cast<char>('A' + number - 1);
    full[1] = ':';
    full[2] = '\\';
    return dos_current_directory(number, full + 3, room - 3);
}

int getpars_dir(char* drive, char* directory, std::size_t room)
{
    constexpr std::size_t work_room = 260;
    char full[work_room];
    if (!current_directory_in_full(dos_current_drive(), full, sizeof full))
        return 0;
    if (std::strlen(full + 2) + 1 > room)
        return 0;
    copy_text(directory, room, full + 2);
    drive[0] = full[0];
    drive[1] = full[1];
    drive[2] = '\0';
    return drive[1] == ':';
}

int whole_path(const char* path, char* whole, std::size_t room)
{
    const int number = path[0] != '\0' && path[1] == ':' ? drive_number(path) : 0;
    if (number == 0 || path[2] == '\\' || dos_volume(number) == nullptr)
        return copy_text(whole, room, path);
    if (current_directory_in_full(number, whole, room)) {
        if (path[2] != '\0')
            add_backslash(whole, room);
        if (append_text(whole, room, path + 2))
            return 1;
    }
    copy_text(whole, room, path);
    return 0;
}
