// Why a host directory could not be listed, or its entries not described,
// told apart after the fact: the host volume asks this only of a directory
// its read-ahead gave no listing for, or one an entry of which it could not
// describe, so the directory is opened once more, and only then.
#pragma once

#include "sys/host/directory_table.h"

// Whether the user may not read the directory `dir` of `table`, whose root
// is the open directory `root_fd`: opening it, one component at a time from
// the root (crossing mount points, following no link), fails with EACCES or
// EPERM, or it opens but may not be looked into (no search permission).
// False when it opens and can be looked into, vanished, or another failure
// stops the way (what is mounted on the directory itself is not entered).
bool may_not_read(int root_fd, const DirectoryTable& table, DirId dir) noexcept;
