// The header that tiles a pool's buffer. A pool is nothing but a run of these
// headers, each followed by its payload, ended by a terminator header; the
// pool code and the tests that inspect a pool's layout share this view.
#pragma once

#include <stdint.h>

namespace kestrum {

struct PoolBlock {
    int64_t size;     // payload bytes after the header, a multiple of 8; -1 ends the pool
    uint64_t in_use;  // 1 while allocated, 0 while free (0 in the terminator)
};

constexpr int64_t POOL_HEADER_SIZE = sizeof(PoolBlock);
constexpr int64_t POOL_TERMINATOR_SIZE = -1;

inline bool IsTerminator(const PoolBlock *block) { return block->size == POOL_TERMINATOR_SIZE; }

inline unsigned char *PayloadOf(PoolBlock *block) {
    return reinterpret_cast<unsigned char *>(block) + POOL_HEADER_SIZE;
}

inline PoolBlock *NextBlock(PoolBlock *block) {
    return reinterpret_cast<PoolBlock *>(PayloadOf(block) + block->size);
}

}  // namespace kestrum
