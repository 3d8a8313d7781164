// A write killed at a random moment (kill -9 of the process making a
// single-shot write or a document save of a large file), then the next call
// on the path: afterwards the file is byte for byte its old text or the new
// one, never a mix, and keeps its inode. A read or load sees that text and
// finishes a complete temporary file the kill left; an incomplete one stays
// for the next write, which replaces it.
#include <gtest/gtest.h>
#include <kestrum.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ini/document_calls.h"
#include "support/child.h"
#include "support/io_faults.h"
#include "support/path_state.h"
#include "support/temp_dir.h"

namespace {

using kestrum_test::Child;
using kestrum_test::ChildEnd;
using kestrum_test::ChildResult;
using kestrum_test::FileExists;
using kestrum_test::PathState;
using kestrum_test::Pipe;
using kestrum_test::RunInChild;
using kestrum_test::StateOfPath;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

constexpr int kRandomKills = 9;     // of each kind of write; the next calls take turns after them
constexpr long kMostIoCalls = 100;  // a write that makes more never ends
constexpr int kTimingRuns = 3;      // uninterrupted writes that tell how long one takes
// The file: sections of keys, about 400 KB, so that random kills land in
// every stretch of the write.
constexpr int kSections = 100;
constexpr int kKeysPerSection = 100;

std::string SectionName(int s) { return "section " + std::to_string(s); }
std::string KeyName(int k) { return "key " + std::to_string(k); }
std::string LoadedValue(int s, int k) {
    return "value of " + std::to_string(s) + "/" + std::to_string(k) + " ......";
}

std::string LargeFile() {
    std::string text;
    for (int s = 0; s < kSections; ++s) {
        text += "[" + SectionName(s) + "]\r\n";
        for (int k = 0; k < kKeysPerSection; ++k) text += KeyName(k) + "=" + LoadedValue(s, k) + "\r\n";
    }
    return text;
}

// The key every write changes, halfway through the file.
const std::string kChangedSection = SectionName(kSections / 2);
const std::string kChangedKey = KeyName(kKeysPerSection / 2);
const std::string kOldValue = LoadedValue(kSections / 2, kKeysPerSection / 2);
const std::string kNewValue(600, 'N');

// A kind of write, made in the child that is killed: prepare runs before
// the child says it starts (a document loads and is edited there), write
// is what the kill interrupts.
struct Write {
    std::function<void *(const std::string &path)> prepare;
    std::function<void(const std::string &path, void *prepared)> write;
};

const Write kGrowingSingleShotWrite = {[](const std::string &) -> void * { return nullptr; },
                                       [](const std::string &path, void *) {
                                           ini_test::WriteSingle(path, kChangedSection.c_str(),
                                                                 kChangedKey.c_str(), kNewValue);
                                       }};

// Shrinks the file before the changed key and adds to its end.
const Write kDocumentSave = {
    [](const std::string &path) -> void * {
        MIniDocument *document = MIniStartS(path.c_str());
        if (document == nullptr) return nullptr;
        ini_test::WriteString(document, kChangedSection.c_str(), kChangedKey.c_str(), kNewValue.c_str());
        for (int k = 0; k < kKeysPerSection; k += 3)
            ini_test::Remove(document, SectionName(kSections / 4).c_str(), KeyName(k).c_str());
        ini_test::Remove(document, SectionName(kSections / 3).c_str(), nullptr);
        ini_test::WriteString(document, SectionName(kSections - 1).c_str(), "added", "at the end");
        return document;
    },
    [](const std::string &, void *prepared) { MIniEndS(static_cast<MIniDocument *>(prepared)); }};

// Rewrites a key that neither text changes with the value it has in both,
// so that the write itself changes no byte. "written" when it succeeded.
std::string RewriteUntouchedKey(const std::string &path) {
    const bool written =
        ini_test::WriteSingle(path, SectionName(0).c_str(), KeyName(0).c_str(), LoadedValue(0, 0)) == 1;
    return written ? "written" : "";
}

// The call after the kill, made in a child so that a hang fails the test.
// A read gives the changed key's value as it saw it ("" when it failed).
struct NextCall {
    const char *label;
    bool writes;
    std::string (*call)(const std::string &path);
};

const NextCall kNextCalls[] = {
    {"single-shot read", false,
     [](const std::string &path) {
         return ini_test::ReadSingle(path, kChangedSection.c_str(), kChangedKey.c_str()).value_or("");
     }},
    {"single-shot write", true, RewriteUntouchedKey},
    {"document load", false,
     [](const std::string &path) -> std::string {
         MIniDocument *document = MIniStartS(path.c_str());
         if (document == nullptr) return "";
         const auto value = ini_test::ReadString(document, kChangedSection.c_str(), kChangedKey.c_str());
         MIniEndS(document);
         return value.value_or("");
     }},
};

// When the writer is killed: not at all, a while after it starts writing,
// or in the nth of the calls that make the rewrite durable (after half of
// its bytes, if it writes any). Random moments fall mostly in the long
// writing of the temporary file; the calls are where a random kill of a
// quick copy back lands least.
struct Kill {
    enum { kNever, kAfterDelay, kAtIoCall } when;
    std::chrono::nanoseconds delay{0};
    long nth = 0;

    std::string Describe() const {
        if (when == kAtIoCall) return "killed in I/O call " + std::to_string(nth);
        return "killed after " + std::to_string(delay.count() / 1000) + " us";
    }
};

class IniCrash : public TempDirTest {
protected:
    // Runs the write in a child and kills it as kill says; a child that
    // ended first is not killed. took receives the time from the start of
    // the write to the end of the child.
    ChildEnd RunWrite(const Write &write, const Kill &kill, std::chrono::nanoseconds *took = nullptr) {
        Pipe starting;
        Child child([&] {
            starting.CloseReadEnd();
            void *prepared = write.prepare(path_);
            if (kill.when == Kill::kAtIoCall) kestrum_test::CrashAtNthIoCall(kill.nth);
            starting.Send("s");
            write.write(path_, prepared);
            return 0;
        });
        starting.CloseWriteEnd();
        EXPECT_TRUE(starting.ReceiveByte()) << "the writer died before it started";
        const auto start = std::chrono::steady_clock::now();
        if (kill.when == Kill::kAfterDelay) {
            std::this_thread::sleep_for(kill.delay);
            child.Kill(SIGKILL);
        }
        const ChildEnd end = child.Wait();
        if (took != nullptr) *took = std::chrono::steady_clock::now() - start;
        return end;
    }

    // Random moments, spread over the time an uninterrupted write takes:
    // the shortest of a few, as the first pays for a cold cache and a kill
    // after the write ended tests nothing.
    std::vector<Kill> RandomKills(const Write &write) {
        std::chrono::nanoseconds one_write = std::chrono::nanoseconds::max();
        for (int run = 0; run < kTimingRuns; ++run) {
            WriteFile(path_, old_text_);
            std::chrono::nanoseconds took{0};
            EXPECT_TRUE(RunWrite(write, Kill{Kill::kNever}, &took).Succeeded());
            one_write = std::min(one_write, took);
        }
        std::mt19937 random(20240601);
        std::uniform_int_distribution<long long> spread(0, one_write.count() + one_write.count() / 10);
        std::vector<Kill> kills;
        for (int k = 0; k < kRandomKills; ++k)
            kills.push_back(Kill{Kill::kAfterDelay, std::chrono::nanoseconds(spread(random))});
        return kills;
    }

    // "old", "new", or where the text parts from both.
    std::string Which(const std::string &text, const std::string &new_text) const {
        if (text == old_text_) return "old";
        if (text == new_text) return "new";
        const auto parts_at = [&](const std::string &other) {
            return std::mismatch(text.begin(), text.end(), other.begin(), other.end()).first - text.begin();
        };
        return "neither: " + std::to_string(text.size()) + " bytes, unlike the old text from byte " +
               std::to_string(parts_at(old_text_)) + " and unlike the new one from byte " +
               std::to_string(parts_at(new_text));
    }

    // A file's bytes; StateOfPath reads megabytes quicker than ReadFile.
    static std::string Bytes(const std::string &path) { return StateOfPath(path).content; }

    // The write killed as kill says, then the next call, and what they left.
    // False when the write ended before the kill.
    bool KillAndCallAgain(const Write &write, const std::string &new_text, const Kill &kill,
                          const NextCall &next) {
        SCOPED_TRACE(kill.Describe() + ", then a " + next.label);
        WriteFile(path_, old_text_);
        unlink(temp_.c_str());
        const ino_t inode = StateOfPath(path_).inode;
        const bool killed = !RunWrite(write, kill).Succeeded();

        const PathState temp_before = StateOfPath(temp_);
        const ChildResult result = RunInChild([&] { return next.call(path_); });
        EXPECT_TRUE(result.end.Succeeded()) << "the next call " << result.end.Describe();
        const std::string which = Which(Bytes(path_), new_text);
        EXPECT_TRUE(which == "old" || which == "new") << which;
        EXPECT_EQ(StateOfPath(path_).inode, inode) << "the file was replaced, not rewritten";
        const PathState temp_after = StateOfPath(temp_);
        if (next.writes) {
            EXPECT_EQ(result.text, "written");
            EXPECT_FALSE(temp_after.exists) << "the write left a temporary file";
            return killed;
        }
        EXPECT_EQ(result.text, which == "old" ? kOldValue : kNewValue) << "the read saw another text";
        if (!temp_before.exists) {
            EXPECT_FALSE(temp_after.exists) << "a read made a temporary file";
        } else if (!temp_after.exists) {
            EXPECT_EQ(which, "new") << "a read removed an incomplete temporary file";
        } else {
            // Only an incomplete one may stay; a write then finds nothing
            // to finish and replaces it.
            EXPECT_EQ(temp_after, temp_before) << "a read changed the temporary file";
            EXPECT_EQ(which, "old") << "a complete temporary file stayed";
            EXPECT_EQ(RunInChild([&] { return RewriteUntouchedKey(path_); }).text, "written");
            EXPECT_TRUE(Bytes(path_) == old_text_) << "the read left a complete temporary file";
            EXPECT_FALSE(FileExists(temp_));
        }
        return killed;
    }

    // Random kills, each followed by the next kinds of call in turn; then
    // a kill in every durable I/O call of the write, followed by each.
    void KillAndCallAgain(const Write &write) {
        WriteFile(path_, old_text_);
        ASSERT_TRUE(RunWrite(write, Kill{Kill::kNever}).Succeeded());
        const std::string new_text = Bytes(path_);
        ASSERT_NE(new_text, old_text_);

        const std::vector<Kill> kills = RandomKills(write);
        for (size_t k = 0; k < kills.size(); ++k)
            KillAndCallAgain(write, new_text, kills[k], kNextCalls[k % std::size(kNextCalls)]);
        long points = 0;  // the calls a kill landed in
        for (bool killed = true; killed && !HasFailure();) {
            ASSERT_LT(points, kMostIoCalls) << "the write never ends";
            for (const NextCall &next : kNextCalls) {
                killed = KillAndCallAgain(write, new_text, Kill{Kill::kAtIoCall, {}, points + 1}, next);
                if (!killed) break;
            }
            if (killed) ++points;
        }
        EXPECT_GE(points, 5)
            << "the mark, the syncs of both files, the reservation or the cut, the copy back";
    }

    std::string path_ = dir_.Path("large.ini");
    std::string temp_ = path_ + "_tmp";
    const std::string old_text_ = LargeFile();
};

TEST_F(IniCrash, KilledSingleShotWriteLeavesTheOldOrTheNewText) { KillAndCallAgain(kGrowingSingleShotWrite); }

TEST_F(IniCrash, KilledDocumentSaveLeavesTheOldOrTheNewText) { KillAndCallAgain(kDocumentSave); }

}  // namespace
