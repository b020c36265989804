// How a host call that failed is taken: as an answer about the tree (the
// entry is gone, or the user may not read it: found empty or passed over),
// or as a failure of the medium that no search may pass over in silence.
#pragma once

// Whether a call that failed with `error` answered about the tree: ENOENT
// and ENOTDIR (it vanished, or became another kind), EACCES and EPERM (it
// may not be read), EXDEV (what is mounted on it holds no files).
bool tells_about_tree(int error) noexcept;

// The cause of a failure of the medium, in a few words with the error's
// name: "read error (EIO)".
const char* failure_cause(int error) noexcept;
