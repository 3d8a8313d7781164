/*
 * Exercises the MMem functions along both of their routes and then the plain byte-range calls.
 * With a null pool, requests go to the heap, and the tests compare LiveAllocations with a count
 * taken earlier, so a leaked or doubly released block shows up as a difference. With a pool, the
 * same functions must serve blocks from the fixture's buffer and leave the heap count alone. The
 * injected allocation failures check that a refused resize leaves the old block readable and still
 * owned by the caller.
 */
#include <gtest/gtest.h>
#include <kestrum.h>

#include <cstring>

#include "support/alloc_faults.h"

namespace kestrum_test {
namespace {

TEST(Heap, NullPoolAllocatesResizesAndReleasesOnTheHeap) {
    // Checks are made against this starting count, so allocations already alive in the process do
    // not matter.
    const long live = LiveAllocations();
    auto *block = static_cast<unsigned char *>(MMemAlloc(nullptr, 100));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LiveAllocations(), live + 1);
    MMemSet(block, 0x41, 100);

    // Bytes 0 and 99 are the two ends of the old content, so both must survive the growth from 100
    // to 4000 bytes.
    block = static_cast<unsigned char *>(MMemRealloc(nullptr, block, 4000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0x41);
    EXPECT_EQ(block[99], 0x41);
    MMemFree(nullptr, block);
    EXPECT_EQ(LiveAllocations(), live);

    // A null block turns a resize into a plain allocation, which then needs its own release.
    void *fresh = MMemRealloc(nullptr, nullptr, 10);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(LiveAllocations(), live + 1);
    MMemFree(nullptr, fresh);
    MMemFree(nullptr, nullptr);
    EXPECT_EQ(LiveAllocations(), live);
}

TEST(Heap, FailedResizeKeepsTheBlock) {
    auto *block = static_cast<char *>(MMemAlloc(nullptr, 16));
    ASSERT_NE(block, nullptr);
    std::strcpy(block, "kept");
    {
        // The scope closes before the block is checked and released, so the injected failure
        // covers only the resize.
        AllocationFailureScope failure(1);
        EXPECT_EQ(MMemRealloc(nullptr, block, 1 << 20), nullptr);
        EXPECT_TRUE(AllocationFailureFired());
    }
    EXPECT_STREQ(block, "kept");
    MMemFree(nullptr, block);

    AllocationFailureScope failure(1);
    EXPECT_EQ(MMemAlloc(nullptr, 100), nullptr);
}

TEST(Heap, ResizeToZeroLeavesOneBlockToRelease) {
    // A null answer would have to mean the old block is kept; either way
    // exactly one block is left, and releasing it must not be a double free.
    const long live = LiveAllocations();
    void *block = MMemAlloc(nullptr, 16);
    ASSERT_NE(block, nullptr);
    void *resized = MMemRealloc(nullptr, block, 0);
    EXPECT_NE(resized, nullptr) << "malloc(0) gives a unique block on glibc and bionic";
    EXPECT_EQ(LiveAllocations(), live + 1);
    // A null result means the old block still belongs to the caller, so exactly one of the two
    // pointers may be released here.
    MMemFree(nullptr, resized != nullptr ? resized : block);
    EXPECT_EQ(LiveAllocations(), live);

    // Without a zero-byte block to hand back, the resize fails and the old
    // block must still be there to release.
    auto *kept = static_cast<char *>(MMemAlloc(nullptr, 16));
    ASSERT_NE(kept, nullptr);
    std::strcpy(kept, "kept");
    {
        AllocationFailureScope failure(1);
        EXPECT_EQ(MMemRealloc(nullptr, kept, 0), nullptr);
        EXPECT_TRUE(AllocationFailureFired());
    }
    EXPECT_EQ(LiveAllocations(), live + 1);
    EXPECT_STREQ(kept, "kept");
    MMemFree(nullptr, kept);
    EXPECT_EQ(LiveAllocations(), live);
}

// A pool over an 8-aligned 1024-byte buffer, reached through the heap
// functions.
class PoolRoute : public testing::Test {
protected:
    void SetUp() override {
        pool_ = MMemMgrCreate(buffer_, sizeof buffer_);
        ASSERT_NE(pool_, nullptr);
    }

    bool InBuffer(const void *p) const {
        auto *byte = static_cast<const unsigned char *>(p);
        return byte >= buffer_ && byte < buffer_ + sizeof buffer_;
    }

    // The 8-byte alignment means no bytes are lost at the front: 1024 less two 16-byte headers
    // leaves the 992 used in the checks below.
    alignas(8) unsigned char buffer_[1024];
    MMemPool *pool_ = nullptr;
};

TEST_F(PoolRoute, BlocksComeFromTheBuffer) {
    const long live = LiveAllocations();
    void *block = MMemAlloc(pool_, 100);
    ASSERT_TRUE(InBuffer(block));
    // 100 rounds up to 104, and the split costs one more 16-byte header, so 872 bytes stay free.
    EXPECT_EQ(GetMaxAllocMemSize(pool_), 992 - 104 - 16);

    block = MMemRealloc(pool_, block, 200);
    ASSERT_TRUE(InBuffer(block));
    EXPECT_EQ(GetMaxAllocMemSize(pool_), 992 - 200 - 16);

    void *second = MMemRealloc(pool_, nullptr, 8);
    EXPECT_TRUE(InBuffer(second));
    MMemFree(pool_, second);
    // After the second block is released, releasing this one joins everything into the single
    // block of 992 again.
    MMemFree(pool_, block);
    MMemFree(pool_, nullptr);
    EXPECT_EQ(GetMaxAllocMemSize(pool_), 992);
    EXPECT_EQ(LiveAllocations(), live);
}

TEST_F(PoolRoute, SizesBeyondThirtyTwoBitsAreRefusedNotCut) {
    auto *block = static_cast<char *>(MMemAlloc(pool_, 16));
    ASSERT_NE(block, nullptr);
    std::strcpy(block, "kept");
    const int64_t max_before = GetMaxAllocMemSize(pool_);
    // Each would cut to a small size that the pool could grant.
    const int64_t sizes[] = {(int64_t{1} << 32) + 8, (int64_t{1} << 32), int64_t{1} << 40, -8, 0};
    // The low 32 bits of the first size are just 8, so success here would mean the size was cut on
    // its way to the pool. The old block and the largest free size must stay unchanged after each
    // refusal.
    for (int64_t size : sizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(MMemAlloc(pool_, size), nullptr);
        EXPECT_EQ(MMemRealloc(pool_, block, size), nullptr);
        EXPECT_EQ(MMemRealloc(pool_, nullptr, size), nullptr);
        EXPECT_EQ(GetMaxAllocMemSize(pool_), max_before);
        EXPECT_STREQ(block, "kept");
    }
}

TEST(ByteRanges, SetTouchesExactlyCountBytesWithTheLow8BitsOfTheFill) {
    struct Case {
        int fill;  // as a caller with a wider value passes it
        unsigned char stored;
    };
    const Case cases[] = {{0xFF, 0xFF}, {0x141, 0x41}, {-1, 0xFF}, {0x100, 0}};
    for (const Case &c : cases) {
        unsigned char bytes[8];
        std::memset(bytes, 0x5A, sizeof bytes);
        MMemSet(bytes + 1, c.fill, 5);  // converted at the interface
        // Five bytes are set from index 1, so the 0x5A at index 0 and at indices 6 and 7 catches a
        // write outside the range.
        const unsigned char expected[8] = {0x5A,     c.stored, c.stored, c.stored,
                                           c.stored, c.stored, 0x5A,     0x5A};
        EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0) << "fill " << c.fill;
    }
    unsigned char byte = 0;
    MMemSet(&byte, 0x41, 0);
    EXPECT_EQ(byte, 0);
}

TEST(ByteRanges, CompareIsUnsignedAndBoundedByCount) {
    struct Case {
        const char *first;
        const char *second;
        int64_t count;
        int sign;
    };
    // 0x80 must rank above 0x7F; compared as signed chars it would be -128 against 127 and come
    // out lower. The counts 2 and 0 stop before the first difference.
    const Case cases[] = {
        {"\x80", "\x7F", 1, 1}, {"\x7F", "\x80", 1, -1}, {"abc", "abd", 3, -1},
        {"abc", "abd", 2, 0},   {"abc", "xyz", 0, 0},    {"same", "same", 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " / " << c.second << " / " << c.count);
        int64_t result = MMemCmp(c.first, c.second, c.count);
        // Reduces the result to -1, 0 or 1, because only its sign is checked and not its size.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

TEST(ByteRanges, CopyAndMove) {
    char copy[8] = {};
    // Only four bytes are copied; the string ends after "abcd" because the array started as zeros.
    MMemCpy(copy, "abcdefg", 4);
    EXPECT_STREQ(copy, "abcd");

    struct Case {
        int destination;
        int source;
        const char *expected;
    };
    // Source and destination overlap by five bytes in the first two cases. A plain front-to-back
    // byte copy from 0 to 1 would smear the first letter into "aaaaaaa" instead of giving
    // "aabcdef".
    const Case cases[] = {{1, 0, "aabcdef"}, {0, 1, "bcdefgg"}, {0, 0, "abcdefg"}};
    for (const Case &c : cases) {
        char bytes[8] = "abcdefg";
        MMemMove(bytes + c.destination, bytes + c.source, 6);
        EXPECT_STREQ(bytes, c.expected) << c.destination << " <- " << c.source;
    }
}

}  // namespace
}  // namespace kestrum_test
