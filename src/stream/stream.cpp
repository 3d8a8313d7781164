// The stream handle: records, and the exported operations that hand each
// call to the back end of the stream's kind.
#include "stream/stream_internal.h"

namespace kestrum::stream {

MStream *AllocateStream(int64_t kind) {
    auto *stream = static_cast<MStream *>(MMemAlloc(nullptr, sizeof(MStream)));
    if (stream == nullptr) return nullptr;
    MMemSet(stream, 0, sizeof(MStream));
    stream->kind = kind;
    return stream;
}

void ReleaseStream(MStream *stream) { MMemFree(nullptr, stream); }

}  // namespace kestrum::stream

namespace {

// A seek that could not be made; 0 would read as success.
constexpr int64_t SEEK_REFUSED = -1;

}  // namespace

extern "C" {

int64_t MStreamClose(MStream *stream) {
    const auto *ops = kestrum::stream::OpsOf(stream);
    return ops != nullptr ? ops->close(stream) : 0;
}

int64_t MStreamRead(MStream *stream, void *destination, int64_t count) {
    const auto *ops = kestrum::stream::OpsOf(stream);
    if (ops == nullptr || destination == nullptr || count <= 0) return 0;
    return ops->read(stream, destination, count);
}

int64_t MStreamWrite(MStream *stream, const void *source, int64_t count) {
    const auto *ops = kestrum::stream::OpsOf(stream);
    if (ops == nullptr || source == nullptr || count <= 0) return 0;
    return ops->write(stream, source, count);
}

int64_t MStreamFlush(MStream *stream) {
    const auto *ops = kestrum::stream::OpsOf(stream);
    return ops != nullptr ? ops->flush(stream) : 0;
}

int64_t MStreamSeek(MStream *stream, int16_t origin, int64_t offset) {
    const auto *ops = kestrum::stream::OpsOf(stream);
    return ops != nullptr ? ops->seek(stream, origin, offset) : SEEK_REFUSED;
}

int64_t MStreamTell(MStream *stream) {
    const auto *ops = kestrum::stream::OpsOf(stream);
    return ops != nullptr ? ops->tell(stream) : 0;
}

int64_t MStreamGetSize(MStream *stream) {
    const auto *ops = kestrum::stream::OpsOf(stream);
    return ops != nullptr ? ops->get_size(stream) : 0;
}

}  // extern "C"
