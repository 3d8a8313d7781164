/*
 * Checks how mutexes treat null handles, how mutex and event creation behave when memory runs out,
 * and that a held mutex blocks a second thread. The creation test covers both kinds of handle
 * through one table of function pointers. The locking test relies on a short sleep and an atomic
 * flag to observe the blocked thread.
 */
#include <gtest/gtest.h>
#include <kestrum.h>

#include "support/alloc_faults.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Mutex, NullHandles) {
    EXPECT_EQ(MMutexDestroy(nullptr), MRESULT_OK);
    EXPECT_EQ(MMutexLock(nullptr), MRESULT_INVALID_PARAM);
    EXPECT_EQ(MMutexUnlock(nullptr), MRESULT_INVALID_PARAM);
}

// Handles pass as void * so that both types fit one loop; the lambdas below capture nothing and so
// convert to these plain pointers.
struct CreateCase {
    const char *name;
    void *(*create)();
    void (*destroy)(void *);
};

// Mutexes and events take one allocation each, and give back null, with
// nothing left allocated, when it fails.
TEST(SyncCreate, ReturnsNullWhenAllocationFails) {
    const CreateCase cases[] = {
        {"mutex", [] { return static_cast<void *>(MMutexCreate()); },
         [](void *mutex) { MMutexDestroy(static_cast<MMutex *>(mutex)); }},
        {"event", [] { return static_cast<void *>(MEventCreate()); },
         [](void *event) { MEventDestroy(static_cast<MEvent *>(event)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Compared with this baseline rather than zero, as the test program has allocations of its
        // own.
        const long live = kestrum_test::LiveAllocations();
        void *handle = nullptr;
        long points =
            kestrum_test::ForEachAllocationFailure([&] { handle = c.create(); },
                                                   [&](long) {
                                                       EXPECT_EQ(handle, nullptr);
                                                       EXPECT_EQ(kestrum_test::LiveAllocations(), live);
                                                   },
                                                   [&] {
                                                       if (handle != nullptr) c.destroy(handle);
                                                   });
        EXPECT_EQ(points, 1);
    }
}

TEST(Mutex, LockHoldsOffOtherThreadsUntilUnlock) {
    MMutex *mutex = MMutexCreate();
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(MMutexLock(mutex), MRESULT_OK);

    std::atomic<bool> entered{false};
    std::thread other([&] {
        MMutexLock(mutex);
        entered = true;
        MMutexUnlock(mutex);
    });
    // If the other thread is slow to start, entered is still false, so a busy machine cannot fail
    // the check below.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(entered);

    // Must come before join: the other thread cannot finish while this one holds the mutex.
    EXPECT_EQ(MMutexUnlock(mutex), MRESULT_OK);
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(MMutexDestroy(mutex), MRESULT_OK);
}

}  // namespace
