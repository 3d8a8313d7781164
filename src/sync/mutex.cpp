// Plain mutexes: an MMutex handle is the address of a platform mutex with
// default attributes (not recursive, no error checking).
#include <kestrum.h>

#include <pthread.h>
#include <stdlib.h>

namespace {

pthread_mutex_t *PlatformMutex(MMutex *mutex) { return reinterpret_cast<pthread_mutex_t *>(mutex); }

}  // namespace

extern "C" {

// Thread primitives come straight from malloc, not through MMemAlloc: they
// wrap platform objects and never live in a caller's pool.
MMutex *MMutexCreate(void) {
    auto *mutex = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
    if (mutex == nullptr) return nullptr;
    if (pthread_mutex_init(mutex, nullptr) != 0) {
        free(mutex);
        return nullptr;
    }
    return reinterpret_cast<MMutex *>(mutex);
}

int64_t MMutexDestroy(MMutex *mutex) {
    if (mutex == nullptr) return MRESULT_OK;
    pthread_mutex_destroy(PlatformMutex(mutex));
    free(mutex);
    return MRESULT_OK;
}

// Lock and unlock failures can only come from a caller's error (a destroyed
// handle, an unlock by a thread that does not hold it) and are not reported.
int64_t MMutexLock(MMutex *mutex) {
    if (mutex == nullptr) return MRESULT_INVALID_PARAM;
    pthread_mutex_lock(PlatformMutex(mutex));
    return MRESULT_OK;
}

int64_t MMutexUnlock(MMutex *mutex) {
    if (mutex == nullptr) return MRESULT_INVALID_PARAM;
    pthread_mutex_unlock(PlatformMutex(mutex));
    return MRESULT_OK;
}

}  // extern "C"
