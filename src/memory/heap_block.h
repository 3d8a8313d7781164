// A block of the process heap owned by one scope, for the library's own
// working memory.
#pragma once

#include <kestrum.h>

namespace kestrum::memory {

// Allocates size bytes through MMemAlloc with a null pool and frees them
// when the scope ends; get() is null when the allocation failed.
class HeapBlock {
public:
    explicit HeapBlock(int64_t size) : data_(static_cast<char *>(MMemAlloc(nullptr, size))) {}
    ~HeapBlock() { MMemFree(nullptr, data_); }
    HeapBlock(const HeapBlock &) = delete;
    HeapBlock &operator=(const HeapBlock &) = delete;
    char *get() const { return data_; }

    // Takes over a block that MMemAlloc(nullptr, ...) returned; null is fine.
    static HeapBlock Adopt(char *block) { return HeapBlock(block); }

private:
    explicit HeapBlock(char *block) : data_(block) {}

    char *data_;
};

}  // namespace kestrum::memory
