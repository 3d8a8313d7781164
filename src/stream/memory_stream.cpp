// Memory streams: a fixed stream over a caller's buffer, or a growable one
// over a list of chunks that only ever gains chunks at its end, so that data
// once written never moves.
//
// The record looks at one chunk at a time (handle, chunk_size, chunk_pos);
// chunk_start remembers where that chunk begins in the stream, which keeps
// telling, reading and writing free of walks over the list, and seek_mark
// the chunk that the last seek left, which keeps going back and forth
// between two places (filling in a header, rewriting what was just read)
// free of walks from the head. A position on a boundary between chunks
// belongs to the end of the earlier chunk; the next read or write steps over.
#include "stream/stream_internal.h"

namespace kestrum::stream {
namespace {

constexpr int64_t CHUNK_HEADER_BYTES = sizeof(MemChunk);
constexpr int64_t LIST_HEADER_BYTES = sizeof(MemChunkList);

bool IsGrowable(const MStream *stream) { return stream->chunks != nullptr; }

// A fixed stream's chunk_start stays 0, so this serves both forms.
int64_t Position(const MStream *stream) { return stream->chunk_start + stream->chunk_pos; }

int64_t RoomInChunk(const MStream *stream) { return stream->chunk_size - stream->chunk_pos; }

unsigned char *Cursor(const MStream *stream) {
    return static_cast<unsigned char *>(stream->handle) + stream->chunk_pos;
}

int64_t Smaller(int64_t a, int64_t b) { return a < b ? a : b; }

void EnterChunk(MStream *stream, MemChunk *chunk, int64_t start, int64_t offset) {
    stream->chunks->current = chunk;
    stream->handle = ChunkData(chunk);
    stream->chunk_size = chunk->size;
    stream->chunk_pos = offset;
    stream->chunk_start = start;
}

// From the end of the current chunk to the start of the one after it.
void StepToNext(MStream *stream) {
    EnterChunk(stream, stream->chunks->current->next, stream->chunk_start + stream->chunk_size, 0);
}

// Links a new full-size chunk after the last one; false if there is no
// memory for it.
bool AppendChunk(MStream *stream) {
    auto *chunk = static_cast<MemChunk *>(MMemAlloc(nullptr, CHUNK_HEADER_BYTES + MEMORY_CHUNK_SIZE));
    if (chunk == nullptr) return false;
    chunk->size = MEMORY_CHUNK_SIZE;
    chunk->next = nullptr;
    stream->chunks->current->next = chunk;
    return true;
}

// Makes room for the next byte read; false at the end of the buffer or of
// the chunks.
bool NextChunkForReading(MStream *stream) {
    if (!IsGrowable(stream) || stream->chunks->current->next == nullptr) return false;
    StepToNext(stream);
    return true;
}

// Makes room for the next byte written, growing the list at its end.
bool NextChunkForWriting(MStream *stream) {
    if (!IsGrowable(stream)) return false;
    if (stream->chunks->current->next == nullptr && !AppendChunk(stream)) return false;
    StepToNext(stream);
    return true;
}

// The sum, held at the limits of the type instead of overflowing; seek
// targets are clamped to the data afterwards anyway.
int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// Positions the stream at target, clamped into 0..length.
void PlaceAt(MStream *stream, int64_t target) {
    if (target > stream->length) target = stream->length;
    if (target < 0) target = 0;
    if (!IsGrowable(stream)) {
        stream->chunk_pos = target;
        return;
    }
    // A walk from any chunk that begins before the target ends where a walk
    // from the head would; a target on a chunk's starting boundary belongs
    // to the chunk before it, so that chunk is no place to start.
    MemChunk *chunk = stream->chunks->head;
    int64_t start = 0;
    if (stream->seek_mark_start < target) {
        chunk = stream->seek_mark;
        start = stream->seek_mark_start;
    }
    if (stream->chunk_start < target && stream->chunk_start > start) {
        chunk = stream->chunks->current;
        start = stream->chunk_start;
    }
    stream->seek_mark = stream->chunks->current;
    stream->seek_mark_start = stream->chunk_start;
    while (target - start > chunk->size) {
        start += chunk->size;
        chunk = chunk->next;
    }
    EnterChunk(stream, chunk, start, target - start);
}

int64_t MemFlush(MStream *) { return 1; }

}  // namespace

const StreamOps MEMORY_STREAM_OPS = {MemClose, MemRead, MemWrite, MemFlush, MemSeek, MemTell, MemGetSize};

MStream *OpenMemory(void *buffer, int64_t size) {
    MStream *stream = AllocateStream(STREAM_KIND_MEMORY);
    if (stream == nullptr) return nullptr;
    if (buffer != nullptr) {
        stream->handle = buffer;
        stream->chunk_size = size;
        stream->length = size;
        return stream;
    }
    const int64_t first_size = size >= 1 && size <= MEMORY_CHUNK_SIZE ? size : MEMORY_CHUNK_SIZE;
    void *block = MMemAlloc(nullptr, LIST_HEADER_BYTES + CHUNK_HEADER_BYTES + first_size);
    if (block == nullptr) {
        ReleaseStream(stream);
        return nullptr;
    }
    auto *list = static_cast<MemChunkList *>(block);
    auto *first = reinterpret_cast<MemChunk *>(list + 1);
    first->size = first_size;
    first->next = nullptr;
    list->head = first;
    stream->chunks = list;
    EnterChunk(stream, first, 0, 0);
    stream->seek_mark = first;
    return stream;
}

int64_t MemClose(MStream *stream) {
    if (IsGrowable(stream)) {
        MemChunk *chunk = stream->chunks->head->next;
        while (chunk != nullptr) {
            MemChunk *next = chunk->next;
            MMemFree(nullptr, chunk);
            chunk = next;
        }
        MMemFree(nullptr, stream->chunks);  // the first chunk goes with it
    }
    ReleaseStream(stream);
    return 1;
}

// A fixed stream reads on to the end of its buffer whatever its length says;
// a growable one stops at its length.
int64_t MemRead(MStream *stream, void *destination, int64_t count) {
    if (count <= 0) return 0;
    if (IsGrowable(stream)) {
        count = Smaller(count, stream->length - Position(stream));
        if (count <= 0) return 0;
    }
    auto *out = static_cast<unsigned char *>(destination);
    int64_t done = 0;
    while (done < count) {
        if (RoomInChunk(stream) <= 0 && !NextChunkForReading(stream)) break;
        const int64_t piece = Smaller(RoomInChunk(stream), count - done);
        MMemCpy(out + done, Cursor(stream), piece);
        stream->chunk_pos += piece;
        done += piece;
    }
    return done;
}

int64_t MemWrite(MStream *stream, const void *source, int64_t count) {
    if (count <= 0) return 0;
    const auto *in = static_cast<const unsigned char *>(source);
    int64_t done = 0;
    while (done < count) {
        if (RoomInChunk(stream) <= 0 && !NextChunkForWriting(stream)) break;
        const int64_t piece = Smaller(RoomInChunk(stream), count - done);
        MMemCpy(Cursor(stream), in + done, piece);
        stream->chunk_pos += piece;
        done += piece;
    }
    if (Position(stream) > stream->length) stream->length = Position(stream);
    return done;
}

int64_t MemSeek(MStream *stream, int16_t origin, int64_t offset) {
    int64_t base = 0;
    switch (origin) {
        case STREAM_SEEK_BEGIN:
            base = 0;
            break;
        case STREAM_SEEK_END:
            base = stream->length;
            break;
        case STREAM_SEEK_CURRENT:
            base = Position(stream);
            break;
        default:
            return 1;
    }
    PlaceAt(stream, SaturatingAdd(base, offset));
    return 0;
}

int64_t MemTell(MStream *stream) { return Position(stream); }

int64_t MemGetSize(MStream *stream) { return stream->length; }

}  // namespace kestrum::stream

extern "C" {

MStream *MStreamOpenFromMemoryBlock(void *buffer, int64_t size) {
    return kestrum::stream::OpenMemory(buffer, size);
}

// The back end is exported too; a handle that is not a memory stream gets
// the answer the dispatch gives an unknown kind rather than being taken
// apart as one.
int64_t AMStreamMemClose(MStream *stream) {
    return kestrum::stream::IsMemoryStream(stream) ? kestrum::stream::MemClose(stream) : 0;
}

int64_t AMStreamMemRead(MStream *stream, void *destination, int64_t count) {
    if (!kestrum::stream::IsMemoryStream(stream) || destination == nullptr) return 0;
    return kestrum::stream::MemRead(stream, destination, count);
}

int64_t AMStreamMemWrite(MStream *stream, const void *source, int64_t count) {
    if (!kestrum::stream::IsMemoryStream(stream) || source == nullptr) return 0;
    return kestrum::stream::MemWrite(stream, source, count);
}

int64_t AMStreamMemSeek(MStream *stream, int16_t origin, int64_t offset) {
    return kestrum::stream::IsMemoryStream(stream) ? kestrum::stream::MemSeek(stream, origin, offset) : -1;
}

int64_t AMStreamMemTell(MStream *stream) {
    return kestrum::stream::IsMemoryStream(stream) ? kestrum::stream::MemTell(stream) : 0;
}

int64_t AMStreamMemGetSize(MStream *stream) {
    return kestrum::stream::IsMemoryStream(stream) ? kestrum::stream::MemGetSize(stream) : 0;
}

int64_t MStreamSetSize(MStream *stream, int64_t size) {
    if (!kestrum::stream::IsMemoryStream(stream)) return -1;
    if (size < stream->length) stream->length = size;
    if (stream->length < 0) stream->length = 0;
    return stream->length;
}

}  // extern "C"
