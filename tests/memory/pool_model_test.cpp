// Random sequences of pool operations checked step by step against a model
// of the block list kept as a plain vector.
#include <gtest/gtest.h>
#include <kestrum.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "memory/pool_layout.h"

namespace kestrum_test {
namespace {

// Bytes a header takes in front of each block, and also the size of the terminator.
constexpr int64_t kHeader = 16;
// Smallest remainder, after its header, that becomes a free block of its own. Shrinking in Resize
// asks for more than this.
constexpr int64_t kSplit = 32;

// Rounds up to a multiple of 8, so 1 gives 8 and 9 gives 16. Widening to 64 bits first keeps the
// addition from wrapping for sizes near the 32-bit limit.
int64_t Rounded(uint32_t size) { return (int64_t{size} + 7) / 8 * 8; }

// The block list as the rules describe it, without any pointer arithmetic:
// blocks are edited by index and positions recomputed from the sizes.
class PoolModel {
public:
    // Starts as one free block, less the first header and the terminator: 2048 gives 2016. The
    // terminator is not kept in the list.
    explicit PoolModel(int64_t usable) : blocks_{{0, usable - 2 * kHeader, kFree}} {}

    const Layout &blocks() const { return blocks_; }

    // Gives 0 when no block is free, which GetMaxAllocMemSize must match.
    int64_t Largest() const {
        int64_t largest = 0;
        for (const BlockInfo &b : blocks_)
            if (!b.in_use) largest = std::max(largest, b.size);
        return largest;
    }

    // Position of the new block, or -1.
    int64_t Allocate(int64_t size) {
        // First fit: the lowest block that is free and large enough wins, even if a later one fits
        // better.
        for (size_t i = 0; i < blocks_.size(); ++i) {
            if (blocks_[i].in_use || blocks_[i].size < size) continue;
            // From a free 2016, a request of 1968 leaves 32 and splits, while 1976 would leave 24
            // and takes the whole block.
            if (blocks_[i].size - size - kHeader >= kSplit) SplitAfter(i, size);
            blocks_[i].in_use = true;
            return blocks_[i].position;
        }
        return -1;
    }

    void Release(int64_t position) {
        size_t i = IndexOf(position);
        blocks_[i].in_use = false;
        // The following block is joined first, because joining into the previous one would shift
        // the indices and make i stale.
        if (IsFree(i + 1)) Join(i);
        if (i > 0 && !blocks_[i - 1].in_use) Join(i - 1);
    }

    // Position of the resized block, or -1.
    int64_t Resize(int64_t position, int64_t size) {
        size_t i = IndexOf(position);
        const int64_t have = blocks_[i].size;
        if (have >= size) {
            // Strictly more than 32 is needed here, unlike the other two splits, so shrinking 992
            // to 944 leaves the block whole.
            if (have - size - kHeader > kSplit) {
                SplitAfter(i, size);
                // The cut-off part sits at i + 1; joining it with a free block behind it keeps two
                // free blocks from standing side by side.
                if (IsFree(i + 2)) Join(i + 1);
            }
            return position;
        }
        // The neighbour's header is not counted as room: 8 followed by a free 968 grows to 976 at
        // most, although the joined block measures 992.
        if (IsFree(i + 1) && have + blocks_[i + 1].size >= size) {
            Join(i);
            if (blocks_[i].size - size - kHeader >= kSplit) SplitAfter(i, size);
            return position;
        }
        // The new place is found while the old block is still in use, so the two cannot overlap,
        // and on failure nothing has changed. Allocate may insert an entry, so Release looks the
        // old block up again by position.
        int64_t moved = Allocate(size);
        if (moved >= 0) Release(position);
        return moved;
    }

private:
    bool IsFree(size_t i) const { return i < blocks_.size() && !blocks_[i].in_use; }

    // The position must belong to a listed block; otherwise the result is the list's size, which
    // is no valid index.
    size_t IndexOf(int64_t position) const {
        auto it = std::find_if(blocks_.begin(), blocks_.end(),
                               [position](const BlockInfo &b) { return b.position == position; });
        return static_cast<size_t>(it - blocks_.begin());
    }

    void SplitAfter(size_t i, int64_t size) {
        // The remainder is computed before block i is cut down; its position 0 is a placeholder
        // until Renumber runs.
        blocks_.insert(blocks_.begin() + static_cast<long>(i) + 1,
                       {0, blocks_[i].size - size - kHeader, kFree});
        blocks_[i].size = size;
        Renumber();
    }

    // Block i takes over block i + 1.
    void Join(size_t i) {
        blocks_[i].size += blocks_[i + 1].size + kHeader;
        blocks_.erase(blocks_.begin() + static_cast<long>(i) + 1);
        Renumber();
    }

    void Renumber() {
        int64_t position = 0;
        for (BlockInfo &b : blocks_) {
            b.position = position;
            position += kHeader + b.size;
        }
    }

    Layout blocks_;
};

// A block the test holds, with the bytes it wrote into it.
struct Held {
    unsigned char *payload;
    // As requested, not rounded up, so padding bytes are not checked.
    uint32_t size;
    unsigned char tag;
};

void Fill(Held &held, unsigned char tag) {
    held.tag = tag;
    // The bytes count up from the tag, so contents that were shifted or came from another block
    // are noticed.
    for (uint32_t i = 0; i < held.size; ++i) held.payload[i] = static_cast<unsigned char>(tag + i);
}

bool Intact(const Held &held, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (held.payload[i] != static_cast<unsigned char>(held.tag + i)) return false;
    return true;
}

class PoolModelTest : public testing::TestWithParam<unsigned> {
protected:
    static constexpr int64_t kUsable = 2048;

    void SetUp() override {
        pool_ = MMemMgrCreate(buffer_, sizeof buffer_);
        ASSERT_NE(pool_, nullptr);
    }

    void Allocate(uint32_t size) {
        auto *payload = static_cast<unsigned char *>(MMemAllocStatic(pool_, size));
        // A zero request skips the model, since its rounded size 0 would fit the first free block.
        int64_t expected = size == 0 ? -1 : model_.Allocate(Rounded(size));
        ASSERT_EQ(payload == nullptr ? -1 : PositionOf(pool_, payload), expected);
        if (payload == nullptr) return;
        held_.push_back({payload, size, 0});
        Fill(held_.back(), NextTag());
    }

    void Release(size_t index) {
        model_.Release(PositionOf(pool_, held_[index].payload));
        MMemFreeStatic(pool_, held_[index].payload);
        held_.erase(held_.begin() + static_cast<long>(index));
    }

    void Resize(size_t index, uint32_t size) {
        Held &held = held_[index];
        void *resized = MMemReallocStatic(pool_, held.payload, size);
        // held.payload still holds the old address here, which is what the model needs to find the
        // block.
        int64_t expected = size == 0 ? -1 : model_.Resize(PositionOf(pool_, held.payload), Rounded(size));
        ASSERT_EQ(resized == nullptr ? -1 : PositionOf(pool_, resized), expected);
        if (resized == nullptr) {
            ASSERT_TRUE(Intact(held, held.size)) << "a refused resize changed the block";
            return;
        }
        held.payload = static_cast<unsigned char *>(resized);
        // Only the bytes common to the old and new size have to survive.
        ASSERT_TRUE(Intact(held, std::min(held.size, size))) << "the resize lost the contents";
        held.size = size;
        Fill(held, NextTag());
    }

    // Addresses that are no block must change nothing.
    void ReleaseNoBlock(size_t index) { MMemFreeStatic(pool_, held_[index].payload + 8); }

    void ExpectMatchesModel() {
        int64_t terminator = 0;
        ASSERT_EQ(ReadLayout(pool_, &terminator), model_.blocks());
        ASSERT_EQ(terminator, kUsable - kHeader);
        ASSERT_EQ(GetMaxAllocMemSize(pool_), model_.Largest());
        for (const Held &held : held_) ASSERT_TRUE(Intact(held, held.size)) << "a block was overwritten";
    }

    // 37 is odd, so 256 successive tags are all different.
    unsigned char NextTag() { return static_cast<unsigned char>(++tags_ * 37); }

    alignas(8) unsigned char buffer_[kUsable];
    MMemPool *pool_ = nullptr;
    PoolModel model_{kUsable};
    std::vector<Held> held_;
    unsigned tags_ = 0;
};

TEST_P(PoolModelTest, RandomOperationsKeepTheBlockList) {
    std::mt19937 random(GetParam());
    // n must not be 0, or n - 1 would wrap; the held_.empty() test below ensures that for the
    // calls that pick a held block.
    auto below = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    auto size = [&random] {
        // Mostly small requests, some large enough to fail, an odd zero.
        uint32_t roll = std::uniform_int_distribution<uint32_t>(0, 99)(random);
        if (roll == 0) return uint32_t{0};
        if (roll < 80) return std::uniform_int_distribution<uint32_t>(1, 120)(random);
        return std::uniform_int_distribution<uint32_t>(121, 1200)(random);
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        size_t roll = below(10);
        if (held_.empty() || roll < 4) {
            Allocate(size());
        } else if (roll < 7) {
            Release(below(held_.size()));
        } else if (roll < 9) {
            Resize(below(held_.size()), size());
        } else {
            // Eight bytes past a payload's start lies inside that payload or on the next header,
            // never on another payload's start.
            ReleaseNoBlock(below(held_.size()));
        }
        // A fatal assertion in a helper only leaves the helper, so the test has to stop itself
        // before a model that no longer agrees is used again.
        if (HasFatalFailure()) return;
        ExpectMatchesModel();
        if (HasFatalFailure()) return;
    }
}

// The range excludes its end, giving the 16 seeds 1 to 16.
INSTANTIATE_TEST_SUITE_P(Seeds, PoolModelTest, testing::Range(1u, 17u));

}  // namespace
}  // namespace kestrum_test
