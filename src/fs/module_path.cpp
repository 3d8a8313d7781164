// The running program's path, and its directory in narrow and wide form.
#include <kestrum.h>

#include <string.h>
#include <unistd.h>

#include "fs/fs_internal.h"
#include "memory/heap_block.h"

namespace kestrum::fs {
namespace {

using kestrum::memory::HeapBlock;

constexpr const char *OWN_EXECUTABLE_LINK = "/proc/self/exe";
constexpr uint32_t NARROW_CODE_PAGE = 1;

// Length of the directory part of path, its last separator included; 0
// when path has no separator.
size_t DirectoryLength(const char *path, size_t length) {
    while (length > 0 && path[length - 1] != '/' && path[length - 1] != '\\') --length;
    return length;
}

int64_t ModulePath(char *buffer, uint32_t capacity) {
    HeapBlock work(PATH_BUFFER_SIZE);
    if (work.get() == nullptr) return MRESULT_NO_MEMORY;
    const int64_t length = MGetModuleFileName(nullptr, work.get(), PATH_BUFFER_SIZE);
    if (length == 0) return MRESULT_FAILED;
    const size_t directory = DirectoryLength(work.get(), static_cast<size_t>(length));
    if (directory == 0 || capacity < directory + 1) return MRESULT_FAILED;
    memcpy(buffer, work.get(), directory);
    buffer[directory] = 0;
    return MRESULT_OK;
}

int64_t WideModulePath(MWChar *buffer, uint32_t capacity) {
    HeapBlock work(capacity);
    if (work.get() == nullptr) return MRESULT_NO_MEMORY;
    const int64_t result = ModulePath(work.get(), capacity);
    // The wide copy is left unterminated; the narrow step kept room for a
    // terminator, so the unit after the path stays as the caller had it.
    if (result == MRESULT_OK)
        MMultiByteToWideChar(NARROW_CODE_PAGE, work.get(), static_cast<int64_t>(strlen(work.get())), buffer,
                             capacity);
    return result;
}

}  // namespace
}  // namespace kestrum::fs

extern "C" {

// Only the running program (a null module) is known. The caller's buffer
// holds PATH_BUFFER_SIZE bytes whatever capacity it passes.
int64_t MGetModuleFileName(void *module, char *buffer, int64_t) {
    if (module != nullptr || buffer == nullptr) return 0;
    const ssize_t length = readlink(kestrum::fs::OWN_EXECUTABLE_LINK, buffer, kestrum::fs::PATH_BUFFER_SIZE);
    if (length <= 0 || length >= kestrum::fs::PATH_BUFFER_SIZE) return 0;
    buffer[length] = 0;
    return length;
}

int64_t MGetModulePathS(char *buffer, uint32_t capacity) {
    if (buffer == nullptr) return MRESULT_INVALID_PARAM;
    return kestrum::fs::ModulePath(buffer, capacity);
}

int64_t MGetModulePathW(MWChar *buffer, uint32_t capacity) {
    if (buffer == nullptr) return MRESULT_INVALID_PARAM;
    return kestrum::fs::WideModulePath(buffer, capacity);
}

}  // extern "C"
