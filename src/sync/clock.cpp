// The millisecond time stamp: wall-clock time of day, kept to 32 bits so
// that callers measure intervals by differences taken modulo 2^32.
#include "sync/sync_internal.h"

#include <sys/time.h>

namespace {

constexpr uint64_t kMillisecondsPerSecond = 1000;
constexpr int64_t kMicrosecondsPerMillisecond = 1000;

}  // namespace

namespace kestrum {

// Computed in unsigned 64 bits so that the cut to 32 bits is a plain wrap.
uint32_t TimeStampFromTimeOfDay(int64_t seconds, int64_t microseconds) {
    int64_t rounded = (microseconds + kMicrosecondsPerMillisecond / 2) / kMicrosecondsPerMillisecond;
    uint64_t stamp = static_cast<uint64_t>(seconds) * kMillisecondsPerSecond + static_cast<uint64_t>(rounded);
    return static_cast<uint32_t>(stamp);
}

}  // namespace kestrum

extern "C" {

uint32_t MGetCurTimeStamp(void) {
    timeval now;
    gettimeofday(&now, nullptr);
    return kestrum::TimeStampFromTimeOfDay(now.tv_sec, now.tv_usec);
}

}  // extern "C"
