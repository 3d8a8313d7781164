// The arena of a loaded document (arena.cpp): the memory of its section
// names and key texts, carved from a few large chunks instead of one heap
// block each, and freed all at once with the document.
//
// Nothing carved from it is freed alone. That suits what a document keeps
// for its whole life (names, the texts of the file's keys); a value that a
// write makes longer moves to a heap block of its own (entries.h).
#pragma once

#include <kestrum.h>

namespace kestrum::ini {

struct IniArenaChunk;

struct IniArena {
    IniArenaChunk *chunks;  // the newest first; null while nothing was carved
    char *free;             // the unused bytes of the newest chunk
    int64_t left;           // how many there are
    int64_t next_size;      // bytes of the next chunk, which grow up to a limit
};

void IniArenaInit(IniArena *arena);

// Frees every chunk and leaves the arena empty.
void IniArenaRelease(IniArena *arena);

// A new chunk for at least size bytes, carved from at once; null when it
// cannot be allocated (nothing changes then).
char *IniArenaGrow(IniArena *arena, int64_t size);

// size bytes that live as long as the arena; null when memory ran out.
inline char *IniArenaTake(IniArena *arena, int64_t size) {
    if (size > arena->left) return IniArenaGrow(arena, size);
    char *taken = arena->free;
    arena->free += size;
    arena->left -= size;
    return taken;
}

// A copy of the length bytes at text followed by a NUL, in the arena; null
// when memory ran out. The bytes may hold NULs of their own.
char *IniArenaCopy(IniArena *arena, const char *text, int64_t length);

}  // namespace kestrum::ini
