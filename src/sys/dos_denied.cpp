#include "sys/dos_denied.h"

#include "sys/dos.h"
#include "sys/text.h"

#include <set>
#include <string>
#include <utility>

namespace {

struct DeniedDirectories {
    std::set<std::pair<int, DirId>> known;  // drive number and directory
    std::string first;                     // the DOS path of the first kept
};

DeniedDirectories denied;

// The DOS path of `directory_text` walked from the current directory of
// `drive`: "C:\" and the directory's path below the root.
std::string dos_path_of(int drive_number, const DosDrive& drive, std::string_view directory_text)
{
    std::string text = drive.text;
    DirId walked = drive.current;
    if (!resolve_directory(*drive.volume, directory_text, walked, &text))
        text = drive.text;
    return std::string(1, static_cast<char>('A' + drive_number - 1)) + ":\\" + text;
}

}  // namespace

void note_unlistable(int drive_number, DosDrive& drive, DirId dir, std::string_view directory_text)
{
    const std::pair<int, DirId> key(drive_number, dir);
    if (denied.known.count(key) != 0 || !drive.volume->denied(dir))
        return;
    std::string path = denied.known.empty() ? dos_path_of(drive_number, drive, directory_text) : std::string();
    denied.known.insert(key);
    if (denied.known.size() == 1)
        denied.first = std::move(path);
}

void dos_forget_denied_directories() noexcept
{
    denied.known.clear();
    denied.first.clear();
}

std::uint64_t dos_denied_directories() noexcept
{
    return denied.known.size();
}

void dos_first_denied_directory(char* text, std::size_t room) noexcept
{
    if (text != nullptr && room != 0)
        copy_text(text, room, denied.first.c_str());
}
