// The millisecond time stamp: wall-clock time of day, kept to 32 bits so
// that callers measure intervals by differences taken modulo 2^32.
#include "sync/sync_internal.h"

#include <sys/time.h>

namespace {

constexpr uint64_t MILLISECONDS_PER_SECOND = 1000;
constexpr int64_t MICROSECONDS_PER_MILLISECOND = 1000;

}  // namespace

namespace kestrum {

// Computed in unsigned 64 bits so that the cut to 32 bits is a plain wrap.
uint32_t TimeStampFromTimeOfDay(int64_t seconds, int64_t microseconds) {
    int64_t rounded = (microseconds + MICROSECONDS_PER_MILLISECOND / 2) / MICROSECONDS_PER_MILLISECOND;
    uint64_t stamp =
        static_cast<uint64_t>(seconds) * MILLISECONDS_PER_SECOND + static_cast<uint64_t>(rounded);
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
