// Opening a file stream with more control than an open mode gives, for
// callers inside the library that write files of their own beside a user's.
#ifndef KESTRUM_STREAM_OPEN_PRIVATE_H
#define KESTRUM_STREAM_OPEN_PRIVATE_H

#include <kestrum.h>

namespace kestrum::stream {

// Creates path, or empties the file at it, and opens it for writing as an
// ordinary file stream (closed with MStreamClose). A symbolic link at path
// is not followed, and a new file is readable and writable by its owner
// only. Null on failure; nothing is created when the record cannot be
// allocated.
MStream *CreatePrivateFile(const char *path);

}  // namespace kestrum::stream

#endif  // KESTRUM_STREAM_OPEN_PRIVATE_H
