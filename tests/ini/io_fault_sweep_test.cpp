// Every INI write and save with each of the calls that make a rewrite
// durable (fsync, fallocate, ftruncate, pwrite, copy_file_range) failing in
// turn: the call reports a failure only when the file is not the new text,
// and after the next call on the file it is exactly the old text or the new
// one, with no temporary file left. An error that only says "not on this
// file system" is worked around, so the write still succeeds.
#include <errno.h>
#include <gtest/gtest.h>
#include <kestrum.h>

#include <functional>
#include <string>

#include "support/io_faults.h"
#include "support/temp_dir.h"

namespace {

using kestrum_test::FileExists;
using kestrum_test::IoFailureFired;
using kestrum_test::IoFailureScope;
using kestrum_test::ReadFile;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

// Larger than the copy buffer, so that the copy back takes several calls
// where the kernel copy is refused.
std::string Text(const std::string &value) {
    std::string text = "[a]\r\nk=" + value + "\r\n";
    for (int i = 0; i < 3000; ++i) text += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
    return text;
}

const std::string kOld = Text("old");
const std::string kGrown = Text("a new value, longer than the old one");
const std::string kShrunk = Text("");

int64_t WriteSingle(const std::string &path, const std::string &value) {
    MIniItem item{"a", "k", const_cast<char *>(value.c_str()), INI_ITEM_STRING, 1};
    return MIniWriteSingleS(path.c_str(), &item);
}

// A document's save reports nothing; it is taken as done.
int64_t SaveDocument(const std::string &path, const std::string &value) {
    MIniDocument *document = MIniStartS(path.c_str());
    if (document == nullptr) return 0;
    MIniItem item{"a", "k", const_cast<char *>(value.c_str()), INI_ITEM_STRING, 1};
    const int64_t written = MIniWriteS(document, &item);
    MIniEndS(document);
    return written;
}

std::string ReadValue(const std::string &path) {
    char value[64];
    MIniItem item{"a", "k", value, INI_ITEM_STRING, sizeof value};
    return MIniReadSingleS(path.c_str(), &item) == 1 ? std::string(value, item.size) : "(none)";
}

class IniIoFaultSweep : public TempDirTest {
protected:
    std::string path_ = dir_.Path("settings.ini");
    std::string temp_ = path_ + "_tmp";
};

TEST_F(IniIoFaultSweep, EveryFailedCallLeavesTheOldTextOrTheNew) {
    const struct {
        const char *label;
        std::function<int64_t(const std::string &, const std::string &)> write;
        bool reports;  // the result says whether the file was written
    } ways[] = {{"single-shot write", WriteSingle, true}, {"document save", SaveDocument, false}};
    const struct {
        const char *label;
        std::string value;
        std::string text;
    } changes[] = {{"growing", "a new value, longer than the old one", kGrown}, {"shrinking", "", kShrunk}};
    const struct {
        const char *label;
        int error;
    } errors[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EXDEV", EXDEV}};

    for (const auto &way : ways) {
        for (const auto &change : changes) {
            for (const auto &error : errors) {
                SCOPED_TRACE(std::string(way.label) + ", " + change.label + ", " + error.label);
                long nth = 1;
                for (;; ++nth) {
                    SCOPED_TRACE(nth);
                    WriteFile(path_, kOld);
                    int64_t result;
                    bool fired;
                    {
                        IoFailureScope scope(nth, error.error);
                        result = way.write(path_, change.value);
                        fired = IoFailureFired();
                    }
                    const std::string now = ReadFile(path_);
                    const bool kept = FileExists(temp_);
                    // Success means the new text, synced. A failure may
                    // still have put the new text in place when only its
                    // sync failed; the complete temporary file then stays
                    // for the next call.
                    if (way.reports && result == 1) {
                        EXPECT_TRUE(now == change.text && !kept);
                    }
                    if (way.reports && result == 0 && now != kOld) {
                        EXPECT_TRUE(kept);
                    }
                    const std::string value = ReadValue(path_);
                    const std::string after = ReadFile(path_);
                    EXPECT_TRUE(after == kOld || after == change.text) << "the file is neither text";
                    EXPECT_EQ(value, after == kOld ? "old" : change.value);
                    EXPECT_FALSE(FileExists(temp_));
                    if (!fired) {
                        EXPECT_TRUE(after == change.text) << "the write did not happen";
                        break;
                    }
                }
                EXPECT_GT(nth, 4) << "the syncs, the reservation, the copy back and the cut";
            }
        }
    }
}

}  // namespace
