// Running part of a test in a child process: as an unprivileged user (tests
// run as root in CI, where permission checks would otherwise pass), or with
// a limit on the size of files it writes (a full disk, as seen by writes);
// and starting the programs that the project builds.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrum_test {

// The uid and gid that RunAsUnprivileged switches to.
constexpr uid_t kUnprivilegedUid = 65534;
constexpr gid_t kUnprivilegedGid = 65534;

// Runs body in a forked child; as root, the child first drops to
// kUnprivilegedUid. Returns body's result (0..254), or -1 if the child could
// not be started, could not drop root, or died.
int RunAsUnprivileged(const std::function<int()> &body);

// Replaces this process with program (built by this project) and args;
// in a cross build the program runs under its emulator, since it cannot be
// executed directly. Returns only on failure.
void ExecProgram(const std::string &program, const std::vector<std::string> &args);

// Sets the soft RLIMIT_FSIZE of this process to bytes and ignores SIGXFSZ,
// so a write past the limit fails with EFBIG; both are restored at the end
// of the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(off_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    unsigned long long saved_soft_;
    void (*saved_handler_)(int);
};

}  // namespace kestrum_test
