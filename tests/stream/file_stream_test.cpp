/*
 * Checks file-backed streams through the public calls, from open modes, seeking and size to failed
 * closes and failed allocations, and then the calls that take wide paths. A typical test writes a
 * known file, works on it through a stream and reads the file back by name. Widen builds the
 * zero-terminated unit arrays for the wide calls, and the WidePath tests replace or insert single
 * units in them to probe which paths may be narrowed to bytes. One test builds a stream record by
 * hand to reach the dispatch on its kind, so it depends on the internal layout.
 */
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stream/stream_internal.h"
#include "stream/stream_test_util.h"
#include "support/alloc_faults.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrum_test {
namespace {

using FileStream = TempDirTest;

// Going through unsigned char keeps bytes above 0x7F in the range 0x80 to 0xFF instead of
// sign-extending them into large units. The terminator counts towards size(), so the last
// character of the path sits at size() - 2.
std::vector<MWChar> Widen(const std::string &text) {
    std::vector<MWChar> wide;
    for (unsigned char byte : text) wide.push_back(byte);
    wide.push_back(0);
    return wide;
}

TEST_F(FileStream, ModesSelectTheirPlatformModeAndUnknownModesRead) {
    struct Case {
        uint16_t mode;
        bool creates_missing;
        int64_t read_at_start;  // of "abcdef", asking for 3
        int64_t written;        // "XY" after rewinding
        // File contents once the stream is closed.
        const char *after;
    };
    // Append modes write at the end even after a rewind, which gives "abcdefXY", whereas
    // read-update overwrites in place and gives "XYcdef". The write modes empty the file on
    // opening, so nothing can be read and only "XY" remains. The values 0, 7 and 65535 match no
    // mode and behave like plain reading.
    const Case cases[] = {
        {STREAM_MODE_READ, false, 3, 0, "abcdef"},
        {STREAM_MODE_WRITE, true, 0, 2, "XY"},
        {STREAM_MODE_APPEND, true, 0, 2, "abcdefXY"},
        {STREAM_MODE_READ_UPDATE, false, 3, 2, "XYcdef"},
        {STREAM_MODE_WRITE_UPDATE, true, 0, 2, "XY"},
        {STREAM_MODE_APPEND_UPDATE, true, 3, 2, "abcdefXY"},
        {0, false, 3, 0, "abcdef"},
        {7, false, 3, 0, "abcdef"},
        {65535, false, 3, 0, "abcdef"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string existing = dir_.Path("existing"), missing = dir_.Path("missing");
        // Restores the contents, which the previous mode may have changed or emptied.
        WriteFile(existing, "abcdef");
        MStream *stream = MStreamOpenFromFileS(existing.c_str(), c.mode);
        ASSERT_NE(stream, nullptr);
        char buffer[3];
        EXPECT_EQ(MStreamSeek(stream, STREAM_SEEK_BEGIN, 0), 0);
        EXPECT_EQ(MStreamRead(stream, buffer, 3), c.read_at_start);
        // Puts the write at the start instead of behind the bytes just read. C stdio also demands
        // a positioning call between a read and a write on an update stream.
        EXPECT_EQ(MStreamSeek(stream, STREAM_SEEK_BEGIN, 0), 0);
        EXPECT_EQ(MStreamWrite(stream, "XY", 2), c.written);
        // The close has to come before the file is read back, because written bytes may still be
        // buffered.
        EXPECT_EQ(MStreamClose(stream), 1);
        EXPECT_EQ(ReadFile(existing), c.after);

        stream = MStreamOpenFromFileS(missing.c_str(), c.mode);
        EXPECT_EQ(stream != nullptr, c.creates_missing);
        EXPECT_EQ(FileExists(missing), c.creates_missing);
        // The stream is null for the modes that do not create files; closing null just returns 0,
        // so no branch is needed.
        MStreamClose(stream);
        // The next mode must find the file missing again.
        MStreamFileDeleteS(missing.c_str());
    }
}

TEST_F(FileStream, SeekOriginsCountTheEndAsOneAndCurrentAsTwo) {
    struct Case {
        int16_t origin;
        int64_t offset;
        int64_t position;  // from position 50 of a 100-byte file
    };
    // From position 50 of 100, an offset of -10 from the end lands on 90 and 5 from the current
    // position on 55. The origins 9, -1 and 3 are unknown and count from the beginning, so 9 with
    // offset 20 gives 20. Memory streams differ here: they reject an unknown origin.
    const Case cases[] = {
        {STREAM_SEEK_BEGIN, 10, 10},
        {STREAM_SEEK_END, -10, 90},
        {STREAM_SEEK_CURRENT, 5, 55},
        {STREAM_SEEK_CURRENT, -50, 0},
        {9, 20, 20},
        {-1, 7, 7},
        {3, 30, 30},
    };
    const std::string path = dir_.Path("hundred");
    WriteFile(path, Pattern(100));
    StreamPtr stream(MStreamOpenFromFileS(path.c_str(), STREAM_MODE_READ));
    ASSERT_NE(stream, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin << " " << c.offset);
        // Each case starts from 50 again, as the previous one moved the stream.
        ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, 50), 0);
        EXPECT_EQ(MStreamSeek(stream.get(), c.origin, c.offset), 0);
        EXPECT_EQ(MStreamTell(stream.get()), c.position);
    }
    // Two seeks in a row show that the second counts from where the first one landed: 100 - 10 + 5
    // is 95.
    EXPECT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_END, -10), 0);
    EXPECT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_CURRENT, 5), 0);
    EXPECT_EQ(MStreamTell(stream.get()), 95);
    // A target before the start is refused, where a memory stream would clamp it to 0.
    EXPECT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, -1), -1);
}

TEST_F(FileStream, SizeKeepsThePositionAndReadsStopAtTheEnd) {
    const std::string path = dir_.Path("hundred");
    const std::string bytes = Pattern(100);
    WriteFile(path, bytes);
    StreamPtr stream(MStreamOpenFromFileS(path.c_str(), STREAM_MODE_READ));
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, 30), 0);
    EXPECT_EQ(MStreamGetSize(stream.get()), 100);
    // Finding the size must not leave the stream at the end of the file.
    EXPECT_EQ(MStreamTell(stream.get()), 30);

    ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, 90), 0);
    char buffer[1024];
    // The request is for 1024 bytes but only 10 remain after position 90, so a short count is the
    // normal result at the end.
    ASSERT_EQ(MStreamRead(stream.get(), buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer, 10), bytes.substr(90));
    EXPECT_EQ(MStreamRead(stream.get(), buffer, sizeof buffer), 0);
    EXPECT_EQ(MStreamRead(stream.get(), buffer, 0), 0);
    // A negative count reads nothing; converted to an unsigned size it would become a huge
    // request.
    EXPECT_EQ(MStreamRead(stream.get(), buffer, -4), 0);
}

TEST_F(FileStream, FlushWritesPendingBytesOut) {
    const std::string path = dir_.Path("flushed");
    StreamPtr stream(MStreamFileCreateS(path.c_str()));
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(MStreamWrite(stream.get(), "pending", 7), 7);
    EXPECT_EQ(MStreamFlush(stream.get()), 1);
    // The stream is still open at this point, so the bytes can only be there because of the flush.
    EXPECT_EQ(ReadFile(path), "pending");
}

TEST_F(FileStream, CreateTruncatesAnExistingFile) {
    const std::string path = dir_.Path("old");
    WriteFile(path, Pattern(100));
    MStream *stream = MStreamFileCreateS(path.c_str());
    ASSERT_NE(stream, nullptr);
    // Nothing was written, so the empty file found next is the work of opening alone.
    EXPECT_EQ(MStreamClose(stream), 1);
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(MStreamFileCreateS(dir_.Path("no/such/dir").c_str()), nullptr);
    EXPECT_EQ(MStreamOpenFromFileS(nullptr, STREAM_MODE_WRITE), nullptr);
}

TEST_F(FileStream, ExistsOnlyForFilesThatCanBeRead) {
    const std::string readable = dir_.Path("readable"), locked = dir_.Path("locked");
    WriteFile(readable, "data");
    WriteFile(locked, "secret");
    // Both modes are set explicitly so that the outcome does not depend on the umask of the test
    // run.
    ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0600), 0);
    EXPECT_EQ(MStreamFileExistsS(readable.c_str()), 1);
    EXPECT_EQ(MStreamFileExistsS(dir_.Path("missing").c_str()), 0);
    EXPECT_EQ(MStreamFileExistsS(nullptr), 0);
    // Only an unprivileged user is refused the locked file; it must still
    // see the readable one, so the refusal is not the directory's.
    const int child = RunAsUnprivileged([&] {
        return (MStreamFileExistsS(readable.c_str()) == 1 ? 1 : 0) |
               (MStreamFileExistsS(locked.c_str()) == 0 ? 2 : 0);
    });
    EXPECT_EQ(child, 3);
    // The existence check opens nothing for writing, so both contents have to survive it.
    EXPECT_EQ(ReadFile(readable), "data");
    EXPECT_EQ(ReadFile(locked), "secret");
}

TEST_F(FileStream, FailedCloseStillReleasesTheRecord) {
    const std::string path = dir_.Path("full");
    const long live = LiveAllocations();
    {
        FileSizeLimit limit(10);
        MStream *stream = MStreamFileCreateS(path.c_str());
        ASSERT_NE(stream, nullptr);
        // The write reports all 100 bytes although the limit is 10, because they have only reached
        // a buffer. The error shows when the close tries to write them out.
        ASSERT_EQ(MStreamWrite(stream, Pattern(100).data(), 100), 100);  // still buffered
        EXPECT_EQ(MStreamClose(stream), 0);
    }
    // A close that returns 0 has still freed the record, so a caller must not close the same
    // stream a second time.
    EXPECT_EQ(LiveAllocations(), live);
}

TEST_F(FileStream, OpenWithoutMemoryReleasesTheFileAndLeavesItAlone) {
    const std::string path = dir_.Path("kept");
    WriteFile(path, "contents");
    const std::vector<MWChar> wide = Widen(path);
    const long live = LiveAllocations();
    const int descriptors = OpenDescriptors();
    using Open = MStream *(*)(const std::string &, const std::vector<MWChar> &);
    // Captureless lambdas with one signature let narrow and wide calls share the loop; each
    // ignores the path form it does not need.
    const Open opens[] = {
        [](const std::string &p, const std::vector<MWChar> &) {
            return MStreamOpenFromFileS(p.c_str(), STREAM_MODE_READ);
        },
        [](const std::string &, const std::vector<MWChar> &w) {
            return MStreamOpenFromFileW(w.data(), STREAM_MODE_READ_UPDATE);
        },
        [](const std::string &p, const std::vector<MWChar> &) { return MStreamFileCreateS(p.c_str()); },
        [](const std::string &, const std::vector<MWChar> &w) { return MStreamFileCreateW(w.data()); },
    };
    for (Open open : opens) {
        MStream *stream = nullptr;
        const long points = ForEachAllocationFailure([&] { stream = open(path, wide); },
                                                     [&](long) {
                                                         EXPECT_EQ(stream, nullptr);
                                                         EXPECT_EQ(LiveAllocations(), live);
                                                         EXPECT_EQ(OpenDescriptors(), descriptors);
                                                         // The create calls truncate, so intact contents show
                                                         // that the failing allocation was attempted before
                                                         // the file was emptied. Opening first and allocating
                                                         // afterwards would lose the data.
                                                         EXPECT_EQ(ReadFile(path), "contents");
                                                     },
                                                     [&] {
                                                         if (stream != nullptr) MStreamClose(stream);
                                                         // A run that succeeds through a create call has
                                                         // emptied the file, so it is filled again for the
                                                         // next one.
                                                         WriteFile(path, "contents");
                                                     });
        // The wide calls also have just one failure point, so narrowing a path adds no allocation
        // that could fail.
        EXPECT_EQ(points, 1);
    }
}

TEST(StreamHandle, NullAndUnknownKindsDoNothing) {
    // The record is zeroed apart from its kind, and 7 belongs to no back end. Each call has to
    // decide from the kind alone.
    MStream unknown{};
    unknown.kind = 7;
    for (MStream *stream : {static_cast<MStream *>(nullptr), &unknown}) {
        char byte = 'x';
        EXPECT_EQ(MStreamRead(stream, &byte, 1), 0);
        EXPECT_EQ(MStreamWrite(stream, &byte, 1), 0);
        EXPECT_EQ(MStreamFlush(stream), 0);
        EXPECT_EQ(MStreamTell(stream), 0);
        EXPECT_EQ(MStreamGetSize(stream), 0);
        EXPECT_EQ(MStreamSetSize(stream, 0), -1);
        EXPECT_EQ(MStreamClose(stream), 0);  // the record on the stack must not be freed
        // 0 would read as a successful seek.
        EXPECT_EQ(MStreamSeek(stream, STREAM_SEEK_BEGIN, 0), -1);
    }
}

class WidePath : public TempDirTest {
protected:
    // A path of exactly length bytes inside the directory.
    std::string PathOfLength(size_t length) {
        std::string path = dir_.Path("");
        path.append(length - path.size(), 'w');
        return path;
    }
};

TEST_F(WidePath, AsciiUnitsOpenTheSameFileAsTheNarrowPath) {
    const std::string path = dir_.Path("wide.txt");
    WriteFile(path, "hello");
    const std::vector<MWChar> wide = Widen(path);
    StreamPtr stream(MStreamOpenFromFileW(wide.data(), STREAM_MODE_READ));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadRest(stream.get()), "hello");
    EXPECT_EQ(MStreamFileExistsW(wide.data()), 1);

    // Creating through the wide path has to truncate the same file, so "hello" is replaced rather
    // than partly overwritten.
    MStream *created = MStreamFileCreateW(wide.data());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(MStreamWrite(created, "new", 3), 3);
    EXPECT_EQ(MStreamClose(created), 1);
    EXPECT_EQ(ReadFile(path), "new");
}

TEST_F(WidePath, PathsThatDoNotNarrowWholeOpenNothing) {
    // The longest path that narrows whole names a file that every cut-off
    // path below would reach if it were opened after narrowing.
    const std::string longest = PathOfLength(255);
    WriteFile(longest, "kept");
    const std::string cut = dir_.Path("cut");
    WriteFile(cut, "kept");
    std::vector<MWChar> at_limit = Widen(longest);
    // 255 bytes and the terminator make 256 units, the longest form that is accepted.
    ASSERT_EQ(at_limit.size(), 256u);
    {
        StreamPtr stream(MStreamOpenFromFileW(at_limit.data(), STREAM_MODE_READ));
        EXPECT_NE(stream, nullptr);
    }
    // These paths have 256 and 300 bytes. Cut to 255 bytes, both would name the existing file.
    std::vector<std::vector<MWChar>> refused = {Widen(longest + "w"), Widen(longest + std::string(45, 'w'))};
    // Both units have a low byte of 0. Reduced to that byte they would end the string right after
    // "cut" and so name the other existing file.
    for (MWChar low_zero : {MWChar{0x0100}, MWChar{0x3000}}) {
        std::vector<MWChar> wide = Widen(cut + "?rest");
        // The question mark only holds the place at this index, directly behind the existing name.
        wide[cut.size()] = low_zero;
        refused.push_back(wide);
    }
    for (const std::vector<MWChar> &wide : refused) {
        SCOPED_TRACE(wide.size());
        EXPECT_EQ(MStreamOpenFromFileW(wide.data(), STREAM_MODE_READ), nullptr);
        EXPECT_EQ(MStreamFileExistsW(wide.data()), 0);
        // Creating is the destructive case: had a cut path been accepted, one of the kept files
        // would now be empty.
        EXPECT_EQ(MStreamFileCreateW(wide.data()), nullptr);
    }
    EXPECT_EQ(ReadFile(longest), "kept");
    EXPECT_EQ(ReadFile(cut), "kept");
    EXPECT_EQ(MStreamOpenFromFileW(nullptr, STREAM_MODE_READ), nullptr);
}

// Units up to U+00FF stand for the byte of their value, in every name.
TEST_F(WidePath, UnitsUpToLatin1NarrowToTheirByte) {
    // Unit 0 is left out because it ends the path, and the slash because it would separate
    // directories instead of being part of a name.
    for (unsigned unit = 1; unit <= 0xFF; ++unit) {
        if (unit == '/') continue;
        SCOPED_TRACE(unit);
        std::vector<MWChar> wide = Widen(dir_.Path("n?"));
        wide[wide.size() - 2] = static_cast<MWChar>(unit);
        // The expected name is built byte by byte without the code under test, so a unit mapped to
        // another byte or to several bytes would create a file that is not found here.
        const std::string narrow = dir_.Path("n") + static_cast<char>(unit);
        MStream *created = MStreamFileCreateW(wide.data());
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(MStreamWrite(created, "v", 1), 1);
        EXPECT_EQ(MStreamClose(created), 1);
        EXPECT_EQ(ReadFile(narrow), "v");
        EXPECT_EQ(MStreamFileExistsW(wide.data()), 1);
        StreamPtr stream(MStreamOpenFromFileW(wide.data(), STREAM_MODE_READ));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ReadRest(stream.get()), "v");
    }
}

// A unit above U+00FF is refused wherever it stands, before anything is
// opened or created: cut to its low byte it would name another path.
TEST_F(WidePath, UnitsAboveLatin1AreRefused) {
    // The directory has to exist, or a path through it and back up would fail for that reason and
    // prove nothing.
    ASSERT_EQ(mkdir(dir_.Path("sandbox").c_str(), 0755), 0);
    WriteFile(dir_.Path("secret"), "kept");
    // "sandbox/" U+022E U+022E U+012F "secret" narrows to "sandbox/../secret".
    std::vector<MWChar> escape = Widen(dir_.Path("sandbox/...secret"));
    // Index of the first of the three dots, which are replaced by units whose low bytes spell
    // "../".
    const size_t dots = dir_.Path("sandbox/").size();
    escape[dots] = escape[dots + 1] = 0x022E;
    escape[dots + 2] = 0x012F;
    std::vector<std::vector<MWChar>> refused = {escape};
    // The smallest refused unit, one whose low byte is a slash, and the largest unit.
    for (MWChar unit : {MWChar{0x0100}, MWChar{0x012F}, MWChar{0xFFFF}}) {
        std::vector<MWChar> first = Widen(dir_.Path("h"));
        first.insert(first.begin(), unit);
        std::vector<MWChar> last = Widen(dir_.Path("h"));
        // Inserting before the last element keeps the unit in front of the terminator, where it is
        // still part of the path.
        last.insert(last.end() - 1, unit);
        refused.push_back(first);
        refused.push_back(last);
    }
    for (const std::vector<MWChar> &wide : refused) {
        // Running through all modes includes those that create files, so a path accepted by
        // mistake would leave a trace in the listing below.
        for (uint16_t mode = STREAM_MODE_READ; mode <= STREAM_MODE_APPEND_UPDATE; ++mode)
            EXPECT_EQ(MStreamOpenFromFileW(wide.data(), mode), nullptr) << mode;
        EXPECT_EQ(MStreamFileExistsW(wide.data()), 0);
        EXPECT_EQ(MStreamFileCreateW(wide.data()), nullptr);
    }
    std::vector<MWChar> middle = Widen(dir_.Path("h?x"));
    // The array ends in the placeholder, 'x' and the terminator, so the placeholder is third from
    // the end.
    const size_t at = middle.size() - 3;
    // Covers all 65280 remaining units. The counter is wider than 16 bits because a 16-bit one
    // would wrap at 0xFFFF and the loop would not end.
    for (unsigned unit = 0x100; unit <= 0xFFFF; ++unit) {
        middle[at] = static_cast<MWChar>(unit);
        ASSERT_EQ(MStreamFileCreateW(middle.data()), nullptr) << unit;
        ASSERT_EQ(MStreamOpenFromFileW(middle.data(), STREAM_MODE_APPEND_UPDATE), nullptr) << unit;
        ASSERT_EQ(MStreamFileExistsW(middle.data()), 0) << unit;
    }
    EXPECT_EQ(ReadFile(dir_.Path("secret")), "kept");
    std::vector<std::string> names;
    DIR *listing = opendir(dir_.path().c_str());
    ASSERT_NE(listing, nullptr);
    for (dirent *entry; (entry = readdir(listing)) != nullptr;) names.push_back(entry->d_name);
    closedir(listing);
    // readdir returns entries in no fixed order. The comparison then demands exactly what the test
    // itself made, so any stray file fails it.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "sandbox", "secret"}));
}

}  // namespace
}  // namespace kestrum_test
