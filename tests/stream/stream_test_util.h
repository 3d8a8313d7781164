// Helpers shared by the stream tests.
#pragma once

#include <dirent.h>
#include <kestrum.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kestrum_test {

// Bytes that differ from their neighbours and do not repeat every 256, so
// that misplaced data shows.
inline std::string Pattern(size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 8) * 7 + seed) & 0xFF);
    return bytes;
}

// Descriptors open in this process, to show that a failed open kept none.
inline int OpenDescriptors() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

struct StreamCloser {
    void operator()(MStream *stream) const { MStreamClose(stream); }
};
using StreamPtr = std::unique_ptr<MStream, StreamCloser>;

// The stream's bytes from its current position on, read in odd-sized pieces.
inline std::string ReadRest(MStream *stream) {
    std::string bytes;
    char piece[5000];
    for (int64_t got; (got = MStreamRead(stream, piece, sizeof piece)) > 0;)
        bytes.append(piece, static_cast<size_t>(got));
    return bytes;
}

}  // namespace kestrum_test
