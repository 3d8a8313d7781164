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

    // The kernel version sets the numbers and leaves the buffers alone.
    char untouched = 0;
    _tag_vxkernel_Version version{-1, -1, -1, -1, nullptr, &untouched, nullptr};
    VXKERNEL_GetVersion(&version);
    if (version.major != 3 || version.minor != 0 || version.revision != 0 || version.build != 1) return 1;
    if (version.version_text != nullptr || version.build_date != &untouched || version.notice_text != nullptr)
        return 1;
    return untouched == 0 ? 0 : 1;
}
