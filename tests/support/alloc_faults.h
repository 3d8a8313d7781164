// Allocation-failure injection. Every test binary is linked with the C
// library's malloc, realloc, calloc and free wrapped (-Wl,--wrap), so that
// the library code inside it can be made to see the Nth allocation fail.
// Allocations made inside other shared objects (the C++ runtime, the C
// library's own fopen or opendir) are not seen.
#pragma once

#include <functional>

namespace kestrum_test {

// Makes the nth allocation from now fail (1 is the next one); 0 disarms.
void FailNthAllocation(long nth);
// True once the armed failure has happened.
bool AllocationFailureFired();
// Allocations (malloc, calloc, and realloc of a null block) since the last
// FailNthAllocation or ResetAllocationCount.
long AllocationCount();
void ResetAllocationCount();
// Blocks allocated through the wrapped functions and not freed yet.
long LiveAllocations();

// Runs operation with the 1st, 2nd, 3rd ... allocation failing, until a run
// completes without the failure being hit; check(n) is called after each run
// in which allocation n failed, then cleanup(). Returns the number of
// allocation points walked.
long ForEachAllocationFailure(const std::function<void()> &operation,
                              const std::function<void(long nth)> &check,
                              const std::function<void()> &cleanup = {});

// Disarms any pending failure when the scope ends.
class AllocationFailureScope {
public:
    explicit AllocationFailureScope(long nth) { FailNthAllocation(nth); }
    ~AllocationFailureScope() { FailNthAllocation(0); }
    AllocationFailureScope(const AllocationFailureScope &) = delete;
    AllocationFailureScope &operator=(const AllocationFailureScope &) = delete;
};

}  // namespace kestrum_test
