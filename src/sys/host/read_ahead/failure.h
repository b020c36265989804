// The volume's failure: the first final failure of the medium that does not
// answer about the tree (host_failure.h). Kept by the searching thread's
// final reads and lookups (DirectoryReading, StatBatches, the facade), read
// by the facade; owns the error and nothing else.
#pragma once

#include "sys/host/read_ahead/part.h"
#include "sys/host/descriptors.h"
#include "sys/host/directory_table.h"

class Failure : private ReadAheadPart {
public:
    explicit Failure(const ReadAheadCommon& common) noexcept : ReadAheadPart(common) {}

    // The error (errno) of the first final failure; 0 while there has been none.
    int error() const noexcept { return failure_; }
    void fail(int error) noexcept;
    bool answers_about_tree(int error, DirId dir) noexcept;

private:
    int failure_ = 0;  // the searching thread's
};
