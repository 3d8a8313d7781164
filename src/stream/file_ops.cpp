// Bulk work on top of the stream operations: copying between open streams,
// and whole-file operations addressed by path.
#include "stream/stream_internal.h"

#include <stdio.h>
#include <sys/stat.h>

#include "memory/heap_block.h"
#include "stream/owned_stream.h"

namespace kestrum::stream {
namespace {

using kestrum::memory::HeapBlock;

// The heap buffer that MStreamCopy moves data through.
constexpr int64_t COPY_BUFFER_SIZE = 131072;
// The stack buffer of a whole-file copy.
constexpr int64_t FILE_COPY_BUFFER_SIZE = 1024;

// Whether both paths name one file, through any link or second name.
// Copying a file onto itself would truncate it before it is read.
bool SameFile(const char *first, const char *second) {
    struct stat a;
    struct stat b;
    if (stat(first, &a) != 0 || stat(second, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Moves the rest of source, a file stream, into destination; false if a
// write fell short or the source stopped on a read error rather than at its
// end, since a copy cut short would otherwise pass for a complete one.
bool CopyContents(MStream *source, MStream *destination) {
    unsigned char buffer[FILE_COPY_BUFFER_SIZE];
    for (;;) {
        const int64_t got = MStreamRead(source, buffer, FILE_COPY_BUFFER_SIZE);
        if (got == 0) return ferror(static_cast<FILE *>(source->handle)) == 0;
        if (MStreamWrite(destination, buffer, got) < got) return false;
    }
}

}  // namespace

// After the first pass, each request is what the previous read delivered,
// unless the remaining count is smaller than the buffer.
int64_t CopyStream(MStream *source, MStream *target, int64_t count) {
    if (count <= 0) return 0;
    HeapBlock buffer(COPY_BUFFER_SIZE);
    if (buffer.get() == nullptr) return 0;
    int64_t total = 0;
    int64_t remaining = count;
    int64_t request = COPY_BUFFER_SIZE;
    for (;;) {
        if (remaining < COPY_BUFFER_SIZE) request = remaining;
        const int64_t got = MStreamRead(source, buffer.get(), request);
        const int64_t written = MStreamWrite(target, buffer.get(), got);
        total += written;
        remaining -= written;
        if (written < got || remaining == 0 || got == 0) break;
        request = got;
    }
    return total;
}

// 1 only if every byte reached the destination file: its close, where the
// last buffered bytes are written, has to succeed as well.
int64_t CopyFile(const char *destination, const char *source) {
    OwnedStream in(OpenFileStream(source, STREAM_MODE_READ));
    if (in.get() == nullptr || SameFile(destination, source)) return 0;
    OwnedStream out(OpenFileStream(destination, STREAM_MODE_WRITE));
    if (out.get() == nullptr) return 0;
    const bool copied = CopyContents(in.get(), out.get());
    in.Close();
    const bool written = out.Close();
    return copied && written ? 1 : 0;
}

}  // namespace kestrum::stream

namespace {

int64_t Succeeded(int platform_result) { return platform_result == 0 ? 1 : 0; }

}  // namespace

extern "C" {

// Checked before anything is read: a read from source with nowhere to put
// it would move source on.
int64_t MStreamCopy(MStream *source, MStream *target, int64_t count) {
    if (source == nullptr || target == nullptr) return 0;
    return kestrum::stream::CopyStream(source, target, count);
}

int64_t MStreamFileGetSizeS(const char *path) {
    struct stat status;
    if (path == nullptr || stat(path, &status) != 0) return -1;
    return status.st_size;
}

int64_t MStreamFileCopyS(const char *destination, const char *source) {
    if (destination == nullptr || source == nullptr) return 0;
    return kestrum::stream::CopyFile(destination, source);
}

int64_t MStreamFileRenameS(const char *old_path, const char *new_path) {
    if (old_path == nullptr || new_path == nullptr) return 0;
    return Succeeded(rename(old_path, new_path));
}

int64_t MStreamFileMoveS(const char *new_path, const char *old_path) {
    return MStreamFileRenameS(old_path, new_path);
}

int64_t MStreamFileDeleteS(const char *path) {
    if (path == nullptr) return 0;
    return Succeeded(remove(path));
}

}  // extern "C"
