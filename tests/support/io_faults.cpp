#include "support/io_faults.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

extern "C" {
int __real_fsync(int fd);
int __real_fallocate(int fd, int mode, off_t offset, off_t length);
int __real_ftruncate(int fd, off_t length);
ssize_t __real_pwrite(int fd, const void *bytes, size_t count, off_t offset);
ssize_t __real_copy_file_range(int in, off64_t *in_offset, int out, off64_t *out_offset, size_t length,
                               unsigned int flags);
}

namespace {

std::atomic<long> g_countdown{0};  // calls left until the failure; 0: disarmed
std::atomic<int> g_error{0};
std::atomic<bool> g_crash{false};  // the process dies instead of failing
std::atomic<bool> g_fired{false};

enum class Fault { kNone, kFail, kCrash };

// What this call is to do; errno is set for a failure.
Fault TakeFault() {
    long left = g_countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (g_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left != 1) return Fault::kNone;
            g_fired.store(true, std::memory_order_relaxed);
            if (g_crash.load(std::memory_order_relaxed)) return Fault::kCrash;
            errno = g_error.load(std::memory_order_relaxed);
            return Fault::kFail;
        }
    }
    return Fault::kNone;
}

// As kill -9 would, with no chance to clean up.
void Die() {
    raise(SIGKILL);
}

// For the calls that do all of their work or none: true when this one is
// to fail; it never returns when it is to crash.
bool ShouldFail() {
    const Fault fault = TakeFault();
    if (fault == Fault::kCrash) Die();
    return fault == Fault::kFail;
}

void Arm(long nth, int error, bool crash) {
    g_error.store(error, std::memory_order_relaxed);
    g_crash.store(crash, std::memory_order_relaxed);
    g_fired.store(false, std::memory_order_relaxed);
    g_countdown.store(nth, std::memory_order_relaxed);
}

}  // namespace

namespace kestrum_test {

void FailNthIoCall(long nth, int error) {
    Arm(nth, error, false);
}

void CrashAtNthIoCall(long nth) {
    Arm(nth, 0, true);
}

bool IoFailureFired() {
    return g_fired.load(std::memory_order_relaxed);
}

}  // namespace kestrum_test

extern "C" {

int __wrap_fsync(int fd) {
    return ShouldFail() ? -1 : __real_fsync(fd);
}

int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
    return ShouldFail() ? -1 : __real_fallocate(fd, mode, offset, length);
}

int __wrap_ftruncate(int fd, off_t length) {
    return ShouldFail() ? -1 : __real_ftruncate(fd, length);
}

// A write or a copy that is to crash does half of its bytes first.
ssize_t __wrap_pwrite(int fd, const void *bytes, size_t count, off_t offset) {
    const Fault fault = TakeFault();
    if (fault == Fault::kCrash) {
        __real_pwrite(fd, bytes, count / 2, offset);
        Die();
    }
    return fault == Fault::kFail ? -1 : __real_pwrite(fd, bytes, count, offset);
}

ssize_t __wrap_copy_file_range(int in, off64_t *in_offset, int out, off64_t *out_offset, size_t length,
                               unsigned int flags) {
    const Fault fault = TakeFault();
    if (fault == Fault::kCrash) {
        __real_copy_file_range(in, in_offset, out, out_offset, length / 2, flags);
        Die();
    }
    return fault == Fault::kFail ? -1 : __real_copy_file_range(in, in_offset, out, out_offset, length, flags);
}

}  // extern "C"
