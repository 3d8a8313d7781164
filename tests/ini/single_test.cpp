// Single-shot reads and writes of real files.
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ini/file/file_guard.h"
#include "support/alloc_faults.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using kestrum_test::FileExists;
using kestrum_test::ReadFile;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

// Two sections with a blank line between them, so a key added to [a] shows whether it lands before
// or after that blank line. Most refusal tests also compare the file against this text to prove
// that nothing changed.
const std::string kSample = "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n";

class IniSingleTest : public TempDirTest {
protected:
    void SetUp() override {
        path_ = dir_.Path("settings.ini");
        // This has to be the very name the engine writes its new text under. With another suffix
        // the checks that no temporary file is left would pass whatever the engine did.
        temp_ = path_ + "_tmp";
    }

    // The size is 1 whatever the value's length: a string write takes the text up to its NUL, so
    // "new" is written whole. The size only has to be nonzero, since 0 is refused. The cast is
    // needed because the same item type serves reads, which store through the pointer.
    int64_t WriteString(const char *section, const char *key, const char *value) {
        MIniItem item{section, key, const_cast<char *>(value), INI_ITEM_STRING, 1};
        return MIniWriteSingleS(path_.c_str(), &item);
    }
    int64_t WriteInteger(const char *section, const char *key, int32_t value) {
        MIniItem item{section, key, &value, INI_ITEM_INTEGER, sizeof(value)};
        return MIniWriteSingleS(path_.c_str(), &item);
    }
    // The string value of the key, or "<none>" when the read fails.
    std::string ReadString(const char *section, const char *key) {
        char value[256];
        MIniItem item{section, key, value, INI_ITEM_STRING, sizeof(value)};
        // The marker keeps a failed read apart from a key whose value is empty, which succeeds and
        // gives "".
        return MIniReadSingleS(path_.c_str(), &item) == 1 ? std::string(value) : "<none>";
    }

    std::string path_;
    std::string temp_;
};

// One row of ResultingFiles: the file before, one write, and the exact bytes expected after it.
struct WriteCase {
    const char *label;
    std::string before;  // "<absent>": no file at the path
    const char *section;
    const char *key;
    const char *value;  // string value; null: the integer 7
    std::string after;
};

// A new key goes directly before the next header, after any comments and blank lines that close
// its section. Copied stretches that do not end in CR LF get one added, which is why LF files gain
// bytes. Replacing k in "[s]\nk=1\nj=2\n" copies "[s]\n" and adds CR LF, writes "k=3\r\n", then
// copies "j=2\n" and adds CR LF again. A replaced line takes the key as requested, trimmed, while
// the existing header keeps its own spelling.
const WriteCase kWriteCases[] = {
    {"replace a key", kSample, "b", "y", "new", "[a]\r\nx=1\r\n\r\n[b]\r\ny=new\r\n"},
    {"insert before the next header", kSample, "a", "q", nullptr, "[a]\r\nx=1\r\n\r\nq=7\r\n[b]\r\ny=2\r\n"},
    {"append to the last section", kSample, "b", "q", "v", kSample + "q=v\r\n"},
    {"append a missing section", kSample, "c", "q", "v", kSample + "[c]\r\nq=v\r\n"},
    {"absent file", "<absent>", "s", "k", "v", "[s]\r\nk=v\r\n"},
    {"empty file", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
    {"requested names as trimmed", "[S]\r\nMyKey = 1 \r\n", " s\t", "\tmykey ", "2", "[S]\r\nmykey=2\r\n"},
    {"null section is default", "[DEFAULT]\r\nk=1\r\n", nullptr, "k", "2", "[DEFAULT]\r\nk=2\r\n"},
    {"default section added", "k=1\r\n", nullptr, "k", "2", "k=1\r\n[default]\r\nk=2\r\n"},
    {"keys before the first header", "k=1\r\n[s]\r\n", "s", "k", "2", "k=1\r\n[s]\r\nk=2\r\n"},
    {"no final line end", "[s]\r\nk=1", "t", "k", "2", "[s]\r\nk=1\r\n[t]\r\nk=2\r\n"},
    {"replaced last line without end", "[s]\r\nk=1", "s", "k", "2", "[s]\r\nk=2\r\n"},
    {"replaced LF line", "[s]\nk=1\nj=2\n", "s", "k", "3", "[s]\n\r\nk=3\r\nj=2\n\r\n"},
    {"LF file, insert", "[s]\nk=1\n[t]\n", "s", "j", "3", "[s]\nk=1\n\r\nj=3\r\n[t]\n\r\n"},
    {"insert after comments and blanks", "[s]\r\nk=1\r\n; c\r\n\r\n[t]\r\n", "s", "j", "3",
     "[s]\r\nk=1\r\n; c\r\n\r\nj=3\r\n[t]\r\n"},
    {"section twice: only the first", "[s]\r\na=1\r\n[t]\r\n[s]\r\nb=1\r\n", "s", "b", "2",
     "[s]\r\na=1\r\nb=2\r\n[t]\r\n[s]\r\nb=1\r\n"},
    {"key twice: the first", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "3", "[s]\r\nk=3\r\nk=2\r\n"},
    {"empty section name", "[ ]\r\nk=1\r\n", "  ", "k", "2", "[ ]\r\nk=2\r\n"},
    {"key and section with inner marks", "[a]b]\r\n", "a]b", "k#x", "v", "[a]b]\r\nk#x=v\r\n"},
};

TEST_F(IniSingleTest, ResultingFiles) {
    for (const WriteCase &c : kWriteCases) {
        SCOPED_TRACE(c.label);
        unlink(path_.c_str());
        if (c.before != "<absent>") WriteFile(path_, c.before);
        EXPECT_EQ(
            c.value != nullptr ? WriteString(c.section, c.key, c.value) : WriteInteger(c.section, c.key, 7),
            1);
        EXPECT_EQ(ReadFile(path_), c.after);
        EXPECT_FALSE(FileExists(temp_));
    }
}

// A section name may occur more than once, and a read searches all its occurrences in file order.
// A write differs: it looks only in the first, as the "section twice" row above shows.
TEST_F(IniSingleTest, ReadsTheFirstMatchInAnyOccurrence) {
    WriteFile(path_, "k=0\r\n[s]\r\na=1\r\n[t]\r\nb=9\r\n[ S ]\r\n  B = two words = \r\nb=3\r\n[]\r\ne=\r\n");
    EXPECT_EQ(ReadString("s", "a"), "1");
    // The first [s] has no b, and b=9 belongs to [t], so the search goes on to [ S ], which
    // matches once trimmed and with case ignored. There the line with B comes before b=3 and wins,
    // and its value comes back without the outer blanks and the trailing equals sign.
    EXPECT_EQ(ReadString("s", "b"), "two words");
    EXPECT_EQ(ReadString("t", "b"), "9");
    // A blank name trims to the empty name and so finds []. The key is there with nothing after
    // the equals sign, which counts as a successful read.
    EXPECT_EQ(ReadString(" ", "e"), "");
    EXPECT_EQ(ReadString("s", "missing"), "<none>");
    EXPECT_EQ(ReadString("missing", "a"), "<none>");
    // Keys before the first header belong to no section, default included.
    EXPECT_EQ(ReadString(nullptr, "k"), "<none>");
}

TEST_F(IniSingleTest, ReadsIntegersIntoTheirWidth) {
    WriteFile(path_, "[n]\r\nbig=4294967295\r\nneg=-5\r\nodd=12abc\r\nempty=\r\n");
    const struct {
        const char *key;
        uint32_t size;
        uint64_t stored;
    } cases[] = {
        {"big", 4, 0xFFFFFFFFFFFFFFFFu}, {"big", 2, 0xFFFFFFFFFFFFFFFFu},   {"neg", 4, 0xFFFFFFFFFFFFFFFBu},
        {"odd", 8, 0xFFFFFFFF0000000Cu}, {"empty", 4, 0xFFFFFFFF00000000u}, {"odd", 1, 0xFFFFFFFFFFFFFF0Cu},
    };
    for (const auto &c : cases) {
        uint64_t data = ~0ull;
        MIniItem item{"n", c.key, &data, INI_ITEM_INTEGER, c.size};
        EXPECT_EQ(MIniReadSingleS(path_.c_str(), &item), 1) << c.key;
        EXPECT_EQ(data, c.stored) << c.key << " into " << c.size;
        EXPECT_EQ(item.size, c.size);
    }
}

TEST_F(IniSingleTest, StringReadReportsTheLengthEvenWhenItDoesNotFit) {
    WriteFile(path_, "[s]\r\ng=hello world\r\ng=second\r\ne=\r\n");
    char data[16];
    std::memset(data, '#', sizeof(data));
    MIniItem item{"s", "g", data, INI_ITEM_STRING, 11};
    // "hello world" is 11 characters and needs 12 bytes with its NUL, so 11 is one short. The
    // later g=second would fit, but the first match decides and the read fails.
    EXPECT_EQ(MIniReadSingleS(path_.c_str(), &item), 0);
    EXPECT_EQ(item.size, 11u);
    EXPECT_EQ(data[0], '#');
    item.size = 12;
    EXPECT_EQ(MIniReadSingleS(path_.c_str(), &item), 1);
    EXPECT_STREQ(data, "hello world");
    // The size goes in as the buffer's capacity and comes out as the length without the NUL. A
    // caller who reuses the item must set it again; the 11 left here is still enough for the empty
    // value read next.
    EXPECT_EQ(item.size, 11u);
    item.key = "e";
    EXPECT_EQ(MIniReadSingleS(path_.c_str(), &item), 1);
    EXPECT_STREQ(data, "");
    EXPECT_EQ(item.size, 0u);
}

TEST_F(IniSingleTest, IntegerRoundTrip) {
    const int32_t values[] = {0, 1, -1, 2147483647, -2147483647 - 1};
    for (int32_t value : values) {
        ASSERT_EQ(WriteInteger("n", "v", value), 1);
        // A value that is not in the list, so a read that reports success without storing anything
        // is noticed.
        int32_t back = 12345;
        MIniItem item{"n", "v", &back, INI_ITEM_INTEGER, 4};
        ASSERT_EQ(MIniReadSingleS(path_.c_str(), &item), 1);
        EXPECT_EQ(back, value);
    }
    // The last value written was the smallest int32_t. Integers are written as unsigned decimal,
    // so -2147483648 appears in the file as 2147483648 and still reads back to the same 32 bits.
    EXPECT_EQ(ReadString("n", "v"), "2147483648");
}

TEST_F(IniSingleTest, RefusedRequestsTouchNothing) {
    char data[4] = "v";
    // Each row spoils one field of an otherwise valid item: the key, the data pointer, the type,
    // then the size.
    const MIniItem refused[] = {
        {"s", nullptr, data, INI_ITEM_STRING, 4},
        {"s", "k", nullptr, INI_ITEM_STRING, 4},
        {"s", "k", data, 0, 4},
        {"s", "k", data, INI_ITEM_STRING, 0},
    };
    WriteFile(path_, kSample);
    // Iterates by value because the calls take a pointer to a modifiable item, while the table is
    // const.
    for (MIniItem item : refused) {
        EXPECT_EQ(MIniWriteSingleS(path_.c_str(), &item), 0);
        EXPECT_EQ(MIniReadSingleS(path_.c_str(), &item), 0);
    }
    MIniItem good{"a", "x", data, INI_ITEM_STRING, 4};
    EXPECT_EQ(MIniWriteSingleS(nullptr, &good), 0);
    EXPECT_EQ(MIniReadSingleS(nullptr, &good), 0);
    EXPECT_EQ(MIniWriteSingleS(path_.c_str(), nullptr), 0);
    EXPECT_EQ(MIniReadSingleS(path_.c_str(), nullptr), 0);
    EXPECT_EQ(ReadFile(path_), kSample);
    // An empty file holds no key.
    WriteFile(path_, "");
    EXPECT_EQ(ReadString("a", "x"), "<none>");
}

// Names and values that would be written as lines reading back as other
// sections, keys or kinds of line.
TEST_F(IniSingleTest, RefusesNamesAndValuesThatWouldNotReadBack) {
    const struct {
        const char *section;
        const char *key;
        const char *value;
    } cases[] = {
        {"a", "x", "1\r\n[admin]\r\npass=1"},
        {"a", "x", "1\nz=2"},
        {"a\r\nb", "x", "1"},
        {"a", "x\ny", "1"},
        {"a", "  ", "1"},
        {"a", "[x", "1"},
        {"a", "#x", "1"},
        {"a", " ;x", "1"},
        {"a", "*x", "1"},
        {"a", "x=y", "1"},
        {"]a", "x", "1"},
        {"a]", "x", "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.section) + " / " + c.key);
        WriteFile(path_, kSample);
        EXPECT_EQ(WriteString(c.section, c.key, c.value), 0);
        EXPECT_EQ(ReadFile(path_), kSample);
        EXPECT_FALSE(FileExists(temp_));
        unlink(path_.c_str());
        EXPECT_EQ(WriteString(c.section, c.key, c.value), 0);
        EXPECT_FALSE(FileExists(path_));
    }
}

TEST_F(IniSingleTest, LinesTooLongFailWithoutChange) {
    const std::string file = "[a]\r\nx=" + std::string(3000, 'v') + "\r\n[b]\r\ny=2\r\n";
    WriteFile(path_, file);
    // The line for y is short, but the scan has to pass the 3002-byte line in [a] first and gives
    // up there.
    EXPECT_EQ(ReadString("b", "y"), "<none>");
    EXPECT_EQ(WriteString("b", "y", "3"), 0);
    EXPECT_EQ(ReadFile(path_), file);
    EXPECT_FALSE(FileExists(temp_));
    // Lines the engine would have to write too long.
    WriteFile(path_, kSample);
    // With its brackets this header would be 2045 bytes before the line end and is refused. Key
    // lines have their own limit: "k=" and 2044 bytes make 2046, which is refused, while the 2045
    // bytes of the last write below are accepted.
    EXPECT_EQ(WriteString(std::string(2043, 's').c_str(), "k", "v"), 0);
    EXPECT_EQ(WriteString("a", "k", std::string(2044, 'v').c_str()), 0);
    EXPECT_EQ(ReadFile(path_), kSample);
    EXPECT_FALSE(FileExists(temp_));
    EXPECT_EQ(WriteString("a", "k", std::string(2043, 'v').c_str()), 1);
}

TEST_F(IniSingleTest, PathTooLongForTheTemporaryName) {
    std::string path = dir_.path();
    while (path.size() < 2050) path += "/d";
    MIniItem item{"s", "k", const_cast<char *>("v"), INI_ITEM_STRING, 1};
    EXPECT_EQ(MIniWriteSingleS(path.c_str(), &item), 0);

    // The temporary name and its NUL fill the buffer exactly for a path of
    // 2043 bytes; one byte more is refused.
    std::string dir = dir_.path();
    // Built from short components because a single file name is limited to 255 bytes on common
    // file systems. The loop stops between 1850 and 1950 bytes, so the last name takes 92 to 192
    // bytes and still has room for "_tmp".
    while (dir.size() < 1850) {
        dir += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    const std::string longest = dir + "/" + std::string(2043 - dir.size() - 1, 'f');
    EXPECT_EQ(MIniWriteSingleS(longest.c_str(), &item), 1);
    EXPECT_EQ(ReadFile(longest), "[s]\r\nk=v\r\n");
    EXPECT_FALSE(FileExists(longest + "_tmp"));
    const std::string refused = longest + "g";
    EXPECT_EQ(MIniWriteSingleS(refused.c_str(), &item), 0);
    EXPECT_FALSE(FileExists(refused));
    EXPECT_FALSE(FileExists(refused + "_tmp"));
}

// The file belongs to the caller, who may write it but not read it: it must
// not be taken for a missing file and replaced by a new one.
TEST_F(IniSingleTest, UnreadableFileIsNeitherReadNorReplaced) {
    WriteFile(path_, kSample);
    // Giving the file away needs root, so this test has to run as root.
    ASSERT_EQ(chown(path_.c_str(), kestrum_test::kUnprivilegedUid, kestrum_test::kUnprivilegedGid), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0200), 0);
    // Anyone may create and rename files here, so only the file's own mode can be what stops the
    // write.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    const int result = kestrum_test::RunAsUnprivileged([&] {
        char value[16];
        MIniItem read{"a", "x", value, INI_ITEM_STRING, sizeof(value)};
        // The child reports by number: 1 means the read succeeded, 2 that the write did, 3 that a
        // temporary file was left.
        if (MIniReadSingleS(path_.c_str(), &read) != 0) return 1;
        if (WriteString("a", "x", "new") != 0) return 2;
        return FileExists(temp_) ? 3 : 0;
    });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    EXPECT_EQ(ReadFile(path_), kSample);
}

// A file the caller may read but not write is refused before anything is
// built: no temporary file ever holds the new text.
TEST_F(IniSingleTest, ReadOnlyFileLeavesNoTemporaryFile) {
    WriteFile(path_, kSample);
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    // The directory is open to all, so the missing temporary file below cannot be put down to the
    // directory refusing it.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    const int result = kestrum_test::RunAsUnprivileged([&] {
        if (WriteString("b", "y", "new") != 0) return 1;
        return FileExists(temp_) ? 2 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(path_), kSample);
    EXPECT_FALSE(FileExists(temp_));
}

TEST_F(IniSingleTest, LinkAtTheTemporaryNameIsNotFollowed) {
    const std::string victim = dir_.Path("victim");
    WriteFile(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), temp_.c_str()), 0);
    WriteFile(path_, kSample);
    // Following the link would have overwritten the victim, so the write has to fail and leave
    // both files as they were.
    EXPECT_EQ(WriteString("a", "x", "2"), 0);
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(ReadFile(path_), kSample);
}

TEST_F(IniSingleTest, EveryAllocationFailureFailsCleanly) {
    WriteFile(path_, kSample);
    long live = 0;
    int64_t result = 0;
    long points = kestrum_test::ForEachAllocationFailure(
        [&] {
            // Counted at the start of each attempt, so the comparison after a failure covers that
            // attempt alone.
            live = kestrum_test::LiveAllocations();
            result = ReadString("b", "y") == "2";
        },
        [&](long nth) {
            EXPECT_EQ(result, 0) << "read, allocation " << nth;
            EXPECT_EQ(kestrum_test::LiveAllocations(), live) << "read, allocation " << nth;
        });
    // A lower bound on the failures injected; without it the test would pass even if no allocation
    // had ever been made to fail. The result of 1 that follows comes from the final run, in which
    // nothing failed.
    EXPECT_GE(points, 3);
    EXPECT_EQ(result, 1);

    const std::string after = "[a]\r\nx=1\r\n\r\n[b]\r\ny=new\r\n";
    points = kestrum_test::ForEachAllocationFailure(
        [&] {
            live = kestrum_test::LiveAllocations();
            result = WriteString("b", "y", "new");
        },
        [&](long nth) {
            SCOPED_TRACE(nth);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(kestrum_test::LiveAllocations(), live);
            EXPECT_EQ(ReadFile(path_), kSample);
            // Only a failed copy back keeps the temporary file, complete.
            if (FileExists(temp_)) {
                EXPECT_EQ(ReadFile(temp_), after);
            }
        },
        [&] { unlink(temp_.c_str()); });
    EXPECT_GE(points, 6);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadFile(path_), after);
    EXPECT_FALSE(FileExists(temp_));
}

// A full disk at every size the new text passes through: the file is either
// as it was or completely updated.
TEST_F(IniSingleTest, FullDiskNeverLeavesPartOfTheNewText) {
    std::string comments;
    // 30 lines of 104 bytes make 3120, and with the 2006-byte new line the result is 5146 bytes.
    // That is more than a 4096-byte stdio buffer, so a write can fail midway as well as at the
    // final flush.
    for (int i = 0; i < 30; ++i) comments += "; " + std::string(100, 'c') + "\r\n";
    const std::string value(2000, 'v');
    const std::string before = "[a]\r\nx=1\r\n" + comments + "[b]\r\ny=2\r\n";
    const std::string after = "[a]\r\nx=1\r\n" + comments + "new=" + value + "\r\n[b]\r\ny=2\r\n";
    // The temporary file holds the new text and the mark that completes it.
    const off_t needed = static_cast<off_t>(after.size()) + kestrum::ini::INI_COMPLETION_MARK_SIZE;
    std::vector<off_t> limits;
    // Steps of 97 keep the number of rounds small; the two limits added afterwards pin the exact
    // boundary.
    for (off_t limit = 0; limit < needed; limit += 97) limits.push_back(limit);
    limits.push_back(needed - 1);
    limits.push_back(needed);
    int updated = 0;
    for (off_t limit : limits) {
        SCOPED_TRACE(limit);
        WriteFile(path_, before);
        int64_t result;
        {
            // The limit ends with this block, so it does not affect the test's own WriteFile in
            // the next round.
            kestrum_test::FileSizeLimit full(limit);
            result = WriteString("a", "new", value.c_str());
        }
        const std::string now = ReadFile(path_);
        EXPECT_TRUE(now == before || now == after);
        // The return value must agree with the file: success exactly when the new text is in
        // place.
        EXPECT_EQ(result == 1, now == after);
        EXPECT_FALSE(FileExists(temp_));
        updated += result == 1;
    }
    // Only the limit equal to needed lets the write through; one byte less already fails.
    EXPECT_EQ(updated, 1);
}

}  // namespace
