// File streams over a duplicate of a descriptor, wrapped as any file stream.
#include "stream/descriptor_stream.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "stream/stream_internal.h"

namespace kestrum::stream {

MStream *OpenDescriptor(int fd, uint16_t mode, char *buffer, int64_t size) {
    if (mode != STREAM_MODE_READ && mode != STREAM_MODE_WRITE) return nullptr;
    MStream *stream = AllocateStream(STREAM_KIND_FILE);
    if (stream == nullptr) return nullptr;
    // The copy is what closing the stream closes, so fd stays open; both share one file offset, so
    // stream reads and writes move fd's too.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE *file = copy >= 0 ? fdopen(copy, mode == STREAM_MODE_READ ? "rb" : "wb") : nullptr;
    if (file == nullptr) {
        // A failed fdopen leaves the copy open, and no stream exists to close it.
        if (copy >= 0) close(copy);
        ReleaseStream(stream);
        return nullptr;
    }
    // setvbuf must precede any other operation on the file.
    if (buffer != nullptr) setvbuf(file, buffer, _IOFBF, static_cast<size_t>(size));
    stream->handle = file;
    return stream;
}

}  // namespace kestrum::stream
