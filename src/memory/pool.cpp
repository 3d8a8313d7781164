#include <kestrum.h>
extern "C" {
void *MMemAllocStatic(MMemPool *, uint32_t) { return nullptr; }
void *MMemReallocStatic(MMemPool *, void *, uint32_t) { return nullptr; }
void MMemFreeStatic(MMemPool *, void *) {}
}
