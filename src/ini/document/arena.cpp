// The arena of a loaded document.
//
// Chunks start small, so that a small file costs little, and double up to
// a limit at which the bytes a full chunk leaves unused (less than one key
// line) stay a small share of it.
#include "ini/document/arena.h"

namespace kestrum::ini {

namespace {

constexpr int64_t FIRST_CHUNK_SIZE = 1024;
constexpr int64_t LARGEST_CHUNK_SIZE = 65536;

}  // namespace

// The header of a chunk; its bytes follow it.
struct IniArenaChunk {
    IniArenaChunk *next;  // the chunk carved from before this one
};

void IniArenaInit(IniArena *arena) {
    arena->chunks = nullptr;
    arena->free = nullptr;
    arena->left = 0;
    arena->next_size = FIRST_CHUNK_SIZE;
}

// The chunks are freed oldest first. The newest lie at the top of a heap
// that grows upwards, and a heap gives memory back to the system as its
// top is freed: newest first, that would be once for every chunk.
void IniArenaRelease(IniArena *arena) {
    IniArenaChunk *oldest_first = nullptr;
    for (IniArenaChunk *chunk = arena->chunks; chunk != nullptr;) {
        IniArenaChunk *next = chunk->next;
        chunk->next = oldest_first;
        oldest_first = chunk;
        chunk = next;
    }
    for (IniArenaChunk *chunk = oldest_first; chunk != nullptr;) {
        IniArenaChunk *next = chunk->next;
        MMemFree(nullptr, chunk);
        chunk = next;
    }
    IniArenaInit(arena);
}

// What is left of the old chunk is given up: the chunk that takes its
// place is at least as large.
char *IniArenaGrow(IniArena *arena, int64_t size) {
    const int64_t bytes = size > arena->next_size ? size : arena->next_size;
    auto *chunk =
        static_cast<IniArenaChunk *>(MMemAlloc(nullptr, static_cast<int64_t>(sizeof(IniArenaChunk)) + bytes));
    if (chunk == nullptr) return nullptr;
    chunk->next = arena->chunks;
    arena->chunks = chunk;
    char *taken = reinterpret_cast<char *>(chunk + 1);
    arena->free = taken + size;
    arena->left = bytes - size;
    if (arena->next_size < LARGEST_CHUNK_SIZE) arena->next_size *= 2;
    return taken;
}

char *IniArenaCopy(IniArena *arena, const char *text, int64_t length) {
    char *copy = IniArenaTake(arena, length + 1);
    if (copy == nullptr) return nullptr;
    MMemCpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace kestrum::ini
