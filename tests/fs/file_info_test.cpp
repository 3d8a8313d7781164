/*
 * Checks the calls of kestrum.h that test, create, remove and describe a single path, and the one
 * that compares two paths as text. Several tests build a small tree in the temporary directory,
 * then run a table of names through one call and compare each result with a constant or with what
 * stat reports. The calls answer 1 for yes or success and 0 for no or failure, without giving a
 * reason.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

#include "sparse_file.h"

namespace {

using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

class FileSystem : public TempDirTest {
protected:
    // Uses EXPECT_EQ because ASSERT_EQ cannot stand in a function that returns a value; the path
    // is returned even if mkdir failed.
    std::string MakeDir(const std::string &name) {
        const std::string path = dir_.Path(name);
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
        return path;
    }
};

TEST_F(FileSystem, IsDirectoryOpensThePath) {
    WriteFile(dir_.Path("file"), "x");
    MakeDir("dir");
    ASSERT_EQ(symlink("dir", dir_.Path("link").c_str()), 0);
    // The empty name in the last row stands for the temporary directory itself, hence 1, while the
    // bare empty string after the loop names nothing and gives 0.
    struct {
        const char *name;
        int64_t expected;
    } cases[] = {{"dir", 1}, {"dir/", 1}, {"link", 1}, {"file", 0}, {"missing", 0}, {"", 1}};
    for (const auto &c : cases) EXPECT_EQ(MIsDirectoryS(dir_.Path(c.name).c_str()), c.expected) << c.name;
    EXPECT_EQ(MIsDirectoryS(""), 0);
}

// Mode 0 forbids opening the directory but not reading its status, so the 0 shows that the answer
// depends on opening it. The last check holds only when the tests run as root.
TEST_F(FileSystem, UnreadableDirectoryIsNotADirectory) {
    const std::string locked = MakeDir("locked");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(
        kestrum_test::RunAsUnprivileged([&] { return static_cast<int>(MIsDirectoryS(locked.c_str())); }), 0);
    EXPECT_EQ(MIsDirectoryS(locked.c_str()), 1);  // root reads it all the same
}

TEST_F(FileSystem, CreateMakesOneDirectoryUnderTheMask) {
    // The mask belongs to the whole process, so the old one is kept and put back once the modes
    // are checked.
    const mode_t saved = umask(022);
    const std::string made = dir_.Path("made");
    EXPECT_EQ(MDirectoryCreateS(made.c_str()), 1);
    struct stat status;
    ASSERT_EQ(stat(made.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The call asks for 0775: the mask 022 takes away the group's write bit and leaves 0755, and
    // under a mask of 0 the full 0775 remains.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    umask(0);
    EXPECT_EQ(MDirectoryCreateS(dir_.Path("open").c_str()), 1);
    ASSERT_EQ(stat(dir_.Path("open").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0775u);
    umask(saved);

    EXPECT_EQ(MDirectoryCreateS(made.c_str()), 0);                        // exists
    EXPECT_EQ(MDirectoryCreateS(dir_.Path("missing/child").c_str()), 0);  // no parent
    // The failed call must not have created the parent on its way.
    EXPECT_EQ(MIsDirectoryS(dir_.Path("missing").c_str()), 0);
}

TEST_F(FileSystem, RemoveTakesOnlyEmptyDirectories) {
    MakeDir("empty");
    MakeDir("full");
    WriteFile(dir_.Path("full/f"), "x");
    WriteFile(dir_.Path("file"), "x");
    struct {
        const char *name;
        int64_t expected;
    } cases[] = {{"empty", 1}, {"empty", 0}, {"full", 0}, {"file", 0}, {"missing", 0}};
    for (const auto &c : cases) EXPECT_EQ(MDirectoryRemoveS(dir_.Path(c.name).c_str()), c.expected) << c.name;
    EXPECT_TRUE(kestrum_test::FileExists(dir_.Path("full/f")));
}

TEST_F(FileSystem, FileInfoByKind) {
    WriteFile(dir_.Path("file"), std::string(1234, 'x'));
    MakeDir("dir");
    ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("file", dir_.Path("link").c_str()), 0);
    struct {
        const char *name;
        uint32_t attributes;
    } cases[] = {
        {"file", FILE_ATTR_NORMAL}, {"link", FILE_ATTR_NORMAL}, {"dir", FILE_ATTR_DIRECTORY}, {"fifo", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        struct stat status;
        ASSERT_EQ(stat(dir_.Path(c.name).c_str(), &status), 0);
        MFileInfo info;
        // The fill makes a field that was not written stand out; for the FIFO it proves that
        // attributes is really set to 0.
        memset(&info, 0xA5, sizeof info);
        ASSERT_EQ(MGetFileInfoS(&info, dir_.Path(c.name).c_str()), 1);
        EXPECT_EQ(info.attributes, c.attributes);
        EXPECT_EQ(info.size, static_cast<uint32_t>(status.st_size));
        EXPECT_EQ(info.creation_time, static_cast<uint32_t>(status.st_ctime));
        EXPECT_EQ(info.access_time, static_cast<uint32_t>(status.st_atime));
        EXPECT_EQ(info.write_time, static_cast<uint32_t>(status.st_mtime));
    }
}

// The size and both times exceed 32 bits. 0x100000000 + 12345 loses its upper part and reads back
// as 12345, and the write time, one second later, as 12346. utimensat takes the access time first
// and cannot set st_ctime, so creation_time is not checked.
TEST_F(FileSystem, FileInfoKeepsTheLow32BitsOfSizeAndTimes) {
    const std::string big = dir_.Path("big");
    ASSERT_TRUE(kestrum_test::MakeSparseFile(big, kestrum_test::kFiveGigabytes));
    // A time past 2106 does not fit 32 bits either.
    const int64_t late = 0x100000000LL + 12345;
    const struct timespec times[2] = {{static_cast<time_t>(late), 0}, {static_cast<time_t>(late + 1), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, big.c_str(), times, 0), 0);
    MFileInfo info = {};
    ASSERT_EQ(MGetFileInfoS(&info, big.c_str()), 1);
    EXPECT_EQ(info.attributes, static_cast<uint32_t>(FILE_ATTR_NORMAL));
    EXPECT_EQ(info.size, kestrum_test::kFiveGigabytesLow32);
    EXPECT_EQ(info.access_time, 12345u);
    EXPECT_EQ(info.write_time, 12346u);
}

TEST_F(FileSystem, FileInfoOfAMissingPathLeavesTheRecord) {
    // Five distinct values, so a write by either failing call would show in the one comparison at
    // the end.
    const MFileInfo before = {1, 2, 3, 4, 5};
    MFileInfo info = before;
    EXPECT_EQ(MGetFileInfoS(&info, dir_.Path("missing").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir_.Path("dangling").c_str()), 0);
    EXPECT_EQ(MGetFileInfoS(&info, dir_.Path("dangling").c_str()), 0);
    EXPECT_EQ(memcmp(&info, &before, sizeof info), 0);
}

TEST(IsSameFile, ComparesTheTextsIgnoringAsciiCase) {
    // The bytes C9 and E9 differ by 0x20, just as "A" and "a" do, so folding that flips this bit
    // without checking for a letter would wrongly match them.
    struct {
        const char *first;
        const char *second;
        int64_t expected;
    } cases[] = {
        {"/Sdcard/A.TXT", "/sdcard/a.txt", 1},
        {"/a/b", "/a/b", 1},
        {"/a/./b", "/a/b", 0},  // no file is consulted
        {"/a/b/", "/a/b", 0},
        {"", "", 1},
        {"\xC9", "\xE9", 0},  // only ASCII letters fold
        {"/tmp", "/tmp/x", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MIsSameFileS(c.first, c.second), c.expected) << c.first << " | " << c.second;
}

}  // namespace
