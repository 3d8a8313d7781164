// A disk that fills up during a write that grows the file, on a small tmpfs
// that holds the temporary file but not the grown file as well: the room
// the grown text needs is taken before the old text is overwritten, so the
// write fails with the old text intact, no room kept and no temporary file
// left. (A file-size limit cannot show this: the temporary file, text and
// mark, is longer than the text the copy back writes. Limits at every size
// of the temporary file are swept in fault_sweep_test.cpp.)
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "ini/document_calls.h"
#include "support/temp_dir.h"

namespace {

using kestrum_test::FileExists;
using kestrum_test::ReadFile;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

// The temporary file holds the new text and a mark of less than this many
// bytes that completes it.
constexpr size_t kMarkRoom = 64;

// The one change every write here makes: a long key added at the end of the
// file's only section.
const char kSection[] = "pad";
const char kKey[] = "grown";
const std::string kGrownValue(1500, 'g');

// A file of one section, padded with keys to size bytes.
std::string PaddedFile(size_t size) {
    std::string text = "[" + std::string(kSection) + "]\r\n";
    for (int k = 0; text.size() + 40 < size; ++k)
        text += "filler" + std::to_string(k) + "=" + std::string(20, 'f') + "\r\n";
    return text + std::string(size - text.size() - 2, ';') + "\r\n";
}

// The two ways of making the change; each says whether the write reported
// success (a document save reports nothing, so there it is whether the
// document took the edit).
struct Way {
    const char *label;
    bool reports;
    std::function<bool(const std::string &path)> write;
};

const Way kWays[] = {
    {"single-shot write", true,
     [](const std::string &path) { return ini_test::WriteSingle(path, kSection, kKey, kGrownValue) == 1; }},
    {"document save", false,
     [](const std::string &path) {
         MIniDocument *document = MIniStartS(path.c_str());
         if (document == nullptr) return false;
         const bool edited = ini_test::WriteString(document, kSection, kKey, kGrownValue.c_str()) == 1;
         MIniEndS(document);
         return edited;
     }},
};

// A tmpfs mounted on a directory for the length of a test.
class SmallDisk {
public:
    SmallDisk(const std::string &mount_point, size_t bytes) : mount_point_(mount_point) {
        if (mkdir(mount_point.c_str(), 0755) != 0) return;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_ && umount2(mount_point_.c_str(), 0) != 0) umount2(mount_point_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return mounted_; }
    size_t BlockSize() const {
        struct statvfs status;
        return statvfs(mount_point_.c_str(), &status) == 0 ? status.f_frsize : 0;
    }
    long FreeBlocks() const {
        struct statvfs status;
        return statvfs(mount_point_.c_str(), &status) == 0 ? static_cast<long>(status.f_bavail) : -1;
    }

private:
    std::string mount_point_;
    bool mounted_ = false;
};

// How much room a case leaves, in blocks of the file system beyond (or,
// if negative, short of) what the temporary file takes.
struct Room {
    const char *label;
    int spare_blocks;
    bool fits;  // the write must complete
};

const Room kRooms[] = {
    {"the temporary file fits, the grown file does not", 0, false},
    {"not even the temporary file fits", -1, false},
    {"room for both", 3, true},
};

class IniSmallDisk : public TempDirTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs takes root";
        disk_ = std::make_unique<SmallDisk>(mount_point_, 64 * static_cast<size_t>(sysconf(_SC_PAGESIZE)));
        if (!disk_->mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
        block_ = disk_->BlockSize();
        ASSERT_GT(block_, 0u);
    }

    // Fills the disk until exactly blocks are free.
    void LeaveFree(long blocks) {
        const long free_blocks = disk_->FreeBlocks();
        ASSERT_GE(free_blocks, blocks);
        WriteFile(filler_, std::string(static_cast<size_t>(free_blocks - blocks) * block_, 'x'));
        ASSERT_EQ(disk_->FreeBlocks(), blocks);
    }

    long BlocksOf(size_t bytes) const { return static_cast<long>((bytes + block_ - 1) / block_); }

    void Restart(const std::string &text) {
        unlink(temp_.c_str());
        unlink(filler_.c_str());
        WriteFile(path_, text);
    }

    std::string mount_point_ = dir_.Path("disk");
    std::string path_ = mount_point_ + "/settings.ini";
    std::string temp_ = path_ + "_tmp";
    std::string filler_ = mount_point_ + "/filler";
    std::unique_ptr<SmallDisk> disk_;
    size_t block_ = 0;
};

TEST_F(IniSmallDisk, WriteThatDoesNotFitChangesNothing) {
    // The old text ends just short of a block boundary, so the grown text
    // needs one block more; the temporary file with its mark takes as many
    // blocks as the grown text.
    const std::string old_text = PaddedFile(3 * block_ - 1000);
    for (const Way &way : kWays) {
        Restart(old_text);
        ASSERT_TRUE(way.write(path_));
        const std::string new_text = ReadFile(path_);
        ASSERT_EQ(BlocksOf(new_text.size() + kMarkRoom), BlocksOf(new_text.size()));
        ASSERT_EQ(BlocksOf(new_text.size()), BlocksOf(old_text.size()) + 1);
        for (const Room &room : kRooms) {
            SCOPED_TRACE(std::string(way.label) + ": " + room.label);
            Restart(old_text);
            const long free_blocks = BlocksOf(new_text.size()) + room.spare_blocks;
            LeaveFree(free_blocks);
            const bool reported = way.write(path_);
            const std::string now = ReadFile(path_);
            if (way.reports) {
                EXPECT_EQ(reported, room.fits);
            }
            if (room.fits) {
                EXPECT_EQ(now, new_text);
            } else {
                EXPECT_TRUE(now == old_text) << "the file now has " << now.size() << " bytes";
                EXPECT_EQ(disk_->FreeBlocks(), free_blocks) << "the failed write keeps room taken";
            }
            EXPECT_FALSE(FileExists(temp_));
        }
    }
    unlink(filler_.c_str());
}

}  // namespace
