#include "run/globals.h"

char program_name[PROGRAM_NAME_ROOM];
char version_text[VERSION_TEXT_ROOM];
std::int16_t recursive = 0;
char orig_drive[DRIVE_TEXT_ROOM];
char orig_dir[DIR_TEXT_ROOM];

std::int64_t file_count = 0;
ByteTotal byte_count = 0;
std::int64_t dir_count = 0;
