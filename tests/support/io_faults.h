// Failure injection for the system calls with which the library makes a
// rewrite of a file durable: every test binary is linked with fsync,
// fdatasync, syncfs, fallocate, ftruncate, pwrite and copy_file_range
// wrapped (-Wl,--wrap), so the library code inside it can be made to see
// the Nth of them fail, or die in it, and the order of them can be
// recorded. flock is wrapped too, apart from those: it can be made to fail
// on every call, as on a file system without locks.
#pragma once

#include <string>
#include <vector>

namespace kestrum_test {

// Makes the nth of those calls from now fail with error (1 is the next
// one); 0 disarms.
void FailNthIoCall(long nth, int error);
// Makes the nth of those calls from now kill the process with SIGKILL, as
// kill -9 would at that moment: a write or a copy does half of its bytes
// first, the other calls none of their work.
void CrashAtNthIoCall(long nth);
// True once the armed failure has happened.
bool IoFailureFired();

// Disarms any pending failure when the scope ends.
class IoFailureScope {
public:
    IoFailureScope(long nth, int error) { FailNthIoCall(nth, error); }
    ~IoFailureScope() { FailNthIoCall(0, 0); }
    IoFailureScope(const IoFailureScope &) = delete;
    IoFailureScope &operator=(const IoFailureScope &) = delete;
};

// Makes the next count calls of flock (every one, with kEveryFlock) fail
// with error instead of locking or unlocking: ENOLCK or EOPNOTSUPP as a
// file system without locks answers, EINTR as a wait that a signal cuts
// short. An error of 0 disarms.
constexpr long kEveryFlock = -1;
void FailFlocks(int error, long count = kEveryFlock);

// Disarms the flock failure when the scope ends.
class FlockFailureScope {
public:
    explicit FlockFailureScope(int error, long count = kEveryFlock) { FailFlocks(error, count); }
    ~FlockFailureScope() { FailFlocks(0, 0); }
    FlockFailureScope(const FlockFailureScope &) = delete;
    FlockFailureScope &operator=(const FlockFailureScope &) = delete;
};

// The calls that FailNthIoCall counts, as a record lists them.
enum class IoCall { kFsync, kFdatasync, kSyncfs, kFallocate, kFtruncate, kPwrite, kCopyFileRange };

inline bool IsFileSync(IoCall call) { return call == IoCall::kFsync || call == IoCall::kFdatasync; }
inline bool ChangesBytes(IoCall call) {
    return call == IoCall::kFallocate || call == IoCall::kFtruncate || call == IoCall::kPwrite ||
           call == IoCall::kCopyFileRange;
}

// What the descriptor of a recorded call was open on, told by its device and
// inode as the call began.
enum class IoTarget {
    kFile,       // what the file's path names (through any link)
    kTemporary,  // what the temporary path names (not through a link)
    kDirectory,  // the temporary path's directory
    kOther,
};

struct IoEvent {
    IoCall call;
    IoTarget target;  // for copy_file_range, of the descriptor written
    bool succeeded;
    // The size of what was at the temporary path as the call began; -1 when
    // nothing was.
    long long temporary_size;
};

// Records every call FailNthIoCall counts from now on (the nth of a record,
// from 1, is the nth such call), until StopIoRecord, which hands them over.
// Only one record at a time; it holds the first 1024 calls.
void StartIoRecord(const std::string &file, const std::string &temporary);
std::vector<IoEvent> StopIoRecord();
// One call a line: "fdatasync temporary (temporary: 120 bytes)".
std::string Describe(const std::vector<IoEvent> &events);

}  // namespace kestrum_test
