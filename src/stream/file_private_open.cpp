// File streams for files that the library itself creates next to a user's:
// opened with the platform's open call, so that a link at the name can be
// refused and a new file kept private, then wrapped as any file stream.
#include "stream/stream_open_private.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "stream/stream_internal.h"

namespace kestrum::stream {

namespace {

constexpr mode_t OWNER_READ_WRITE = 0600;

}  // namespace

MStream *CreatePrivateFile(const char *path) {
    if (path == nullptr) return nullptr;
    // The record comes first, so that running out of memory creates nothing.
    MStream *stream = AllocateStream(STREAM_KIND_FILE);
    if (stream == nullptr) return nullptr;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, OWNER_READ_WRITE);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) close(fd);
        ReleaseStream(stream);
        return nullptr;
    }
    stream->handle = file;
    return stream;
}

}  // namespace kestrum::stream
