// The INI engine where flock does not lock as asked: every wait cut short
// by a signal, a file system without locks, a lock that someone else keeps.
// No call waits for a lock for ever, and a call that gets no lock changes
// nothing. Without locks, no call touches a temporary file it did not
// create, and two writers still lose no update they reported.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ini/document_calls.h"
#include "support/child.h"
#include "support/interrupted_write.h"
#include "support/io_faults.h"
#include "support/path_state.h"
#include "support/temp_dir.h"

namespace {

using ini_test::ReadSingle;
using ini_test::WriteSingle;
using kestrum_test::Child;
using kestrum_test::ChildEnd;
using kestrum_test::ChildOptions;
using kestrum_test::FileExists;
using kestrum_test::Gate;
using kestrum_test::Pipe;
using kestrum_test::ReadFile;
using kestrum_test::StateOfPath;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

// The library gives up on a lock after 10 s; a call that took this long
// waited for ever, or near enough.
constexpr auto kLockWaitBound = std::chrono::seconds(20);
constexpr unsigned kTimeLimitSeconds = 30;
// Successful writes of each of two writers without locks, and the attempts
// each may make for them (most fail quickly while the other writes).
constexpr int kWritesPerWriter = 75;
constexpr long kMostAttempts = 200000;

std::string Text(const std::string &value) {
    std::string text = "[a]\r\nk=" + value + "\r\n";
    for (int i = 0; i < 100; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i * 7) + "\r\n";
    return text;
}

// A call on the file, in two steps: prepare runs before anything is planted
// or flock made to fail (a document is loaded and edited there), act is the
// call under test and tells what it returned.
struct Call {
    const char *label;
    std::function<MIniDocument *(const std::string &path)> prepare;
    std::function<std::string(const std::string &path, MIniDocument *prepared)> act;
    const char *refused;    // what act tells when the call fails
    const char *succeeded;  // when it succeeds on Text("old")
    const char *value;      // the value of a/k in the file after a success
};

const Call kCalls[] = {
    {"single-shot read", nullptr,
     [](const std::string &path, MIniDocument *) { return ReadSingle(path, "a", "k").value_or("(none)"); },
     "(none)", "old", "old"},
    {"single-shot write", nullptr,
     [](const std::string &path, MIniDocument *) {
         return std::to_string(WriteSingle(path, "a", "k", "written"));
     },
     "0", "1", "written"},
    {"document load", nullptr,
     [](const std::string &path, MIniDocument *) -> std::string {
         MIniDocument *document = MIniStartS(path.c_str());
         if (document == nullptr) return "(null)";
         const std::string value = ini_test::ReadString(document, "a", "k").value_or("(none)");
         MIniEndS(document);
         return value;
     },
     "(null)", "old", "old"},
    {"document save",
     [](const std::string &path) {
         MIniDocument *document = MIniStartS(path.c_str());
         if (document != nullptr) ini_test::WriteString(document, "a", "k", "saved");
         return document;
     },
     [](const std::string &, MIniDocument *document) -> std::string {
         if (document == nullptr) return "(no document to save)";
         MIniEndS(document);
         return "ended";
     },
     "ended", "ended", "saved"},
};

// The file, what is at its temporary name and the directory's names.
struct Scene {
    explicit Scene(const std::string &path)
        : file(StateOfPath(path)),
          temp(StateOfPath(path + "_tmp")),
          names(StateOfPath(path.substr(0, path.rfind('/'))).content) {}

    // What differs in later; "" when nothing does.
    std::string Changes(const Scene &later) const {
        std::string changes;
        if (!(later.file == file))
            changes += "the file: " + Describe(file) + " -> " + Describe(later.file) + "\n";
        if (!(later.temp == temp))
            changes += "the temporary name: " + Describe(temp) + " -> " + Describe(later.temp) + "\n";
        if (later.names != names) changes += "the directory's names: " + names + " -> " + later.names + "\n";
        return changes;
    }

    kestrum_test::PathState file, temp;
    std::string names;
};

// What the call in the child did.
struct Outcome {
    ChildEnd end;
    std::string result;
    std::chrono::milliseconds took{0};
    std::string changes;  // how the file or its directory changed during act; "" when they did not
};

// A call made in a child, with flock failing as asked while it acts. plant,
// run after prepare, puts something at the temporary name and tells what
// went wrong ("" when nothing did). The child tells the parent once it has
// prepared and planted (WaitPrepared), then, with a start gate, waits at it.
class CallInChild {
public:
    CallInChild(const Call &call, const std::string &path, int flock_error,
                long flock_count = kestrum_test::kEveryFlock, const std::function<std::string()> &plant = {},
                Gate *start = nullptr) {
        child_ = std::make_unique<Child>(
            [&, path, flock_error, flock_count] {
                pipe_.CloseReadEnd();
                MIniDocument *prepared = call.prepare ? call.prepare(path) : nullptr;
                const std::string planted = plant ? plant() : "";
                pipe_.Send("p");
                if (!planted.empty()) return pipe_.Send("planting failed: " + planted + "\t0\t") ? 0 : 1;
                if (start != nullptr) start->Pass();
                const Scene before(path);
                const auto began = std::chrono::steady_clock::now();
                std::string result;
                {
                    kestrum_test::FlockFailureScope failing(flock_error, flock_count);
                    result = call.act(path, prepared);
                }
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - began);
                const std::string changes = before.Changes(Scene(path));
                return pipe_.Send(result + "\t" + std::to_string(took.count()) + "\t" + changes) ? 0 : 1;
            },
            ChildOptions{false, kTimeLimitSeconds});
        pipe_.CloseWriteEnd();
    }

    // Returns once the child has prepared, or ended.
    void WaitPrepared() {
        if (!prepared_) pipe_.ReceiveByte();
        prepared_ = true;
    }

    Outcome Finish() {
        WaitPrepared();
        const std::string told = pipe_.ReceiveAll();
        Outcome outcome;
        outcome.end = child_->Wait();
        const size_t first = told.find('\t');
        const size_t second = told.find('\t', first + 1);
        if (second == std::string::npos) return outcome;
        outcome.result = told.substr(0, first);
        outcome.took = std::chrono::milliseconds(std::stoll(told.substr(first + 1, second - first - 1)));
        outcome.changes = told.substr(second + 1);
        return outcome;
    }

private:
    Pipe pipe_;
    std::unique_ptr<Child> child_;
    bool prepared_ = false;
};

class IniLockEdges : public TempDirTest {
protected:
    // Every call at once, each in a child, flock failing as asked; each
    // child waits at start, when given, once it has prepared. Every call
    // must fail, in time, with nothing changed.
    void ExpectEveryCallRefusedInTime(int flock_error, const std::function<void()> &before_start = {}) {
        WriteFile(path_, Text("old"));
        const Scene scene(path_);
        Gate start;
        std::vector<std::unique_ptr<CallInChild>> calls;
        for (const Call &call : kCalls)
            calls.push_back(std::make_unique<CallInChild>(call, path_, flock_error, kestrum_test::kEveryFlock,
                                                          std::function<std::string()>{}, &start));
        for (auto &call : calls) call->WaitPrepared();
        if (before_start) before_start();
        start.Open();
        for (size_t c = 0; c < calls.size(); ++c) {
            SCOPED_TRACE(kCalls[c].label);
            const Outcome outcome = calls[c]->Finish();
            EXPECT_TRUE(outcome.end.Succeeded()) << "the call " << outcome.end.Describe();
            if (!outcome.end.Succeeded()) continue;
            EXPECT_EQ(outcome.result, kCalls[c].refused);
            EXPECT_LT(outcome.took, kLockWaitBound);
            EXPECT_EQ(outcome.changes, "");
        }
        EXPECT_EQ(scene.Changes(Scene(path_)), "");
    }

    std::string path_ = dir_.Path("settings.ini");
    std::string temp_ = path_ + "_tmp";
};

// Each wait costs the whole of the library's bound, so the calls wait
// together.
TEST_F(IniLockEdges, LockInterruptedOnEveryTryFailsEveryCallInTime) { ExpectEveryCallRefusedInTime(EINTR); }

// A signal now and then is no reason to give up the wait.
TEST_F(IniLockEdges, LockInterruptedAFewTimesIsWaitedFor) {
    for (const Call &call : kCalls) {
        SCOPED_TRACE(call.label);
        WriteFile(path_, Text("old"));
        const Outcome outcome = CallInChild(call, path_, EINTR, 3).Finish();
        ASSERT_TRUE(outcome.end.Succeeded()) << "the call " << outcome.end.Describe();
        EXPECT_EQ(outcome.result, call.succeeded);
        EXPECT_EQ(ReadFile(path_), Text(call.value));
    }
}

// A lock that someone else holds through a descriptor of their own holds
// every call off, for a bounded time; once it goes, calls go through. A
// shared one holds off no reader.
TEST_F(IniLockEdges, LockHeldByAnotherHoldsCallsOffInTime) {
    const int held = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ExpectEveryCallRefusedInTime(0, [&] { ASSERT_EQ(flock(held, LOCK_EX), 0); });
    ASSERT_EQ(flock(held, LOCK_UN), 0);

    for (const Call &call : kCalls) {
        SCOPED_TRACE(std::string(call.label) + ", the lock released");
        WriteFile(path_, Text("old"));
        const Outcome outcome = CallInChild(call, path_, 0).Finish();
        ASSERT_TRUE(outcome.end.Succeeded()) << "the call " << outcome.end.Describe();
        EXPECT_EQ(outcome.result, call.succeeded);
        EXPECT_EQ(ReadFile(path_), Text(call.value));
    }

    WriteFile(path_, Text("old"));
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    for (const Call &call : kCalls) {
        if (std::string(call.value) != "old") continue;
        SCOPED_TRACE(std::string(call.label) + ", a shared lock held");
        const Outcome outcome = CallInChild(call, path_, 0).Finish();
        ASSERT_TRUE(outcome.end.Succeeded()) << "the call " << outcome.end.Describe();
        EXPECT_EQ(outcome.result, call.succeeded);
    }
    close(held);
}

const struct {
    const char *label;
    int error;
} kNoLocks[] = {{"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}};

// Without locks a temporary file may be another writer's, still being
// written or copied back: nothing at the temporary name is touched, and
// no call reads a file that may be half copied. With nothing there, every
// call works unlocked.
TEST_F(IniLockEdges, WithoutLocksNothingAtTheTemporaryNameIsTouched) {
    const std::string path = path_;
    const std::string temp = temp_;
    const struct {
        const char *label;
        std::function<std::string()> plant;  // "" when planted
    } plants[] = {
        {"nothing there", {}},
        {"an incomplete file of this user's",
         [&] {
             WriteFile(temp, "[a]\r\nk=planted\r\n");
             return chmod(temp.c_str(), 0600) == 0 ? "" : "cannot chmod";
         }},
        {"a complete file of this user's, for this file",
         [&] {
             return kestrum_test::KillWriteInCopyBack(path, temp,
                                                      [&] { WriteSingle(path, "a", "k", "crashed"); });
         }},
    };
    for (const auto &no_locks : kNoLocks) {
        for (const auto &plant : plants) {
            for (const Call &call : kCalls) {
                SCOPED_TRACE(std::string(no_locks.label) + ", " + plant.label + ", " + call.label);
                unlink(temp_.c_str());
                WriteFile(path_, Text("old"));
                const Outcome outcome =
                    CallInChild(call, path_, no_locks.error, kestrum_test::kEveryFlock, plant.plant).Finish();
                ASSERT_TRUE(outcome.end.Succeeded()) << "the call " << outcome.end.Describe();
                if (!plant.plant) {
                    EXPECT_EQ(outcome.result, call.succeeded);
                    EXPECT_EQ(ReadFile(path_), Text(call.value));
                    EXPECT_FALSE(FileExists(temp_));
                } else {
                    EXPECT_EQ(outcome.result, call.refused);
                    EXPECT_EQ(outcome.changes, "");
                }
            }
        }
    }
}

// Two processes write keys of their own as fast as they can, without
// locks, each a new key every time, until each has had its writes. A write
// that reported success is in the file at the end, one that reported
// failure is not, and the file is nothing but those keys.
TEST_F(IniLockEdges, WithoutLocksTwoWritersLoseNoReportedUpdate) {
    for (const auto &no_locks : kNoLocks) {
        SCOPED_TRACE(no_locks.label);
        WriteFile(path_, "[w0]\r\n[w1]\r\n");
        Gate gate;
        std::vector<std::unique_ptr<Pipe>> reports;
        std::vector<std::unique_ptr<Child>> writers;
        for (int w = 0; w < 2; ++w) {
            reports.push_back(std::make_unique<Pipe>());
            Pipe &report = *reports.back();
            writers.push_back(std::make_unique<Child>(
                [&, w] {
                    report.CloseReadEnd();
                    const std::string section = "w" + std::to_string(w);
                    kestrum_test::FlockFailureScope failing(no_locks.error);
                    gate.Pass();
                    std::string written;
                    int count = 0;
                    for (long attempt = 0; count < kWritesPerWriter && attempt < kMostAttempts; ++attempt) {
                        const std::string n = std::to_string(attempt);
                        if (WriteSingle(path_, section.c_str(), ("n" + n).c_str(), n) == 1) {
                            written += n + " ";
                            ++count;
                        } else {
                            sched_yield();
                        }
                    }
                    return report.Send(written) ? 0 : 1;
                },
                ChildOptions{false, 120}));
            report.CloseWriteEnd();
        }
        gate.Open();
        std::string expected;
        for (int w = 0; w < 2; ++w) {
            const std::string written = reports[static_cast<size_t>(w)]->ReceiveAll();
            const ChildEnd end = writers[static_cast<size_t>(w)]->Wait();
            EXPECT_TRUE(end.Succeeded()) << "writer " << w << " " << end.Describe();
            expected += "[w" + std::to_string(w) + "]\r\n";
            std::istringstream numbers(written);
            int count = 0;
            for (std::string n; numbers >> n; ++count) expected += "n" + n + "=" + n + "\r\n";
            EXPECT_EQ(count, kWritesPerWriter) << "writer " << w << " did not get its writes in";
        }
        EXPECT_EQ(ReadFile(path_), expected);
        EXPECT_FALSE(FileExists(temp_));
        MIniDocument *document = MIniStartS(path_.c_str());
        EXPECT_NE(document, nullptr);
        MIniEndS(document);
    }
}

}  // namespace
