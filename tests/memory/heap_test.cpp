#include <gtest/gtest.h>
#include <kestrum.h>

TEST(Heap, NullPoolAllocatesFromTheHeap) {
    void *block = MMemAlloc(nullptr, 100);
    ASSERT_NE(block, nullptr);
    MMemSet(block, 0x41, 100);
    MMemFree(nullptr, block);
}
