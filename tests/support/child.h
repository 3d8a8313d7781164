// Forked children for tests of several processes, crashes and calls that
// might hang: each child runs under a time limit, so that a hang fails the
// test instead of blocking it, ends with _exit, and is always reaped.
// Children are synchronised through pipes, never by sleeping.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace kestrum_test {

// A pipe whose ends close with it.
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    void CloseReadEnd();
    void CloseWriteEnd();
    // Writes all of bytes; false if the pipe broke.
    bool Send(const std::string &bytes);
    // One byte, or false at the end of the pipe (every write end closed).
    bool ReceiveByte();
    // Everything until the end of the pipe.
    std::string ReceiveAll();
    // Whether every write end is closed, without waiting; for a pipe that
    // only ever signals by being closed.
    bool Closed();

private:
    int ends_[2];
};

// A start line for children: each calls Pass(), which returns once the
// parent has called Open() and every other child has reached Pass() or
// ended, so that they all set off together.
class Gate {
public:
    void Pass() {
        pipe_.CloseWriteEnd();
        pipe_.ReceiveByte();
    }
    void Open() { pipe_.CloseWriteEnd(); }

private:
    Pipe pipe_;
};

// How a child ended.
struct ChildEnd {
    bool exited = false;  // false: killed by a signal, or never started
    int code = -1;        // the exit code when it exited
    int signal = 0;       // the signal that killed it, if one did

    bool Succeeded() const { return exited && code == 0; }
    std::string Describe() const;
};

// The exit code of a child that was to drop root and could not.
constexpr int kCannotDropRoot = 255;

struct ChildOptions {
    bool unprivileged = false;          // drop root to kUnprivilegedUid/Gid first
    unsigned time_limit_seconds = 120;  // SIGALRM ends the child after this
};

// A forked child running body, which ends with _exit(body()).
class Child {
public:
    explicit Child(const std::function<int()> &body, const ChildOptions &options = {});
    // A child still running is killed and reaped.
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid_ > 0; }
    void Kill(int signal_number);
    // Reaps the child once; later calls return the same end.
    ChildEnd Wait();
    // Reaps the child if it has ended, without waiting; true once it was.
    bool Ended();

private:
    void Record(int status);

    pid_t pid_;
    bool reaped_ = false;
    ChildEnd end_;
};

// What RunInChild gives back: the child's end and the text its body returned.
struct ChildResult {
    ChildEnd end;
    std::string text;
};

// Runs body in a child and hands back the string it returns; a child that
// hangs is ended by its time limit and reported so.
ChildResult RunInChild(const std::function<std::string()> &body, const ChildOptions &options = {});

}  // namespace kestrum_test
