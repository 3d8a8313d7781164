#include <gtest/gtest.h>
#include <kestrum.h>

#include "sync/sync_internal.h"

#include <sys/time.h>

#include <chrono>
#include <thread>

namespace {

struct StampCase {
    int64_t seconds;
    int64_t microseconds;
    uint32_t stamp;
};

// Microseconds round to the nearest millisecond, half up, and the total is
// cut to its low 32 bits (1,408,000,000,000 ms wraps to 3,545,694,208).
TEST(TimeStamp, RoundsMicrosecondsAndKeeps32Bits) {
    const StampCase cases[] = {
        {0, 0, 0},
        {0, 499, 0},
        {0, 500, 1},
        {1408000000, 499, 3545694208u},
        {1408000000, 500, 3545694209u},
        {1408000000, 999600, 3545695208u},  // rounds up into the next second
        {1408000000, 999499, 3545695207u},
        {4294967, 296000, 0},  // exactly 2^32 ms
        {4294967, 295000, 4294967295u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.seconds << "s " << c.microseconds << "us");
        EXPECT_EQ(kestrum::TimeStampFromTimeOfDay(c.seconds, c.microseconds), c.stamp);
    }
}

uint32_t StampOfTimeOfDay() {
    timeval now;
    gettimeofday(&now, nullptr);
    return kestrum::TimeStampFromTimeOfDay(now.tv_sec, now.tv_usec);
}

// Differences are taken modulo 2^32, as callers take them.
TEST(TimeStamp, FollowsTheTimeOfDay) {
    const uint32_t before = StampOfTimeOfDay();
    const uint32_t stamp = MGetCurTimeStamp();
    const uint32_t after = StampOfTimeOfDay();
    EXPECT_LE(static_cast<uint32_t>(stamp - before), static_cast<uint32_t>(after - before));

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint32_t elapsed = MGetCurTimeStamp() - stamp;
    EXPECT_GE(elapsed, 990u);
    EXPECT_LT(elapsed, 60000u);
}

}  // namespace
