// A pool's block list as the tests see it: positions relative to the pool's
// first header, read straight from the headers in the caller's buffer.
#pragma once

#include <kestrum.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "memory/pool_block.h"

namespace kestrum_test {

inline constexpr bool kUsed = true;
inline constexpr bool kFree = false;

struct BlockInfo {
    int64_t position;  // of the header, from the first header
    int64_t size;
    bool in_use;
    bool operator==(const BlockInfo &) const = default;
};

inline void PrintTo(const BlockInfo &block, std::ostream *out) {
    *out << "{" << block.position << ", " << block.size << (block.in_use ? ", used}" : ", free}");
}

using Layout = std::vector<BlockInfo>;

// The blocks before the terminator; *terminator receives the terminator's
// position.
inline Layout ReadLayout(MMemPool *pool, int64_t *terminator) {
    auto *first = reinterpret_cast<kestrum::PoolBlock *>(pool);
    auto position = [first](kestrum::PoolBlock *block) {
        return reinterpret_cast<unsigned char *>(block) - reinterpret_cast<unsigned char *>(first);
    };
    Layout layout;
    kestrum::PoolBlock *block = first;
    for (; !kestrum::IsTerminator(block); block = kestrum::NextBlock(block))
        layout.push_back({position(block), block->size, block->in_use != 0});
    *terminator = position(block);
    return layout;
}

// Position of the block whose payload is at payload.
inline int64_t PositionOf(MMemPool *pool, const void *payload) {
    return static_cast<const unsigned char *>(payload) - reinterpret_cast<unsigned char *>(pool) -
           kestrum::POOL_HEADER_SIZE;
}

}  // namespace kestrum_test
