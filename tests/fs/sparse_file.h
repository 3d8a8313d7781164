// A file of a given size that takes no disk space, for size fields that
// keep only their low 32 bits.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace kestrum_test {

inline bool MakeSparseFile(const std::string &path, off_t size) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool sized = ftruncate(fd, size) == 0;
    return close(fd) == 0 && sized;
}

// 5,000,000,000 bytes: 705,032,704 in the low 32 bits.
constexpr off_t kFiveGigabytes = 5000000000LL;
constexpr uint32_t kFiveGigabytesLow32 = 705032704u;

}  // namespace kestrum_test
