// What the file-system files share: the size of their path buffers and the
// one rule that turns a file's status into an MFileInfo.
#pragma once

#include <kestrum.h>

#include <sys/stat.h>

namespace kestrum::fs {

// Paths built or read by this subsystem (a search's joined entry path, the
// running program's path) fit 256 bytes with their terminator.
constexpr int64_t PATH_BUFFER_SIZE = 256;

// The attributes of a status: directory, regular file, or 0 for any other
// kind of entry.
uint32_t FileAttributes(const struct stat &status);

// Fills info from status, keeping the low 32 bits of the size and times.
void FillFileInfo(const struct stat &status, MFileInfo *info);

}  // namespace kestrum::fs
