// Auto-reset events: a flag guarded by a mutex, and a condition variable on
// which one waiter at a time is released. A wait consumes the flag.
#include "sync/sync_internal.h"

#include <stdlib.h>

namespace {

constexpr int64_t MILLISECONDS_PER_SECOND = 1000;
constexpr long NANOSECONDS_PER_MILLISECOND = 1000000;
constexpr long NANOSECONDS_PER_SECOND = 1000000000;

// The condition measures its deadlines on the monotonic clock, so that
// setting the system time neither stretches nor cuts a wait.
// pthread_condattr_setclock and pthread_cond_timedwait both exist on
// Android from API level 21; pthread_cond_clockwait would need level 30.
bool InitMonotonicCondition(pthread_cond_t *condition) {
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) return false;
    bool ok = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
              pthread_cond_init(condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    return ok;
}

// Blocks until the flag is set, the deadline (if any) has passed or the wait
// fails. A wake-up that finds the flag clear was spurious and goes back to
// waiting.
void WaitForFlag(MEvent *event, const timespec *deadline) {
    while (event->signaled == 0) {
        int result = deadline == nullptr ? pthread_cond_wait(&event->condition, &event->mutex)
                                         : pthread_cond_timedwait(&event->condition, &event->mutex, deadline);
        if (result != 0) return;
    }
}

// Waits with event->mutex held; true when the flag was set as the wait
// ended, which is then consumed. A signal that lands as the time runs out
// still counts: only a wait that ends with the flag clear has timed out.
bool WaitLocked(MEvent *event, uint32_t milliseconds) {
    timespec now;
    if (milliseconds == MEVENT_INFINITE) {
        WaitForFlag(event, nullptr);
    } else if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
        timespec deadline = kestrum::DeadlineAfter(now, milliseconds);
        WaitForFlag(event, &deadline);
    }
    if (event->signaled == 0) return false;
    event->signaled = 0;
    return true;
}

}  // namespace

namespace kestrum {

timespec DeadlineAfter(const timespec &now, uint32_t milliseconds) {
    timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(milliseconds / MILLISECONDS_PER_SECOND);
    deadline.tv_nsec =
        now.tv_nsec + static_cast<long>(milliseconds % MILLISECONDS_PER_SECOND) * NANOSECONDS_PER_MILLISECOND;
    if (deadline.tv_nsec >= NANOSECONDS_PER_SECOND) {
        deadline.tv_nsec -= NANOSECONDS_PER_SECOND;
        deadline.tv_sec += 1;
    }
    return deadline;
}

}  // namespace kestrum

extern "C" {

// Like mutexes, event records come straight from malloc.
MEvent *MEventCreate(void) {
    auto *event = static_cast<MEvent *>(malloc(sizeof(MEvent)));
    if (event == nullptr) return nullptr;
    if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
        free(event);
        return nullptr;
    }
    if (!InitMonotonicCondition(&event->condition)) {
        pthread_mutex_destroy(&event->mutex);
        free(event);
        return nullptr;
    }
    event->signaled = 0;
    return event;
}

int64_t MEventDestroy(MEvent *event) {
    if (event == nullptr) return MRESULT_INVALID_PARAM;
    pthread_mutex_destroy(&event->mutex);
    pthread_cond_destroy(&event->condition);
    free(event);
    return MRESULT_OK;
}

int64_t MEventWait(MEvent *event, uint32_t milliseconds) {
    if (event == nullptr) return MRESULT_INVALID_PARAM;
    if (pthread_mutex_lock(&event->mutex) != 0) return MRESULT_FAILED;
    bool was_set = WaitLocked(event, milliseconds);
    if (pthread_mutex_unlock(&event->mutex) != 0) return MRESULT_FAILED;
    return was_set ? MRESULT_OK : MRESULT_FAILED;
}

// The condition is signalled with the mutex held, so the flag and the
// wake-up reach a waiter together.
int64_t MEventSignal(MEvent *event) {
    if (event == nullptr) return MRESULT_INVALID_PARAM;
    pthread_mutex_lock(&event->mutex);
    event->signaled = 1;
    int signal_result = pthread_cond_signal(&event->condition);
    pthread_mutex_unlock(&event->mutex);
    return signal_result == 0 ? MRESULT_OK : MRESULT_FAILED;
}

int64_t MEventReset(MEvent *event) {
    if (event == nullptr) return MRESULT_INVALID_PARAM;
    pthread_mutex_lock(&event->mutex);
    event->signaled = 0;
    pthread_mutex_unlock(&event->mutex);
    return MRESULT_OK;
}

}  // extern "C"
