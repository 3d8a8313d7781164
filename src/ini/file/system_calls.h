// The system calls of the INI file layer, each behind one wrapper that
// retries it when a signal cuts it short, a bounded number of times, and
// that reports in the engine's codes or in errno.
//
// Everything used here exists at Android API level 21 (flock, fdatasync,
// fallocate, pread, pwrite, nanosleep, clock_gettime, syscall), except
// syncfs, which Android's C library has from API level 28 and which is
// made as a system call of its own below that, and copy_file_range, which
// it has from API level 34 only and which is therefore called through a
// weak reference.
#pragma once

#include <sys/types.h>

#include "ini/status.h"

namespace kestrum::ini {

// How long a call waits for another caller's lock on a file before it
// fails. Long enough for a durable save of a large file on slow flash;
// short enough that a lock nobody gives back (the caller's own flock)
// cannot hang the caller for good.
constexpr int INI_LOCK_WAIT_SECONDS = 10;

// open(2) of path with close-on-exec; a descriptor, or -1 with errno set.
int IniOpen(const char *path, int flags, mode_t mode = 0);

// Closes fd; errors cannot be acted on here.
void IniClose(int fd);

// Reads count bytes of fd at offset, all of them: 0, or INI_ERR_READ (an
// error, or the end of the file first).
long IniReadAt(int fd, char *buffer, int64_t count, int64_t offset);

// Writes count bytes at offset, all of them: 0 or INI_ERR_WRITE.
long IniWriteAt(int fd, const char *bytes, int64_t count, int64_t offset);

// fdatasync(2): the data and the size of fd, no times. True on success.
bool IniSyncData(int fd);

// fsync(2) of the directory that holds path, so that a name just made in
// it lasts; where that directory cannot be opened (one the caller may
// write but not read), syncfs(2) on fd, a file in it. True on success.
bool IniSyncName(const char *path, int fd);

// ftruncate(2); true on success.
bool IniTruncate(int fd, int64_t length);

// fallocate(2) of the bytes from offset to offset + length: 0, or errno.
int IniAllocate(int fd, int64_t offset, int64_t length);

// copy_file_range(2) of the bytes from *done to length of from over the
// same bytes of to, advancing *done. Returns 0 when done or when the
// kernel cannot copy between these two (the caller copies the rest from
// *done on), INI_ERR_WRITE on a failure.
long IniCopyInKernel(int from, int to, int64_t length, int64_t *done);

// What waiting for a lock came to.
enum class IniLock {
    HELD,         // the lock is the caller's
    UNSUPPORTED,  // the file system has no locks: the caller goes on without
    TIMED_OUT,    // someone held it for INI_LOCK_WAIT_SECONDS
    FAILED,       // flock failed otherwise
};

// Takes flock's LOCK_SH or LOCK_EX on fd, waiting at most
// INI_LOCK_WAIT_SECONDS for it; *waited tells whether someone held it.
IniLock IniTakeLock(int fd, int operation, bool *waited);

}  // namespace kestrum::ini
