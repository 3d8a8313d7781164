// The retrying wrappers of the INI file layer's system calls.
#include "ini/file/system_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <kestrum.h>

extern "C" ssize_t copy_file_range(int in_fd, off64_t *in_offset, int out_fd, off64_t *out_offset,
                                   size_t length, unsigned int flags) __attribute__((weak));

namespace kestrum::ini {

namespace {

// A call cut short by a signal this many times in a row gives up: a
// signal storm must not turn into a hang.
constexpr int INTERRUPT_RETRIES = 1000;

// Runs call until it returns anything but -1 with EINTR, at most
// INTERRUPT_RETRIES times; the last result, errno kept.
template <typename Call>
auto Retried(Call call) {
    auto result = call();
    for (int tries = 1; result == -1 && errno == EINTR && tries < INTERRUPT_RETRIES; ++tries) result = call();
    return result;
}

// The waits between two tries of a lock that someone holds: short at
// first, so that a lock held for one write is taken soon after it goes,
// then longer, so that a long wait costs little.
constexpr long FIRST_PAUSE_NS = 20 * 1000;
constexpr long LONGEST_PAUSE_NS = 2 * 1000 * 1000;
constexpr long NS_PER_SECOND = 1000 * 1000 * 1000;

int64_t Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
}

// A signal may end the pause early; the deadline still holds.
void Pause(long nanoseconds) {
    const struct timespec pause = {0, nanoseconds};
    nanosleep(&pause, nullptr);
}

// syncfs(2). Android's C library has it from API level 28 only; below that
// the kernel's call (there since Linux 2.6.39) is made directly.
int SyncFileSystem(int fd) {
#if defined(__ANDROID__) && __ANDROID_API__ < 28
    return static_cast<int>(syscall(SYS_syncfs, fd));
#else
    return syncfs(fd);
#endif
}

bool LocksUnsupported(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

// The errors that say only that the kernel cannot copy between these two
// files: the caller copies by reading and writing.
bool CannotCopyInKernel(int error) {
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == EBADF ||
           error == EPERM;
}

}  // namespace

int IniOpen(const char *path, int flags, mode_t mode) {
    return Retried([&] { return open(path, flags | O_CLOEXEC, mode); });
}

void IniClose(int fd) {
    if (fd >= 0) close(fd);
}

long IniReadAt(int fd, char *buffer, int64_t count, int64_t offset) {
    while (count > 0) {
        const ssize_t got = Retried([&] { return pread(fd, buffer, static_cast<size_t>(count), offset); });
        if (got <= 0) return INI_ERR_READ;
        buffer += got;
        count -= got;
        offset += got;
    }
    return 0;
}

long IniWriteAt(int fd, const char *bytes, int64_t count, int64_t offset) {
    while (count > 0) {
        const ssize_t put = Retried([&] { return pwrite(fd, bytes, static_cast<size_t>(count), offset); });
        if (put <= 0) return INI_ERR_WRITE;
        bytes += put;
        count -= put;
        offset += put;
    }
    return 0;
}

bool IniSyncData(int fd) {
    return Retried([&] { return fdatasync(fd); }) == 0;
}

bool IniSyncName(const char *path, int fd) {
    const char *slash = strrchr(path, '/');
    int directory = -1;
    if (slash == nullptr) {
        directory = IniOpen(".", O_RDONLY | O_DIRECTORY);
    } else if (slash == path) {
        directory = IniOpen("/", O_RDONLY | O_DIRECTORY);
    } else {
        const int64_t length = slash - path;
        char *name = static_cast<char *>(MMemAlloc(nullptr, length + 1));
        if (name == nullptr) return false;
        MMemCpy(name, path, length);
        name[length] = '\0';
        directory = IniOpen(name, O_RDONLY | O_DIRECTORY);
        MMemFree(nullptr, name);
    }
    if (directory < 0) return Retried([&] { return SyncFileSystem(fd); }) == 0;
    const bool synced = Retried([&] { return fsync(directory); }) == 0;
    IniClose(directory);
    return synced;
}

bool IniTruncate(int fd, int64_t length) {
    return Retried([&] { return ftruncate(fd, length); }) == 0;
}

int IniAllocate(int fd, int64_t offset, int64_t length) {
    return Retried([&] { return fallocate(fd, 0, offset, length); }) == 0 ? 0 : errno;
}

long IniCopyInKernel(int from, int to, int64_t length, int64_t *done) {
    if (copy_file_range == nullptr) return 0;
    while (*done < length) {
        off64_t in = *done;
        off64_t out = *done;
        const ssize_t copied = Retried(
            [&] { return copy_file_range(from, &in, to, &out, static_cast<size_t>(length - *done), 0); });
        if (copied > 0) {
            *done += copied;
            continue;
        }
        if (copied < 0 && CannotCopyInKernel(errno)) return 0;
        return INI_ERR_WRITE;
    }
    return 0;
}

IniLock IniTakeLock(int fd, int operation, bool *waited) {
    *waited = false;
    if (flock(fd, operation | LOCK_NB) == 0) return IniLock::HELD;
    const int64_t deadline = Now() + static_cast<int64_t>(INI_LOCK_WAIT_SECONDS) * NS_PER_SECOND;
    long pause = FIRST_PAUSE_NS;
    for (;;) {
        const int error = errno;
        if (LocksUnsupported(error)) return IniLock::UNSUPPORTED;
        if (error != EWOULDBLOCK && error != EINTR) return IniLock::FAILED;
        *waited = true;
        if (Now() >= deadline) return IniLock::TIMED_OUT;
        Pause(pause);
        pause = pause * 2 < LONGEST_PAUSE_NS ? pause * 2 : LONGEST_PAUSE_NS;
        if (flock(fd, operation | LOCK_NB) == 0) return IniLock::HELD;
    }
}

}  // namespace kestrum::ini
