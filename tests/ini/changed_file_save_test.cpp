// A document saved after its file changed under it, by a touch of its
// times, another writer's key or a comment line, saves what a document
// loaded from the file as it then is would save after the same calls. A
// touch alone therefore changes nothing: the save is byte for byte the one
// of the untouched file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "ini/document_calls.h"
#include "support/temp_dir.h"

namespace {

using ini_test::Remove;
using ini_test::WriteInt;
using ini_test::WriteString;
using kestrum_test::ReadFile;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

// Lines ended by LF alone: the lines a save makes end with CR LF, the ones
// it copies keep theirs, so a save that rewrites more than it must shows.
const std::string kText = "; settings\n[a]\nx=1\ny=2\n\n[b]\nz=3\n[keep]\nw=old\n";

using Calls = std::function<void(MIniDocument *)>;

const struct {
    const char *label;
    Calls calls;
} kSequences[] = {
    {"a key added and removed, another changed",
     [](MIniDocument *d) {
         EXPECT_EQ(WriteString(d, "a", "added", "1"), 1);
         EXPECT_EQ(Remove(d, "a", "added"), 1);
         EXPECT_EQ(WriteString(d, "b", "z", "changed"), 1);
     }},
    // The key and value do not fit a line; the section they were for is
    // made all the same.
    {"a write refused after it made its section",
     [](MIniDocument *d) { EXPECT_EQ(WriteString(d, "c", "k", std::string(2044, 'v').c_str()), 0); }},
    {"a key given a longer value", [](MIniDocument *d) { WriteString(d, "a", "x", "a much longer value"); }},
    {"keys added to a section and in a new one",
     [](MIniDocument *d) {
         WriteString(d, "a", "n", "1");
         WriteString(d, "d", "m", "2");
     }},
    {"a key removed", [](MIniDocument *d) { Remove(d, "a", "y"); }},
    {"a section removed", [](MIniDocument *d) { Remove(d, "b", nullptr); }},
    {"a section removed and written again",
     [](MIniDocument *d) {
         Remove(d, "b", nullptr);
         WriteString(d, "b", "z", "back");
     }},
    {"a key written twice",
     [](MIniDocument *d) {
         WriteString(d, "a", "x", "first");
         WriteString(d, "a", "x", "second");
     }},
    {"an integer written", [](MIniDocument *d) { WriteInt(d, "a", "i", 42); }},
};

const struct {
    const char *label;
    std::function<void(const std::string &path)> change;
} kChanges[] = {
    {"the file's times alone",
     [](const std::string &path) {
         const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
     }},
    {"another writer's key changed",
     [](const std::string &path) { ASSERT_EQ(ini_test::WriteSingle(path, "keep", "w", "other"), 1); }},
    {"another writer's key added",
     [](const std::string &path) { ASSERT_EQ(ini_test::WriteSingle(path, "a", "other", "o"), 1); }},
    {"a comment line added at the top",
     [](const std::string &path) { WriteFile(path, "; added\n" + ReadFile(path)); }},
    {"a comment line added at the end",
     [](const std::string &path) { WriteFile(path, ReadFile(path) + "; added\n"); }},
};

using IniChangedFileSave = TempDirTest;

TEST_F(IniChangedFileSave, SavesWhatAFreshDocumentOfTheChangedTextSaves) {
    const std::string path = dir_.Path("settings.ini");
    for (const auto &change : kChanges) {
        for (const auto &sequence : kSequences) {
            SCOPED_TRACE(std::string(change.label) + ", " + sequence.label);
            WriteFile(path, kText);
            MIniDocument *document = MIniStartS(path.c_str());
            ASSERT_NE(document, nullptr);
            change.change(path);
            const std::string changed = ReadFile(path);
            sequence.calls(document);
            MIniEndS(document);
            const std::string saved = ReadFile(path);

            WriteFile(path, changed);
            MIniDocument *fresh = MIniStartS(path.c_str());
            ASSERT_NE(fresh, nullptr);
            sequence.calls(fresh);
            MIniEndS(fresh);
            EXPECT_EQ(saved, ReadFile(path));
        }
    }
}

// The tools remove a key or a section under every header of its name; a
// save over a text that changed meanwhile removes it under each of them
// too, not only under the first.
TEST_F(IniChangedFileSave, RemovalsUnderEveryHeaderAreMadeToTheLaterText) {
    const std::string path = dir_.Path("every.ini");
    const std::string text = "[a]\r\nk=1\r\n[b]\r\nz=2\r\n[a]\r\nk=3\r\n[c]\r\nw=4\r\n[c]\r\nv=5\r\n";
    const std::string later = text + "; another writer's line\r\n";
    const struct {
        const char *label;
        MIniItem work;
        std::string expected;
    } cases[] = {
        {"a key",
         {"a", "k", nullptr, INI_ITEM_STRING, 1},
         "[a]\r\n[b]\r\nz=2\r\n[a]\r\n[c]\r\nw=4\r\n[c]\r\nv=5\r\n; another writer's line\r\n"},
        {"a section",
         {"c", nullptr, nullptr, INI_ITEM_STRING, 1},
         "[a]\r\nk=1\r\n[b]\r\nz=2\r\n[a]\r\nk=3\r\n; another writer's line\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(path, text);
        MIniDocument *document = MIniStartS(path.c_str());
        ASSERT_NE(document, nullptr);
        ASSERT_EQ(kestrum::ini::IniDocumentRemoveEvery(document, &c.work), 0);
        WriteFile(path, later);
        MIniEndS(document);
        EXPECT_EQ(ReadFile(path), c.expected);
    }
}

}  // namespace
