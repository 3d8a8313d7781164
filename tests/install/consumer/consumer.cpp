// Built against the installed header and library only; exits 0 when the
// calls it makes behave.
#include <kestrum.h>

int main() {
    constexpr int64_t kSize = 64;
    auto *block = static_cast<unsigned char *>(MMemAlloc(nullptr, kSize));
    if (block == nullptr) return 1;
    MMemSet(block, 0x5A, kSize);
    unsigned char expected[kSize];
    for (unsigned char &byte : expected) byte = 0x5A;
    const bool same = MMemCmp(block, expected, kSize) == 0;
    MMemFree(nullptr, block);
    return same ? 0 : 1;
}
