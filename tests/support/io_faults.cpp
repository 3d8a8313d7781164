/*
 * Stands between the linked code and eight system calls: each __wrap_ function forwards to its
 * __real_ counterpart, unless a fault is due. Seven of them share one countdown and one record;
 * such a call first takes its slot in the record, then draws its fault, then notes its result.
 * flock has an error and a count of its own and is not recorded. All of this state is global to
 * the process, so a forked child inherits it and then changes only its own copy.
 */
#include "support/io_faults.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

extern "C" {
int __real_flock(int fd, int operation);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_syncfs(int fd);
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
    // Armed with 3, the calls take the countdown from 3 to 2, 2 to 1 and 1 to 0, and the one that
    // finds 1 gets the fault. From then on it stays at 0 and calls pass through.
    long left = g_countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        // A failed exchange reloads left, so threads calling at once each take a different number
        // and just one of them finds 1.
        if (g_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left != 1) return Fault::kNone;
            g_fired.store(true, std::memory_order_relaxed);
            if (g_crash.load(std::memory_order_relaxed)) return Fault::kCrash;
            // The wrappers call Begin before this, so the stat calls made for the record cannot
            // overwrite the errno set here.
            errno = g_error.load(std::memory_order_relaxed);
            return Fault::kFail;
        }
    }
    return Fault::kNone;
}

// As kill -9 would, with no chance to clean up.
void Die() { raise(SIGKILL); }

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
    // Disarming comes through here too and clears the flag, so IoFailureFired has to be asked
    // before an IoFailureScope ends.
    g_fired.store(false, std::memory_order_relaxed);
    // The countdown is stored last because a positive value is what arms the fault. The stores are
    // relaxed, so arm before starting the threads that are to meet it.
    g_countdown.store(nth, std::memory_order_relaxed);
}

std::atomic<int> g_flock_error{0};
std::atomic<long> g_flocks_left{0};  // kEveryFlock: no end

// Whether this flock is to fail; errno is set when it is.
bool FlockShouldFail() {
    const int error = g_flock_error.load(std::memory_order_relaxed);
    if (error == 0) return false;
    long left = g_flocks_left.load(std::memory_order_relaxed);
    // With a count of 2, two calls bring it to 1 and 0 and fail, and the third returns false.
    // kEveryFlock skips the loop, so the count never runs down.
    while (left != kestrum_test::kEveryFlock) {
        if (left == 0) return false;
        if (g_flocks_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
    }
    errno = error;
    return true;
}

// The record lives in static storage: the wrappers run inside library code,
// where an allocation of the test's own would count against the allocation
// failures the test arms.
constexpr int RECORD_CAPACITY = 1024;

struct Record {
    std::atomic<bool> on{false};
    // Goes on counting past the capacity, so readers have to clamp it before using it as a length.
    std::atomic<int> count{0};
    kestrum_test::IoEvent events[RECORD_CAPACITY];
    char file[PATH_MAX];
    char temporary[PATH_MAX];
    char directory[PATH_MAX];
};
Record g_record;

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Compares device and inode, and looks the paths up anew at each call: a descriptor opened on the
// temporary file counts as the file once that has been renamed over it. The file is tried first
// and so wins if both paths name the same inode.
kestrum_test::IoTarget TargetOf(int fd) {
    using kestrum_test::IoTarget;
    struct stat opened, named;
    if (fstat(fd, &opened) != 0) return IoTarget::kOther;
    if (S_ISDIR(opened.st_mode)) {
        return stat(g_record.directory, &named) == 0 && SameFile(opened, named) ? IoTarget::kDirectory
                                                                                : IoTarget::kOther;
    }
    if (stat(g_record.file, &named) == 0 && SameFile(opened, named)) return IoTarget::kFile;
    if (lstat(g_record.temporary, &named) == 0 && SameFile(opened, named)) return IoTarget::kTemporary;
    return IoTarget::kOther;
}

// The slot of a call that begins on fd, or null when nothing is recorded.
kestrum_test::IoEvent *Begin(kestrum_test::IoCall call, int fd) {
    if (!g_record.on.load(std::memory_order_relaxed)) return nullptr;
    // The increment gives each thread a slot of its own. The 1025th call gets slot 1024, which is
    // past the array, and goes unrecorded.
    const int slot = g_record.count.fetch_add(1, std::memory_order_relaxed);
    if (slot >= RECORD_CAPACITY) return nullptr;
    kestrum_test::IoEvent *event = &g_record.events[slot];
    struct stat temporary;
    event->call = call;
    event->target = TargetOf(fd);
    event->succeeded = false;
    // Taken before the real call runs, so an ftruncate of the temporary file shows the size it had
    // before.
    event->temporary_size = lstat(g_record.temporary, &temporary) == 0 ? temporary.st_size : -1;
    return event;
}

// Hands result back, noting in the slot whether the call succeeded.
template <typename Result>
Result End(kestrum_test::IoEvent *event, Result result) {
    // Zero and byte counts both pass as success, so a short write is not marked as failed.
    if (event != nullptr) event->succeeded = result >= 0;
    return result;
}

// A path longer than PATH_MAX - 1 bytes is cut there, which keeps room for the terminator.
void CopyPath(char (&to)[PATH_MAX], const std::string &from) {
    const size_t length = from.size() < PATH_MAX - 1 ? from.size() : PATH_MAX - 1;
    memcpy(to, from.data(), length);
    to[length] = '\0';
}

const char *NameOf(kestrum_test::IoCall call) {
    using kestrum_test::IoCall;
    // Without a default case, compiler warnings can point out an enumerator that is missing here;
    // the return after the switch serves values outside the enum.
    switch (call) {
        case IoCall::kFsync:
            return "fsync";
        case IoCall::kFdatasync:
            return "fdatasync";
        case IoCall::kSyncfs:
            return "syncfs";
        case IoCall::kFallocate:
            return "fallocate";
        case IoCall::kFtruncate:
            return "ftruncate";
        case IoCall::kPwrite:
            return "pwrite";
        case IoCall::kCopyFileRange:
            return "copy_file_range";
    }
    return "?";
}

const char *NameOf(kestrum_test::IoTarget target) {
    using kestrum_test::IoTarget;
    switch (target) {
        case IoTarget::kFile:
            return "file";
        case IoTarget::kTemporary:
            return "temporary";
        case IoTarget::kDirectory:
            return "directory";
        case IoTarget::kOther:
            return "other";
    }
    return "?";
}

}  // namespace

namespace kestrum_test {

void FailNthIoCall(long nth, int error) { Arm(nth, error, false); }

void CrashAtNthIoCall(long nth) { Arm(nth, 0, true); }

bool IoFailureFired() { return g_fired.load(std::memory_order_relaxed); }

void FailFlocks(int error, long count) {
    // The count is set before the error, since a nonzero error is what makes FlockShouldFail look
    // at the count.
    g_flocks_left.store(count, std::memory_order_relaxed);
    g_flock_error.store(error, std::memory_order_relaxed);
}

void StartIoRecord(const std::string &file, const std::string &temporary) {
    CopyPath(g_record.file, file);
    CopyPath(g_record.temporary, temporary);
    // "/tmp/a.new" gives "/tmp", "/a.new" gives "/", and a bare "a.new" gives ".", the current
    // directory.
    const size_t slash = temporary.rfind('/');
    CopyPath(g_record.directory, slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : temporary.substr(0, slash));
    g_record.count.store(0, std::memory_order_relaxed);
    g_record.on.store(true, std::memory_order_relaxed);
}

std::vector<IoEvent> StopIoRecord() {
    g_record.on.store(false, std::memory_order_relaxed);
    const int count = g_record.count.load(std::memory_order_relaxed);
    // After 1030 calls this copies the 1024 that were stored.
    return std::vector<IoEvent>(g_record.events,
                                g_record.events + (count < RECORD_CAPACITY ? count : RECORD_CAPACITY));
}

std::string Describe(const std::vector<IoEvent> &events) {
    std::string text;
    for (const IoEvent &event : events) {
        text += std::string(NameOf(event.call)) + " " + NameOf(event.target) +
                (event.succeeded ? "" : " FAILED") + " (temporary: " +
                (event.temporary_size < 0 ? std::string("none")
                                          : std::to_string(event.temporary_size) + " bytes") +
                ")\n";
    }
    return text;
}

}  // namespace kestrum_test

extern "C" {

// A forced failure never reaches the real flock, so locks already held stay as they were.
int __wrap_flock(int fd, int operation) { return FlockShouldFail() ? -1 : __real_flock(fd, operation); }

int __wrap_fsync(int fd) {
    // The slot is taken before the fault is drawn, so a call made to fail is listed too, and
    // positions in the record match the countdown's.
    kestrum_test::IoEvent *event = Begin(kestrum_test::IoCall::kFsync, fd);
    return End(event, ShouldFail() ? -1 : __real_fsync(fd));
}

int __wrap_fdatasync(int fd) {
    kestrum_test::IoEvent *event = Begin(kestrum_test::IoCall::kFdatasync, fd);
    return End(event, ShouldFail() ? -1 : __real_fdatasync(fd));
}

int __wrap_syncfs(int fd) {
    kestrum_test::IoEvent *event = Begin(kestrum_test::IoCall::kSyncfs, fd);
    return End(event, ShouldFail() ? -1 : __real_syncfs(fd));
}

int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
    kestrum_test::IoEvent *event = Begin(kestrum_test::IoCall::kFallocate, fd);
    return End(event, ShouldFail() ? -1 : __real_fallocate(fd, mode, offset, length));
}

int __wrap_ftruncate(int fd, off_t length) {
    kestrum_test::IoEvent *event = Begin(kestrum_test::IoCall::kFtruncate, fd);
    return End(event, ShouldFail() ? -1 : __real_ftruncate(fd, length));
}

// A write or a copy that is to crash does half of its bytes first.
ssize_t __wrap_pwrite(int fd, const void *bytes, size_t count, off_t offset) {
    kestrum_test::IoEvent *event = Begin(kestrum_test::IoCall::kPwrite, fd);
    const Fault fault = TakeFault();
    if (fault == Fault::kCrash) {
        // Half is rounded down: 5 bytes write 2, and a single byte writes none. The result does
        // not matter, as the process dies next.
        __real_pwrite(fd, bytes, count / 2, offset);
        Die();
    }
    return End(event, fault == Fault::kFail ? -1 : __real_pwrite(fd, bytes, count, offset));
}

ssize_t __wrap_copy_file_range(int in, off64_t *in_offset, int out, off64_t *out_offset, size_t length,
                               unsigned int flags) {
    // Recorded under the descriptor written to, so a copy from the temporary file into the file is
    // listed with the file as its target.
    kestrum_test::IoEvent *event = Begin(kestrum_test::IoCall::kCopyFileRange, out);
    const Fault fault = TakeFault();
    if (fault == Fault::kCrash) {
        // The caller's offset pointers go through unchanged, so the half copy starts where the
        // full one would have.
        __real_copy_file_range(in, in_offset, out, out_offset, length / 2, flags);
        Die();
    }
    return End(event, fault == Fault::kFail
                          ? -1
                          : __real_copy_file_range(in, in_offset, out, out_offset, length, flags));
}

}  // extern "C"
