// Whatever another user, or anything but the engine, left at the temporary
// name when root writes: only a regular file of the writer's with a single
// link can be a leftover of the engine's own. Anything else (another user's
// file, a FIFO, a directory, a hard link, a symbolic link) makes the write
// fail with nothing touched and no hang, while reads and loads go on as
// usual. And a second user racing the writes never gets to see what they
// write.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "ini/document_calls.h"
#include "support/child.h"
#include "support/path_state.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using ini_test::ReadSingle;
using ini_test::WriteSingle;
using kestrum_test::Child;
using kestrum_test::ChildOptions;
using kestrum_test::ChildResult;
using kestrum_test::FileExists;
using kestrum_test::kUnprivilegedUid;
using kestrum_test::PathState;
using kestrum_test::Pipe;
using kestrum_test::RunAsUnprivileged;
using kestrum_test::RunInChild;
using kestrum_test::StateOfPath;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

constexpr unsigned kHangLimitSeconds = 30;  // a write of a few bytes stuck longer has hung
constexpr int kRaceRounds = 600;            // writes while another user plants files

const std::string kOldText = "[a]\r\nx=1\r\n";
const char kNewValue[] = "the new value";

// The paths a planted object may point at.
struct Targets {
    std::string file;       // the INI file itself
    std::string victim;     // a file of root's that anyone may write
    std::string root_only;  // a file only root may read
    std::string nowhere;    // a path at which nothing exists
};

enum class Kind { kRegularFile, kFifo, kDirectory, kHardLink, kSymbolicLink };

// What stands at the temporary name, and who put it there: the other user
// for real where the owner is what tells it from the engine's own, root
// where the kind alone must.
struct Hostile {
    const char *label;
    Kind kind;
    std::string Targets::*target;  // what a link points at
    bool other_user;
    // Another user's regular file may hold a copy back of theirs that a
    // crash cut short, over a file they may write: reads and loads fail
    // rather than read what may be half copied.
    bool reads_fail = false;
};

const Hostile kHostiles[] = {
    {"another user's regular file", Kind::kRegularFile, nullptr, true, true},
    {"another user's FIFO", Kind::kFifo, nullptr, true},
    {"a FIFO of the writer's", Kind::kFifo, nullptr, false},
    {"a directory of the writer's", Kind::kDirectory, nullptr, false},
    {"a hard link to a file anyone may write", Kind::kHardLink, &Targets::victim, false},
    {"a hard link to the INI file", Kind::kHardLink, &Targets::file, false},
    {"a symbolic link to a file anyone may write", Kind::kSymbolicLink, &Targets::victim, true},
    {"a symbolic link to a file only root may read", Kind::kSymbolicLink, &Targets::root_only, true},
    {"a dangling symbolic link", Kind::kSymbolicLink, &Targets::nowhere, true},
    {"a symbolic link to the INI file", Kind::kSymbolicLink, &Targets::file, false},
};

// Creates the object at path; 0 on success, so that it can be the result of
// a child that plants it as the other user.
int Plant(const Hostile &hostile, const std::string &path, const Targets &targets) {
    umask(0);
    switch (hostile.kind) {
        case Kind::kRegularFile: {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0) return 1;
            const bool written = write(fd, "planted", 7) == 7;
            close(fd);
            return written ? 0 : 1;
        }
        case Kind::kFifo:
            return mkfifo(path.c_str(), 0666) == 0 ? 0 : 1;
        case Kind::kDirectory:
            return mkdir(path.c_str(), 0777) == 0 ? 0 : 1;
        case Kind::kHardLink:
            return link((targets.*hostile.target).c_str(), path.c_str()) == 0 ? 0 : 1;
        case Kind::kSymbolicLink:
            return symlink((targets.*hostile.target).c_str(), path.c_str()) == 0 ? 0 : 1;
    }
    return 1;
}

// A write with something planted, made in a child that a hang ends: what
// it returned, and what it returns when it is refused (a document's save
// reports nothing; the edit itself must still be taken).
struct Way {
    const char *label;
    std::function<std::string(const std::string &path)> write;
    const char *refused;
};

const Way kWays[] = {
    {"single-shot write",
     [](const std::string &path) { return std::to_string(WriteSingle(path, "a", "x", kNewValue)); }, "0"},
    {"document save",
     [](const std::string &path) -> std::string {
         MIniDocument *document = MIniStartS(path.c_str());
         if (document == nullptr) return "no document";
         const int64_t written = ini_test::WriteString(document, "a", "x", kNewValue);
         MIniEndS(document);
         return written == 1 ? "edited" : "not edited";
     },
     "edited"},
};

// Everything a write might touch.
struct Scene {
    PathState file, temp, victim, root_only, nowhere;
    std::string listing;  // the names in the directory
};

// The directory is the test's own, which anyone may write and which is not
// sticky, so that no protection the kernel gives sticky directories (against
// following links or opening FIFOs there) hides what the engine does.
class IniHostileTemp : public TempDirTest {
protected:
    void SetUp() override {
        WriteFile(targets_.victim, "precious");
        ASSERT_EQ(chmod(targets_.victim.c_str(), 0666), 0);
        WriteFile(targets_.root_only, "root only");
        ASSERT_EQ(chmod(targets_.root_only.c_str(), 0600), 0);
    }

    // Puts the file in place, or removes it, and plants the object; false
    // (with the failure reported) when that could not be done.
    bool Prepare(const Hostile &hostile, bool file_exists) {
        rmdir(temp_.c_str());
        unlink(temp_.c_str());
        unlink(targets_.file.c_str());
        if (file_exists) {
            WriteFile(targets_.file, kOldText);
            EXPECT_EQ(chmod(targets_.file.c_str(), 0644), 0);
        }
        const int planted = hostile.other_user
                                ? RunAsUnprivileged([&] { return Plant(hostile, temp_, targets_); })
                                : Plant(hostile, temp_, targets_);
        EXPECT_EQ(planted, 0) << "could not plant the object";
        return planted == 0;
    }

    Scene Look() const {
        return {StateOfPath(targets_.file),    StateOfPath(temp_),
                StateOfPath(targets_.victim),  StateOfPath(targets_.root_only),
                StateOfPath(targets_.nowhere), StateOfPath(dir_.path()).content};
    }

    static void ExpectUntouched(const Scene &before, const Scene &after) {
        EXPECT_EQ(after.file, before.file) << "the file";
        EXPECT_EQ(after.temp, before.temp) << "the planted object";
        EXPECT_EQ(after.victim, before.victim) << "the file anyone may write";
        EXPECT_EQ(after.root_only, before.root_only) << "the file only root may read";
        EXPECT_FALSE(after.nowhere.exists) << "the dangling link was followed";
        EXPECT_EQ(after.listing, before.listing) << "the directory's entries changed";
    }

    Targets targets_{dir_.Path("settings.ini"), dir_.Path("victim"), dir_.Path("root-only"),
                     dir_.Path("nowhere")};
    std::string temp_ = targets_.file + "_tmp";
};

TEST_F(IniHostileTemp, AnythingButOwnLeftoverMakesTheWriteFailUntouched) {
    for (const Hostile &hostile : kHostiles) {
        SCOPED_TRACE(hostile.label);
        // A document loaded from a missing file creates it empty, so only
        // the single-shot write runs on a missing file.
        for (const bool file_exists : {true, false}) {
            if (!file_exists && hostile.target == &Targets::file) continue;
            for (const Way &way : kWays) {
                if (!file_exists && std::string(way.label) == "document save") continue;
                SCOPED_TRACE(std::string(way.label) + (file_exists ? "" : " of a missing file"));
                if (!Prepare(hostile, file_exists)) return;
                const Scene before = Look();
                const ChildResult result = RunInChild([&] { return way.write(targets_.file); },
                                                      ChildOptions{false, kHangLimitSeconds});
                // A hung write would hang again in every other way.
                ASSERT_TRUE(result.end.Succeeded()) << "the write " << result.end.Describe();
                const bool loads = std::string(way.label) == "document save";
                EXPECT_EQ(result.text, hostile.reads_fail && loads ? "no document" : way.refused);
                ExpectUntouched(before, Look());
            }
        }
        SCOPED_TRACE("reads");
        if (!Prepare(hostile, true)) return;
        const Scene before = Look();
        const ChildResult result = RunInChild(
            [&] {
                const std::string single = ReadSingle(targets_.file, "a", "x").value_or("missing");
                MIniDocument *document = MIniStartS(targets_.file.c_str());
                if (document == nullptr) return std::string("no document");
                const std::string loaded = ini_test::ReadString(document, "a", "x").value_or("missing");
                MIniEndS(document);
                return single + " " + loaded;
            },
            ChildOptions{false, kHangLimitSeconds});
        ASSERT_TRUE(result.end.Succeeded()) << "the read " << result.end.Describe();
        EXPECT_EQ(result.text, hostile.reads_fail ? "no document" : "1 1");
        ExpectUntouched(before, Look());
    }
}

// Another user keeps planting files of their own at the temporary name of a
// root-only file that root writes secrets into, and keeps trying to open
// whatever stands there. No secret may ever reach them: root's writes fail
// rather than fill the planted files, and root's own temporary files cannot
// be opened by them.
TEST_F(IniHostileTemp, RacingUserNeverSeesWhatRootWrites) {
    const std::string &path = targets_.file;
    const std::string kSecretMark = "secret-";
    WriteFile(path, "[auth]\r\npassword=old\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);

    Pipe stop;
    Pipe report;
    Child attacker(
        [&] {
            stop.CloseWriteEnd();
            report.CloseReadEnd();
            umask(0);
            long planted = 0;
            std::string seen;
            const auto read_all = [](int fd) {
                std::string bytes;
                char chunk[4096];
                for (ssize_t n; (n = pread(fd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()))) > 0;) {
                    bytes.append(chunk, static_cast<size_t>(n));
                }
                return bytes;
            };
            while (!stop.Closed() && seen.empty()) {
                int fd = open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    struct stat status;
                    if (fstat(fd, &status) == 0 && status.st_uid != getuid()) {
                        seen = "opened root's temporary file, holding '" + read_all(fd) + "'";
                    }
                    close(fd);
                    continue;
                }
                if (errno != ENOENT) continue;
                fd = open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                if (fd < 0) continue;
                ++planted;
                for (int i = 0; i < 50; ++i) sched_yield();  // leave root time to fall for it
                const std::string bytes = read_all(fd);
                if (bytes.find(kSecretMark) != std::string::npos)
                    seen = "a planted file received '" + bytes + "'";
                unlink(temp_.c_str());
                close(fd);
            }
            report.Send(seen.empty() ? "planted " + std::to_string(planted) + " files" : seen);
            return seen.empty() ? 0 : 1;
        },
        ChildOptions{true});
    ASSERT_TRUE(attacker.started());
    stop.CloseReadEnd();
    report.CloseWriteEnd();

    std::string value = "old";
    for (int round = 0; round < kRaceRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string secret = kSecretMark + std::to_string(round);
        const bool single = round % 2 == 0;
        int64_t reported = 1;
        if (single) {
            reported = WriteSingle(path, "auth", "password", secret);
        } else if (MIniDocument *document = MIniStartS(path.c_str()); document != nullptr) {
            EXPECT_EQ(ini_test::WriteString(document, "auth", "password", secret.c_str()), 1);
            MIniEndS(document);
        }
        // The file's own bytes: a read through the library fails while the
        // other user's file stands at the temporary name (it may hold a
        // crashed copy back of that user's), which it may do all the time.
        const std::string text = kestrum_test::ReadFile(path);
        const std::string prefix = "[auth]\r\npassword=";
        ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
        const std::string now = text.substr(prefix.size(), text.size() - prefix.size() - 2);
        ASSERT_TRUE(now == value || now == secret) << now;
        if (single) {
            EXPECT_EQ(reported == 1, now == secret);
        }
        value = now;
        const PathState left = StateOfPath(temp_);
        if (left.exists) {
            EXPECT_EQ(left.uid, kUnprivilegedUid) << "root's temporary file stayed";
        }
    }
    stop.CloseWriteEnd();
    const std::string what = report.ReceiveAll();
    const kestrum_test::ChildEnd end = attacker.Wait();
    EXPECT_TRUE(end.Succeeded()) << what << " (" << end.Describe() << ")";

    // Alone again, root writes as usual and leaves nothing behind.
    EXPECT_EQ(WriteSingle(path, "auth", "password", "last"), 1);
    EXPECT_EQ(ReadSingle(path, "auth", "password"), "last");
    EXPECT_FALSE(FileExists(temp_));
}

}  // namespace
