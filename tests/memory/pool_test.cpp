/*
 * Checks the pool allocator by comparing its whole block list with an expected one after each
 * step. ReadLayout walks the headers in the buffer, so a test sees positions, sizes and used
 * flags, not just returned pointers. A block's payload follows its 16-byte header, and the next
 * header comes right after the payload, so a block at 0 with size 8 puts the next at 24.
 * Table-driven tests in the fixture call Reset before each case, because each case expects one
 * free block of 992 at the start.
 */
#include <gtest/gtest.h>
#include <kestrum.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "memory/pool_layout.h"

namespace kestrum_test {
namespace {

constexpr unsigned char kUntouched = 0xA5;

// Returns a count, which equals the length of the range only when every byte in it still holds the
// fill value.
int64_t Untouched(const unsigned char *begin, const unsigned char *end) {
    return std::count(begin, end, kUntouched);
}

TEST(PoolCreate, AlignsTheAreaAndRefusesTooSmallBuffers) {
    struct Case {
        size_t offset;  // of the buffer from an 8-aligned address
        int64_t size;
        int64_t start;  // expected pool position from the aligned address; -1: null
        int64_t first;  // size of the one free block
    };
    // The start is rounded up to 8, what remains is rounded down to a multiple of 8, and two
    // 16-byte headers come off. Offset 1 with size 48 loses 7 bytes, leaving 41, which rounds to
    // 40 and gives a block of 8. Size 39 rounds to 32, which leaves no payload, so it is refused.
    // With offset 3 and size 4 the 5 bytes of padding alone exceed the buffer.
    const Case cases[] = {
        {0, 1024, 0, 992}, {0, 32, -1, 0}, {0, 39, -1, 0}, {0, 40, 0, 8},  {0, 47, 0, 8},
        {0, 48, 0, 16},    {1, 48, 8, 8},  {7, 48, 8, 8},  {1, 39, -1, 0}, {3, 4, -1, 0},
        {0, 0, -1, 0},     {0, -8, -1, 0}, {5, 1, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", size " << c.size);
        // The 16 bytes beyond the largest case act as a guard area that must keep the fill value.
        alignas(8) unsigned char storage[1040];
        std::memset(storage, kUntouched, sizeof storage);
        MMemPool *pool = MMemMgrCreate(storage + c.offset, c.size);
        if (c.start < 0) {
            EXPECT_EQ(pool, nullptr);
            // A refused buffer must not be written at all, not even partly.
            EXPECT_EQ(Untouched(storage, storage + sizeof storage), static_cast<int64_t>(sizeof storage));
            continue;
        }
        // The pool handle is the address of the first header, which is why ReadLayout can start
        // its walk from it.
        ASSERT_EQ(reinterpret_cast<unsigned char *>(pool), storage + c.start);
        int64_t terminator = 0;
        EXPECT_EQ(ReadLayout(pool, &terminator), (Layout{{0, c.first, kFree}}));
        EXPECT_EQ(terminator, 16 + c.first);
        EXPECT_EQ(GetMaxAllocMemSize(pool), c.first);
        // Only the two headers are written.
        const unsigned char *area = storage + c.start;
        EXPECT_EQ(Untouched(storage, area), c.start);
        EXPECT_EQ(Untouched(area + 16, area + terminator), terminator - 16);
        EXPECT_EQ(Untouched(area + terminator + 16, storage + sizeof storage),
                  storage + sizeof storage - (area + terminator + 16));
    }
}

TEST(PoolCreate, RefusesNullBuffer) { EXPECT_EQ(MMemMgrCreate(nullptr, 1024), nullptr); }

TEST(PoolCreate, NullPoolAnswersEveryCall) {
    // This call answers with an error code, while the allocating calls answer null.
    EXPECT_EQ(GetMaxAllocMemSize(nullptr), MRESULT_INVALID_PARAM);
    EXPECT_EQ(MMemAllocStatic(nullptr, 8), nullptr);
    EXPECT_EQ(MMemReallocStatic(nullptr, nullptr, 8), nullptr);
    MMemFreeStatic(nullptr, nullptr);
}

// A pool over an 8-aligned 1024-byte buffer: one free block of 992, the
// terminator at 1008.
class PoolTest : public testing::Test {
protected:
    // The last 16 bytes of the buffer: 1024 - 16 = 1008.
    static constexpr int64_t kTerminator = 1008;

    void SetUp() override { Reset(); }

    void Reset() {
        std::memset(buffer_, kUntouched, sizeof buffer_);
        pool_ = MMemMgrCreate(buffer_, sizeof buffer_);
        ASSERT_NE(pool_, nullptr);
    }

    Layout CurrentLayout() {
        int64_t terminator = 0;
        Layout layout = ReadLayout(pool_, &terminator);
        // Each split or merge must account for every byte, so the walk has to end at the same
        // place whatever happened before. A wrong size in one header would shift the end.
        EXPECT_EQ(terminator, kTerminator) << "the blocks no longer tile the area";
        return layout;
    }

    void *Allocate(uint32_t size) {
        void *block = MMemAllocStatic(pool_, size);
        // A fatal assertion cannot be used in a function that returns a value, so a failed
        // allocation is recorded and null is handed back.
        EXPECT_NE(block, nullptr) << "allocating " << size;
        return block;
    }

    alignas(8) unsigned char buffer_[1024];
    MMemPool *pool_ = nullptr;
};

TEST_F(PoolTest, AllocationTakesTheFirstFitAndSplitsFromThirtyTwoSpare) {
    struct Case {
        uint32_t size;
        Layout expected;  // empty: the request fails and nothing changes
    };
    // Sizes round up to 8, and the spare is what is left after the rounded size and a new header.
    // For 944 that is 992 - 944 - 16 = 32, enough to split; 945 rounds to 952 and leaves 24, so
    // the caller gets all 992 bytes.
    const Case cases[] = {
        {1, {{0, 8, kUsed}, {24, 968, kFree}}},
        {8, {{0, 8, kUsed}, {24, 968, kFree}}},
        {9, {{0, 16, kUsed}, {32, 960, kFree}}},
        {944, {{0, 944, kUsed}, {960, 32, kFree}}},  // spare 32: split
        {945, {{0, 992, kUsed}}},                    // spare 24: handed out whole
        {952, {{0, 992, kUsed}}},
        {992, {{0, 992, kUsed}}},
        {993, {}},
        {0, {}},
        {4294967288u, {}},
        {4294967289u, {}},  // would not round within 32 bits
        {0xFFFFFFFFu, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        Reset();
        void *block = MMemAllocStatic(pool_, c.size);
        if (c.expected.empty()) {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(CurrentLayout(), (Layout{{0, 992, kFree}}));
            continue;
        }
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(PositionOf(pool_, block), 0);
        EXPECT_EQ(CurrentLayout(), c.expected);
        // At most one free block is left, the second in the list; with the area handed out whole
        // the answer is 0, not an error.
        EXPECT_EQ(GetMaxAllocMemSize(pool_), c.expected.size() > 1 ? c.expected[1].size : 0);
    }
}

TEST_F(PoolTest, AllocationTakesTheFirstHoleLargeEnough) {
    void *a = Allocate(8);
    Allocate(8);
    void *c = Allocate(24);
    Allocate(8);
    MMemFreeStatic(pool_, a);
    MMemFreeStatic(pool_, c);
    // Holes of 8 at 0 and 24 at 48, then 880 at 112.
    EXPECT_EQ(PositionOf(pool_, Allocate(16)), 48);  // whole: 8 spare cannot split
    // The hole of 24 at 48 was handed out whole, so after this request fills the hole at 0, the
    // next one has to come from the tail at 112.
    EXPECT_EQ(PositionOf(pool_, Allocate(1)), 0);
    EXPECT_EQ(PositionOf(pool_, Allocate(1)), 112);
    EXPECT_EQ(CurrentLayout(), (Layout{{0, 8, kUsed},
                                       {24, 8, kUsed},
                                       {48, 24, kUsed},
                                       {88, 8, kUsed},
                                       {112, 8, kUsed},
                                       {136, 856, kFree}}));
}

TEST_F(PoolTest, ReleaseMergesOnlyFreeNeighbours) {
    void *first = Allocate(1);
    void *second = Allocate(968);
    // The tail after the first block is 992 - 8 - 16 = 968, so this request uses it up exactly and
    // nothing is free any more.
    EXPECT_EQ(PositionOf(pool_, second), 24);
    EXPECT_EQ(GetMaxAllocMemSize(pool_), 0);
    EXPECT_EQ(MMemAllocStatic(pool_, 1), nullptr);

    MMemFreeStatic(pool_, first);
    EXPECT_EQ(CurrentLayout(), (Layout{{0, 8, kFree}, {24, 968, kUsed}}));
    EXPECT_EQ(GetMaxAllocMemSize(pool_), 8);

    // The free block before it is joined as well, and its neighbour's header turns into payload: 8
    // + 16 + 968 = 992.
    MMemFreeStatic(pool_, second);
    EXPECT_EQ(CurrentLayout(), (Layout{{0, 992, kFree}}));
    EXPECT_EQ(GetMaxAllocMemSize(pool_), 992);
}

TEST_F(PoolTest, ReleaseBetweenTwoFreeBlocksJoinsAllThree) {
    void *a = Allocate(8);
    void *b = Allocate(8);
    void *c = Allocate(8);
    Allocate(8);
    MMemFreeStatic(pool_, a);
    MMemFreeStatic(pool_, c);
    EXPECT_EQ(CurrentLayout(),
              (Layout{{0, 8, kFree}, {24, 8, kUsed}, {48, 8, kFree}, {72, 8, kUsed}, {96, 896, kFree}}));
    MMemFreeStatic(pool_, b);
    // The two headers between the blocks become payload too: 8 + 16 + 8 + 16 + 8 = 56. The used
    // block at 72 keeps this apart from the tail.
    EXPECT_EQ(CurrentLayout(), (Layout{{0, 56, kFree}, {72, 8, kUsed}, {96, 896, kFree}}));
    EXPECT_EQ(GetMaxAllocMemSize(pool_), 896);
}

TEST_F(PoolTest, AddressesOfNoBlockAreIgnored) {
    // x used, y free: z was released into y and is no block any more.
    unsigned char *x = static_cast<unsigned char *>(Allocate(8));
    unsigned char *y = static_cast<unsigned char *>(Allocate(8));
    unsigned char *z = static_cast<unsigned char *>(Allocate(8));
    MMemFreeStatic(pool_, y);
    MMemFreeStatic(pool_, z);
    const Layout expected{{0, 8, kUsed}, {24, 968, kFree}};
    ASSERT_EQ(CurrentLayout(), expected);

    int foreign = 0;
    struct Case {
        const char *name;
        void *address;
        bool is_block;
    };
    // Releasing any of these must change nothing. The address of z now lies inside the payload of
    // y, so it no longer starts a block, and the one past the terminator is where a payload of the
    // terminator would begin.
    const Case cases[] = {
        {"null", nullptr, false},
        {"foreign", &foreign, false},
        {"middle of a block", x + 8, false},
        {"header of a block", x - 16, false},
        {"past the terminator", buffer_ + 1024, false},
        {"merged into its neighbour", z, false},
        {"already free", y, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MMemFreeStatic(pool_, c.address);
        EXPECT_EQ(CurrentLayout(), expected);
        // Null is left out because resizing it allocates, and y because it is still the address of
        // a block, only a free one.
        if (!c.is_block && c.address != nullptr) {
            EXPECT_EQ(MMemReallocStatic(pool_, c.address, 8), nullptr);
            EXPECT_EQ(CurrentLayout(), expected);
        }
    }
}

TEST_F(PoolTest, ResizeFollowsTheSplitAndGrowthRules) {
    struct Case {
        const char *name;
        std::vector<uint32_t> allocations;  // the first one is resized
        std::vector<size_t> releases;       // indices into allocations
        uint32_t size;
        enum { kInPlace, kMoved, kRefused } outcome;
        Layout expected;
    };
    const Layout whole{{0, 992, kUsed}};
    // Shrinking splits only when more than 32 bytes would be spare, while growing splits from 32
    // on: 992 to 944 stays whole, yet 8 to 944 splits. Growth in place may count only the payload
    // of the next free block, not its header. From 8 with 968 free behind it the limit is 976, so
    // 977 is refused although the merged block would hold 992.
    const Case cases[] = {
        {"same size", {992}, {}, 992, Case::kInPlace, whole},
        {"shrink leaving 24 spare", {992}, {}, 952, Case::kInPlace, whole},
        {"shrink leaving exactly 32 spare", {992}, {}, 944, Case::kInPlace, whole},
        {"shrink leaving 40 spare", {992}, {}, 936, Case::kInPlace, {{0, 936, kUsed}, {952, 40, kFree}}},
        {"shrink to one byte", {992}, {}, 1, Case::kInPlace, {{0, 8, kUsed}, {24, 968, kFree}}},
        {"shrink joins the free block after",
         {500},
         {},
         100,
         Case::kInPlace,
         {{0, 104, kUsed}, {120, 872, kFree}}},
        {"size 0", {992}, {}, 0, Case::kRefused, whole},
        {"no room at all", {992}, {}, 993, Case::kRefused, whole},
        {"grow in place, split", {8}, {}, 16, Case::kInPlace, {{0, 16, kUsed}, {32, 960, kFree}}},
        {"grow in place leaving exactly 32",
         {8},
         {},
         944,
         Case::kInPlace,
         {{0, 944, kUsed}, {960, 32, kFree}}},
        {"grow in place leaving 24", {8}, {}, 952, Case::kInPlace, whole},
        {"grow in place taking all", {8}, {}, 976, Case::kInPlace, whole},
        {"grow needs the next header's bytes",
         {8},
         {},
         977,
         Case::kRefused,
         {{0, 8, kUsed}, {24, 968, kFree}}},
        {"next free block too small, nothing else free",
         {8, 8, 944},
         {1},
         24,
         Case::kRefused,
         {{0, 8, kUsed}, {24, 8, kFree}, {48, 944, kUsed}}},
        {"next free block just enough",
         {8, 8, 944},
         {1},
         16,
         Case::kInPlace,
         {{0, 32, kUsed}, {48, 944, kUsed}}},
        {"move past a used neighbour",
         {8, 8},
         {},
         100,
         Case::kMoved,
         {{0, 8, kFree}, {24, 8, kUsed}, {48, 104, kUsed}, {168, 824, kFree}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        std::vector<void *> blocks;
        // Requests are served in order from a fresh pool, so the first block, the one resized,
        // sits at position 0.
        for (uint32_t size : c.allocations) blocks.push_back(Allocate(size));
        for (size_t index : c.releases) MMemFreeStatic(pool_, blocks[index]);
        const uint32_t old_size = c.allocations[0];
        // Multiplying by 7 gives 256 different values in a row, so content copied from a wrong
        // offset does not match.
        for (uint32_t i = 0; i < old_size; ++i)
            static_cast<unsigned char *>(blocks[0])[i] = static_cast<unsigned char>(i * 7 + 1);

        void *resized = MMemReallocStatic(pool_, blocks[0], c.size);
        switch (c.outcome) {
            case Case::kInPlace:
                EXPECT_EQ(resized, blocks[0]);
                break;
            case Case::kMoved:
                EXPECT_NE(resized, nullptr);
                EXPECT_NE(resized, blocks[0]);
                break;
            case Case::kRefused:
                EXPECT_EQ(resized, nullptr);
                break;
        }
        EXPECT_EQ(CurrentLayout(), c.expected);
        // After a refusal the original block is still the caller's, so its full old size is
        // checked; otherwise only the bytes that fit both sizes must survive.
        const auto *kept = static_cast<const unsigned char *>(resized != nullptr ? resized : blocks[0]);
        const uint32_t checked = c.outcome == Case::kRefused ? old_size : std::min(old_size, c.size);
        for (uint32_t i = 0; i < checked; ++i)
            ASSERT_EQ(kept[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i;
    }
}

TEST_F(PoolTest, MovedBlockCopiesItsWholePayloadAndMergesOnRelease) {
    // p free, b used, n free, m used: b cannot grow into n, so it moves to
    // the end, and its old place joins p and n. b was asked for 5 bytes but
    // all 8 of its payload move.
    std::vector<void *> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(Allocate(5));
    MMemFreeStatic(pool_, blocks[0]);
    MMemFreeStatic(pool_, blocks[2]);
    auto *b = static_cast<unsigned char *>(blocks[1]);
    // Eight bytes include the closing zero, which lies past the 5 requested. The string comparison
    // after the move therefore fails if only 5 bytes are copied.
    std::memcpy(b, "payload", 8);

    void *moved = MMemReallocStatic(pool_, b, 100);
    ASSERT_NE(moved, nullptr);
    // The four blocks of 8 take 24 bytes each with their headers, so the free tail starts at 4 *
    // 24 = 96.
    EXPECT_EQ(PositionOf(pool_, moved), 96);
    EXPECT_STREQ(static_cast<const char *>(moved), "payload");
    EXPECT_EQ(CurrentLayout(), (Layout{{0, 56, kFree}, {72, 8, kUsed}, {96, 104, kUsed}, {216, 776, kFree}}));
}

TEST_F(PoolTest, ResizeOfNullBlockAllocates) {
    void *block = MMemReallocStatic(pool_, nullptr, 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(CurrentLayout(), (Layout{{0, 8, kUsed}, {24, 968, kFree}}));
    // Size 0 is refused even though 968 bytes are free.
    EXPECT_EQ(MMemReallocStatic(pool_, nullptr, 0), nullptr);
}

TEST_F(PoolTest, DestroyLeavesTheBufferAlone) {
    Allocate(100);
    // The copy includes the headers, so destroying the pool may not even mark its blocks as free.
    unsigned char before[sizeof buffer_];
    std::memcpy(before, buffer_, sizeof buffer_);
    MMemMgrDestroy(pool_);
    EXPECT_EQ(std::memcmp(before, buffer_, sizeof buffer_), 0);
}

}  // namespace
}  // namespace kestrum_test
