/*
 * Stands in for the C allocation functions: each wrapper updates process-wide atomic counters and,
 * unless the armed countdown ends on it, passes the call on to the real function.
 * FailNthAllocation arms the countdown, and ForEachAllocationFailure rearms it run after run.
 */
#include "support/alloc_faults.h"

#include <atomic>
#include <cstddef>

extern "C" {
void *__real_malloc(size_t size);
void *__real_realloc(void *block, size_t size);
void *__real_calloc(size_t count, size_t size);
void __real_free(void *block);
}

namespace {

std::atomic<long> g_countdown{0};  // allocations left until the failure; 0: disarmed
std::atomic<bool> g_fired{false};
std::atomic<long> g_count{0};
std::atomic<long> g_live{0};

// True when this allocation is the one to fail.
bool ShouldFail() {
    g_count.fetch_add(1, std::memory_order_relaxed);
    long left = g_countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        // A failed exchange reloads left and tries again. Only one thread can move the countdown
        // from 1 to 0, so one arming fails one allocation, and the 0 left behind disarms it.
        if (g_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left == 1) {
                g_fired.store(true, std::memory_order_relaxed);
                return true;
            }
            return false;
        }
    }
    return false;
}

}  // namespace

extern "C" {

void *__wrap_malloc(size_t size) {
    if (ShouldFail()) return nullptr;
    void *block = __real_malloc(size);
    if (block != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void *__wrap_calloc(size_t count, size_t size) {
    if (ShouldFail()) return nullptr;
    void *block = __real_calloc(count, size);
    if (block != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void *__wrap_realloc(void *block, size_t size) {
    // A null block counts as a new live block through __wrap_malloc; resizing an existing one
    // leaves g_live alone.
    if (block == nullptr) return __wrap_malloc(size);
    if (ShouldFail()) return nullptr;
    return __real_realloc(block, size);
}

void __wrap_free(void *block) {
    if (block != nullptr) g_live.fetch_sub(1, std::memory_order_relaxed);
    __real_free(block);
}

}  // extern "C"

namespace kestrum_test {

void FailNthAllocation(long nth) {
    g_fired.store(false, std::memory_order_relaxed);
    g_count.store(0, std::memory_order_relaxed);
    g_countdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

bool AllocationFailureFired() { return g_fired.load(std::memory_order_relaxed); }
long AllocationCount() { return g_count.load(std::memory_order_relaxed); }
void ResetAllocationCount() { g_count.store(0, std::memory_order_relaxed); }
long LiveAllocations() { return g_live.load(std::memory_order_relaxed); }

long ForEachAllocationFailure(const std::function<void()> &operation,
                              const std::function<void(long nth)> &check,
                              const std::function<void()> &cleanup) {
    for (long nth = 1;; ++nth) {
        FailNthAllocation(nth);
        operation();
        // Read before disarming, because FailNthAllocation clears g_fired too. Disarming comes
        // before check and cleanup, so their own allocations do not fail.
        const bool fired = AllocationFailureFired();
        FailNthAllocation(0);
        if (fired) check(nth);
        if (cleanup) cleanup();
        // An operation with two allocations fails in runs 1 and 2, completes in run 3 and gives 2.
        if (!fired) return nth - 1;
    }
}

}  // namespace kestrum_test
