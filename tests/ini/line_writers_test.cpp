// The line writers, from real source files into real or fixed-size targets.
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ini/line/line_format.h"
#include "support/temp_dir.h"

namespace {

using namespace kestrum::ini;
using kestrum_test::ReadFile;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

class IniWriterTest : public TempDirTest {
protected:
    void SetUp() override {
        source_path_ = dir_.Path("source.ini");
        target_path_ = dir_.Path("target.ini");
    }
    void TearDown() override { CloseAll(); }

    // Opens source over bytes and a fresh target file.
    void Open(const std::string &bytes) {
        WriteFile(source_path_, bytes);
        source_ = MStreamOpenFromFileS(source_path_.c_str(), STREAM_MODE_READ);
        target_ = MStreamOpenFromFileS(target_path_.c_str(), STREAM_MODE_WRITE);
        // A failing ASSERT leaves just this helper, not the test that called it, so the caller
        // carries on with a null stream.
        ASSERT_NE(source_, nullptr);
        ASSERT_NE(target_, nullptr);
    }
    // Resets the pointers to null so that a second call does nothing; after Written, TearDown
    // calls this again.
    void CloseAll() {
        if (source_ != nullptr) MStreamClose(source_);
        if (target_ != nullptr) MStreamClose(target_);
        source_ = target_ = nullptr;
    }
    // Closes both streams before reading, so the file is compared after the writer has finished
    // with it. A further write needs a new Open.
    std::string Written() {
        CloseAll();
        return ReadFile(target_path_);
    }

    std::vector<char> buffer_ = std::vector<char>(INI_LINE_BUFFER_SIZE);
    std::string source_path_;
    std::string target_path_;
    MStream *source_ = nullptr;
    MStream *target_ = nullptr;
};

struct CopyCase {
    const char *label;
    std::string source;
    // Bytes taken from the start of the source, not lines. In "a=1\nb=2\n" a count of 4 ends just
    // after the first LF, and b=2 does not reach the target.
    int64_t count;
    const char *key;  // null: copy only
    const char *value;
    std::string written;
};

// A non-empty range that does not end in CR LF gets one before the key line. An LF alone does not
// count as a line end, so "a=1\n" becomes "a=1\n\r\n". An empty range gets nothing, and the key
// line then starts the file.
const CopyCase kCopyCases[] = {
    {"range ending in CR LF", "a=1\r\nb=2\r\n", 5, "k", "v", "a=1\r\nk=v\r\n"},
    {"range ending in LF alone", "a=1\nb=2\n", 4, "k", "v", "a=1\n\r\nk=v\r\n"},
    {"range without line end", "a=1", 3, "k", "v", "a=1\r\nk=v\r\n"},
    {"one LF byte", "\nb", 1, "k", "v", "\n\r\nk=v\r\n"},
    {"nothing to copy", "a=1\r\n", 0, "k", "v", "k=v\r\n"},
    {"nothing at all", "a=1\r\n", 0, nullptr, nullptr, ""},
    {"copy only", "a=1\nb", 4, nullptr, nullptr, "a=1\n\r\n"},
    {"empty value", "", 0, "k", "", "k=\r\n"},
    // The CR and the LF lie in different pieces of the copy.
    {"CR LF across pieces", std::string(2047, 'x') + "\r\n", 2049, nullptr, nullptr,
     std::string(2047, 'x') + "\r\n"},
    {"LF after a piece ending in CR LF", std::string(2046, 'x') + "\r\n\n", 2049, nullptr, nullptr,
     std::string(2046, 'x') + "\r\n\n\r\n"},
};

// Copies in pieces of the writers' buffer, and of a larger one whose
// pieces end elsewhere, write the same bytes.
constexpr int64_t kCapacities[] = {INI_LINE_BUFFER_SIZE, 3001};

TEST_F(IniWriterTest, CopyAndWriteKey) {
    for (int64_t capacity : kCapacities) {
        std::vector<char> buffer(static_cast<size_t>(capacity));
        for (const CopyCase &c : kCopyCases) {
            SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(capacity));
            Open(c.source);
            EXPECT_EQ(IniCopyAndWriteKey(buffer.data(), c.key, c.value, source_, target_, c.count, capacity),
                      0);
            EXPECT_EQ(Written(), c.written);
        }
    }
}

TEST_F(IniWriterTest, KeyLineFitsTheBufferWithItsNul) {
    const std::string key(1000, 'k');
    Open("a=1\r\n");
    EXPECT_EQ(
        IniCopyAndWriteKey(buffer_.data(), key.c_str(), std::string(1044, 'v').c_str(), source_, target_, 0),
        0);
    EXPECT_EQ(Written(), key + "=" + std::string(1044, 'v') + "\r\n");
    // Too long: the range is copied, nothing of the key line is. A larger
    // buffer does not make room for a longer line.
    for (int64_t capacity : kCapacities) {
        std::vector<char> buffer(static_cast<size_t>(capacity));
        Open("a=1\n");
        EXPECT_EQ(IniCopyAndWriteKey(buffer.data(), key.c_str(), std::string(1045, 'v').c_str(), source_,
                                     target_, 4, capacity),
                  INI_ERR_LINE_TOO_LONG);
        EXPECT_EQ(Written(), "a=1\n\r\n");
    }
}

TEST_F(IniWriterTest, CopyPastTheSourceIsAReadError) {
    Open("a=1\r\n");
    // The source has 5 bytes and 6 are asked for. Running out of source before the count is
    // reached is an error, not a shorter copy.
    EXPECT_EQ(IniCopyAndWriteKey(buffer_.data(), "k", "v", source_, target_, 6), INI_ERR_READ);
}

TEST_F(IniWriterTest, SectionHeader) {
    for (size_t length : {0, 1, 2042}) {
        SCOPED_TRACE(length);
        Open("");
        const std::string name(length, 's');
        EXPECT_EQ(IniWriteSectionHeader(buffer_.data(), name.c_str(), target_), 0);
        EXPECT_EQ(Written(), "[" + name + "]\r\n");
    }
    Open("");
    EXPECT_EQ(IniWriteSectionHeader(buffer_.data(), std::string(2043, 's').c_str(), target_),
              INI_ERR_LINE_TOO_LONG);
    EXPECT_EQ(Written(), "");
}

struct RemainderCase {
    const char *label;
    std::string source;
    int64_t skip;  // bytes consumed before the copy
    std::string written;
};

const RemainderCase kRemainderCases[] = {
    {"exactly one buffer ending in CR LF", std::string(2046, 'x') + "\r\n", 0,
     std::string(2046, 'x') + "\r\n"},
    {"one LF byte", "ab\n", 2, "\n\r\n"},
    {"already at the end", "a=1", 3, ""},
    {"several pieces without line end", std::string(5000, 'y'), 0, std::string(5000, 'y') + "\r\n"},
    {"CR LF across pieces", std::string(2047, 'z') + "\r\n", 0, std::string(2047, 'z') + "\r\n"},
};

TEST_F(IniWriterTest, CopyRemainder) {
    for (int64_t capacity : kCapacities) {
        std::vector<char> buffer(static_cast<size_t>(capacity));
        for (const RemainderCase &c : kRemainderCases) {
            SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(capacity));
            Open(c.source);
            // The copy starts at the current position of the source, so the seek decides what
            // counts as the remainder. It returns 0 for success, not the new position.
            ASSERT_EQ(MStreamSeek(source_, STREAM_SEEK_BEGIN, c.skip), 0);
            EXPECT_EQ(IniCopyRemainder(buffer.data(), source_, target_, capacity), 0);
            EXPECT_EQ(Written(), c.written);
        }
    }
}

// A source that cannot deliver its bytes (open for appending only) looks to
// the reads like one at its end; its size tells otherwise.
TEST_F(IniWriterTest, CopyRemainderThatEndsEarlyIsAReadError) {
    WriteFile(source_path_, "a=1\r\nb=2\r\n");
    source_ = MStreamOpenFromFileS(source_path_.c_str(), STREAM_MODE_APPEND);
    target_ = MStreamOpenFromFileS(target_path_.c_str(), STREAM_MODE_WRITE);
    ASSERT_NE(source_, nullptr);
    // Puts all 10 bytes of the file ahead of the position, wherever append mode starts. At the end
    // of the file there would be nothing left to copy and so no error to see.
    ASSERT_EQ(MStreamSeek(source_, STREAM_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(IniCopyRemainder(buffer_.data(), source_, target_), INI_ERR_READ);
}

// Every write is checked, the CR LF added after a copied range included:
// targets over fixed memory end exactly where each write starts.
TEST_F(IniWriterTest, ShortWritesAreReported) {
    struct Case {
        const char *label;
        std::string source;
        // Size of the target in bytes, less than the full output. For the key line, the range
        // takes 5 of 8 bytes and "k=v\r\n" needs 5 more. For "half of the line end", the range
        // takes 4 of 5 and just the CR would fit.
        int64_t room;
        int which;  // 0 copy and key, 1 remainder, 2 header
    } cases[] = {
        {"copied range", "a=1\r\n", 4, 0},
        {"line end after the range", "a=1\n", 4, 0},
        {"half of the line end", "a=1\n", 5, 0},
        {"key line", "a=1\r\n", 8, 0},
        {"remainder", "a=1\r\n", 3, 1},
        {"line end after the remainder", "a=1", 3, 1},
        {"header", "", 3, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(source_path_, c.source);
        source_ = MStreamOpenFromFileS(source_path_.c_str(), STREAM_MODE_READ);
        std::vector<char> memory(static_cast<size_t>(c.room));
        // The stream writes into memory, so it is closed before that vector goes out of scope at
        // the end of the pass. It is kept in a local and target_ stays null, which leaves CloseAll
        // with the source alone.
        MStream *target = MStreamOpenFromMemoryBlock(memory.data(), c.room);
        ASSERT_NE(target, nullptr);
        long code = c.which == 0   ? IniCopyAndWriteKey(buffer_.data(), "k", "v", source_, target,
                                                        static_cast<int64_t>(c.source.size()))
                    : c.which == 1 ? IniCopyRemainder(buffer_.data(), source_, target)
                                   : IniWriteSectionHeader(buffer_.data(), "s", target);
        EXPECT_EQ(code, INI_ERR_WRITE);
        MStreamClose(target);
        CloseAll();
    }
}

}  // namespace
