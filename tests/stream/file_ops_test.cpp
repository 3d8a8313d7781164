/*
 * Exercises copying between open streams and the calls that work on paths, using real files in a
 * temporary directory. The stream tests take a positioned source from StreamCopy, run a copy into
 * a file or memory target, and judge it by the returned count, the stream positions and the bytes
 * that arrived. The path tests set up files by name, make the call and look at what is left on
 * disk. Several failure tests also compare descriptor or allocation counts taken before the call,
 * so a leak on an error path fails them too.
 */
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "stream/stream_test_util.h"
#include "support/alloc_faults.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrum_test {
namespace {

constexpr int64_t kPass = 131072;  // MStreamCopy's transfer buffer

enum class Kind { File, Memory };

// The file variants use one fixed name each, "source" and "target", so a later call in the same
// test works on the same path again. That is why the loops below can ask for new streams on each
// round without cleaning up.
class StreamCopy : public TempDirTest {
protected:
    // A stream holding bytes, positioned at the given offset.
    StreamPtr Source(Kind kind, const std::string &bytes, int64_t position) {
        StreamPtr stream;
        if (kind == Kind::File) {
            WriteFile(dir_.Path("source"), bytes);
            stream.reset(MStreamOpenFromFileS(dir_.Path("source").c_str(), STREAM_MODE_READ));
        } else {
            // A null block opens a growable stream, which starts empty and has to be filled by
            // writing.
            stream.reset(MStreamOpenFromMemoryBlock(nullptr, 0));
            EXPECT_EQ(MStreamWrite(stream.get(), bytes.data(), static_cast<int64_t>(bytes.size())),
                      static_cast<int64_t>(bytes.size()));
        }
        // Filling a memory stream leaves it at its end, so the seek is needed there even for
        // position 0. It also exposes a failed open, because seeking a null stream returns -1.
        EXPECT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, position), 0);
        return stream;
    }

    // An empty stream that can be read back after writing.
    StreamPtr Target(Kind kind) {
        // Plain write mode would refuse the later read-back; the update form empties the file and
        // allows both.
        if (kind == Kind::File)
            return StreamPtr(MStreamOpenFromFileS(dir_.Path("target").c_str(), STREAM_MODE_WRITE_UPDATE));
        return StreamPtr(MStreamOpenFromMemoryBlock(nullptr, 0));
    }
};

TEST_F(StreamCopy, CopiesBetweenFilesAndMemoryFromTheCurrentPositions) {
    const std::string bytes = Pattern(1000000);
    const int64_t start = 5;
    const std::string prefix = "pre";
    // The counts straddle one buffer by a byte on either side. 2 * kPass + 100 is 262244 and takes
    // two full passes and one of 100 bytes, while 1200000 asks for more than the source holds.
    const int64_t counts[] = {100, kPass - 1, kPass, kPass + 1, 2 * kPass + 100, 1200000};
    for (Kind from : {Kind::File, Kind::Memory}) {
        for (Kind to : {Kind::File, Kind::Memory}) {
            for (int64_t count : counts) {
                SCOPED_TRACE(testing::Message()
                             << "from " << int(from) << " to " << int(to) << " count " << count);
                StreamPtr source = Source(from, bytes, start);
                StreamPtr target = Target(to);
                ASSERT_TRUE(source && target);
                // Moves the target to position 3, so a copy that started at the beginning of the
                // target would overwrite the prefix and be caught.
                ASSERT_EQ(MStreamWrite(target.get(), prefix.data(), 3), 3);
                // From position 5 there are 999995 bytes left, so the count of 1200000 is cut to
                // that. The source then stands at 1000000 and the target at 999998.
                const int64_t expected = std::min<int64_t>(count, 1000000 - start);
                EXPECT_EQ(MStreamCopy(source.get(), target.get(), count), expected);
                EXPECT_EQ(MStreamTell(source.get()), start + expected);
                EXPECT_EQ(MStreamTell(target.get()), 3 + expected);
                ASSERT_EQ(MStreamSeek(target.get(), STREAM_SEEK_BEGIN, 0), 0);
                EXPECT_TRUE(ReadRest(target.get()) ==
                            prefix + bytes.substr(start, static_cast<size_t>(expected)));
            }
        }
    }
}

// A short write ends the copy at once; the source shows how much each pass
// asked for: the remaining count below a full buffer, else a full buffer.
TEST_F(StreamCopy, ShortWriteEndsTheCopy) {
    // Second case: the count is 136072 and the room 131082. The first pass moves 131072 bytes, the
    // second reads the remaining 5000 and only 10 fit, so the source stands at 136072. In the
    // third case the second pass still asks for a full buffer, which leaves the source at 262144
    // although only 131082 bytes were copied.
    const struct {
        int64_t count;
        size_t room;
        int64_t copied;
        int64_t source_read;
    } cases[] = {
        {500, 100, 100, 500},
        {kPass + 5000, kPass + 10, kPass + 10, kPass + 5000},
        {3 * kPass, kPass + 10, kPass + 10, 2 * kPass},
        {3 * kPass, 0, 0, kPass},
    };
    const std::string bytes = Pattern(1000000);
    for (Kind from : {Kind::File, Kind::Memory}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << int(from) << " " << c.count << " into " << c.room);
            StreamPtr source = Source(from, bytes, 0);
            // The spare byte keeps data() from being null when room is 0. A null block would open
            // a growable stream, which has no limit to run into.
            std::vector<char> buffer(c.room + 1);
            StreamPtr target(MStreamOpenFromMemoryBlock(buffer.data(), static_cast<int64_t>(c.room)));
            EXPECT_EQ(MStreamCopy(source.get(), target.get(), c.count), c.copied);
            EXPECT_EQ(MStreamTell(source.get()), c.source_read);
            EXPECT_EQ(std::string(buffer.data(), c.room), bytes.substr(0, c.room));
        }
    }
}

TEST_F(StreamCopy, NothingToCopyOrNoBufferTouchesNeitherStream) {
    const std::string bytes = Pattern(1000);
    // Starting at 10 rather than 0 lets the final check tell an untouched source from one that was
    // read or rewound.
    StreamPtr source = Source(Kind::File, bytes, 10);
    StreamPtr target = Target(Kind::Memory);
    for (int64_t count : {int64_t{0}, int64_t{-1}})
        EXPECT_EQ(MStreamCopy(source.get(), target.get(), count), 0);
    {
        // Both streams are already open, so the refused allocation is one made by the copy itself.
        // The check that it fired shows that the 0 came from the missing buffer and not from some
        // earlier exit.
        AllocationFailureScope fail(1);
        EXPECT_EQ(MStreamCopy(source.get(), target.get(), 500), 0);
        EXPECT_TRUE(AllocationFailureFired());
    }
    EXPECT_EQ(MStreamTell(source.get()), 10);
    EXPECT_EQ(MStreamGetSize(target.get()), 0);
    EXPECT_EQ(MStreamCopy(nullptr, target.get(), 500), 0);
}

using FileOps = TempDirTest;

TEST_F(FileOps, SizeByPath) {
    WriteFile(dir_.Path("empty"), "");
    WriteFile(dir_.Path("some"), Pattern(5000));
    // A missing file gives -1 so that it can be told from an empty one, which gives 0.
    EXPECT_EQ(MStreamFileGetSizeS(dir_.Path("missing").c_str()), -1);
    EXPECT_EQ(MStreamFileGetSizeS(dir_.Path("empty").c_str()), 0);
    EXPECT_EQ(MStreamFileGetSizeS(dir_.Path("some").c_str()), 5000);
    EXPECT_EQ(MStreamFileGetSizeS(nullptr), -1);
}

TEST_F(FileOps, CopyReplacesTheDestination) {
    const std::string source = dir_.Path("source"), destination = dir_.Path("destination");
    const std::string bytes = Pattern(5000);
    WriteFile(source, bytes);
    // The old destination is longer and has another pattern. Without truncation its last 4000
    // bytes would survive behind the 5000 copied ones.
    WriteFile(destination, Pattern(9000, 7));
    EXPECT_EQ(MStreamFileCopyS(destination.c_str(), source.c_str()), 1);
    EXPECT_EQ(ReadFile(destination), bytes);
    EXPECT_EQ(ReadFile(source), bytes);
}

TEST_F(FileOps, CopyFailuresLeaveNothingOpen) {
    const std::string source = dir_.Path("source");
    WriteFile(source, "data");
    const int descriptors = OpenDescriptors();
    const long live = LiveAllocations();
    // A missing source has to be noticed before the destination is created, or a failed copy would
    // leave an empty file behind.
    EXPECT_EQ(MStreamFileCopyS(dir_.Path("copy").c_str(), dir_.Path("missing").c_str()), 0);
    EXPECT_FALSE(FileExists(dir_.Path("copy")));
    // Here the source can be opened but the destination cannot, so the descriptor count below
    // shows whether the source was closed again.
    EXPECT_EQ(MStreamFileCopyS(dir_.Path("no/such/dir").c_str(), source.c_str()), 0);
    EXPECT_EQ(MStreamFileCopyS(nullptr, source.c_str()), 0);
    EXPECT_EQ(MStreamFileCopyS(dir_.Path("copy").c_str(), nullptr), 0);
    int64_t copied = 0;
    const long points = ForEachAllocationFailure(
        [&] { copied = MStreamFileCopyS(dir_.Path("copy").c_str(), source.c_str()); },
        [&](long) { EXPECT_EQ(copied, 0); }, [&] { MStreamFileDeleteS(dir_.Path("copy").c_str()); });
    // The number is exact: a copy that makes more or fewer allocations that can fail changes it,
    // and this line has to change with it.
    EXPECT_EQ(points, 2);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(LiveAllocations(), live);
    EXPECT_EQ(ReadFile(source), "data");
}

// Opening the destination for writing would truncate the file before it was
// read, whichever name reaches it.
TEST_F(FileOps, CopyOntoItselfIsRefusedAndLeavesTheFile) {
    const std::string file = dir_.Path("file");
    const std::string bytes = Pattern(5000);
    WriteFile(file, bytes);
    // A hard link is a second name for the same file and a symbolic link leads to it, so comparing
    // the two path strings would catch only the first case below.
    ASSERT_EQ(link(file.c_str(), dir_.Path("hard").c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), dir_.Path("soft").c_str()), 0);
    const struct {
        std::string destination;
        std::string source;
    } cases[] = {
        {file, file},
        {dir_.path() + "/./file", file},
        {dir_.Path("hard"), file},
        {file, dir_.Path("hard")},
        {dir_.Path("soft"), file},
        {file, dir_.Path("soft")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.destination + " <- " + c.source);
        EXPECT_EQ(MStreamFileCopyS(c.destination.c_str(), c.source.c_str()), 0);
        EXPECT_EQ(ReadFile(file), bytes);
    }
}

// On a full disk the copy has to fail whether a write comes up short or the
// last buffered bytes only fail when the destination is closed.
TEST_F(FileOps, CopyOntoAFullDiskFails) {
    const std::string source = dir_.Path("source"), destination = dir_.Path("destination");
    // Both sizes exceed the limit of 1000. The small one can wait in a buffer until the close,
    // while the large one outgrows a usual buffer and reaches the disk during the writes.
    for (size_t size : {size_t{2000}, size_t{100000}}) {
        SCOPED_TRACE(size);
        WriteFile(source, Pattern(size));
        const long live = LiveAllocations();
        {
            // The limit covers only the copy; writing the 100000-byte source has to happen outside
            // it.
            FileSizeLimit limit(1000);
            EXPECT_EQ(MStreamFileCopyS(destination.c_str(), source.c_str()), 0);
        }
        EXPECT_EQ(LiveAllocations(), live);
        // A partial destination may remain. If it is absent the size is -1, which passes as well.
        EXPECT_LE(MStreamFileGetSizeS(destination.c_str()), 1000);
    }
}

// A directory opens for reading but every read of it fails: the copy must
// not pass a read error off as the end of a complete source.
TEST_F(FileOps, CopyThatCannotReadItsSourceFails) {
    const std::string source = dir_.Path("directory"), destination = dir_.Path("destination");
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    const long live = LiveAllocations();
    EXPECT_EQ(MStreamFileCopyS(destination.c_str(), source.c_str()), 0);
    EXPECT_EQ(LiveAllocations(), live);
}

TEST_F(FileOps, RenameAndMoveTakeTheirNamesInOppositeOrder) {
    const std::string p = dir_.Path("p"), q = dir_.Path("q");
    using Rename = int64_t (*)(const std::string &, const std::string &);
    // The wrappers bring both calls to the order from, to, so one loop can check them alike. Only
    // the move call takes the destination first.
    const Rename renames[] = {
        [](const std::string &from, const std::string &to) {
            return MStreamFileRenameS(from.c_str(), to.c_str());
        },
        [](const std::string &from, const std::string &to) {
            return MStreamFileMoveS(to.c_str(), from.c_str());
        },
    };
    for (Rename rename : renames) {
        // Each round has to create both files again, since the previous one left no p and put
        // "moved" into q.
        WriteFile(p, "moved");
        WriteFile(q, "replaced");
        EXPECT_EQ(rename(p, q), 1);
        EXPECT_FALSE(FileExists(p));
        EXPECT_EQ(ReadFile(q), "moved");
        // The source is gone by now, so the call has to fail, and it must do so without removing
        // or emptying q.
        EXPECT_EQ(rename(p, q), 0);
        EXPECT_EQ(ReadFile(q), "moved");
    }
}

TEST_F(FileOps, DeleteRemovesOnlyWhatExists) {
    const std::string path = dir_.Path("doomed");
    WriteFile(path, "x");
    EXPECT_EQ(MStreamFileDeleteS(path.c_str()), 1);
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(MStreamFileDeleteS(path.c_str()), 0);
    EXPECT_EQ(MStreamFileDeleteS(nullptr), 0);
}

}  // namespace
}  // namespace kestrum_test
