// Failure injection for the system calls with which the library makes a
// rewrite of a file durable: every test binary is linked with fsync,
// fallocate, ftruncate, pwrite and copy_file_range wrapped (-Wl,--wrap), so
// the library code inside it can be made to see the Nth of them fail, or
// die in it.
#pragma once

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

}  // namespace kestrum_test
