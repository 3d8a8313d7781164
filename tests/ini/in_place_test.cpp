// A successful write rewrites the file in place: the path keeps naming the
// same inode, with its mode, owner and other hard links; a symbolic link at
// the path stays a link and the file it points at is the one rewritten. No
// temporary file stays beside either.
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "ini/document_calls.h"
#include "support/path_state.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using kestrum_test::Describe;
using kestrum_test::FileExists;
using kestrum_test::PathState;
using kestrum_test::StateOfPath;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

// The new text is longer, 23 bytes against 10, so each write has to grow the file as well as
// change it.
const std::string kOldText = "[a]\r\nx=1\r\n";
const std::string kNewText = "[a]\r\nx=a longer value\r\n";

// A write turns kOldText into kNewText at path and returns nothing: it checks its own result
// through the test macros.
struct Way {
    const char *label;
    std::function<void(const std::string &path)> write;
};

const Way kWays[] = {
    {"single-shot write",
     [](const std::string &path) { EXPECT_EQ(ini_test::WriteSingle(path, "a", "x", "a longer value"), 1); }},
    {"document save",
     [](const std::string &path) {
         MIniDocument *document = MIniStartS(path.c_str());
         // A failed assertion leaves only this lambda, so the test goes on and its check of the
         // content fails too.
         ASSERT_NE(document, nullptr);
         EXPECT_EQ(ini_test::WriteString(document, "a", "x", "a longer value"), 1);
         // The edit reaches the file only here, and the call gives no result, so the tests judge
         // the save by the file afterwards.
         MIniEndS(document);
     }},
};

using IniInPlace = TempDirTest;

// Giving the file to another user takes root; without it the test stops at the chown.
TEST_F(IniInPlace, FileKeepsItsInodeModeOwnerAndLinks) {
    const std::string path = dir_.Path("settings.ini");
    const std::string second_name = dir_.Path("second name.ini");
    for (const Way &way : kWays) {
        SCOPED_TRACE(way.label);
        // Both names must go before the next way runs: link() fails on a name that exists, and a
        // fresh file carries over no owner or mode.
        unlink(path.c_str());
        unlink(second_name.c_str());
        WriteFile(path, kOldText);
        ASSERT_EQ(chown(path.c_str(), kestrum_test::kUnprivilegedUid, kestrum_test::kUnprivilegedGid), 0);
        // An unusual mode, so that a file created anew with common permissions would show up as a
        // difference.
        ASSERT_EQ(chmod(path.c_str(), 0604), 0);
        ASSERT_EQ(link(path.c_str(), second_name.c_str()), 0);
        const PathState before = StateOfPath(path);
        // Taken once both names exist, so any name the write leaves behind or removes changes it.
        const std::string listing = StateOfPath(dir_.path()).content;

        way.write(path);
        const PathState after = StateOfPath(path);
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode;
        EXPECT_EQ(after.uid, before.uid);
        EXPECT_EQ(after.gid, before.gid);
        // Renaming a new file over the path would give a count of 1 here and leave the second name
        // with the old text.
        EXPECT_EQ(after.links, 2u);
        EXPECT_EQ(after.content, kNewText);
        EXPECT_EQ(StateOfPath(second_name), after);
        EXPECT_EQ(StateOfPath(dir_.path()).content, listing) << "names were added or removed";
    }
}

TEST_F(IniInPlace, SymbolicLinkStaysALinkToTheRewrittenFile) {
    ASSERT_EQ(mkdir(dir_.Path("elsewhere").c_str(), 0755), 0);
    const struct {
        const char *label;
        std::string target;     // the file the link points at
        std::string link_text;  // what the link holds
    } cases[] = {
        {"beside the link", dir_.Path("real.ini"), "real.ini"},
        {"in another directory", dir_.Path("elsewhere/real.ini"), dir_.Path("elsewhere/real.ini")},
    };
    const std::string link_path = dir_.Path("link.ini");
    for (const auto &c : cases) {
        for (const Way &way : kWays) {
            SCOPED_TRACE(std::string(c.label) + ", " + way.label);
            // symlink() fails on an existing name, so the link of the previous round goes first;
            // in the first round there is none and the failure is ignored.
            unlink(link_path.c_str());
            WriteFile(c.target, kOldText);
            ASSERT_EQ(symlink(c.link_text.c_str(), link_path.c_str()), 0);
            const PathState target_before = StateOfPath(c.target);
            const std::string listing = StateOfPath(dir_.path()).content;
            const std::string elsewhere = StateOfPath(dir_.Path("elsewhere")).content;

            way.write(link_path);
            // The state is that of the link itself, not of its target: its content is the text the
            // link holds.
            const PathState link_after = StateOfPath(link_path);
            EXPECT_TRUE(S_ISLNK(link_after.mode)) << "the link was replaced: " << Describe(link_after);
            EXPECT_EQ(link_after.content, c.link_text);
            const PathState target_after = StateOfPath(c.target);
            EXPECT_EQ(target_after.inode, target_before.inode);
            EXPECT_EQ(target_after.mode, target_before.mode);
            EXPECT_EQ(target_after.content, kNewText);
            // A temporary name could be built from the link's path or from the resolved one, so
            // neither may remain.
            EXPECT_FALSE(FileExists(link_path + "_tmp"));
            EXPECT_FALSE(FileExists(c.target + "_tmp"));
            EXPECT_EQ(StateOfPath(dir_.path()).content, listing);
            EXPECT_EQ(StateOfPath(dir_.Path("elsewhere")).content, elsewhere);
        }
    }
}

}  // namespace
