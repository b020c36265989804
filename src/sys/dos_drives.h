// The drive table behind the DOS services: what each drive letter holds and
// where its current directory is. Shared by the files of the DOS layer only.
#pragma once

#include <memory>
#include <string>

#include "sys/dos_path.h"
#include "sys/volume.h"

constexpr int DRIVE_COUNT = 26;

struct DosDrive {
    std::unique_ptr<Volume> volume;
    DirId current = 0;   // the current directory
    std::string text;    // its path below the root: "" at the root, "TEST\SUB" below
    WalkMemory walks;    // when the volume's subdirectories stay
};

// The walk memory of `drive`, when its volume's subdirectories stay; else null.
inline WalkMemory* walk_memory(DosDrive& drive) noexcept
{
    return drive.volume && drive.volume->subdirectories_stay() ? &drive.walks : nullptr;
}

// The drive numbered `drive_number` (1 = A to 26 = Z; 0 = the current drive)
// when a volume is mounted there, else null.
DosDrive* dos_drive(int drive_number) noexcept;
