// Streams over a caller's functions: the record holds the context as its
// handle and the functions in place of chunks.
#include "stream/callback_stream.h"

#include "stream/stream_internal.h"

namespace kestrum::stream {

namespace {

// The record keeps a pointer to the caller's table, not a copy, so each call sees the table as it
// is at that moment.
const StreamCallbacks &CallbacksOf(const MStream *stream) { return *stream->callbacks; }

// The handle is the caller's context, so only the record is released and the result is 1 whatever
// the earlier calls returned.
int64_t CallbackClose(MStream *stream) {
    ReleaseStream(stream);
    return 1;
}

// A missing read function looks the same as the end of the data: a copy from such a stream stops
// with a total of 0.
int64_t CallbackRead(MStream *stream, void *destination, int64_t count) {
    const auto read = CallbacksOf(stream).read;
    return read != nullptr ? read(stream->handle, destination, count) : 0;
}

int64_t CallbackWrite(MStream *stream, const void *source, int64_t count) {
    const auto write = CallbacksOf(stream).write;
    return write != nullptr ? write(stream->handle, source, count) : 0;
}

// Nothing is held between the stream and its functions.
int64_t CallbackFlush(MStream *) { return 1; }

// The origin goes through as a STREAM_SEEK value, not translated to the platform's numbering as
// file streams do.
int64_t CallbackSeek(MStream *stream, int16_t origin, int64_t offset) {
    const auto seek = CallbacksOf(stream).seek;
    return seek != nullptr ? seek(stream->handle, origin, offset) : -1;
}

int64_t CallbackTell(MStream *stream) {
    const auto tell = CallbacksOf(stream).tell;
    return tell != nullptr ? tell(stream->handle) : -1;
}

int64_t CallbackSize(MStream *stream) {
    const auto size = CallbacksOf(stream).size;
    return size != nullptr ? size(stream->handle) : -1;
}

}  // namespace

// The order must follow the fields of StreamOps; close, flush, tell and size share one signature,
// so swapping them would still compile.
const StreamOps CALLBACK_STREAM_OPS = {CallbackClose, CallbackRead, CallbackWrite, CallbackFlush,
                                       CallbackSeek,  CallbackTell, CallbackSize};

MStream *OpenCallbackStream(const StreamCallbacks *callbacks, void *context) {
    MStream *stream = AllocateStream(STREAM_KIND_CALLBACK);
    if (stream == nullptr) return nullptr;
    stream->handle = context;
    stream->callbacks = callbacks;
    return stream;
}

}  // namespace kestrum::stream
