// Every way of opening a stream under every allocation failure: a failed
// open returns null, leaks nothing and leaves the file as it was (not
// emptied, not created); an open that survives works and closes cleanly.
#include <kestrum.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/alloc_faults.h"
#include "support/temp_dir.h"

namespace {

using kestrum_test::FileExists;
using kestrum_test::ForEachAllocationFailure;
using kestrum_test::LiveAllocations;
using kestrum_test::ReadFile;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

// The text is not empty, so a file emptied by a failed open can be told from one left alone.
constexpr char kContents[] = "the file's bytes\r\n";

// Each byte becomes one wide unit without any decoding, which fits only plain ASCII paths. The
// added zero ends the string, since the vector's data is passed on as a bare pointer.
std::vector<MWChar> Wide(const std::string &text) {
    std::vector<MWChar> wide(text.begin(), text.end());
    wide.push_back(0);
    return wide;
}

// The open call is stored as a function so the sweep can repeat the same call for each allocation
// that is made to fail.
struct OpenCase {
    std::string label;
    bool file_exists;  // the file is there before the call
    std::function<MStream *(const std::string &path)> open;
};

MStream *OpenS(const std::string &path, uint16_t mode) { return MStreamOpenFromFileS(path.c_str(), mode); }
MStream *OpenW(const std::string &path, uint16_t mode) {
    // The temporary vector lives until the call returns, so the path pointer is valid during the
    // open but not after it.
    return MStreamOpenFromFileW(Wide(path).data(), mode);
}

std::vector<OpenCase> Cases() {
    std::vector<OpenCase> cases;
    // Only these modes are also tried on a missing file; the reading modes run on an existing file
    // alone.
    const uint16_t creating[] = {STREAM_MODE_WRITE, STREAM_MODE_APPEND, STREAM_MODE_WRITE_UPDATE,
                                 STREAM_MODE_APPEND_UPDATE};
    // One past the last mode: an unknown mode opens for reading.
    for (uint16_t mode = STREAM_MODE_READ; mode <= STREAM_MODE_APPEND_UPDATE + 1; ++mode) {
        std::string m = ", mode " + std::to_string(mode);
        // The mode is captured by value because the stored functions are called long after this
        // loop has ended.
        cases.push_back({"narrow path, existing file" + m, true,
                         [mode](const std::string &p) { return OpenS(p, mode); }});
        cases.push_back(
            {"wide path, existing file" + m, true, [mode](const std::string &p) { return OpenW(p, mode); }});
    }
    for (uint16_t mode : creating) {
        std::string m = ", mode " + std::to_string(mode);
        cases.push_back({"narrow path, missing file" + m, false,
                         [mode](const std::string &p) { return OpenS(p, mode); }});
        cases.push_back(
            {"wide path, missing file" + m, false, [mode](const std::string &p) { return OpenW(p, mode); }});
    }
    // The create calls take no mode, so the file's presence is the only thing varied besides the
    // path type.
    for (bool exists : {true, false}) {
        cases.push_back({std::string("create, narrow path") + (exists ? ", existing file" : ", missing file"),
                         exists, [](const std::string &p) { return MStreamFileCreateS(p.c_str()); }});
        cases.push_back({std::string("create, wide path") + (exists ? ", existing file" : ", missing file"),
                         exists, [](const std::string &p) { return MStreamFileCreateW(Wide(p).data()); }});
    }
    return cases;
}

class StreamFaultSweep : public TempDirTest {};

TEST_F(StreamFaultSweep, FileOpensFailCleanly) {
    const std::string path = dir_.Path("stream.bin");
    for (const OpenCase &c : Cases()) {
        SCOPED_TRACE(c.label);
        // Puts the path back to the state the case starts from. Removing a file that is not there
        // does no harm, so this can run at any time.
        auto restore = [&] {
            if (c.file_exists) {
                WriteFile(path, kContents);
            } else {
                remove(path.c_str());
            }
        };
        restore();
        // Taken after the label and the starting file are set up, so only what the open leaves
        // behind can change the count.
        const long live = LiveAllocations();
        MStream *stream = nullptr;
        // The first function makes the call, the second checks a round in which the open failed,
        // and the third handles an open that got through. They share the stream variable, which
        // each call overwrites.
        long points =
            ForEachAllocationFailure([&] { stream = c.open(path); },
                                     [&](long nth) {
                                         EXPECT_EQ(stream, nullptr) << "allocation " << nth;
                                         EXPECT_EQ(LiveAllocations(), live) << "allocation " << nth;
                                         // A fatal check leaves this function at once, so the
                                         // contents are not read when the file's presence is
                                         // already wrong.
                                         ASSERT_EQ(FileExists(path), c.file_exists) << "allocation " << nth;
                                         if (c.file_exists) {
                                             EXPECT_EQ(ReadFile(path), kContents) << "allocation " << nth;
                                         }
                                     },
                                     [&] {
                                         if (stream != nullptr) {
                                             EXPECT_EQ(MStreamClose(stream), 1);
                                         }
                                         // The handle is dead after closing, so it is cleared
                                         // before anything else can look at it.
                                         stream = nullptr;
                                         EXPECT_EQ(LiveAllocations(), live);
                                         // An open that got through may have created or emptied
                                         // the file, so the starting state has to be rebuilt.
                                         restore();
                                     });
        // With no failure point at all, the checks for a failed open would never have run and the
        // case would prove nothing.
        EXPECT_GE(points, 1);
    }
}

TEST_F(StreamFaultSweep, MemoryOpensFailCleanly) {
    char buffer[64] = "a caller's buffer";
    // A null buffer asks for a growable stream, with the size as a request for its first chunk; a
    // given buffer makes a fixed stream.
    const struct {
        const char *label;
        void *buffer;
        int64_t size;
    } cases[] = {
        {"fixed", buffer, sizeof buffer},
        {"growable, default chunk", nullptr, 0},
        {"growable, one byte", nullptr, 1},
        {"growable, oversized", nullptr, 20000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const long live = LiveAllocations();
        MStream *stream = nullptr;
        long points = ForEachAllocationFailure([&] { stream = MStreamOpenFromMemoryBlock(c.buffer, c.size); },
                                               [&](long nth) {
                                                   EXPECT_EQ(stream, nullptr) << "allocation " << nth;
                                                   EXPECT_EQ(LiveAllocations(), live) << "allocation " << nth;
                                               },
                                               [&] {
                                                   if (stream != nullptr) {
                                                       // One byte fits all four cases, even the stream that
                                                       // was opened with a size of one.
                                                       EXPECT_EQ(MStreamWrite(stream, "x", 1), 1);
                                                       EXPECT_EQ(MStreamClose(stream), 1);
                                                   }
                                                   stream = nullptr;
                                               });
        // A fixed stream writes into the caller's memory and needs one allocation fewer, so an
        // extra allocation on either path also fails this check.
        EXPECT_EQ(points, c.buffer == nullptr ? 2 : 1)
            << "the record, and the first chunk of a growable stream";
        EXPECT_EQ(LiveAllocations(), live);
    }
    // The single write replaced only the first character. Opening and closing must neither clear
    // the caller's buffer nor add a terminator after the written byte.
    EXPECT_STREQ(buffer, "x caller's buffer");
}

}  // namespace
