// The private interface shared by the stream files.
//
//   stream.cpp             stream records, and the exported operations,
//                          dispatching on a stream's kind
//   file_stream.cpp        file streams over the platform's buffered files, opened by path
//   descriptor_stream.cpp  file streams over a duplicate of a descriptor that a caller
//                          inside the library opened (descriptor_stream.h)
//   file_ops.cpp           stream-to-stream copy and whole-file operations by path
//   memory_stream.cpp      fixed streams over a caller's buffer, growable chunked streams
//   callback_stream.cpp    streams over functions of a caller inside the library
//                          (callback_stream.h)
//   owned_stream.h         a stream closed when its scope ends
//
// Every stream is one MStream record on the heap. A file stream keeps only
// the platform file; a memory stream keeps a window on one chunk (or on the
// caller's buffer) and, when growable, the list of chunks it owns; a
// callback stream keeps its functions and the context they are given.
#pragma once

#include <kestrum.h>

namespace kestrum::stream {

constexpr int64_t STREAM_KIND_FILE = 1;
constexpr int64_t STREAM_KIND_MEMORY = 2;
constexpr int64_t STREAM_KIND_CALLBACK = 3;

struct StreamCallbacks;

// Size of every chunk a growable stream appends, and the largest first chunk.
constexpr int64_t MEMORY_CHUNK_SIZE = 16384;

// One chunk of a growable stream; its size bytes of data follow the header.
struct MemChunk {
    int64_t size;    // data bytes in this chunk
    MemChunk *next;  // the following chunk, or null for the last
};

inline unsigned char *ChunkData(MemChunk *chunk) { return reinterpret_cast<unsigned char *>(chunk + 1); }

// The chunks of a growable stream. The header and the first chunk share one
// heap block, so releasing the list releases the first chunk too.
struct MemChunkList {
    MemChunk *head;     // the first chunk
    MemChunk *current;  // the chunk holding the position (handle points at its data)
};

}  // namespace kestrum::stream

// The record behind every stream handle.
struct MStream {
    void *handle;                                       // file: the FILE; memory: the current chunk's data;
                                                        // callback: the context
    int64_t kind;                                       // STREAM_KIND_FILE, _MEMORY or _CALLBACK
    int64_t chunk_size;                                 // memory: bytes in the current chunk (or buffer)
    int64_t chunk_pos;                                  // memory: position inside it, 0..chunk_size
    kestrum::stream::MemChunkList *chunks;              // growable memory: the chunk list; else null
    int64_t length;                                     // memory: data bytes in the stream
    int64_t chunk_start;                                // growable memory: stream offset of the current
                                                        // chunk, so that telling never walks the list
    kestrum::stream::MemChunk *seek_mark;               // growable memory: the chunk the last seek left,
    int64_t seek_mark_start;                            // and its offset; a seek back there walks from it
    const kestrum::stream::StreamCallbacks *callbacks;  // callback: its functions; else null
};

namespace kestrum::stream {

// What each kind of stream does for the exported operations.
struct StreamOps {
    int64_t (*close)(MStream *stream);
    int64_t (*read)(MStream *stream, void *destination, int64_t count);
    int64_t (*write)(MStream *stream, const void *source, int64_t count);
    int64_t (*flush)(MStream *stream);
    int64_t (*seek)(MStream *stream, int16_t origin, int64_t offset);
    int64_t (*tell)(MStream *stream);
    int64_t (*get_size)(MStream *stream);
};

extern const StreamOps FILE_STREAM_OPS;
extern const StreamOps MEMORY_STREAM_OPS;
extern const StreamOps CALLBACK_STREAM_OPS;

// The operations for the stream's kind; null for a null stream or a kind
// this library does not know.
inline const StreamOps *OpsOf(const MStream *stream) {
    if (stream == nullptr) return nullptr;
    if (stream->kind == STREAM_KIND_FILE) return &FILE_STREAM_OPS;
    if (stream->kind == STREAM_KIND_MEMORY) return &MEMORY_STREAM_OPS;
    if (stream->kind == STREAM_KIND_CALLBACK) return &CALLBACK_STREAM_OPS;
    return nullptr;
}

inline bool IsMemoryStream(const MStream *stream) {
    return stream != nullptr && stream->kind == STREAM_KIND_MEMORY;
}

// Opens a file stream on the file at path (null path: null); the wide form
// narrows the path first and refuses one with a unit above U+00FF or of 256
// units or more.
MStream *OpenFileStream(const char *path, uint16_t mode);
MStream *OpenFileStreamWide(const MWChar *path, uint16_t mode);

// Opens a fixed stream over buffer, or a growable one when buffer is null.
MStream *OpenMemory(void *buffer, int64_t size);

// A zero-filled stream record of the given kind from the heap, or null.
MStream *AllocateStream(int64_t kind);
void ReleaseStream(MStream *stream);

// Memory-stream back end; only ever given memory streams.
int64_t MemClose(MStream *stream);
int64_t MemRead(MStream *stream, void *destination, int64_t count);
int64_t MemWrite(MStream *stream, const void *source, int64_t count);
int64_t MemSeek(MStream *stream, int16_t origin, int64_t offset);
int64_t MemTell(MStream *stream);
int64_t MemGetSize(MStream *stream);

}  // namespace kestrum::stream
