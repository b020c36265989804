// The line after the report that tells of directories the user may not read.
#pragma once

// When the searches since the DOS layer last forgot them found directories
// they could not list for permission (the report counts them as searched and
// empty), writes one line on standard error, beside the screen, with how
// many and the DOS path of the first; else nothing.
void unread_notice();
