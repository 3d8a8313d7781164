// Built as C++ against the public header: the same records and the kernel
// version function under its decorated name.
#include <kestrum.h>

#include <cstddef>
#include <cstdio>

static_assert(sizeof(MFileInfo) == 20);
static_assert(offsetof(MIniItem, size) == 3 * sizeof(void *) + 4);
static_assert(offsetof(_tag_vxkernel_Version, version_text) == 32);

int main() {
    void *block = MMemAlloc(nullptr, 16);
    if (block == nullptr) return 1;
    MMemFree(nullptr, block);
    return 0;
}
