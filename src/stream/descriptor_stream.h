// File streams over a descriptor that a caller inside the library opened
// itself, with flags no open mode gives (exclusive creation, no following
// of links) or with a lock held on it.
#pragma once

#include <kestrum.h>

namespace kestrum::stream {

// Opens an ordinary file stream (closed with MStreamClose) over a duplicate
// of fd, from fd's current offset, for reading (STREAM_MODE_READ) or
// writing (STREAM_MODE_WRITE, which truncates nothing). fd stays the
// caller's, and so does buffer: when not null, the stream buffers through
// its size bytes, which must outlive the stream. Null on failure.
MStream *OpenDescriptor(int fd, uint16_t mode, char *buffer, int64_t size);

}  // namespace kestrum::stream
