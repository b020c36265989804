// What every part of the read-ahead works on: the directory table, the
// listing memory, the descriptors, the worker pool and the facts of the
// run, all owned by the facade (ReadAhead), which makes each part with
// them; and whether anything is read ahead at all. A part derives from
// ReadAheadPart to hold them under the same names as the facade.
#pragma once

#include "sys/host/descriptors.h"
#include "sys/host/directory_table.h"
#include "sys/host/listing_memory.h"
#include "sys/host/read_ahead/run_facts.h"
#include "sys/host/worker_pool.h"

struct ReadAheadCommon {
    DirectoryTable& table;
    ListingMemory& memory;
    Descriptors& descriptors;
    WorkerPool& pool;
    const RunFacts& facts;
    bool ahead;  // workers may read ahead (most_workers > 0)
};

class ReadAheadPart {
protected:
    explicit ReadAheadPart(const ReadAheadCommon& common) noexcept
        : table_(common.table), memory_(common.memory), descriptors_(common.descriptors), pool_(common.pool),
          facts_(common.facts), ahead_(common.ahead)
    {
    }
    ~ReadAheadPart() = default;

    DirectoryTable& table_;
    ListingMemory& memory_;
    Descriptors& descriptors_;
    WorkerPool& pool_;
    const RunFacts& facts_;
    const bool ahead_;
};
