// A pool driven by the input: the first bytes choose the buffer's size and
// misalignment, the rest is decoded into allocate, release and resize calls
// (through the pool functions and through the heap routing with a pool
// handle). After every call the block list is walked and checked: it tiles
// the area up to the terminator, sizes are multiples of 8, no two free blocks
// are neighbours, exactly the live blocks are in use, each holds the bytes
// written into it, and every failed call left the buffer as it was.
#include <kestrum.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Must equal sizeof(Header). Walk steps from block to block by this amount, and the split
// arithmetic charges it for each new block.
constexpr int64_t kHeaderSize = 16;
// No real block can have this size, because Walk requires every other header to hold zero or more.
constexpr int64_t kTerminator = -1;
// This is 2^32 - 8, the largest multiple of 8 that fits 32 bits. A request one byte larger would
// round up to 2^32, so the model expects the pool to refuse it.
constexpr uint32_t kLargestRoundable = 4294967288u;

// Walk copies raw pool bytes into this struct, so field order and widths must match what the pool
// keeps in front of each payload.
struct Header {
    int64_t size;
    uint64_t in_use;
};

// One entry of a walk. The address is that of the payload, 16 bytes past the header. Entries
// describe the pool at the moment of the walk and go stale with the next call that changes it.
struct Block {
    const uint8_t *address;
    int64_t size;
    bool in_use;
};

// The model's record of a block the pool handed out. The pool may give more than was requested,
// and only the requested bytes are filled and compared. The seed is enough to recompute the
// contents, so no copy is kept.
struct LiveBlock {
    uint8_t *payload;
    uint32_t requested;
    uint8_t seed;
};

[[noreturn]] void Fail(const char *what) {
    fprintf(stderr, "pool property broken: %s\n", what);
    abort();
}

void Check(bool condition, const char *what) {
    if (!condition) {
        Fail(what);
    }
}

// The sum is cut to its low 8 bits: seed 250 at index 1 gives 257, stored as 1. As 7 is odd, the
// values repeat only after 256 bytes, so contents moved by a few bytes do not match.
uint8_t PatternByte(uint8_t seed, uint32_t index) { return static_cast<uint8_t>(seed + index * 7u); }

// Starting at an offset lets a grown block receive its new tail without rewriting the bytes just
// checked.
void Fill(const LiveBlock &block, uint32_t from) {
    for (uint32_t i = from; i < block.requested; i++) {
        block.payload[i] = PatternByte(block.seed, i);
    }
}

// Owns the buffer and works out the aligned area on its own, so that the pool's layout is compared
// with a second calculation and not with itself.
class PoolRig {
public:
    PoolRig(size_t size, size_t misalignment) : size_(size) {
        // The buffer ends where the heap block ends, so a stray access past
        // it is caught; the bytes before it only serve the misalignment.
        storage_ = static_cast<uint8_t *>(malloc(size + misalignment));
        base_ = storage_ + misalignment;
        uintptr_t address = reinterpret_cast<uintptr_t>(base_);
        // Rounds up to a multiple of 8. With address 1003 and size 100 the area starts at 1008; 95
        // bytes are left before the end at 1103, and usable becomes 88.
        uintptr_t start = (address + 7) / 8 * 8;
        // The subtraction is signed because the aligned start can lie past the end of a tiny
        // buffer. One byte at an address one past a multiple of 8 gives -6, which the division
        // turns into 0 instead of a huge unsigned number.
        int64_t usable = (static_cast<int64_t>(address + size) - static_cast<int64_t>(start)) / 8 * 8;
        area_ = reinterpret_cast<uint8_t *>(start);
        usable_ = usable;
        // Covers the whole buffer, including the bytes lost to alignment at either end, so a write
        // there shows up as well.
        snapshot_.resize(size);
    }
    // Frees the pointer malloc returned; base_ may lie up to 7 bytes inside that block.
    ~PoolRig() { free(storage_); }

    uint8_t *base() { return base_; }
    size_t size() const { return size_; }
    int64_t usable() const { return usable_; }
    uint8_t *area() { return area_; }

    // The block list as the headers describe it; checks the structural
    // invariants on the way.
    std::vector<Block> Walk() const {
        std::vector<Block> blocks;
        // The terminator's header fills the last 16 usable bytes. Usable must therefore be at
        // least 16, which the entry point ensures by returning early for small buffers.
        const uint8_t *end = area_ + usable_ - kHeaderSize;
        const uint8_t *at = area_;
        bool previous_free = false;
        while (true) {
            Check(at <= end, "the walk runs past the terminator's place");
            Header header;
            memcpy(&header, at, sizeof header);
            if (at == end) {
                Check(header.size == kTerminator && header.in_use == 0, "terminator header damaged");
                break;
            }
            // Zero passes as a size. A terminator found too early fails here, because its size is
            // negative.
            Check(header.size >= 0 && header.size % 8 == 0, "block size not a multiple of 8");
            Check(header.in_use == 0 || header.in_use == 1, "in_use neither 0 nor 1");
            // Comparing with the room left avoids adding an unchecked size to a pointer. With 96
            // usable bytes the terminator sits at 80, so a first block may hold at most 80 - 0 -
            // 16 = 64. Each step advances by at least 16, so the walk ends.
            Check(header.size <= end - at - kHeaderSize, "block overlaps the terminator");
            bool in_use = header.in_use == 1;
            Check(in_use || !previous_free, "two free neighbours");
            previous_free = !in_use;
            blocks.push_back({at + kHeaderSize, header.size, in_use});
            at += kHeaderSize + header.size;
        }
        return blocks;
    }

    // Take it directly before the call under test: CheckUnchanged compares with the latest
    // snapshot, and a Fill in between would look like a change made by the pool.
    void Snapshot() { memcpy(snapshot_.data(), base_, size_); }
    void CheckUnchanged(const char *what) const { Check(memcmp(snapshot_.data(), base_, size_) == 0, what); }

private:
    size_t size_;
    uint8_t *storage_;
    uint8_t *base_;
    uint8_t *area_;
    int64_t usable_;
    std::vector<uint8_t> snapshot_;
};

// Gives 0 when no block is free, and the pool must then report 0 too.
int64_t LargestFree(const std::vector<Block> &blocks) {
    int64_t largest = 0;
    for (const Block &block : blocks) {
        if (!block.in_use && block.size > largest) {
            largest = block.size;
        }
    }
    return largest;
}

// Walk lists blocks in address order, so the first match is the lowest one. The result points into
// the vector, which must outlive it.
const Block *FirstFit(const std::vector<Block> &blocks, int64_t rounded) {
    for (const Block &block : blocks) {
        if (!block.in_use && block.size >= rounded) {
            return &block;
        }
    }
    return nullptr;
}

// Matches only the exact start of a payload; an address inside a block gives null.
const Block *Find(const std::vector<Block> &blocks, const uint8_t *payload) {
    for (const Block &block : blocks) {
        if (block.address == payload) {
            return &block;
        }
    }
    return nullptr;
}

void CheckLive(const std::vector<Block> &blocks, const std::vector<LiveBlock> &live) {
    size_t in_use = 0;
    for (const Block &block : blocks) {
        in_use += block.in_use ? 1 : 0;
    }
    // The count and the lookups below need each other: the count finds a block in use that the
    // model does not know, the lookups find a known one that was lost.
    Check(in_use == live.size(), "blocks in use differ from the live blocks");
    for (const LiveBlock &entry : live) {
        const Block *block = Find(blocks, entry.payload);
        Check(block != nullptr && block->in_use, "a live block is not in use");
        Check(block->size >= static_cast<int64_t>(entry.requested), "a live block shrank below its request");
        for (uint32_t i = 0; i < entry.requested; i++) {
            if (entry.payload[i] != PatternByte(entry.seed, i)) {
                Fail("a live block's contents changed");
            }
        }
    }
}

// Three of the eight choices are edge cases: zero, the 32-bit limit, and sizes up to 8192, twice
// the largest buffer. The rest stay small so that many blocks can live side by side.
uint32_t RequestSize(FuzzedDataProvider &input) {
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            return 0;
        case 1:
            return input.PickValueInArray<uint32_t>({kLargestRoundable, kLargestRoundable + 1, UINT32_MAX});
        case 2:
            return input.ConsumeIntegralInRange<uint32_t>(1, 8192);
        default:
            return input.ConsumeIntegralInRange<uint32_t>(1, 200);
    }
}

// Widening to 64 bits first keeps the addition of 7 from wrapping near the 32-bit limit. 13
// becomes 16, and 16 stays 16.
int64_t Rounded(uint32_t size) { return (static_cast<int64_t>(size) + 7) / 8 * 8; }

constexpr int64_t kSplitSpare = 32;

// Where a call should put a block and how large it should then be.
struct Placement {
    const uint8_t *address;
    int64_t size;
};

// Taking a free block splits off its rest when 32 bytes or more remain
// beyond a new header.
Placement Taken(const Block &fit, int64_t rounded) {
    // For a request rounded to 56, a free block of 104 leaves 104 - 56 - 16 = 32 and is split; one
    // of 96 leaves 24 and is handed out whole.
    return {fit.address, fit.size - rounded - kHeaderSize >= kSplitSpare ? rounded : fit.size};
}

// The block list must come from a walk made after the call, since the size is read from the new
// headers.
void CheckPlacement(const std::vector<Block> &blocks, const void *result, const Placement &expected,
                    const char *what) {
    Check(result == expected.address, what);
    const Block *block = Find(blocks, static_cast<const uint8_t *>(result));
    Check(block != nullptr && block->size == expected.size, what);
}

// live_ mirrors the blocks in use. Each operation predicts the outcome from a walk made before the
// call, then updates live_ to match, so the check after every step can compare the two.
class Driver {
public:
    Driver(PoolRig &rig, MMemPool *pool, FuzzedDataProvider &input) : rig_(rig), pool_(pool), input_(input) {}

    void Run() {
        CheckLive(rig_.Walk(), live_);
        // Every round takes at least one byte to choose its operation, so the loop ends with the
        // input.
        while (input_.remaining_bytes() > 0) {
            switch (input_.ConsumeIntegralInRange<int>(0, 5)) {
                case 0:
                case 1:
                    Allocate();
                    break;
                case 2:
                    Release();
                    break;
                case 3:
                    Resize();
                    break;
                case 4:
                    ReleaseForeign();
                    break;
                default:
                    ResizeForeign();
                    break;
            }
            std::vector<Block> blocks = rig_.Walk();
            CheckLive(blocks, live_);
            Check(GetMaxAllocMemSize(pool_) == LargestFree(blocks),
                  "GetMaxAllocMemSize is not the largest free block");
        }
    }

private:
    void Allocate() {
        uint32_t size = RequestSize(input_);
        bool through_heap_routing = input_.ConsumeBool();
        std::vector<Block> before = rig_.Walk();
        rig_.Snapshot();
        if (through_heap_routing && input_.ConsumeIntegralInRange<int>(0, 7) == 0) {
            // The heap routing takes 64-bit sizes; the pool cannot serve one
            // beyond 32 bits, whatever its low half says.
            Check(MMemAlloc(pool_, (int64_t{1} << 32) + size) == nullptr, "a pool granted more than 32 bits");
            rig_.CheckUnchanged("a refused 64-bit allocation changed the buffer");
            return;
        }
        void *result = through_heap_routing ? MMemAlloc(pool_, size) : MMemAllocStatic(pool_, size);
        // Zero and unroundable sizes must fail whatever is free. The fit is searched in the list
        // from before the call, as the call itself changes the headers.
        const Block *fit = size == 0 || size > kLargestRoundable ? nullptr : FirstFit(before, Rounded(size));
        if (fit == nullptr) {
            Check(result == nullptr, "an allocation succeeded without a free block large enough");
            rig_.CheckUnchanged("a failed allocation changed the buffer");
            return;
        }
        CheckPlacement(rig_.Walk(), result, Taken(*fit, Rounded(size)),
                       "the allocation is not the first fit, split so");
        Adopt(static_cast<uint8_t *>(result), size);
    }

    // Writes every requested byte, so a block that overlaps a header or another live block is
    // noticed by the next walk or contents check.
    void Adopt(uint8_t *payload, uint32_t size) {
        LiveBlock block{payload, size, input_.ConsumeIntegral<uint8_t>()};
        Fill(block, 0);
        live_.push_back(block);
    }

    // Callers must make sure live_ is not empty; otherwise size() - 1 wraps to the largest size_t.
    size_t PickLive() { return input_.ConsumeIntegralInRange<size_t>(0, live_.size() - 1); }

    void Release() {
        if (live_.empty()) {
            rig_.Snapshot();
            MMemFreeStatic(pool_, nullptr);
            MMemFree(pool_, nullptr);
            rig_.CheckUnchanged("releasing null changed the buffer");
            return;
        }
        size_t index = PickLive();
        // Copied out first, because the erase below moves or destroys the entry.
        uint8_t *payload = live_[index].payload;
        live_.erase(live_.begin() + static_cast<ptrdiff_t>(index));
        if (input_.ConsumeBool()) {
            MMemFree(pool_, payload);
        } else {
            MMemFreeStatic(pool_, payload);
        }
    }

    void Resize() {
        uint32_t size = RequestSize(input_);
        bool through_heap_routing = input_.ConsumeBool();
        // The empty test comes first, which also keeps PickLive from being reached without a live
        // block.
        if (live_.empty() || input_.ConsumeIntegralInRange<int>(0, 7) == 0) {
            // A null block: the resize is an allocation.
            std::vector<Block> before = rig_.Walk();
            rig_.Snapshot();
            void *result = through_heap_routing ? MMemRealloc(pool_, nullptr, size)
                                                : MMemReallocStatic(pool_, nullptr, size);
            const Block *fit =
                size == 0 || size > kLargestRoundable ? nullptr : FirstFit(before, Rounded(size));
            if (fit == nullptr) {
                Check(result == nullptr, "a resize of null succeeded without room");
                rig_.CheckUnchanged("a failed resize of null changed the buffer");
                return;
            }
            CheckPlacement(rig_.Walk(), result, Taken(*fit, Rounded(size)),
                           "a resize of null is not the first fit");
            Adopt(static_cast<uint8_t *>(result), size);
            return;
        }
        size_t index = PickLive();
        LiveBlock &entry = live_[index];
        std::vector<Block> before = rig_.Walk();
        // Cannot be null: the check after the previous step found every live payload in the list.
        const Block *block = Find(before, entry.payload);
        rig_.Snapshot();
        void *result = through_heap_routing ? MMemRealloc(pool_, entry.payload, size)
                                            : MMemReallocStatic(pool_, entry.payload, size);
        Placement expected{};
        // On failure the entry stays in live_ untouched, because the old block must remain valid
        // and in use.
        if (!ResizeOutcome(before, *block, size, &expected)) {
            Check(result == nullptr, "a resize succeeded without room");
            rig_.CheckUnchanged("a failed resize changed the buffer");
            return;
        }
        Check(result != nullptr, "a resize failed although there was room");
        CheckPlacement(rig_.Walk(), result, expected,
                       "a resize put the block elsewhere or sized it otherwise");
        // The smaller of the two sizes. Going from 40 to 100 keeps 40 bytes and fills 40 to 99;
        // going from 100 to 40 keeps 40 and fills nothing.
        uint32_t kept = entry.requested < size ? entry.requested : size;
        entry.payload = static_cast<uint8_t *>(result);
        // Must run before the Fill below, which would otherwise cover up lost bytes only when
        // growing past them, and before the requested size is replaced.
        for (uint32_t i = 0; i < kept; i++) {
            if (entry.payload[i] != PatternByte(entry.seed, i)) {
                Fail("a resize lost the block's contents");
            }
        }
        entry.requested = size;
        Fill(entry, kept);
    }

    // Shrinking splits off a rest of more than 32 bytes; growing absorbs a
    // free follower when the two payloads reach the size (and splits that
    // as an allocation does); otherwise the block moves to the first fit
    // while the old one is still in use. False when the resize must fail.
    static bool ResizeOutcome(const std::vector<Block> &blocks, const Block &block, uint32_t size,
                              Placement *expected) {
        if (size == 0 || size > kLargestRoundable) {
            return false;
        }
        int64_t rounded = Rounded(size);
        // A rest of exactly 32 is not split off here, unlike in Taken: shrinking 104 to 56 leaves
        // 104 - 56 - 16 = 32, so the block keeps 104, while 112 leaves 40 and is cut to 56.
        if (block.size >= rounded) {
            *expected = {block.address,
                         block.size - rounded - kHeaderSize > kSplitSpare ? rounded : block.size};
            return true;
        }
        // Only works because block is an element of blocks, where the next element is the next
        // block in memory.
        const Block *next = &block + 1;
        // The follower's header does not count towards the room. Blocks of 40 and 24 serve 64 in
        // place, but not 72, although joined they would hold 80.
        if (next != blocks.data() + blocks.size() && !next->in_use && block.size + next->size >= rounded) {
            // The absorbed header adds 16 bytes to the joined block, and a split spends 16 on a
            // new one. The two cancel, so the rest is simply both payloads minus the request.
            int64_t joined = block.size + next->size + kHeaderSize;
            *expected = {block.address, block.size + next->size - rounded >= kSplitSpare ? rounded : joined};
            return true;
        }
        const Block *fit = FirstFit(blocks, rounded);
        if (fit == nullptr) {
            return false;
        }
        *expected = Taken(*fit, rounded);
        return true;
    }

    // An address that is the payload of no block: the buffer's first byte,
    // a byte inside a block, a freed block's address, or one outside.
    uint8_t *ForeignAddress() {
        std::vector<Block> blocks = rig_.Walk();
        uint8_t *candidate;
        switch (input_.ConsumeIntegralInRange<int>(0, 2)) {
            case 0:
                // Size is at least 1, so size - 1 does not wrap. These offsets need not be
                // aligned.
                candidate = rig_.base() + input_.ConsumeIntegralInRange<size_t>(0, rig_.size() - 1);
                break;
            case 1:
                candidate = reinterpret_cast<uint8_t *>(&foreign_);
                break;
            default:
                // Aligned addresses hit headers and payload starts far more often. The range
                // includes the end of the area itself.
                candidate = rig_.area() + 8 * input_.ConsumeIntegralInRange<int64_t>(0, rig_.usable() / 8);
                break;
        }
        const Block *block = Find(blocks, candidate);
        // A live payload is not foreign, and releasing it here would leave live_ out of step. Null
        // tells the callers to skip the step.
        if (block != nullptr && block->in_use) {
            return nullptr;
        }
        return candidate;
    }

    void ReleaseForeign() {
        uint8_t *address = ForeignAddress();
        if (address == nullptr) {
            return;
        }
        rig_.Snapshot();
        MMemFreeStatic(pool_, address);
        // Releasing a free block again is allowed and changes nothing, as
        // its neighbours are in use.
        rig_.CheckUnchanged("releasing an address that is no live block changed the buffer");
    }

    void ResizeForeign() {
        uint8_t *address = ForeignAddress();
        if (address == nullptr || Find(rig_.Walk(), address) != nullptr) {
            // Resizing a free block is not a caller's mistake the pool can see.
            return;
        }
        uint32_t size = RequestSize(input_);
        rig_.Snapshot();
        // Must fail for whatever size was picked, even one that the pool could serve elsewhere.
        Check(MMemReallocStatic(pool_, address, size) == nullptr, "resizing a foreign address succeeded");
        rig_.CheckUnchanged("resizing a foreign address changed the buffer");
    }

    PoolRig &rig_;
    MMemPool *pool_;
    FuzzedDataProvider &input_;
    std::vector<LiveBlock> live_;
    uint64_t foreign_[4] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    size_t buffer_size = input.ConsumeIntegralInRange<size_t>(1, 4096);
    size_t misalignment = input.ConsumeIntegralInRange<size_t>(0, 7);
    PoolRig rig(buffer_size, misalignment);
    MMemPool *pool = MMemMgrCreate(rig.base(), static_cast<int64_t>(buffer_size));
    // The 32 bytes are one block header and the terminator. As usable is a multiple of 8, 32 must
    // be refused and 40 gives a single block of 8 bytes.
    if (rig.usable() - 32 <= 0) {
        Check(pool == nullptr, "a pool was made in a buffer too small for one block");
        return 0;
    }
    Check(pool == reinterpret_cast<MMemPool *>(rig.area()), "the handle is not the aligned area start");
    std::vector<Block> blocks = rig.Walk();
    // With 88 usable bytes, for example, the one free block holds 56.
    Check(blocks.size() == 1 && !blocks[0].in_use && blocks[0].size == rig.usable() - 32,
          "a new pool is not one free block");
    Check(GetMaxAllocMemSize(nullptr) == MRESULT_INVALID_PARAM, "GetMaxAllocMemSize(null) is not 2");
    Driver(rig, pool, input).Run();
    // Blocks may still be live here. The pool sits inside the rig's buffer, so it must be
    // destroyed before the rig goes out of scope and frees that memory.
    MMemMgrDestroy(pool);
    return 0;
}
