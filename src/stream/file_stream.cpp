// File streams: one platform buffered file per stream, with no buffering or
// position of our own, so every operation is a single stdio call.
#include "stream/stream_internal.h"

#include <stdio.h>

namespace kestrum::stream {
namespace {

// Offsets travel through fseek and ftell, whose long is 64 bits on the
// targets we build for.
static_assert(sizeof(long) == sizeof(int64_t), "file offsets need a 64-bit long");

// The platform mode string of each open mode, by mode - 1.
constexpr const char *MODE_STRINGS[] = {"rb", "wb", "ab", "rb+", "wb+", "ab+"};
constexpr uint16_t MODE_COUNT = sizeof(MODE_STRINGS) / sizeof(MODE_STRINGS[0]);

// Room for a narrowed wide path, terminator included.
constexpr int64_t NARROW_PATH_SIZE = 256;

// Any mode outside the table, 0 included, opens for reading: the wrapped
// subtraction sends 0 to 65535.
const char *ModeString(uint16_t mode) {
    const auto index = static_cast<uint16_t>(mode - 1);
    return MODE_STRINGS[index < MODE_COUNT ? index : 0];
}

// Our origins number the end 1 and the current position 2; anything else
// counts from the start.
int PlatformOrigin(int16_t origin) {
    if (origin == STREAM_SEEK_END) return SEEK_END;
    if (origin == STREAM_SEEK_CURRENT) return SEEK_CUR;
    return SEEK_SET;
}

FILE *FileOf(MStream *stream) { return static_cast<FILE *>(stream->handle); }

int64_t FileClose(MStream *stream) {
    const bool closed = fclose(FileOf(stream)) == 0;
    ReleaseStream(stream);
    return closed ? 1 : 0;
}

int64_t FileRead(MStream *stream, void *destination, int64_t count) {
    return static_cast<int64_t>(fread(destination, 1, static_cast<size_t>(count), FileOf(stream)));
}

int64_t FileWrite(MStream *stream, const void *source, int64_t count) {
    return static_cast<int64_t>(fwrite(source, 1, static_cast<size_t>(count), FileOf(stream)));
}

int64_t FileFlush(MStream *stream) { return fflush(FileOf(stream)) == 0 ? 1 : 0; }

int64_t FileSeek(MStream *stream, int16_t origin, int64_t offset) {
    return fseek(FileOf(stream), static_cast<long>(offset), PlatformOrigin(origin));
}

int64_t FileTell(MStream *stream) { return ftell(FileOf(stream)); }

int64_t FileGetSize(MStream *stream) {
    FILE *file = FileOf(stream);
    const long position = ftell(file);
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, position, SEEK_SET);
    return size;
}

// The largest unit that narrows to a byte of the same value.
constexpr MWChar LARGEST_NARROW_UNIT = 0x00FF;

// Narrows a wide path into narrowed; false, with nothing narrowed, when a
// unit does not fit a byte or the path does not fit the buffer. Cutting a
// unit to its low byte would make another path: U+022E U+022E U+012F
// narrows to "../", U+0100 to the terminator.
bool NarrowPath(const MWChar *path, char (&narrowed)[NARROW_PATH_SIZE]) {
    int64_t length = 0;
    for (; path[length] != 0; ++length)
        if (length == NARROW_PATH_SIZE - 1 || path[length] > LARGEST_NARROW_UNIT) return false;
    MWCharToChar(path, narrowed, NARROW_PATH_SIZE);
    return true;
}

}  // namespace

const StreamOps FILE_STREAM_OPS = {FileClose, FileRead, FileWrite,  FileFlush,
                                   FileSeek,  FileTell, FileGetSize};

// The record is taken before the file is opened: a write-mode open that runs
// out of memory then leaves an existing file as it was instead of truncated.
MStream *OpenFileStream(const char *path, uint16_t mode) {
    if (path == nullptr) return nullptr;
    MStream *stream = AllocateStream(STREAM_KIND_FILE);
    if (stream == nullptr) return nullptr;
    stream->handle = fopen(path, ModeString(mode));
    if (stream->handle == nullptr) {
        ReleaseStream(stream);
        return nullptr;
    }
    return stream;
}

MStream *OpenFileStreamWide(const MWChar *path, uint16_t mode) {
    char narrowed[NARROW_PATH_SIZE];
    if (path == nullptr || !NarrowPath(path, narrowed)) return nullptr;
    return OpenFileStream(narrowed, mode);
}

}  // namespace kestrum::stream

namespace {

// 1 if a stream was opened, which is closed again; what the close returns
// does not matter to an existence test.
int64_t OpenedAndClosed(MStream *stream) {
    if (stream == nullptr) return 0;
    MStreamClose(stream);
    return 1;
}

}  // namespace

extern "C" {

MStream *MStreamOpenFromFileS(const char *path, uint16_t mode) {
    return kestrum::stream::OpenFileStream(path, mode);
}

MStream *MStreamOpenFromFileW(const MWChar *path, uint16_t mode) {
    return kestrum::stream::OpenFileStreamWide(path, mode);
}

int64_t MStreamFileExistsS(const char *path) {
    return OpenedAndClosed(kestrum::stream::OpenFileStream(path, STREAM_MODE_READ));
}

int64_t MStreamFileExistsW(const MWChar *path) {
    return OpenedAndClosed(kestrum::stream::OpenFileStreamWide(path, STREAM_MODE_READ));
}

MStream *MStreamFileCreateS(const char *path) {
    return kestrum::stream::OpenFileStream(path, STREAM_MODE_WRITE);
}

MStream *MStreamFileCreateW(const MWChar *path) {
    return kestrum::stream::OpenFileStreamWide(path, STREAM_MODE_WRITE);
}

}  // extern "C"
