// Where the file and its temporary file meet the rest of the file system:
// the order of the syncs that a rewrite's safety across a power cut rests
// on, in a directory its writer cannot read too; the leftover of a crashed
// copy back that a reader cannot use; second names for the file (symbolic
// links, a temporary file moved to another file's name, a file renamed over
// the path); and a symbolic link to a file that does not exist yet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kestrum.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ini/document_calls.h"
#include "support/child.h"
#include "support/interrupted_write.h"
#include "support/io_faults.h"
#include "support/path_state.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using ini_test::ReadSingle;
using ini_test::WriteSingle;
using kestrum_test::ChildOptions;
using kestrum_test::ChildResult;
using kestrum_test::Describe;
using kestrum_test::FileExists;
using kestrum_test::IoCall;
using kestrum_test::IoEvent;
using kestrum_test::IoTarget;
using kestrum_test::kUnprivilegedGid;
using kestrum_test::kUnprivilegedUid;
using kestrum_test::PathState;
using kestrum_test::ReadFile;
using kestrum_test::RunInChild;
using kestrum_test::StateOfPath;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

constexpr unsigned kTimeLimitSeconds = 30;

// Long enough that half of a copy back is a text of its own. Every write
// here changes a/k, near the start, so that its copy back runs over nearly
// the whole file; b/j is the key that a call after a crash writes.
std::string Text(const std::string &value, const std::string &last = "1") {
    std::string text = "[a]\r\nk=" + value + "\r\n";
    for (int i = 0; i < 200; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i * 7) + "\r\n";
    return text + "[b]\r\nj=" + last + "\r\n";
}

const std::string kOld = Text("old");
// Longer than the old value, so that every byte after it moves and half
// of a copy back is neither text.
const std::string kNewValue = "a longer new value";

// Kills a single-shot write of a/k = value through path as it starts its
// copy back over real, the file path names.
void KillWrite(const std::string &path, const std::string &real, const std::string &value) {
    const std::string failure =
        kestrum_test::KillWriteInCopyBack(real, real + "_tmp", [&] { WriteSingle(path, "a", "k", value); });
    ASSERT_EQ(failure, "");
}

// The call after a crash, in a child. A read tells the value of a/k it
// saw; a write writes b/j = 2 and tells whether it did.
struct NextCall {
    const char *label;
    std::string (*call)(const std::string &path);
    bool writes;
};

const NextCall kNextCalls[] = {
    {"single-shot read",
     [](const std::string &path) { return ReadSingle(path, "a", "k").value_or("(none)"); }, false},
    {"document load",
     [](const std::string &path) -> std::string {
         MIniDocument *document = MIniStartS(path.c_str());
         if (document == nullptr) return "(null)";
         const std::string value = ini_test::ReadString(document, "a", "k").value_or("(none)");
         MIniEndS(document);
         return value;
     },
     false},
    {"single-shot write",
     [](const std::string &path) -> std::string {
         return WriteSingle(path, "b", "j", "2") == 1 ? "written" : "refused";
     },
     true},
};

// Makes the call through path and expects it to have seen a/k = value in
// the file real, which then holds Text(value), with b/j = 2 after a write.
void ExpectNextCallSees(const NextCall &next, const std::string &path, const std::string &real,
                        const std::string &value) {
    const ChildResult result =
        RunInChild([&] { return next.call(path); }, ChildOptions{false, kTimeLimitSeconds});
    ASSERT_TRUE(result.end.Succeeded()) << "the call " << result.end.Describe();
    EXPECT_EQ(result.text, next.writes ? "written" : value);
    const std::string text = ReadFile(real);
    const std::string expected = Text(value, next.writes ? "2" : "1");
    EXPECT_TRUE(text == expected) << "the file is not the text with a/k = " << value << " but " << text.size()
                                  << " bytes (" << expected.size() << " expected) starting '"
                                  << text.substr(0, 40) << "'";
}

using IniFileEdges = TempDirTest;

// What in events would let a power cut lose the text, for the first thing
// that does; "" when nothing does. Before the first byte of the file
// changes (a reservation included), the temporary file must be durable
// whole (synced at its final size, unchanged since) and under its name (its
// directory synced, or with directory_sync false the whole file system,
// while the name existed); the file must be synced after its last change,
// with the temporary file still there to copy back from.
std::string DurableOrderProblem(const std::vector<IoEvent> &events, bool directory_sync) {
    const auto n = static_cast<long>(events.size());
    const auto at = [&](long i) { return events[static_cast<size_t>(i)]; };
    long first_change = -1;
    long last_change = -1;
    for (long i = 0; i < n; ++i) {
        if (at(i).target != IoTarget::kFile || !kestrum_test::ChangesBytes(at(i).call)) continue;
        if (first_change < 0) first_change = i;
        last_change = i;
    }
    if (first_change < 0) return "the file was never written";
    const long long whole = at(first_change).temporary_size;
    if (whole < 0) return "no temporary file when the file was first written";

    bool text_synced = false;
    for (long i = first_change - 1; i >= 0 && !text_synced; --i) {
        if (at(i).target != IoTarget::kTemporary) continue;
        if (kestrum_test::ChangesBytes(at(i).call)) return "the temporary file changed after its last sync";
        text_synced =
            kestrum_test::IsFileSync(at(i).call) && at(i).succeeded && at(i).temporary_size == whole;
    }
    if (!text_synced) return "the temporary file was not synced whole before the file was written";

    bool name_synced = false;
    for (long i = 0; i < first_change; ++i) {
        const IoEvent event = at(i);
        if (!event.succeeded || event.temporary_size < 0) continue;
        if (event.target == IoTarget::kDirectory && kestrum_test::IsFileSync(event.call)) name_synced = true;
        if (!directory_sync && event.call == IoCall::kSyncfs && event.target != IoTarget::kOther)
            name_synced = true;
    }
    if (!name_synced) {
        return directory_sync
                   ? "the directory was not synced, with the temporary file in it, before the file was "
                     "written"
                   : "neither the directory nor the file system was synced, with the temporary file in "
                     "it, before the file was written";
    }

    for (long i = last_change + 1; i < n; ++i) {
        if (at(i).target != IoTarget::kFile || !kestrum_test::IsFileSync(at(i).call) || !at(i).succeeded)
            continue;
        return at(i).temporary_size == whole
                   ? ""
                   : "the temporary file was gone or changed when the file was synced";
    }
    return "the file was not synced after its last write";
}

// The writer owns its directory. Where it cannot read the directory (mode
// 0300) it cannot open it to sync it: a sync of the file system must stand
// in for that, in the same place.
TEST_F(IniFileEdges, RewriteMakesItsTemporaryFileDurableBeforeTouchingTheFile) {
    const struct {
        const char *label;
        mode_t mode;
        bool directory_sync;
    } directories[] = {{"a directory the writer can read", 0700, true},
                       {"a directory the writer can only write", 0300, false}};
    const struct {
        const char *label;
        bool save;
    } ways[] = {{"single-shot write", false}, {"document save", true}};
    int round = 0;
    for (const auto &directory : directories) {
        for (const auto &way : ways) {
            SCOPED_TRACE(std::string(directory.label) + ", " + way.label);
            const std::string owned = dir_.Path("owned" + std::to_string(round++));
            const std::string path = owned + "/settings.ini";
            ASSERT_EQ(mkdir(owned.c_str(), 0700), 0);
            WriteFile(path, kOld);
            ASSERT_EQ(chown(path.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
            ASSERT_EQ(chown(owned.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
            ASSERT_EQ(chmod(owned.c_str(), directory.mode), 0);

            const ChildResult result = RunInChild(
                [&] {
                    MIniDocument *document = nullptr;
                    if (way.save) {
                        document = MIniStartS(path.c_str());
                        if (document == nullptr) return std::string("no document");
                        ini_test::WriteString(document, "a", "k", kNewValue.c_str());
                    }
                    kestrum_test::StartIoRecord(path, path + "_tmp");
                    std::string written = "saved";
                    if (way.save) {
                        MIniEndS(document);
                    } else {
                        written = std::to_string(WriteSingle(path, "a", "k", kNewValue));
                    }
                    const std::vector<IoEvent> events = kestrum_test::StopIoRecord();
                    return written + "\n" + DurableOrderProblem(events, directory.directory_sync) + "\n" +
                           kestrum_test::Describe(events);
                },
                ChildOptions{true, kTimeLimitSeconds});
            ASSERT_TRUE(result.end.Succeeded()) << "the writer " << result.end.Describe();
            const size_t line = result.text.find('\n');
            const size_t next_line = result.text.find('\n', line + 1);
            EXPECT_EQ(result.text.substr(0, line), way.save ? "saved" : "1");
            EXPECT_EQ(result.text.substr(line + 1, next_line - line - 1), "")
                << "the calls:\n"
                << result.text.substr(next_line + 1);
            EXPECT_TRUE(ReadFile(path) == Text(kNewValue));
            EXPECT_FALSE(FileExists(path + "_tmp"));
        }
    }
}

// A crash of another user's write in the middle of its copy back leaves
// the file half copied and the temporary file theirs. A reader that cannot
// make sure the file is whole, by finishing that copy back, fails rather
// than read it; and changes neither.
TEST_F(IniFileEdges, ReadsFailOnAFileHalfCopiedByAnotherUser) {
    const std::string owned = dir_.Path("owned");
    ASSERT_EQ(mkdir(owned.c_str(), 0755), 0);
    ASSERT_EQ(chown(owned.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
    const std::string path = owned + "/settings.ini";
    const std::string temp = path + "_tmp";
    const struct {
        const char *label;
        std::function<void()> make_foreign;
        bool unprivileged_reader;
    } cases[] = {
        {"another user's complete temporary file",
         [&] { ASSERT_EQ(chown(temp.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0); }, false},
        {"another user's incomplete temporary file",
         [&] {
             ASSERT_EQ(truncate(temp.c_str(), StateOfPath(temp).content.size() - 1), 0);
             ASSERT_EQ(chown(temp.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
         },
         false},
        {"a temporary file that the reader cannot open", [&] { ASSERT_EQ(chmod(temp.c_str(), 0), 0); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        unlink(temp.c_str());
        WriteFile(path, kOld);
        ASSERT_EQ(chown(path.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        KillWrite(path, path, kNewValue);
        const std::string half = ReadFile(path);
        ASSERT_TRUE(half != kOld && half != Text(kNewValue)) << "the crash left no half-copied file";
        c.make_foreign();
        const PathState file_before = StateOfPath(path);
        const PathState temp_before = StateOfPath(temp);

        const ChildResult result = RunInChild(
            [&] {
                MIniDocument *document = MIniStartS(path.c_str());
                const std::string loaded = document == nullptr ? "(null)" : "loaded";
                MIniEndS(document);
                return ReadSingle(path, "a", "k").value_or("(none)") + " " + loaded;
            },
            ChildOptions{c.unprivileged_reader, kTimeLimitSeconds});
        ASSERT_TRUE(result.end.Succeeded()) << "the reader " << result.end.Describe();
        EXPECT_EQ(result.text, "(none) (null)");
        EXPECT_EQ(StateOfPath(path), file_before);
        EXPECT_EQ(StateOfPath(temp), temp_before);
    }
}

// A write through a symbolic link names its temporary file after the file
// the link leads to, in that file's directory: a crashed copy back is
// finished by the next call through whatever name it comes.
TEST_F(IniFileEdges, TemporaryFileOfAWriteThroughALinkIsTheRealFiles) {
    ASSERT_EQ(mkdir(dir_.Path("other").c_str(), 0755), 0);
    const std::string real = dir_.Path("real.ini");
    const struct {
        const char *name;
        std::string target;  // what the link holds; empty for the file itself
    } names[] = {
        {"real.ini", ""},
        {"link.ini", "real.ini"},
        {"other/relative.ini", "../real.ini"},
        {"other/absolute.ini", real},
        {"other/chain.ini", "../link.ini"},
    };
    for (const auto &name : names) {
        if (!name.target.empty()) {
            ASSERT_EQ(symlink(name.target.c_str(), dir_.Path(name.name).c_str()), 0);
        }
    }
    const struct {
        size_t crashed_through;  // of names
        size_t then_through;
        const NextCall &next;
    } cases[] = {
        {1, 0, kNextCalls[0]}, {2, 1, kNextCalls[1]}, {3, 0, kNextCalls[2]},
        {4, 3, kNextCalls[0]}, {0, 2, kNextCalls[0]}, {0, 4, kNextCalls[2]},
    };
    for (const auto &c : cases) {
        const std::string crashed = dir_.Path(names[c.crashed_through].name);
        const std::string then = dir_.Path(names[c.then_through].name);
        SCOPED_TRACE(std::string("crashed through ") + names[c.crashed_through].name + ", then a " +
                     c.next.label + " through " + names[c.then_through].name);
        for (const auto &name : names) unlink((dir_.Path(name.name) + "_tmp").c_str());
        WriteFile(real, kOld);
        KillWrite(crashed, real, kNewValue);
        EXPECT_TRUE(S_ISREG(StateOfPath(real + "_tmp").mode)) << "no temporary file beside the real file";
        for (const auto &name : names) {
            if (!name.target.empty()) {
                EXPECT_FALSE(FileExists(dir_.Path(name.name) + "_tmp")) << name.name;
            }
        }
        ExpectNextCallSees(c.next, then, real, kNewValue);
        EXPECT_FALSE(FileExists(real + "_tmp"));
        for (const auto &name : names) {
            if (name.target.empty()) continue;
            const PathState link = StateOfPath(dir_.Path(name.name));
            EXPECT_TRUE(S_ISLNK(link.mode) && link.content == name.target)
                << name.name << ": " << Describe(link);
        }
    }
}

// A complete temporary file is for the one file it was written for: one
// moved to another file's temporary name is never copied over that file.
TEST_F(IniFileEdges, CompleteTemporaryFileOfAnotherFileIsNeverCopied) {
    const std::string a = dir_.Path("a.ini");
    const std::string b = dir_.Path("b.ini");
    for (const NextCall &next : kNextCalls) {
        SCOPED_TRACE(next.label);
        unlink((b + "_tmp").c_str());
        WriteFile(a, kOld);
        WriteFile(b, Text("bee"));
        KillWrite(a, a, kNewValue);
        ASSERT_EQ(rename((a + "_tmp").c_str(), (b + "_tmp").c_str()), 0);
        ExpectNextCallSees(next, b, b, "bee");
        if (next.writes) {
            EXPECT_FALSE(FileExists(b + "_tmp"));
        }
    }
}

// After a crash in the copy back, another file takes the path: renamed
// over it, or written anew after the old one was removed (held open
// meanwhile, so that the new file cannot get the old one's inode number).
// The crashed write's text is for the old file: the new one is never
// overwritten with it.
TEST_F(IniFileEdges, FileReplacedAfterACrashIsNotOverwrittenByTheCrashedWrite) {
    const std::string path = dir_.Path("settings.ini");
    const std::string replacement = dir_.Path("new.ini");
    const struct {
        const char *label;
        bool renamed;
    } ways[] = {{"renamed over the path", true}, {"removed and written anew", false}};
    for (const auto &way : ways) {
        for (const NextCall &next : kNextCalls) {
            SCOPED_TRACE(std::string(way.label) + ", then a " + next.label);
            unlink((path + "_tmp").c_str());
            WriteFile(path, kOld);
            // As long as the replacement, so that no size tells them apart.
            KillWrite(path, path, "crashed");
            const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            if (way.renamed) {
                WriteFile(replacement, Text("renamed"));
                ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);
            } else {
                ASSERT_EQ(unlink(path.c_str()), 0);
                WriteFile(path, Text("renamed"));
            }
            ExpectNextCallSees(next, path, path, "renamed");
            if (next.writes) {
                EXPECT_FALSE(FileExists(path + "_tmp"));
            }
            close(held);
        }
    }
}

// A write through a link to a file that does not exist creates that file;
// one that is refused leaves no file behind, and the link dangling.
TEST_F(IniFileEdges, RefusedWriteThroughADanglingLinkCreatesNothing) {
    const std::string link = dir_.Path("x.ini");
    const std::string real = dir_.Path("real.ini");
    ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
    const std::string long_section(2043, 's');
    const std::string long_value(2044, 'v');  // after the key "k"
    const struct {
        const char *label;
        std::string section, key, value;
        bool foreign_temporary;  // a directory at the real file's temporary name
        bool accepted;
    } cases[] = {
        {"a section name of 2043 bytes", long_section, "k", "v", false, false},
        {"a key and value of 2045 bytes", "a", "k", long_value, false, false},
        {"a directory at the real file's temporary name", "a", "k", "v", true, false},
        {"a section name of 2042 bytes", long_section.substr(1), "k", "v", false, true},
        {"a key and value of 2044 bytes", "a", "k", long_value.substr(1), false, true},
        {"an ordinary key", "a", "k", "v", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        unlink(real.c_str());
        rmdir((real + "_tmp").c_str());
        if (c.foreign_temporary) {
            ASSERT_EQ(mkdir((real + "_tmp").c_str(), 0755), 0);
        }
        const PathState temp_before = StateOfPath(real + "_tmp");

        EXPECT_EQ(WriteSingle(link, c.section.c_str(), c.key.c_str(), c.value), c.accepted ? 1 : 0);
        const PathState after = StateOfPath(link);
        EXPECT_TRUE(S_ISLNK(after.mode) && after.content == "real.ini") << Describe(after);
        EXPECT_EQ(StateOfPath(real + "_tmp"), temp_before);
        EXPECT_FALSE(FileExists(link + "_tmp"));
        if (c.accepted) {
            EXPECT_TRUE(ReadFile(real) == "[" + c.section + "]\r\n" + c.key + "=" + c.value + "\r\n");
        } else {
            EXPECT_FALSE(FileExists(real)) << Describe(StateOfPath(real));
        }
    }
}

}  // namespace
