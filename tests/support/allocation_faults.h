// Makes a chosen non-throwing allocation fail, for tests of running out of
// memory. Only the directory list allocates that way.
#pragma once

// The `nth` non-throwing allocation from now on (1 = the next) gives null;
// 0 lets every allocation through.
void fail_nothrow_allocation(int nth);

// Whether the allocation chosen to fail has not come yet.
bool nothrow_allocation_failure_pending();
