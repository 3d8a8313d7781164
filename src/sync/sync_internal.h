// The internal operations of the thread, time and version files, shared
// with their unit tests: the event record and the pure arithmetic behind
// the event deadline and the time stamp.
#pragma once

#include <kestrum.h>

#include <pthread.h>
#include <stdint.h>
#include <time.h>

// The record behind an MEvent handle.
struct MEvent {
    pthread_mutex_t mutex;     // guards signaled
    pthread_cond_t condition;  // wakes a waiter; runs on the monotonic clock
    int64_t signaled;          // 1 while the event is set
};

namespace kestrum {

// The absolute time that lies milliseconds after now, with the nanoseconds
// kept between 0 and 999,999,999.
timespec DeadlineAfter(const timespec &now, uint32_t milliseconds);

// Milliseconds since 1970 from a time of day, the microseconds rounded to
// the nearest millisecond, kept to the low 32 bits.
uint32_t TimeStampFromTimeOfDay(int64_t seconds, int64_t microseconds);

}  // namespace kestrum
