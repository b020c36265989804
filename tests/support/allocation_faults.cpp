#include "support/allocation_faults.h"

#include <new>

namespace {
int allocations_until_failure = 0;
}

void fail_nothrow_allocation(int nth)
{
    allocations_until_failure = nth;
}

bool nothrow_allocation_failure_pending()
{
    return allocations_until_failure > 0;
}

// Replaces the library's non-throwing allocation; the plain delete matches,
// since the block comes from the throwing allocation as by default.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (allocations_until_failure > 0 && --allocations_until_failure == 0)
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
