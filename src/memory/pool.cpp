// Fixed-buffer pool: a first-fit allocator whose only state is the list of
// block headers tiling the caller's buffer (memory/pool_block.h). Every
// operation walks that list from the first block; free neighbours are merged
// at once so that the list stays short.
#include <kestrum.h>

#include "memory/pool_block.h"

namespace kestrum {
namespace {

constexpr int64_t POOL_ALIGNMENT = 8;
// The first block's header and the terminator.
constexpr int64_t POOL_OVERHEAD = 2 * POOL_HEADER_SIZE;
// Spare payload from which allocation and in-place growth split a block;
// a shrink splits only above it.
constexpr int64_t SPLIT_THRESHOLD = 32;
// The largest request that still rounds up to a multiple of 8 in 32 bits.
constexpr uint32_t LARGEST_REQUEST = 0xFFFFFFF8;

PoolBlock *FirstBlock(MMemPool *pool) { return reinterpret_cast<PoolBlock *>(pool); }

int64_t RoundedSize(uint32_t size) { return (int64_t{size} + POOL_ALIGNMENT - 1) & ~(POOL_ALIGNMENT - 1); }

bool IsFreeBlock(const PoolBlock *block) { return block->in_use == 0 && !IsTerminator(block); }

void WriteHeader(PoolBlock *block, int64_t size, uint64_t in_use) {
    block->size = size;
    block->in_use = in_use;
}

// Keeps the first `size` payload bytes in block and makes the rest a free
// block of its own.
PoolBlock *SplitBlock(PoolBlock *block, int64_t size) {
    auto *rest = reinterpret_cast<PoolBlock *>(PayloadOf(block) + size);
    WriteHeader(rest, block->size - size - POOL_HEADER_SIZE, 0);
    block->size = size;
    return rest;
}

// block takes over next, header included; next must follow it directly.
void AbsorbBlock(PoolBlock *block, const PoolBlock *next) { block->size += next->size + POOL_HEADER_SIZE; }

// The terminator is free and its size of -1 reads as the largest unsigned
// value, so it passes the test and ends the walk without a test of its own.
PoolBlock *FindFirstFit(PoolBlock *first, int64_t size) {
    PoolBlock *block = first;
    while (block->in_use != 0 || static_cast<uint64_t>(block->size) < static_cast<uint64_t>(size))
        block = NextBlock(block);
    return IsTerminator(block) ? nullptr : block;
}

struct FoundBlock {
    PoolBlock *block;     // header whose payload is the address sought, or null
    PoolBlock *previous;  // the header before it, null for the first block
};

FoundBlock FindBlock(PoolBlock *first, const void *payload) {
    PoolBlock *previous = nullptr;
    for (PoolBlock *block = first; !IsTerminator(block); block = NextBlock(block)) {
        if (PayloadOf(block) == payload) return {block, previous};
        previous = block;
    }
    return {nullptr, nullptr};
}

void *AllocateRounded(PoolBlock *first, int64_t size) {
    PoolBlock *block = FindFirstFit(first, size);
    if (block == nullptr) return nullptr;
    if (block->size - size - POOL_HEADER_SIZE >= SPLIT_THRESHOLD) SplitBlock(block, size);
    block->in_use = 1;
    return PayloadOf(block);
}

void ReleaseFound(FoundBlock found) {
    PoolBlock *block = found.block;
    block->in_use = 0;
    PoolBlock *next = NextBlock(block);
    if (IsFreeBlock(next)) AbsorbBlock(block, next);
    if (found.previous != nullptr && found.previous->in_use == 0) AbsorbBlock(found.previous, block);
}

void ShrinkBlock(PoolBlock *block, int64_t size) {
    PoolBlock *following = NextBlock(block);
    if (block->size - size - POOL_HEADER_SIZE <= SPLIT_THRESHOLD) return;
    PoolBlock *rest = SplitBlock(block, size);
    if (IsFreeBlock(following)) AbsorbBlock(rest, following);
}

// The following block's header is not counted as room: growth needs the
// two payloads alone to reach the new size.
bool GrowInPlace(PoolBlock *block, int64_t size) {
    PoolBlock *following = NextBlock(block);
    if (!IsFreeBlock(following) || block->size + following->size < size) return false;
    AbsorbBlock(block, following);
    if (block->size - size - POOL_HEADER_SIZE >= SPLIT_THRESHOLD) SplitBlock(block, size);
    return true;
}

void *MoveBlock(PoolBlock *first, PoolBlock *block, int64_t size) {
    void *moved = AllocateRounded(first, size);
    if (moved == nullptr) return nullptr;
    void *payload = PayloadOf(block);
    MMemCpy(moved, payload, block->size);
    // The allocation may have split the block before this one, so its
    // neighbour is looked up again.
    ReleaseFound(FindBlock(first, payload));
    return moved;
}

}  // namespace

MMemPool *PoolCreate(void *buffer, int64_t size) {
    if (buffer == nullptr || size < 0) return nullptr;
    auto address = reinterpret_cast<uintptr_t>(buffer);
    uintptr_t start = (address + POOL_ALIGNMENT - 1) & ~uintptr_t{POOL_ALIGNMENT - 1};
    int64_t usable = (size - static_cast<int64_t>(start - address)) & ~(POOL_ALIGNMENT - 1);
    if (usable - POOL_OVERHEAD <= 0) return nullptr;
    auto *first = reinterpret_cast<PoolBlock *>(start);
    WriteHeader(first, usable - POOL_OVERHEAD, 0);
    WriteHeader(reinterpret_cast<PoolBlock *>(start + static_cast<uintptr_t>(usable - POOL_HEADER_SIZE)),
                POOL_TERMINATOR_SIZE, 0);
    return reinterpret_cast<MMemPool *>(first);
}

void *PoolAllocate(MMemPool *pool, uint32_t size) {
    if (size == 0 || size > LARGEST_REQUEST) return nullptr;
    return AllocateRounded(FirstBlock(pool), RoundedSize(size));
}

void PoolRelease(MMemPool *pool, void *payload) {
    FoundBlock found = FindBlock(FirstBlock(pool), payload);
    if (found.block != nullptr) ReleaseFound(found);
}

void *PoolResize(MMemPool *pool, void *payload, uint32_t size) {
    if (size == 0 || size > LARGEST_REQUEST) return nullptr;
    PoolBlock *first = FirstBlock(pool);
    int64_t rounded = RoundedSize(size);
    PoolBlock *block = FindBlock(first, payload).block;
    if (block == nullptr) return nullptr;
    if (block->size >= rounded) {
        ShrinkBlock(block, rounded);
        return payload;
    }
    if (GrowInPlace(block, rounded)) return payload;
    return MoveBlock(first, block, rounded);
}

int64_t PoolLargestFree(MMemPool *pool) {
    int64_t largest = 0;
    for (PoolBlock *block = FirstBlock(pool); !IsTerminator(block); block = NextBlock(block))
        if (block->in_use == 0 && block->size > largest) largest = block->size;
    return largest;
}

}  // namespace kestrum

extern "C" {

MMemPool *MMemMgrCreate(void *buffer, int64_t size) { return kestrum::PoolCreate(buffer, size); }

// The buffer is the caller's and the pool's state lives in it: nothing to do.
void MMemMgrDestroy(MMemPool *) {}

void *MMemAllocStatic(MMemPool *pool, uint32_t size) {
    if (pool == nullptr) return nullptr;
    return kestrum::PoolAllocate(pool, size);
}

void MMemFreeStatic(MMemPool *pool, void *block) {
    if (pool == nullptr || block == nullptr) return;
    kestrum::PoolRelease(pool, block);
}

void *MMemReallocStatic(MMemPool *pool, void *block, uint32_t size) {
    if (pool == nullptr) return nullptr;
    if (block == nullptr) return kestrum::PoolAllocate(pool, size);
    return kestrum::PoolResize(pool, block, size);
}

int64_t GetMaxAllocMemSize(MMemPool *pool) {
    if (pool == nullptr) return MRESULT_INVALID_PARAM;
    return kestrum::PoolLargestFree(pool);
}

}  // extern "C"
