#include "sys/dos_denied.h"

#include "sys/dos.h"
#include "sys/text.h"

#include <set>
#include <string>
#include <utility>

namespace {

using DriveDirectory = std::pair<int, DirId>;  // drive number and directory

struct DeniedDirectories {
    std::set<DriveDirectory> known;    // found denied
    std::set<DriveDirectory> allowed;  // asked about an undescribed entry, and not denied
    std::string first;                 // the DOS path of the first kept
};

DeniedDirectories denied;

// Where the latest search was named from.
struct SearchBegun {
    DriveDirectory searched{0, 0};
    DirId from = 0;  // the drive's current directory then
    std::size_t length = 0;
    bool whole = false;  // the text fitted
    char text[256];
};

SearchBegun latest;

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

// Keeps `key`, named by `directory_text` from the drive's current
// directory, as denied.
void keep_denied(const DriveDirectory& key, const DosDrive& drive, std::string_view directory_text)
{
    std::string path = denied.known.empty() ? dos_path_of(key.first, drive, directory_text) : std::string();
    denied.known.insert(key);
    if (denied.known.size() == 1)
        denied.first = std::move(path);
}

}  // namespace

void note_unlistable(int drive_number, DosDrive& drive, DirId dir, std::string_view directory_text)
{
    const DriveDirectory key(drive_number, dir);
    if (denied.known.count(key) == 0 && drive.volume->denied(dir))
        keep_denied(key, drive, directory_text);
}

void note_search_begun(int drive_number, const DosDrive& drive, DirId dir, std::string_view directory_text) noexcept
{
    latest.searched = DriveDirectory(drive_number, dir);
    latest.from = drive.current;
    latest.whole = directory_text.size() <= sizeof latest.text;
    latest.length = latest.whole ? directory_text.size() : 0;
    directory_text.copy(latest.text, latest.length);
}

void note_undescribed(int drive_number, DosDrive& drive, DirId dir)
{
    const DriveDirectory key(drive_number, dir);
    if (denied.known.count(key) != 0 || denied.allowed.count(key) != 0)
        return;
    if (!drive.volume->denied(dir)) {
        denied.allowed.insert(key);
        return;
    }
    // The search of `dir` is the latest begun, unless searches were
    // interleaved; then the drive's current directory stands for its name.
    const bool named = latest.whole && latest.searched == key && latest.from == drive.current;
    keep_denied(key, drive, named ? std::string_view(latest.text, latest.length) : std::string_view());
}

void dos_forget_denied_directories() noexcept
{
    denied.known.clear();
    denied.allowed.clear();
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
