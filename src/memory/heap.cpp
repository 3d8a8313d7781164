// Heap routing and byte ranges: a null pool goes to the platform heap, any
// other pool to the fixed-buffer pool, whose sizes are 32 bits wide.
#include <kestrum.h>

#include <stdlib.h>
#include <string.h>

#include "memory/null_order.h"

namespace {

constexpr int64_t LARGEST_POOL_REQUEST = 0xFFFFFFFF;

// A pool request whose size does not fit the pool's 32-bit width is refused
// rather than cut to its low bits.
bool FitsPool(int64_t size) { return size >= 0 && size <= LARGEST_POOL_REQUEST; }

// realloc(block, 0) releases the block and answers null on glibc and on
// bionic, which a caller takes for a failed resize that kept the block, and
// frees again. A zero-byte block from malloc takes the old one's place
// instead; if there is none, the old block stays.
void *ResizeOnHeap(void *block, int64_t size) {
    if (size != 0 || block == nullptr) return realloc(block, static_cast<size_t>(size));
    void *replacement = malloc(0);
    if (replacement != nullptr) free(block);
    return replacement;
}

}  // namespace

extern "C" {

void *MMemAlloc(MMemPool *pool, int64_t size) {
    if (pool == nullptr) return malloc(static_cast<size_t>(size));
    if (!FitsPool(size)) return nullptr;
    return MMemAllocStatic(pool, static_cast<uint32_t>(size));
}

void *MMemRealloc(MMemPool *pool, void *block, int64_t size) {
    if (pool == nullptr) return ResizeOnHeap(block, size);
    if (!FitsPool(size)) return nullptr;
    return MMemReallocStatic(pool, block, static_cast<uint32_t>(size));
}

void MMemFree(MMemPool *pool, void *block) {
    if (pool == nullptr)
        free(block);
    else
        MMemFreeStatic(pool, block);
}

void MMemSet(void *destination, uint8_t value, int64_t count) {
    if (destination != nullptr) memset(destination, value, static_cast<size_t>(count));
}

void MMemCpy(void *destination, const void *source, int64_t count) {
    if (destination != nullptr && source != nullptr) memcpy(destination, source, static_cast<size_t>(count));
}

void MMemMove(void *destination, const void *source, int64_t count) {
    if (destination != nullptr && source != nullptr) memmove(destination, source, static_cast<size_t>(count));
}

int64_t MMemCmp(const void *first, const void *second, int64_t count) {
    if (first == nullptr || second == nullptr) return kestrum::CompareNulls(first, second);
    return memcmp(first, second, static_cast<size_t>(count));
}

}  // extern "C"
