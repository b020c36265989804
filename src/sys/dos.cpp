#include "sys/dos.h"

#include "sys/dos_drives.h"
#include "sys/dos_path.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr int DEFAULT_DRIVE = 3;

struct DosState {
    std::array<DosDrive, DRIVE_COUNT> drives;
    int current_drive = DEFAULT_DRIVE;
};

DosState state;

bool is_drive_number(int drive_number) noexcept
{
    return drive_number >= 1 && drive_number <= DRIVE_COUNT;
}

// The table slot of a valid drive number, mounted or not.
DosDrive& slot(int drive_number) noexcept
{
    return state.drives[static_cast<std::size_t>(drive_number - 1)];
}

}  // namespace

DosDrive* dos_drive(int drive_number) noexcept
{
    if (drive_number == 0)
        drive_number = state.current_drive;
    if (!is_drive_number(drive_number))
        return nullptr;
    DosDrive& drive = slot(drive_number);
    return drive.volume ? &drive : nullptr;
}

std::uint64_t find_record_size(const FindRecord& record) noexcept
{
    return static_cast<std::uint64_t>(record.size_high) << 32 | record.size;
}

void dos_mount(int drive_number, std::unique_ptr<Volume> volume) noexcept
{
    if (!is_drive_number(drive_number))
        return;
    DosDrive& drive = slot(drive_number);
    drive.volume = std::move(volume);
    drive.current = 0;
    drive.text.clear();
    drive.walks.known = 0;
    try {
        if (drive.volume)
            drive.current = drive.volume->root();
    } catch (...) {
        drive.volume.reset();
    }
}

void dos_reset() noexcept
{
    for (DosDrive& drive : state.drives) {
        drive.volume.reset();
        drive.walks.known = 0;
        drive.current = 0;
        drive.text.clear();
    }
    dos_forget_denied_directories();
    state.current_drive = DEFAULT_DRIVE;
}

Volume* dos_volume(int drive_number) noexcept
{
    if (!is_drive_number(drive_number))
        return nullptr;
    return slot(drive_number).volume.get();
}

int dos_current_drive() noexcept
{
    return state.current_drive;
}

void dos_select_drive(int drive_number) noexcept
{
    if (is_drive_number(drive_number) && slot(drive_number).volume)
        state.current_drive = drive_number;
}

int dos_current_directory(int drive_number, char* text, std::size_t room) noexcept
{
    const DosDrive* drive = dos_drive(drive_number);
    if (!drive || !text || drive->text.size() >= room)
        return 0;
    std::memcpy(text, drive->text.c_str(), drive->text.size() + 1);
    return 1;
}

// An empty path, with or without a drive, names no directory; so does a
// trailing backslash anywhere but on the root ("C:\TEST\" fails, "C:\" is fine).
int dos_change_directory(const char* path) noexcept
{
    try {
        int drive_number = 0;
        std::string_view rest;
        if (!path || !split_drive(path, drive_number, rest) || rest.empty())
            return 0;
        DosDrive* drive = dos_drive(drive_number);
        if (!drive)
            return 0;
        DirId target = drive->current;
        std::string text = drive->text;
        if (!resolve_directory(*drive->volume, rest, target, &text, walk_memory(*drive)) ||
            !drive->volume->exists(target))
            return 0;
        drive->current = target;
        drive->text = std::move(text);
        return 1;
    } catch (...) {
        return 0;
    }
}
