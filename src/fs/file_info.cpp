// File information and path comparison.
#include <kestrum.h>

#include <sys/stat.h>

#include "fs/fs_internal.h"

namespace kestrum::fs {
namespace {

// Sizes and times cross the interface as their low 32 bits.
template <typename T>
constexpr uint32_t Low32(T value) {
    return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

}  // namespace

uint32_t FileAttributes(const struct stat &status) {
    if (S_ISDIR(status.st_mode)) return FILE_ATTR_DIRECTORY;
    if (S_ISREG(status.st_mode)) return FILE_ATTR_NORMAL;
    return 0;
}

void FillFileInfo(const struct stat &status, MFileInfo *info) {
    info->attributes = FileAttributes(status);
    info->size = Low32(status.st_size);
    info->creation_time = Low32(status.st_ctime);
    info->access_time = Low32(status.st_atime);
    info->write_time = Low32(status.st_mtime);
}

}  // namespace kestrum::fs

extern "C" {

int64_t MGetFileInfoS(MFileInfo *info, const char *path) {
    if (info == nullptr || path == nullptr) return 0;
    struct stat status;
    if (stat(path, &status) != 0) return 0;
    kestrum::fs::FillFileInfo(status, info);
    return 1;
}

// The texts alone are compared: no file is consulted, so two spellings of
// one file's path differ.
int64_t MIsSameFileS(const char *first, const char *second) {
    if (first == nullptr || second == nullptr) return 0;
    return MSCsICmp(first, second) == 0 ? 1 : 0;
}

}  // extern "C"
