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

TEST(Mutex, CreateReturnsNullWhenAllocationFails) {
    const long live = kestrum_test::LiveAllocations();
    MMutex *mutex = nullptr;
    long points = kestrum_test::ForEachAllocationFailure(
        [&] { mutex = MMutexCreate(); },
        [&](long) {
            EXPECT_EQ(mutex, nullptr);
            EXPECT_EQ(kestrum_test::LiveAllocations(), live);
        },
        [&] { MMutexDestroy(mutex); });
    EXPECT_EQ(points, 1);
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
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(entered);

    EXPECT_EQ(MMutexUnlock(mutex), MRESULT_OK);
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(MMutexDestroy(mutex), MRESULT_OK);
}

}  // namespace
