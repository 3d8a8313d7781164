/*
 * Tests growable memory streams and fixed ones over a caller's buffer, in three ways. Small tests
 * pin down single rules and look into the chunk list, the current chunk and the offset in it.
 * ExpectSeekLands replays many seek sequences, each on a new stream, to show that the path to a
 * position does not matter. Finally StreamModel restates the rules on a plain string, and a random
 * test applies each operation to the stream and the model and compares results, position and
 * length after each step. A change to the rules therefore has to be made in the model too.
 */
#include <gtest/gtest.h>
#include <kestrum.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stream/stream_internal.h"
#include "stream/stream_test_util.h"
#include "support/alloc_faults.h"
#include "support/temp_dir.h"

namespace kestrum_test {
namespace {

using kestrum::stream::ChunkData;
using kestrum::stream::MemChunk;
using kestrum::stream::MEMORY_CHUNK_SIZE;

using MemoryStreamBesideFiles = TempDirTest;

// The count is an upper bound: the string is first sized for the full request and then cut to what
// was read. The call moves the stream, so later steps must not rely on the earlier position.
std::string ReadAt(MStream *stream, int64_t position, int64_t count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    EXPECT_EQ(MStreamSeek(stream, STREAM_SEEK_BEGIN, position), 0);
    bytes.resize(static_cast<size_t>(MStreamRead(stream, bytes.data(), count)));
    return bytes;
}

TEST(MemoryStream, FirstChunkTakesTheSizeOnlyUpToOneFullChunk) {
    const struct {
        int64_t requested;
        // Requests from 1 to 16384 are taken as they are. Zero, negative and larger requests all
        // give one full chunk, so 16385 yields 16384 and not a bigger block.
        int64_t first_chunk;
    } cases[] = {{0, 16384}, {20000, 16384}, {-5, 16384}, {16385, 16384}, {16384, 16384}, {1, 1}, {100, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        StreamPtr stream(MStreamOpenFromMemoryBlock(nullptr, c.requested));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->chunks->head->size, c.first_chunk);
        EXPECT_EQ(stream->chunks->head->next, nullptr);
        // The requested size is only room for data; the stream itself starts out empty.
        EXPECT_EQ(MStreamGetSize(stream.get()), 0);
        char byte;
        EXPECT_EQ(MStreamRead(stream.get(), &byte, 1), 0);
        EXPECT_EQ(MStreamFlush(stream.get()), 1);
    }
}

TEST(MemoryStream, GrowthAppendsFullChunksAndNeverMovesData) {
    StreamPtr stream(MStreamOpenFromMemoryBlock(nullptr, 100));
    ASSERT_NE(stream, nullptr);
    // Kept to show later that growing neither replaced nor moved the first chunk.
    MemChunk *first = stream->chunks->head;
    const std::string bytes = Pattern(250);
    // The first chunk takes 100 bytes and the other 150 go into a new chunk of full size.
    ASSERT_EQ(MStreamWrite(stream.get(), bytes.data(), 250), 250);
    EXPECT_EQ(MStreamGetSize(stream.get()), 250);
    EXPECT_EQ(MStreamTell(stream.get()), 250);
    ASSERT_EQ(stream->chunks->head, first);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ChunkData(first)), 100), bytes.substr(0, 100));
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->size, MEMORY_CHUNK_SIZE);
    EXPECT_EQ(first->next->next, nullptr);

    // The boundary belongs to the end of the first chunk.
    ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, 100), 0);
    EXPECT_EQ(MStreamTell(stream.get()), 100);
    // Position 100 could be described as offset 100 of the first chunk or offset 0 of the second.
    // The stream uses the first form, and code that compares chunk pointers or offsets depends on
    // this.
    EXPECT_EQ(stream->chunks->current, first);
    EXPECT_EQ(stream->chunk_pos, 100);
    char piece[10];
    // With the first chunk used up, the read has to step into the next one before it copies
    // anything.
    ASSERT_EQ(MStreamRead(stream.get(), piece, 10), 10);
    EXPECT_EQ(std::string(piece, 10), bytes.substr(100, 10));
}

// Writes bytes into a growable stream whose first chunk holds first bytes,
// seeks to every position of route and then to target, and checks that the
// stream stands at target: the bytes from there on read back, and mark
// written there replaces them in place.
void ExpectSeekLands(const std::string &bytes, int64_t first, const std::vector<int64_t> &route,
                     int64_t target, const std::string &mark) {
    const auto length = static_cast<int64_t>(bytes.size());
    StreamPtr stream(MStreamOpenFromMemoryBlock(nullptr, first));
    ASSERT_EQ(MStreamWrite(stream.get(), bytes.data(), length), length);
    // The route leaves the stream with different current and remembered chunks before the seek
    // that is being tested.
    for (int64_t position : route) ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, position), 0);
    ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, target), 0);
    EXPECT_EQ(MStreamTell(stream.get()), target);
    ASSERT_EQ(ReadRest(stream.get()), bytes.substr(static_cast<size_t>(target)));

    // Reading the rest left the stream at the end, so this goes back by a relative seek. With
    // 16684 bytes and target 99 the offset is -16585, which crosses both chunk boundaries.
    ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_CURRENT, target - length), 0);
    const auto mark_length = static_cast<int64_t>(mark.size());
    ASSERT_EQ(MStreamWrite(stream.get(), mark.data(), mark_length), mark_length);
    EXPECT_EQ(MStreamTell(stream.get()), target + mark_length);
    std::string expected = bytes;
    // Near the end the mark reaches past the data. The string replaces what is there and grows by
    // the remainder, just as the stream does: one byte before the end, 1 byte is replaced and 19
    // are added.
    expected.replace(static_cast<size_t>(target), mark.size(), mark);
    ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(ReadRest(stream.get()), expected);
}

// Seeks start their walk from the head, the current chunk or the chunk the
// previous seek left. Whichever it is, a seek must land alike: at the
// target, where the bytes from there on read back and a write replaces
// them in place, after any seeks before it.
TEST(MemoryStream, SeeksFromEveryStartLandAlike) {
    const int64_t first = 100;  // chunks: 100, 16384, 16384
    const int64_t second_end = first + MEMORY_CHUNK_SIZE;
    const std::string mark(20, '#');
    // The data ends inside the third chunk, or where the second ends.
    for (const int64_t length : {second_end + 200, second_end}) {
        const std::string bytes = Pattern(static_cast<size_t>(length));
        // Both chunk boundaries, a byte on either side of each, and the ends.
        std::vector<int64_t> places = {0, 50, first - 1, first, first + 1, second_end - 1, second_end};
        if (length > second_end) places.insert(places.end(), {second_end + 1, length});
        // The first route is empty, which seeks to the target straight after the write. Together
        // with all single places and ordered pairs, nine places give 91 routes and seven give 57.
        std::vector<std::vector<int64_t>> routes = {{}};
        for (int64_t a : places) {
            routes.push_back({a});
            for (int64_t b : places) routes.push_back({a, b});
        }
        for (int64_t target : places) {
            for (const std::vector<int64_t> &route : routes) {
                SCOPED_TRACE(testing::Message() << "target " << target << " of " << length << " after "
                                                << testing::PrintToString(route));
                // A failed assertion in the helper returns only from the helper, so the other
                // combinations still run and the trace names the one that failed.
                ExpectSeekLands(bytes, first, route, target, mark);
            }
        }
    }
}

TEST(MemoryStream, SeeksAreClampedToTheData) {
    const struct {
        int16_t origin;
        int64_t offset;
        int64_t result;
        int64_t position;  // from 50 in 250 bytes
    } cases[] = {
        {STREAM_SEEK_BEGIN, 300, 0, 250},
        {STREAM_SEEK_BEGIN, -7, 0, 0},
        {STREAM_SEEK_END, -10, 0, 240},
        {STREAM_SEEK_END, 5, 0, 250},
        {STREAM_SEEK_CURRENT, 60, 0, 110},
        {STREAM_SEEK_CURRENT, -51, 0, 0},
        {STREAM_SEEK_END, INT64_MAX, 0, 250},
        {STREAM_SEEK_CURRENT, INT64_MIN, 0, 0},
        {5, 20, 1, 50},
        {-1, 20, 1, 50},
    };
    StreamPtr stream(MStreamOpenFromMemoryBlock(nullptr, 100));
    ASSERT_EQ(MStreamWrite(stream.get(), Pattern(250).data(), 250), 250);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin << " " << c.offset);
        // Returns to 50 because both the current-position cases and the rejected origins are
        // judged from there.
        ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, 50), 0);
        EXPECT_EQ(MStreamSeek(stream.get(), c.origin, c.offset), c.result);
        EXPECT_EQ(MStreamTell(stream.get()), c.position);
    }
}

TEST(MemoryStream, FixedStreamStaysInsideTheCallersBuffer) {
    char buffer[10];
    std::memcpy(buffer, "0123456789", 10);
    StreamPtr stream(MStreamOpenFromMemoryBlock(buffer, 10));
    ASSERT_NE(stream, nullptr);
    // The caller's bytes count as data from the start, unlike the room in a growable stream.
    EXPECT_EQ(MStreamGetSize(stream.get()), 10);
    EXPECT_EQ(ReadAt(stream.get(), 0, 100), "0123456789");
    ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, 0), 0);
    // Only 10 of the 15 bytes fit; a fixed stream does not grow.
    EXPECT_EQ(MStreamWrite(stream.get(), "abcdefghijklmno", 15), 10);

    EXPECT_EQ(MStreamSetSize(stream.get(), 4), 4);
    EXPECT_EQ(MStreamGetSize(stream.get()), 4);
    ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, 8), 0);
    // Seeking is clamped to the size of 4, even though the buffer itself goes on to 10.
    EXPECT_EQ(MStreamTell(stream.get()), 4);
    // Reads run to the end of the buffer, past the size.
    EXPECT_EQ(ReadAt(stream.get(), 2, 100), "cdefghij");
    ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, 4), 0);
    EXPECT_EQ(MStreamWrite(stream.get(), "XY", 2), 2);
    // The write began at 4 and moved the size to 6, not back to the full 10.
    EXPECT_EQ(MStreamGetSize(stream.get()), 6);
    // Releasing the pointer first leaves this as the only close, so its result can be checked. The
    // buffer stays with the caller and is read afterwards.
    EXPECT_EQ(MStreamClose(stream.release()), 1);
    EXPECT_EQ(std::string(buffer, 10), "abcdXYghij");
}

TEST(MemoryStream, SetSizeOnlyTruncatesAndKeepsThePosition) {
    StreamPtr stream(MStreamOpenFromMemoryBlock(nullptr, 100));
    const std::string bytes = Pattern(250);
    ASSERT_EQ(MStreamWrite(stream.get(), bytes.data(), 250), 250);
    // A size above the current one changes nothing; the call cannot extend the data.
    EXPECT_EQ(MStreamSetSize(stream.get(), 300), 250);
    EXPECT_EQ(MStreamSetSize(stream.get(), 4), 4);
    // Truncation leaves the position where it was, so it can lie beyond the size. Reading there
    // returns nothing.
    EXPECT_EQ(MStreamTell(stream.get()), 250);
    char byte;
    EXPECT_EQ(MStreamRead(stream.get(), &byte, 1), 0);
    // Writing at the old end brings the bytes in between back into the data.
    ASSERT_EQ(MStreamWrite(stream.get(), "0123456789", 10), 10);
    EXPECT_EQ(MStreamGetSize(stream.get()), 260);
    EXPECT_EQ(ReadAt(stream.get(), 0, 1000), bytes + "0123456789");
    // A negative size counts as 0.
    EXPECT_EQ(MStreamSetSize(stream.get(), -5), 0);
    EXPECT_EQ(MStreamGetSize(stream.get()), 0);
}

TEST_F(MemoryStreamBesideFiles, SetSizeRefusesFileStreams) {
    StreamPtr stream(MStreamFileCreateS(dir_.Path("file").c_str()));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(MStreamSetSize(stream.get(), 0), -1);
}

TEST(MemoryStream, WriteStopsWhereMemoryRunsOut) {
    StreamPtr stream(MStreamOpenFromMemoryBlock(nullptr, 100));
    const std::string bytes = Pattern(250);
    {
        // The first chunk was taken when the stream was opened, so the allocation that fails is
        // the one for the second chunk. The write keeps the 100 bytes that fit and reports them.
        AllocationFailureScope fail(1);
        EXPECT_EQ(MStreamWrite(stream.get(), bytes.data(), 250), 100);
        EXPECT_TRUE(AllocationFailureFired());
    }
    EXPECT_EQ(MStreamGetSize(stream.get()), 100);
    EXPECT_EQ(MStreamTell(stream.get()), 100);
    // The stream stays usable: continuing from the reported count gives the same contents as one
    // complete write.
    EXPECT_EQ(MStreamWrite(stream.get(), bytes.data() + 100, 150), 150);
    EXPECT_EQ(ReadAt(stream.get(), 0, 1000), bytes);
}

TEST(MemoryStream, OpenWithoutMemoryReleasesWhatItTook) {
    char buffer[16];
    // The null block opens a growable stream, the other a fixed one.
    for (void *block : {static_cast<void *>(nullptr), static_cast<void *>(buffer)}) {
        const long live = LiveAllocations();
        MStream *stream = nullptr;
        const long points = ForEachAllocationFailure([&] { stream = MStreamOpenFromMemoryBlock(block, 16); },
                                                     [&](long) {
                                                         EXPECT_EQ(stream, nullptr);
                                                         EXPECT_EQ(LiveAllocations(), live);
                                                     },
                                                     [&] {
                                                         if (stream != nullptr) MStreamClose(stream);
                                                     });
        // The growable form has one failure point more than the fixed form, which is handed its
        // buffer.
        EXPECT_EQ(points, block == nullptr ? 2 : 1);
        EXPECT_EQ(LiveAllocations(), live);
    }
}

TEST_F(MemoryStreamBesideFiles, BackEndAnswersOtherStreamsLikeAnUnknownKind) {
    StreamPtr file(MStreamFileCreateS(dir_.Path("file").c_str()));
    ASSERT_NE(file, nullptr);
    // The back-end functions can be called by name without the dispatch, so they have to check the
    // stream themselves and leave a file stream alone.
    for (MStream *stream : {static_cast<MStream *>(nullptr), file.get()}) {
        char byte = 'x';
        EXPECT_EQ(AMStreamMemRead(stream, &byte, 1), 0);
        EXPECT_EQ(AMStreamMemWrite(stream, &byte, 1), 0);
        EXPECT_EQ(AMStreamMemSeek(stream, STREAM_SEEK_BEGIN, 0), -1);
        EXPECT_EQ(AMStreamMemTell(stream), 0);
        EXPECT_EQ(AMStreamMemGetSize(stream), 0);
        EXPECT_EQ(AMStreamMemClose(stream), 0);
    }
    // The refused close must not have affected the file, which still accepts writes.
    EXPECT_EQ(MStreamWrite(file.get(), "still open", 10), 10);
}

// A memory stream as a byte string and a position, following the same rules.
class StreamModel {
public:
    // A fixed model starts with all its bytes as data, a growable one with none. The length is
    // computed from the capacity, which works because members are initialized in the order of
    // their declaration.
    StreamModel(const std::string &initial, bool fixed)
        : bytes_(initial),
          fixed_(fixed),
          capacity_(static_cast<int64_t>(initial.size())),
          length_(fixed ? capacity_ : 0) {}

    int64_t position() const { return position_; }
    int64_t length() const { return length_; }
    std::string data() const { return bytes_.substr(0, static_cast<size_t>(length_)); }

    int64_t Write(const std::string &data) {
        int64_t count = static_cast<int64_t>(data.size());
        // An empty write returns before the length is touched, so it does not bring truncated data
        // back.
        if (count == 0) return 0;
        // Even a write that finds no room ends by covering the position: at
        // the end of a truncated fixed buffer it restores the length.
        if (fixed_) count = std::min(count, capacity_ - position_);
        const auto end = static_cast<size_t>(position_ + count);
        // The string grows when needed but is not shortened here or by a truncation. Bytes behind
        // the length thus stay available.
        if (bytes_.size() < end) bytes_.resize(end);
        bytes_.replace(static_cast<size_t>(position_), static_cast<size_t>(count), data, 0,
                       static_cast<size_t>(count));
        position_ += count;
        // After truncating 250 bytes to 4 with the position at 250, writing 10 bytes gives a
        // length of 260 and makes the bytes in between data again.
        length_ = std::max(length_, position_);
        return count;
    }

    std::string Read(int64_t count) {
        // Fixed streams read up to the capacity, growable ones up to the length. Once truncation
        // has left the position behind the length, the difference is negative, for example 4 -
        // 250, and the next line turns that into an empty read.
        count = std::min(count, (fixed_ ? capacity_ : length_) - position_);
        if (count <= 0) return "";
        std::string out = bytes_.substr(static_cast<size_t>(position_), static_cast<size_t>(count));
        position_ += count;
        return out;
    }

    int64_t Seek(int16_t origin, int64_t offset) {
        int64_t base;
        if (origin == STREAM_SEEK_BEGIN)
            base = 0;
        else if (origin == STREAM_SEEK_END)
            base = length_;
        else if (origin == STREAM_SEEK_CURRENT)
            base = position_;
        else
            return 1;
        // The sum is not guarded against overflow, so callers must keep offsets moderate; the
        // extreme offsets have their own cases in SeeksAreClampedToTheData.
        position_ = std::clamp<int64_t>(base + offset, 0, length_);
        return 0;
    }

    // The length can only shrink and stops at 0. The position is left alone even when it ends up
    // beyond the length.
    int64_t SetSize(int64_t size) {
        length_ = std::max<int64_t>(std::min(length_, size), 0);
        return length_;
    }

private:
    // May hold more than length_ bytes; the part behind the length is what later writes or fixed
    // reads can still reach.
    std::string bytes_;
    bool fixed_;
    int64_t capacity_;
    int64_t length_;
    int64_t position_ = 0;
};

struct ModelCase {
    const char *name;
    int64_t open_size;  // first chunk of a growable stream, or a fixed buffer's size
    bool fixed;
};

class MemoryStreamModel : public testing::TestWithParam<ModelCase> {};

// Random writes, reads, seeks from every origin, tells and truncations,
// through the stream interface and through the back end's own names. Seek
// targets favour chunk boundaries, where positions are easiest to get wrong.
TEST_P(MemoryStreamModel, AgreesWithAByteString) {
    const ModelCase param = GetParam();
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        // Fixed seeds make a failure repeatable. The generator's sequence is set by the C++
        // standard, and taking a remainder avoids the library distributions, whose results may
        // differ between platforms.
        std::mt19937_64 random(seed);
        // Yields 0 to limit - 1. The limit must be positive, which is why the calls that pass a
        // length add something to it.
        auto below = [&](int64_t limit) {
            return static_cast<int64_t>(random() % static_cast<uint64_t>(limit));
        };
        // Declared before the stream so that it outlives it, because a fixed stream works directly
        // in this memory. The model copies the bytes and is not affected by the stream's writes.
        std::string buffer = param.fixed ? Pattern(static_cast<size_t>(param.open_size), seed) : "";
        StreamPtr stream(MStreamOpenFromMemoryBlock(param.fixed ? buffer.data() : nullptr, param.open_size));
        ASSERT_NE(stream, nullptr);
        StreamModel model(buffer, param.fixed);
        // One time in four the piece has 0 to 3 bytes, otherwise up to 49151, enough to span
        // several chunks in one call.
        auto piece_size = [&] { return below(4) == 0 ? below(4) : below(3 * MEMORY_CHUNK_SIZE); };
        // With a first chunk of 7 and 40000 bytes of data, the chunk factor runs from 0 to 3.
        // Factor 1 gives 16391, and the last term spreads that over 16390 to 16392. The highest
        // factor reaches past the data, so clamping is tested as well.
        auto boundary = [&] {
            const int64_t first =
                param.fixed ? param.open_size : std::clamp<int64_t>(param.open_size, 1, MEMORY_CHUNK_SIZE);
            return first + below(model.length() / MEMORY_CHUNK_SIZE + 2) * MEMORY_CHUNK_SIZE + below(3) - 1;
        };

        for (int step = 0; step < 1500; ++step) {
            // Chosen anew for each step, so calls through both sets of names mix on one stream and
            // have to share its state correctly.
            const bool back_end = below(2) == 0;
            MStream *s = stream.get();
            // Two of the six values write and two seek, one reads, and the last truncates in a
            // quarter of its turns.
            switch (below(6)) {
                case 0:
                case 1: {
                    const std::string data =
                        Pattern(static_cast<size_t>(piece_size()), static_cast<unsigned>(step));
                    const int64_t size = static_cast<int64_t>(data.size());
                    // The same bytes go to both sides, so the counts have to agree even where a
                    // fixed buffer cuts the write short.
                    ASSERT_EQ(back_end ? AMStreamMemWrite(s, data.data(), size)
                                       : MStreamWrite(s, data.data(), size),
                              model.Write(data));
                    break;
                }
                case 2: {
                    std::string got(static_cast<size_t>(piece_size()), '\0');
                    const int64_t size = static_cast<int64_t>(got.size());
                    got.resize(static_cast<size_t>(back_end ? AMStreamMemRead(s, got.data(), size)
                                                            : MStreamRead(s, got.data(), size)));
                    ASSERT_EQ(got, model.Read(size));
                    break;
                }
                case 3:
                case 4: {
                    const int16_t origins[] = {STREAM_SEEK_BEGIN, STREAM_SEEK_END, STREAM_SEEK_CURRENT, 3,
                                               -1};
                    // One seek in eight draws from all five origins, the last two of which are
                    // unknown; the others use only the three valid ones.
                    const int16_t origin = origins[below(below(8) == 0 ? 5 : 3)];
                    // Half of the targets lie near a chunk boundary. The others range from -100 to
                    // 99 past the length, so both ends get clamped.
                    const int64_t target = below(2) == 0 ? boundary() : below(model.length() + 200) - 100;
                    const int64_t base = origin == STREAM_SEEK_END       ? model.length()
                                         : origin == STREAM_SEEK_CURRENT ? model.position()
                                                                         : 0;
                    // The target is chosen first and the offset derived from it, so each valid
                    // origin has to reach the same kind of positions.
                    const int64_t offset = target - base;
                    ASSERT_EQ(back_end ? AMStreamMemSeek(s, origin, offset) : MStreamSeek(s, origin, offset),
                              model.Seek(origin, offset));
                    break;
                }
                default: {
                    if (below(4) != 0) break;  // truncate rarely, so the data can grow
                    // Ranges from -10 to 9 above the length, which covers negative sizes and
                    // requests to grow.
                    const int64_t size = below(model.length() + 20) - 10;
                    ASSERT_EQ(MStreamSetSize(s, size), model.SetSize(size));
                }
            }
            // Checked even when the step did nothing, so a wrong position is reported at the step
            // that caused it.
            ASSERT_EQ(back_end ? AMStreamMemTell(s) : MStreamTell(s), model.position()) << "step " << step;
            ASSERT_EQ(back_end ? AMStreamMemGetSize(s) : MStreamGetSize(s), model.length())
                << "step " << step;
        }
        ASSERT_EQ(MStreamSeek(stream.get(), STREAM_SEEK_BEGIN, 0), 0);
        std::string all(static_cast<size_t>(model.length()), '\0');
        // Asks for exactly the model's length, because a fixed stream would read on to the end of
        // its buffer.
        all.resize(static_cast<size_t>(MStreamRead(stream.get(), all.data(), model.length())));
        EXPECT_EQ(all, model.data());
    }
}

// First chunks of 7 and 1 bytes shift all later boundaries away from multiples of the chunk size,
// while an open size of 0 gives equal full chunks. The fixed case spans 100000 bytes in a single
// buffer. The names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, MemoryStreamModel,
    testing::Values(ModelCase{"GrowableFirstChunk7", 7, false}, ModelCase{"GrowableFirstChunk1", 1, false},
                    ModelCase{"GrowableFullFirstChunk", 0, false}, ModelCase{"Fixed100000", 100000, true}),
    [](const testing::TestParamInfo<ModelCase> &case_info) { return case_info.param.name; });

}  // namespace
}  // namespace kestrum_test
