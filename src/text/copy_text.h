// Heap copies of byte ranges as terminated strings, for the names and
// paths that the library keeps past the call that gave them.
#pragma once

#include <kestrum.h>

namespace kestrum {

// A copy of the length bytes at text followed by a NUL, from MMemAlloc with
// a null pool (MMemFree frees it); null when memory ran out. The bytes may
// hold NULs of their own.
inline char *CopyText(const char *text, int64_t length) {
    auto *copy = static_cast<char *>(MMemAlloc(nullptr, length + 1));
    if (copy == nullptr) return nullptr;
    MMemCpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace kestrum
