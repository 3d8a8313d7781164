#include <gtest/gtest.h>
#include <kestrum.h>

#include "sync/sync_internal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough that a waiter started by a test is, in practice, blocked in
// its wait before the test goes on; the tests pass without it too.
constexpr auto kSettle = 50ms;
// Bound on how long a test waits for another thread before it gives up.
constexpr auto kPatience = 10s;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls until condition holds or kPatience has passed.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto give_up = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class EventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(event_, nullptr); }
    void TearDown() override { EXPECT_EQ(MEventDestroy(event_), MRESULT_OK); }

    // A wake-up of the condition that comes with no signal, as the platform
    // may deliver at any time.
    void WakeWithoutSignal() {
        pthread_mutex_lock(&event_->mutex);
        pthread_cond_broadcast(&event_->condition);
        pthread_mutex_unlock(&event_->mutex);
    }

    MEvent *event_ = MEventCreate();
};

TEST(Event, NullHandlesAreRefused) {
    EXPECT_EQ(MEventDestroy(nullptr), MRESULT_INVALID_PARAM);
    EXPECT_EQ(MEventWait(nullptr, 0), MRESULT_INVALID_PARAM);
    EXPECT_EQ(MEventWait(nullptr, MEVENT_INFINITE), MRESULT_INVALID_PARAM);
    EXPECT_EQ(MEventSignal(nullptr), MRESULT_INVALID_PARAM);
    EXPECT_EQ(MEventReset(nullptr), MRESULT_INVALID_PARAM);
}

TEST_F(EventTest, IsCreatedNotSet) { EXPECT_EQ(MEventWait(event_, 0), MRESULT_FAILED); }

TEST_F(EventTest, SignalsWithNobodyWaitingLeaveOneSetState) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(MEventSignal(event_), MRESULT_OK);
    EXPECT_EQ(MEventWait(event_, 0), MRESULT_OK);
    const auto start = Clock::now();
    EXPECT_EQ(MEventWait(event_, 100), MRESULT_FAILED);
    EXPECT_GE(MillisecondsSince(start), 99);
}

TEST_F(EventTest, ResetClearsAPendingSignal) {
    MEventSignal(event_);
    EXPECT_EQ(MEventReset(event_), MRESULT_OK);
    EXPECT_EQ(MEventWait(event_, 50), MRESULT_FAILED);
    EXPECT_EQ(MEventReset(event_), MRESULT_OK);  // on a clear event, too
}

// The deadline's whole seconds and its nanoseconds are both honoured, and a
// timed-out wait leaves the event not set.
TEST_F(EventTest, TimedOutWaitLastsAtLeastItsTime) {
    for (uint32_t milliseconds : {1u, 100u, 1250u}) {
        SCOPED_TRACE(milliseconds);
        const auto start = Clock::now();
        EXPECT_EQ(MEventWait(event_, milliseconds), MRESULT_FAILED);
        EXPECT_GE(MillisecondsSince(start), milliseconds - 1);
        EXPECT_EQ(MEventWait(event_, 0), MRESULT_FAILED);
    }
}

TEST_F(EventTest, WaiterReturnsWhenAnotherThreadSignals) {
    for (uint32_t milliseconds : {MEVENT_INFINITE, 60000u}) {
        SCOPED_TRACE(milliseconds);
        std::atomic<int64_t> result{-1};
        std::thread waiter([&] { result = MEventWait(event_, milliseconds); });
        std::this_thread::sleep_for(kSettle);
        EXPECT_EQ(MEventSignal(event_), MRESULT_OK);
        waiter.join();
        EXPECT_EQ(result, MRESULT_OK);
        EXPECT_EQ(MEventWait(event_, 0), MRESULT_FAILED);  // consumed
    }
}

TEST_F(EventTest, OneSignalReleasesExactlyOneOfTwoWaiters) {
    std::atomic<int> released{0};
    std::atomic<int> failed{0};
    auto wait = [&] {
        if (MEventWait(event_, MEVENT_INFINITE) != MRESULT_OK) ++failed;
        ++released;
    };
    std::thread first(wait), second(wait);
    std::this_thread::sleep_for(kSettle);

    MEventSignal(event_);
    ASSERT_TRUE(Eventually([&] { return released == 1; }));
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(released, 1);

    MEventSignal(event_);
    first.join();
    second.join();
    EXPECT_EQ(released, 2);
    EXPECT_EQ(failed, 0);
}

// A wake-up that finds the flag clear must not end the wait as if the
// event had been set.
TEST_F(EventTest, WakeUpWithoutSignalKeepsWaiting) {
    for (uint32_t milliseconds : {300u, MEVENT_INFINITE}) {
        SCOPED_TRACE(milliseconds);
        std::atomic<bool> returned{false};
        int64_t result = -1;
        const auto start = Clock::now();
        std::thread waiter([&] {
            result = MEventWait(event_, milliseconds);
            returned = true;
        });
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(kSettle / 5);
            WakeWithoutSignal();
        }
        std::this_thread::sleep_for(kSettle);
        EXPECT_FALSE(returned);
        if (milliseconds == MEVENT_INFINITE) MEventSignal(event_);
        waiter.join();
        if (milliseconds == MEVENT_INFINITE) {
            EXPECT_EQ(result, MRESULT_OK);
        } else {
            EXPECT_EQ(result, MRESULT_FAILED);
            EXPECT_GE(MillisecondsSince(start), milliseconds - 1);
        }
    }
}

// The signal lands after the deadline has passed but before the waiter has
// got the mutex back: holding the event's mutex across the deadline makes
// that order certain whenever the waiter was already blocked, and the event
// must still count as set.
TEST_F(EventTest, SignalAsTheWaitTimesOutIsNotLost) {
    std::atomic<int64_t> result{-1};
    std::thread waiter([&] { result = MEventWait(event_, 100); });
    std::this_thread::sleep_for(kSettle);

    pthread_mutex_lock(&event_->mutex);
    std::this_thread::sleep_for(200ms);  // the deadline passes meanwhile
    event_->signaled = 1;
    pthread_cond_signal(&event_->condition);
    pthread_mutex_unlock(&event_->mutex);

    waiter.join();
    EXPECT_EQ(result, MRESULT_OK);
    EXPECT_EQ(MEventWait(event_, 0), MRESULT_FAILED);  // consumed
}

// The wait reads its deadline on the monotonic clock, so the condition must
// measure deadlines there too: on the wall clock such a deadline lies decades
// in the past and every timed wait would end at once.
TEST_F(EventTest, ConditionMeasuresDeadlinesOnTheMonotonicClock) {
    timespec now;
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
    const timespec deadline = kestrum::DeadlineAfter(now, 100);
    const auto start = Clock::now();
    pthread_mutex_lock(&event_->mutex);
    int result;
    do {
        result = pthread_cond_timedwait(&event_->condition, &event_->mutex, &deadline);
    } while (result == 0);
    pthread_mutex_unlock(&event_->mutex);
    EXPECT_EQ(result, ETIMEDOUT);
    EXPECT_GE(MillisecondsSince(start), 99);
}

// Threads in a ring hand one token on through their events, and each
// holder then adds to a counter under a mutex while the next holder runs.
TEST(EventStress, TokenRingAndMutexCounterReachExactTotals) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    constexpr int kAddsPerRound = 10;
    constexpr uint32_t kTokenWait = 10000;

    std::vector<MEvent *> events(kThreads);
    for (auto &event : events) ASSERT_NE(event = MEventCreate(), nullptr);
    MMutex *mutex = MMutexCreate();
    ASSERT_NE(mutex, nullptr);
    int64_t counter = 0;
    std::atomic<int> tokens{0};

    auto run = [&](int index) {
        for (int round = 0; round < kRounds; ++round) {
            if (MEventWait(events[index], kTokenWait) != MRESULT_OK) return;
            ++tokens;
            MEventSignal(events[(index + 1) % kThreads]);
            for (int add = 0; add < kAddsPerRound; ++add) {
                MMutexLock(mutex);
                counter = counter + 1;
                MMutexUnlock(mutex);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(run, i);
    MEventSignal(events[0]);
    for (auto &thread : threads) thread.join();

    EXPECT_EQ(tokens, kThreads * kRounds);
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds * kAddsPerRound);
    for (auto *event : events) MEventDestroy(event);
    MMutexDestroy(mutex);
}

struct DeadlineCase {
    timespec now;
    uint32_t milliseconds;
    timespec deadline;
};

TEST(EventDeadline, AddsMillisecondsAndCarriesIntoSeconds) {
    const DeadlineCase cases[] = {
        {{100, 0}, 0, {100, 0}},
        {{100, 600000000}, 500, {101, 100000000}},
        {{100, 400000000}, 500, {100, 900000000}},
        {{100, 500000000}, 500, {101, 0}},
        {{100, 999999999}, 1, {101, 999999}},
        {{100, 999999999}, 999, {101, 998999999}},
        {{100, 250000000}, 2750, {103, 0}},
        {{7, 123456789}, 0xFFFFFFFEu, {4294974, 417456789}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.now.tv_sec << "s " << c.now.tv_nsec << "ns + " << c.milliseconds << "ms");
        const timespec deadline = kestrum::DeadlineAfter(c.now, c.milliseconds);
        EXPECT_EQ(deadline.tv_sec, c.deadline.tv_sec);
        EXPECT_EQ(deadline.tv_nsec, c.deadline.tv_nsec);
    }
}

}  // namespace
