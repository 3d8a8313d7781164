// What the INI engine does with the temporary file of a rewrite that a
// crash interrupted, with one that is not its own to copy, and with a
// document whose file another caller changed after the load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ini/document_calls.h"
#include "ini/file/file_guard.h"
#include "support/temp_dir.h"

namespace {

using kestrum::ini::IniAccess;
using kestrum::ini::IniLockedFile;
using kestrum_test::FileExists;
using kestrum_test::ReadFile;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

// Long enough that half of it is a plausible point for a crash to stop.
std::string Settings(const std::string &value) {
    std::string text = "[a]\r\nk=" + value + "\r\n";
    for (int i = 0; i < 200; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i * 7) + "\r\n";
    return text + "[b]\r\nj=1\r\n";
}

const std::string kOld = Settings("old");
const std::string kNew = Settings("new");

std::string ReadSingle(const std::string &path, const char *section, const char *key) {
    char value[64];
    MIniItem item{section, key, value, INI_ITEM_STRING, sizeof value};
    return MIniReadSingleS(path.c_str(), &item) == 1 ? std::string(value, item.size) : "(none)";
}

int64_t WriteSingle(const std::string &path, const char *section, const char *key, const char *value) {
    MIniItem item{section, key, const_cast<char *>(value), INI_ITEM_STRING, 1};
    return MIniWriteSingleS(path.c_str(), &item);
}

// A private file of this user's at temp, as the engine writes it: the text,
// then, when marked, the mark that completes it for the file it is named
// after.
void PlantTemporary(const std::string &temp, const std::string &text, bool marked) {
    WriteFile(temp, text);
    ASSERT_EQ(chmod(temp.c_str(), 0600), 0);
    if (!marked) return;
    struct stat status;
    ASSERT_EQ(stat(temp.substr(0, temp.size() - 4).c_str(), &status), 0);
    const int fd = open(temp.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const kestrum::ini::IniFileId id{status.st_dev, status.st_ino};
    EXPECT_EQ(kestrum::ini::IniMarkComplete(fd, static_cast<int64_t>(text.size()), id), 0);
    close(fd);
}

uint64_t HashOf(const std::string &text) {
    kestrum::ini::IniTextHash hash;
    hash.Add(text.data(), static_cast<int64_t>(text.size()));
    return hash.Finish();
}

class IniFileGuard : public TempDirTest {
protected:
    std::string path_ = dir_.Path("settings.ini");
    std::string temp_ = path_ + "_tmp";

    // What a crash in the middle of the copy back leaves: the file half
    // overwritten, the temporary file complete and private.
    void CrashDuringCopyBack() {
        WriteFile(path_, kNew.substr(0, kNew.size() / 2) + kOld.substr(kNew.size() / 2));
        PlantTemporary(temp_, kNew, true);
    }
};

// Each of the calls that may come first after the crash: afterwards the
// file holds the whole new text, and the call saw that text.
TEST_F(IniFileGuard, CompleteTemporaryFileIsFinishedByTheNextCall) {
    const struct {
        const char *label;
        std::function<void(const std::string &)> call;
        std::string expected;
    } cases[] = {
        {"single-shot read", [](const std::string &path) { EXPECT_EQ(ReadSingle(path, "a", "k"), "new"); },
         kNew},
        {"document load",
         [](const std::string &path) {
             MIniDocument *document = MIniStartS(path.c_str());
             ASSERT_NE(document, nullptr);
             EXPECT_EQ(ini_test::ReadString(document, "a", "k"), "new");
             MIniEndS(document);
         },
         kNew},
        {"single-shot write", [](const std::string &path) { EXPECT_EQ(WriteSingle(path, "b", "j", "2"), 1); },
         Settings("new").substr(0, kNew.size() - 5) + "j=2\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        CrashDuringCopyBack();
        c.call(path_);
        EXPECT_EQ(ReadFile(path_), c.expected);
        EXPECT_FALSE(FileExists(temp_));
    }
}

// Storage may be numbered anew at a boot: a mark of the file's inode under
// another device number is still the file's, and its copy back is finished.
TEST_F(IniFileGuard, MarkOfTheSameInodeUnderAnotherDeviceNumberIsFinished) {
    WriteFile(path_, kNew.substr(0, kNew.size() / 2) + kOld.substr(kNew.size() / 2));
    WriteFile(temp_, kNew);
    ASSERT_EQ(chmod(temp_.c_str(), 0600), 0);
    struct stat status;
    ASSERT_EQ(stat(path_.c_str(), &status), 0);
    const int fd = open(temp_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const kestrum::ini::IniFileId renumbered{status.st_dev + 1, status.st_ino};
    EXPECT_EQ(kestrum::ini::IniMarkComplete(fd, static_cast<int64_t>(kNew.size()), renumbered), 0);
    close(fd);
    EXPECT_EQ(ReadSingle(path_, "a", "k"), "new");
    EXPECT_EQ(ReadFile(path_), kNew);
    EXPECT_FALSE(FileExists(temp_));
}

// Without a mark that matches its text, a file at the temporary name is
// never copied over the file: reads and loads leave it, a write replaces it.
TEST_F(IniFileGuard, IncompleteTemporaryFileIsNeverCopied) {
    const struct {
        const char *label;
        std::function<void(const std::string &temp)> plant;
    } cases[] = {
        {"no mark", [](const std::string &temp) { PlantTemporary(temp, kNew, false); }},
        {"empty", [](const std::string &temp) { PlantTemporary(temp, "", false); }},
        {"text changed after marking",
         [](const std::string &temp) {
             PlantTemporary(temp, kNew, true);
             std::string text = ReadFile(temp);
             text[10] = 'X';
             WriteFile(temp, text);
         }},
        {"mark cut short",
         [](const std::string &temp) {
             PlantTemporary(temp, kNew, true);
             const std::string text = ReadFile(temp);
             WriteFile(temp, text.substr(0, text.size() - 1));
         }},
        {"mark of another text",
         [](const std::string &temp) {
             PlantTemporary(temp, kNew, true);
             const std::string marked = ReadFile(temp);
             WriteFile(temp, kOld + marked.substr(kNew.size()));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(path_, kOld);
        c.plant(temp_);
        const std::string planted = ReadFile(temp_);

        EXPECT_EQ(ReadSingle(path_, "a", "k"), "old");
        MIniDocument *document = MIniStartS(path_.c_str());
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(ini_test::ReadString(document, "a", "k"), "old");
        MIniEndS(document);
        EXPECT_EQ(ReadFile(path_), kOld);
        EXPECT_EQ(ReadFile(temp_), planted);

        EXPECT_EQ(WriteSingle(path_, "a", "k", "written"), 1);
        EXPECT_EQ(ReadFile(path_), Settings("written"));
        EXPECT_FALSE(FileExists(temp_));
    }
}

// The temporary file exists only while the new text is written: private
// to its owner whatever the umask, and gone when the writer fails, with a
// file the call created.
TEST_F(IniFileGuard, TemporaryFileIsPrivateAndGoesWhenTheTextFails) {
    const mode_t mask = umask(0);
    struct stat status {};
    {
        IniLockedFile file;
        ASSERT_EQ(file.Open(path_.c_str(), IniAccess::WRITE), 0);
        kestrum::ini::IniRewrite rewrite(&file);
        MStream *target = nullptr;
        ASSERT_EQ(rewrite.Begin(&target), 0);
        ASSERT_EQ(MStreamWrite(target, "[s]\r\n", 5), 5);
        ASSERT_EQ(lstat(temp_.c_str(), &status), 0);
        EXPECT_EQ(rewrite.Commit(), 0);
    }
    umask(mask);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_EQ(ReadFile(path_), "[s]\r\n");
    EXPECT_FALSE(FileExists(temp_));

    const std::string missing = dir_.Path("missing.ini");
    const std::string missing_temp = missing + "_tmp";
    {
        IniLockedFile file;
        ASSERT_EQ(file.Open(missing.c_str(), IniAccess::WRITE), 0);
        kestrum::ini::IniRewrite rewrite(&file);
        MStream *target = nullptr;
        ASSERT_EQ(rewrite.Begin(&target), 0);
        ASSERT_EQ(MStreamWrite(target, "[s]\r\n", 5), 5);
        EXPECT_TRUE(FileExists(missing_temp));
        rewrite.Abandon();
    }
    EXPECT_FALSE(FileExists(missing));
    EXPECT_FALSE(FileExists(missing_temp));
}

// A text hashed piece by piece, as a load reads it, hashes as the whole
// file does, whatever the pieces: a stamp of a load matches the file read
// again at the save.
TEST_F(IniFileGuard, TextHashIsTheSameInAnyPieces) {
    std::mt19937 random(11);
    for (size_t length :
         {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{65536}, size_t{200001}}) {
        SCOPED_TRACE(length);
        std::string text(length, '\0');
        for (char &c : text) c = static_cast<char>(random());
        const uint64_t whole = HashOf(text);
        for (int round = 0; round < 4; ++round) {
            kestrum::ini::IniTextHash pieces;
            for (size_t at = 0; at < length;) {
                const size_t piece = std::min<size_t>(length - at, random() % (round == 0 ? 3 : 70000) + 1);
                pieces.Add(text.data() + at, static_cast<int64_t>(piece));
                at += piece;
            }
            EXPECT_EQ(pieces.Finish(), whole) << "round " << round;
        }
    }
    kestrum::ini::IniTextHash one, other;
    one.Add("a", 1);
    other.Add("b", 1);
    EXPECT_NE(one.Finish(), other.Finish());
}

// A load hashes the text as it reads it, through windows of its own: the
// stamp must still be that of the whole file, or every save would take
// the file for changed by someone else.
TEST_F(IniFileGuard, LoadedDocumentStampMatchesItsFile) {
    std::string long_text = Settings(std::string(1500, 'v'));
    while (long_text.size() < 3 * kestrum::ini::INI_WIDE_WINDOW_SIZE)
        long_text += "; a comment to pass over\r\n";
    for (const std::string &text : {std::string(), kOld, long_text}) {
        WriteFile(path_, text);
        MIniDocument *document = MIniStartS(path_.c_str());
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->stamp.size, static_cast<int64_t>(text.size()));
        EXPECT_EQ(document->stamp.hash, HashOf(text)) << text.size() << " bytes";
        MIniEndS(document);
    }
}

// A document saved after another caller changed its file ends as if its
// changes had been made after the other caller's: what it did not touch
// keeps the other caller's text.
TEST_F(IniFileGuard, DocumentSavedAfterTheFileChangedKeepsBothChanges) {
    const std::string start = "; top\r\n[a]\r\nx=1\r\ny=2\r\n\r\n[b]\r\nz=3\r\n";
    using Edit = std::function<void(MIniDocument *)>;
    const struct {
        const char *label;
        Edit other;  // the other caller's changes, saved first
        Edit mine;   // the document's, loaded before them
    } cases[] = {
        {"different keys", [](MIniDocument *d) { ini_test::WriteString(d, "a", "y", "other and longer"); },
         [](MIniDocument *d) { ini_test::WriteString(d, "a", "x", "mine"); }},
        // Times may not tell this one: the size stays and the change may
        // fall in the same tick of the clock as the load.
        {"a change of the same length", [](MIniDocument *d) { ini_test::WriteString(d, "a", "x", "9"); },
         [](MIniDocument *d) { ini_test::WriteString(d, "a", "y", "mine"); }},
        {"the same key", [](MIniDocument *d) { ini_test::WriteString(d, "a", "x", "other"); },
         [](MIniDocument *d) { ini_test::WriteString(d, "a", "x", "mine"); }},
        {"a removed section that the other extended",
         [](MIniDocument *d) { ini_test::WriteString(d, "b", "w", "other"); },
         [](MIniDocument *d) { ini_test::Remove(d, "b", nullptr); }},
        {"a removed key beside a changed one",
         [](MIniDocument *d) { ini_test::WriteString(d, "a", "x", "other"); },
         [](MIniDocument *d) { ini_test::Remove(d, "a", "y"); }},
        {"sections added by both",
         [](MIniDocument *d) {
             ini_test::WriteString(d, "d", "m", "other");
             ini_test::Remove(d, "a", "x");
         },
         [](MIniDocument *d) {
             ini_test::WriteString(d, "c", "k", "mine");
             ini_test::WriteString(d, "b", "n", "mine");
         }},
        {"a removal of what is gone", [](MIniDocument *d) { ini_test::Remove(d, "a", nullptr); },
         [](MIniDocument *d) { ini_test::Remove(d, "a", "x"); }},
        {"a key written again after the other removed it",
         [](MIniDocument *d) { ini_test::Remove(d, "a", "x"); },
         [](MIniDocument *d) { ini_test::WriteString(d, "a", "x", "mine"); }},
    };
    auto run = [&](const Edit &edit) {
        MIniDocument *document = MIniStartS(path_.c_str());
        ASSERT_NE(document, nullptr);
        edit(document);
        MIniEndS(document);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // One after the other: the text the interleaved run must give.
        WriteFile(path_, start);
        run(c.other);
        run(c.mine);
        const std::string expected = ReadFile(path_);

        WriteFile(path_, start);
        MIniDocument *mine = MIniStartS(path_.c_str());
        ASSERT_NE(mine, nullptr);
        run(c.other);
        c.mine(mine);
        MIniEndS(mine);
        EXPECT_EQ(ReadFile(path_), expected);
        EXPECT_FALSE(FileExists(temp_));
    }
}

// The copy back starts at the first byte in which the new text departs
// from the file's: a byte changed before it behind the rewrite's back (it
// was compared already) stays, which shows that nothing before it is
// written again. The text after it lands whether it grows or shrinks the
// file, and a text equal to the file's, or a prefix of it, needs no copy
// of the text at the time it is written.
// A rewrite takes bytes straight from the buffer of the reader's last read
// as the file's own, but only those bytes at their own offset: not a byte
// beside them, not once a seek moved the reader, and not the bytes of a
// skip forward.
TEST_F(IniFileGuard, OnlyBytesJustReadAtTheirOffsetAreTakenAsTheFiles) {
    WriteFile(path_, "[a]\r\nk=1\r\nj=2\r\n");
    IniLockedFile file;
    ASSERT_EQ(file.Open(path_.c_str(), IniAccess::WRITE), 0);
    MStream *reader = file.OpenReader();
    ASSERT_NE(reader, nullptr);
    char buffer[16] = {};
    ASSERT_EQ(MStreamSeek(reader, STREAM_SEEK_BEGIN, 5), 0);
    ASSERT_EQ(MStreamRead(reader, buffer, 5), 5);  // "k=1\r\n" at offset 5
    EXPECT_TRUE(file.JustRead(buffer, 5, 5));
    EXPECT_TRUE(file.JustRead(buffer + 2, 3, 7));
    EXPECT_FALSE(file.JustRead(buffer, 6, 5));  // a byte past the read
    EXPECT_FALSE(file.JustRead(buffer + 1, 5, 6));
    EXPECT_FALSE(file.JustRead(buffer, 5, 4));  // another offset
    EXPECT_FALSE(file.JustRead(buffer + 5, 1, 10));
    EXPECT_FALSE(file.JustRead(buffer, 0, 5));
    ASSERT_EQ(MStreamSeek(reader, STREAM_SEEK_CURRENT, 1), 0);
    EXPECT_FALSE(file.JustRead(buffer, 5, 5));
    MStreamClose(reader);

    kestrum::ini::IniTextHash hash;
    reader = file.OpenReader(&hash);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(MStreamSeek(reader, STREAM_SEEK_CURRENT, 5), 0);  // read as a skip, for the hash
    EXPECT_FALSE(file.JustRead(buffer, 5, 0));
    MStreamClose(reader);
}

TEST_F(IniFileGuard, CopyBackStartsWhereTheTextDeparts) {
    const std::string old_text = "[a]\r\nk=1\r\nj=2\r\n";
    const struct {
        const char *label;
        std::string text;
        bool departs;        // the temporary file exists once the text is written
        std::string result;  // with the first byte changed to '#' behind the rewrite
    } cases[] = {
        {"shorter", "[a]\r\nk=2\r\n", true, "#a]\r\nk=2\r\n"},
        {"longer", "[a]\r\nk=1\r\nj=a longer line\r\n", true, "#a]\r\nk=1\r\nj=a longer line\r\n"},
        {"a prefix of the old", "[a]\r\nk=1\r\n", false, "#a]\r\nk=1\r\n"},
        {"the same", old_text, false, "#a]\r\nk=1\r\nj=2\r\n"},
        {"from the first byte", "; top\r\n[a]\r\nk=1\r\n", true, "; top\r\n[a]\r\nk=1\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(path_, old_text);
        IniLockedFile file;
        ASSERT_EQ(file.Open(path_.c_str(), IniAccess::WRITE), 0);
        kestrum::ini::IniRewrite rewrite(&file);
        MStream *target = nullptr;
        ASSERT_EQ(rewrite.Begin(&target), 0);
        const auto size = static_cast<int64_t>(c.text.size());
        ASSERT_EQ(MStreamWrite(target, c.text.data(), size), size);
        EXPECT_EQ(FileExists(temp_), c.departs);
        const int fd = open(path_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "#", 1, 0), 1);
        close(fd);
        EXPECT_EQ(rewrite.Commit(), 0);
        EXPECT_EQ(ReadFile(path_), c.result);
        EXPECT_FALSE(FileExists(temp_));
    }
}

}  // namespace
