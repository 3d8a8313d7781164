#include "support/io_faults.h"

#include <errno.h>
#include <fcntl.h>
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
std::atomic<bool> g_fired{false};

// True when this call is the one to fail; errno is then set.
bool ShouldFail() {
    long left = g_countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (g_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left != 1) return false;
            g_fired.store(true, std::memory_order_relaxed);
            errno = g_error.load(std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

}  // namespace

namespace kestrum_test {

void FailNthIoCall(long nth, int error) {
    g_error.store(error, std::memory_order_relaxed);
    g_fired.store(false, std::memory_order_relaxed);
    g_countdown.store(nth, std::memory_order_relaxed);
}

bool IoFailureFired() { return g_fired.load(std::memory_order_relaxed); }

}  // namespace kestrum_test

extern "C" {

int __wrap_fsync(int fd) { return ShouldFail() ? -1 : __real_fsync(fd); }

int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
    return ShouldFail() ? -1 : __real_fallocate(fd, mode, offset, length);
}

int __wrap_ftruncate(int fd, off_t length) { return ShouldFail() ? -1 : __real_ftruncate(fd, length); }

ssize_t __wrap_pwrite(int fd, const void *bytes, size_t count, off_t offset) {
    return ShouldFail() ? -1 : __real_pwrite(fd, bytes, count, offset);
}

ssize_t __wrap_copy_file_range(int in, off64_t *in_offset, int out, off64_t *out_offset, size_t length,
                               unsigned int flags) {
    return ShouldFail() ? -1 : __real_copy_file_range(in, in_offset, out, out_offset, length, flags);
}

}  // extern "C"
