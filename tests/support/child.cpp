/*
 * Runs test code in forked child processes and reports how they ended. Child forks and reaps one
 * process, Pipe carries bytes between the two sides, and RunInChild joins them to bring back a
 * string.
 */
#include "support/child.h"

#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/process.h"

namespace kestrum_test {

Pipe::Pipe() {
    if (pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
}

Pipe::~Pipe() {
    CloseReadEnd();
    CloseWriteEnd();
}

void Pipe::CloseReadEnd() {
    if (ends_[0] >= 0) close(ends_[0]);
    ends_[0] = -1;
}

void Pipe::CloseWriteEnd() {
    if (ends_[1] >= 0) close(ends_[1]);
    ends_[1] = -1;
}

bool Pipe::Send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(ends_[1], bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Pipe::ReceiveByte() {
    char byte;
    for (;;) {
        const ssize_t n = read(ends_[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

std::string Pipe::ReceiveAll() {
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(ends_[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

bool Pipe::Closed() {
    struct pollfd poller = {ends_[0], POLLIN, 0};
    return poll(&poller, 1, 0) > 0;
}

std::string ChildEnd::Describe() const {
    if (exited) return "exited with " + std::to_string(code);
    if (signal == SIGALRM) return "ran past its time limit";
    if (signal != 0) return std::string("killed by signal ") + strsignal(signal);
    return "never started";
}

Child::Child(const std::function<int()> &body, const ChildOptions &options) {
    pid_ = fork();
    // Both the parent and a failed fork, with pid_ at -1, return here; only the child goes on.
    if (pid_ != 0) return;
    if (options.unprivileged && geteuid() == 0) {
        // The user ID goes last, since dropping it first would take away the right to change the
        // groups.
        if (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedGid) != 0 || setuid(kUnprivilegedUid) != 0)
            _exit(kCannotDropRoot);
    }
    alarm(options.time_limit_seconds);
    // _exit skips the exit handlers and stdio buffers copied from the parent. Only the low 8 bits
    // survive, so 256 becomes 0.
    _exit(body() & 0xFF);
}

Child::~Child() {
    if (started() && !reaped_) {
        Kill(SIGKILL);
        Wait();
    }
}

void Child::Kill(int signal_number) {
    if (started() && !reaped_) kill(pid_, signal_number);
}

ChildEnd Child::Wait() {
    if (!started() || reaped_) return end_;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    // Set even when waitpid fails, so that Kill does not signal a process ID that may since belong
    // to another process.
    reaped_ = true;
    if (got == pid_) Record(status);
    return end_;
}

bool Child::Ended() {
    if (!started() || reaped_) return true;
    int status = 0;
    // WNOHANG gives 0 while the child still runs, which counts as not ended.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    reaped_ = true;
    Record(status);
    return true;
}

void Child::Record(int status) {
    if (WIFEXITED(status)) {
        end_.exited = true;
        end_.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end_.signal = WTERMSIG(status);
    }
}

ChildResult RunInChild(const std::function<std::string()> &body, const ChildOptions &options) {
    Pipe pipe;
    Child child(
        [&] {
            pipe.CloseReadEnd();
            return pipe.Send(body()) ? 0 : 1;
        },
        options);
    // ReceiveAll sees the end of the data only once each copy of the write end is closed, this one
    // included.
    pipe.CloseWriteEnd();
    ChildResult result;
    // Reading comes before Wait: a child with more text than the pipe holds would block in Send
    // and not exit.
    result.text = pipe.ReceiveAll();
    result.end = child.Wait();
    return result;
}

}  // namespace kestrum_test
