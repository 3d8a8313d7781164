/*
 * kestrum.h - the public interface of libkestrum.so.
 *
 * A platform-abstraction library: heap and fixed-buffer pools, narrow and
 * wide strings, UTF-8/UTF-16 conversion, one stream handle over files and
 * memory, directory search, file information, an INI configuration engine,
 * mutexes and auto-reset events, a clock and version records.
 *
 * Divisions of this header:
 *   1. Export macro, common types and result codes
 *   2. Memory: heap routing and fixed-buffer pools
 *   3. Text: narrow strings, wide strings, UTF-8/UTF-16 conversion
 *   4. Streams: file streams, copy and file operations, memory streams
 *   5. File system: directory search, file information, module path
 *   6. INI configuration files
 *   7. Threads, time and version
 *
 * Usable from C11 and C++. Every function here is exported from the shared
 * object; nothing else is. Boolean words are int64_t values: 1 for success
 * or true, 0 for failure or false. Narrow strings are NUL-terminated bytes;
 * wide strings are NUL-terminated 16-bit units, one unit per character.
 *
 * Null pointers: each comment says what a null argument does. Where it
 * says nothing of one, a null makes the call return its failure value
 * without touching anything.
 *
 * Capacities and lengths: a capacity is the whole room of a buffer, its
 * terminator included. A returned length leaves the terminator out unless
 * the comment says "terminator included" (as the reported sizes of
 * MCharToWChar and MIniFindFirstCategoryS do).
 *
 * Threads: the library starts no thread and keeps no global state. Its
 * stateless functions (memory, text, path and file functions, the clock and
 * the versions) may be called from any thread at once. A handle (pool,
 * stream, search, INI document) is used by one thread at a time: callers
 * that share one serialise their calls. Mutexes and events are the
 * exception: any number of threads may use one at once. MSrand and
 * MGetRandomNumber share one process-wide sequence. Calls on one INI file
 * through different handles or processes are coordinated by a file lock
 * (section 6).
 */
#ifndef KESTRUM_H
#define KESTRUM_H

#include <stddef.h>
#include <stdint.h>

#define KESTRUM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * 1. Common types and result codes
 * ------------------------------------------------------------------------ */

#define MRESULT_OK            0 /* the operation succeeded */
#define MRESULT_FAILED        1 /* attempted and failed */
#define MRESULT_INVALID_PARAM 2 /* a required handle or argument was null */
#define MRESULT_NO_MEMORY     4 /* an allocation failed (there is no code 3) */

typedef uint16_t MWChar; /* one unit of a wide string */

typedef struct MMemPool MMemPool;         /* fixed-buffer pool, inside the caller's buffer */
typedef struct MStream MStream;           /* file or memory stream */
typedef struct MDirFind MDirFind;         /* directory search */
typedef struct MIniDocument MIniDocument; /* loaded INI document */
typedef struct MMutex MMutex;             /* plain, non-recursive mutex */
typedef struct MEvent MEvent;             /* auto-reset event */

/* ------------------------------------------------------------------------
 * 2. Memory
 *
 * A null pool selects the process heap; a pool from MMemMgrCreate selects
 * that pool. A block is released through the pool it came from.
 * ------------------------------------------------------------------------ */

/* New block of size bytes from the heap (null pool) or from the pool; null
 * on failure. On the pool route a size of 0 or above 32 bits gives null. */
KESTRUM_API void *MMemAlloc(MMemPool *pool, int64_t size);
/* Resizes block (null: allocates); may move it. Null on failure, the old
 * block then stays allocated and unchanged. */
KESTRUM_API void *MMemRealloc(MMemPool *pool, void *block, int64_t size);
/* Releases block; a null block does nothing. */
KESTRUM_API void MMemFree(MMemPool *pool, void *block);
/* Sets count bytes at destination to value. Null destination: does nothing. */
KESTRUM_API void MMemSet(void *destination, uint8_t value, int64_t count);
/* Copies count bytes; the ranges must not overlap. Null either: copies
 * nothing. */
KESTRUM_API void MMemCpy(void *destination, const void *source, int64_t count);
/* Copies count bytes; the ranges may overlap. Null either: copies nothing. */
KESTRUM_API void MMemMove(void *destination, const void *source, int64_t count);
/* Compares count unsigned bytes: negative, zero or positive. A null range
 * sorts before any other; two nulls are equal. */
KESTRUM_API int64_t MMemCmp(const void *first, const void *second, int64_t count);

/* Makes a pool inside buffer (size bytes); null when buffer is null or too
 * small to hold a block of 8 bytes besides its bookkeeping. */
KESTRUM_API MMemPool *MMemMgrCreate(void *buffer, int64_t size);
/* Ends a pool; releases nothing (the buffer is the caller's). Null: does
 * nothing. */
KESTRUM_API void MMemMgrDestroy(MMemPool *pool);
/* First-fit block of size bytes (rounded up to 8); null if none is free or
 * for a null pool. */
KESTRUM_API void *MMemAllocStatic(MMemPool *pool, uint32_t size);
/* Releases a block of the pool; a null pool, a null block and foreign
 * addresses are ignored. */
KESTRUM_API void MMemFreeStatic(MMemPool *pool, void *block);
/* Resizes a block of the pool in place or by moving it (null block:
 * allocates); null on failure or for a null pool, the old block then stays
 * allocated and intact. */
KESTRUM_API void *MMemReallocStatic(MMemPool *pool, void *block, uint32_t size);
/* Largest request the pool would grant now; 0 if none; 2 for a null pool. */
KESTRUM_API int64_t GetMaxAllocMemSize(MMemPool *pool);

/* ------------------------------------------------------------------------
 * 3. Text
 * ------------------------------------------------------------------------ */

/* Decimal text (leading white space, an optional sign, digits) converted as
 * MStol, then its low 32 bits taken as a signed number and sign-extended:
 * "4294967295" gives -1. 0 for null or text without a numeral. */
KESTRUM_API int64_t MStoi(const char *string);
/* Decimal text (leading white space, an optional sign, digits) to a 64-bit
 * value, saturating at INT64_MIN and INT64_MAX; 0 for null or text without
 * a numeral. MStoi64 is the same function under another name. */
KESTRUM_API int64_t MStol(const char *string);
/* The same as MStol: both are 64-bit, both saturate. */
KESTRUM_API int64_t MStoi64(const char *string);
/* Length in bytes, terminator not counted; 0 for null. */
KESTRUM_API int64_t MSCsLen(const char *string);
/* First occurrence of sought in string, or null (also for null arguments). */
KESTRUM_API char *MSCsStr(const char *string, const char *sought);
/* First occurrence of the low 8 bits of character, or null (also for a null
 * string). */
KESTRUM_API char *MSCsChr(const char *string, int32_t character);
/* Last occurrence of the low 8 bits of character, or null (also for a null
 * string). */
KESTRUM_API char *MSCsRChr(const char *string, int32_t character);
/* Appends source to destination; returns destination, or null (nothing
 * written) when either is null. */
KESTRUM_API char *MSCsCat(char *destination, const char *source);
/* Copies source to destination; returns destination, or null (nothing
 * written) when either is null. */
KESTRUM_API char *MSCsCpy(char *destination, const char *source);
/* Copies at most count bytes, padding with NULs; no terminator when the
 * source has count bytes or more. Returns destination, or null (nothing
 * written) when either is null. */
KESTRUM_API char *MSCsNCpy(char *destination, const char *source, uint32_t count);
/* Byte comparison: negative, zero or positive. A null string sorts before
 * any other; two nulls are equal. */
KESTRUM_API int64_t MSCsCmp(const char *first, const char *second);
/* Byte comparison of at most count bytes; nulls as MSCsCmp. */
KESTRUM_API int64_t MSCsNCmp(const char *first, const char *second, uint32_t count);
/* Comparison ignoring the case of ASCII letters; nulls as MSCsCmp. */
KESTRUM_API int64_t MSCsICmp(const char *first, const char *second);
/* Comparison of at most count bytes ignoring the case of ASCII letters;
 * nulls as MSCsCmp. */
KESTRUM_API int64_t MSCsNICmp(const char *first, const char *second, uint32_t count);
/* Numeral in base (0, or 2 to 36) to an unsigned 64-bit value; *end (if not
 * null) receives the end of the numeral. Null string: 0, *end untouched. */
KESTRUM_API uint64_t MSCsToUL(const char *string, char **end, int32_t base);
/* Formatted output into an unbounded destination; bytes written, or a
 * negative value on a format error or for a null destination or format. */
KESTRUM_API int64_t MSSprintf(char *destination, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* Lower-cases ASCII letters in place; 2 for null, else 0. */
KESTRUM_API int64_t MSCsMakeLower(char *string);
/* Upper-cases ASCII letters in place; 2 for null, else 0. */
KESTRUM_API int64_t MSCsMakeUpper(char *string);

/* Length in units; 0 for null. */
KESTRUM_API int64_t MWCsLen(const MWChar *string);
/* First occurrence of sought in string, or null (also for null arguments). */
KESTRUM_API MWChar *MWCsStr(const MWChar *string, const MWChar *sought);
/* Appends source to destination; null when either is null. */
KESTRUM_API MWChar *MWCsCat(MWChar *destination, const MWChar *source);
/* Copies source to destination; null when either is null. */
KESTRUM_API MWChar *MWCsCpy(MWChar *destination, const MWChar *source);
/* Lower-cases ASCII letters in place; 2 for null, else 0. */
KESTRUM_API int64_t MWCsMakeLower(MWChar *string);
/* Upper-cases ASCII letters in place; 2 for null, else 0. */
KESTRUM_API int64_t MWCsMakeUpper(MWChar *string);
/* Widens each byte to a unit of the same value, at most count positions,
 * always terminated (count >= 1); positions stored, terminator included
 * (1 for a count of 0, which stores nothing). 0 when either is null. */
KESTRUM_API int64_t MCharToWChar(const char *source, MWChar *destination, int64_t count);
/* Narrows each unit to its low byte, as MCharToWChar; a unit whose low byte
 * is 0 ends the copy. 0 when either is null. */
KESTRUM_API int64_t MWCharToChar(const MWChar *source, char *destination, int64_t count);

/* Decodes one UTF-8 sequence (1 to 3 bytes) by its lead byte alone, without
 * validation; advances *cursor and stores the length at *length. Overlong
 * forms decode too (C0 AF to '/', C0 80 to U+0000): check decoded text, not
 * the bytes it came from. 0, nothing moved or stored, when cursor, *cursor or
 * length is null. */
KESTRUM_API MWChar getWideChar(const char **cursor, int64_t *length);
/* UTF-8 (count bytes) to at most capacity units, unterminated; units written,
 * 0 for a null pointer or a count or capacity below 1. There is no
 * terminated mode: a count of -1 gives 0, so pass the byte count (a NUL
 * within it is decoded like any byte). The code page is ignored. Decodes
 * as getWideChar, overlong forms included: check the units, not the bytes. */
KESTRUM_API int64_t MMultiByteToWideChar(uint32_t code_page, const char *source, int64_t count,
                                         MWChar *destination, int64_t capacity);
/* count units to UTF-8 in capacity bytes (terminator included), terminated;
 * bytes written without the terminator, 0 (nothing written) for a null
 * pointer or a count or capacity below 1. No terminated mode: count is
 * always the number of units. The code page is ignored. */
KESTRUM_API int64_t MWideCharToMultiByte(uint32_t code_page, const MWChar *source, int64_t count,
                                         char *destination, int64_t capacity);
/* Terminated wide string to terminated UTF-8 in capacity bytes (terminator
 * included); with a null destination only counts. Bytes without the
 * terminator; 0 when it does not fit, and 0 with nothing written for a null
 * source. */
KESTRUM_API int64_t MUnicodeToUTF8(const MWChar *source, char *destination, int64_t capacity);
/* Terminated UTF-8 to a terminated wide string in capacity units
 * (terminator included); with a null destination only counts. Units
 * without the terminator; 0 when it does not fit; -1 for a
 * malformed lead byte, and -1 with nothing written for a null source.
 * Continuation bytes are not checked, so overlong forms decode (C0 AF to
 * '/', C0 80 to U+0000): check the units, not the bytes. */
KESTRUM_API int64_t MUTF8ToUnicode(const char *source, MWChar *destination, int64_t capacity);

/* ------------------------------------------------------------------------
 * 4. Streams
 *
 * Two kinds of stream share one handle type: file streams (MStreamOpenFrom-
 * FileS/W, MStreamFileCreateS/W) and memory streams (MStreamOpenFromMemory-
 * Block). MStreamClose, MStreamRead, MStreamWrite, MStreamFlush,
 * MStreamSeek, MStreamTell, MStreamGetSize and MStreamCopy work on both.
 * MStreamSetSize and the AMStreamMem functions work on memory streams only
 * and refuse a file stream. The MStreamFile...S functions take paths, not
 * streams.
 * ------------------------------------------------------------------------ */

#define STREAM_MODE_READ          1 /* "rb": read an existing file */
#define STREAM_MODE_WRITE         2 /* "wb": create or truncate, write */
#define STREAM_MODE_APPEND        3 /* "ab": create if missing, append */
#define STREAM_MODE_READ_UPDATE   4 /* "rb+": read and write an existing file */
#define STREAM_MODE_WRITE_UPDATE  5 /* "wb+": create or truncate, read and write */
#define STREAM_MODE_APPEND_UPDATE 6 /* "ab+": read anywhere, writes go to the end */

#define STREAM_SEEK_BEGIN   0 /* from the start */
#define STREAM_SEEK_END     1 /* from the end (not the platform's numbering) */
#define STREAM_SEEK_CURRENT 2 /* from the current position */

/* Opens a file; any unknown mode opens as STREAM_MODE_READ. Null on failure
 * and for a null path. */
KESTRUM_API MStream *MStreamOpenFromFileS(const char *path, uint16_t mode);
/* Opens a file by a wide path, each unit narrowed to the byte of its value;
 * null on failure, and with nothing opened for a null path, a path of 256
 * units or more or one with a unit above U+00FF. */
KESTRUM_API MStream *MStreamOpenFromFileW(const MWChar *path, uint16_t mode);
/* Closes the stream and releases it; 0 if the platform close failed, and 0
 * for null. */
KESTRUM_API int64_t MStreamClose(MStream *stream);
/* Reads up to count bytes; the number read (0 at the end or on failure, and
 * 0 with nothing read for a null stream or destination). */
KESTRUM_API int64_t MStreamRead(MStream *stream, void *destination, int64_t count);
/* Writes up to count bytes; the number written (short on failure, 0 for a
 * null stream or source). */
KESTRUM_API int64_t MStreamWrite(MStream *stream, const void *source, int64_t count);
/* Flushes a file stream; 1 on success (always for memory streams), 0 on
 * failure and for null. */
KESTRUM_API int64_t MStreamFlush(MStream *stream);
/* Moves the position; 0 on success, non-zero on failure (-1 for null). A
 * memory stream clamps the position to its data and still returns 0. */
KESTRUM_API int64_t MStreamSeek(MStream *stream, int16_t origin, int64_t offset);
/* The current position; -1 on failure of a file stream, 0 for null. */
KESTRUM_API int64_t MStreamTell(MStream *stream);
/* Size in bytes, the position left where it was; -1 on failure of a file
 * stream, 0 for null. */
KESTRUM_API int64_t MStreamGetSize(MStream *stream);
/* 1 if the file can be opened for reading; 0 for a null path. */
KESTRUM_API int64_t MStreamFileExistsS(const char *path);
/* 1 if the file (wide path, as MStreamOpenFromFileW) can be opened for
 * reading; 0 for a path that it refuses, null included. */
KESTRUM_API int64_t MStreamFileExistsW(const MWChar *path);
/* Creates or truncates the file and opens it for writing; null on failure
 * and for a null path. */
KESTRUM_API MStream *MStreamFileCreateS(const char *path);
/* As MStreamFileCreateS, by a wide path taken as MStreamOpenFromFileW:
 * nothing is created for a path it refuses. */
KESTRUM_API MStream *MStreamFileCreateW(const MWChar *path);

/* Copies up to count bytes from source to target; bytes written (short
 * on failure). 0 for a null stream, the other then untouched. */
KESTRUM_API int64_t MStreamCopy(MStream *source, MStream *target, int64_t count);
/* Size of the file, or -1 (also for a null path). */
KESTRUM_API int64_t MStreamFileGetSizeS(const char *path);
/* Copies the file at source over destination; 1 if the whole file was
 * copied and written out, 0 for a null path. Note the argument order. */
KESTRUM_API int64_t MStreamFileCopyS(const char *destination, const char *source);
/* Renames old_path to new_path; 1 on success, 0 for a null path. */
KESTRUM_API int64_t MStreamFileRenameS(const char *old_path, const char *new_path);
/* Renames old_path to new_path; 1 on success, 0 for a null path. Note the
 * argument order. */
KESTRUM_API int64_t MStreamFileMoveS(const char *new_path, const char *old_path);
/* Removes the file; 1 on success, 0 for a null path. */
KESTRUM_API int64_t MStreamFileDeleteS(const char *path);

/* A fixed stream over buffer (size bytes, all of them data), or with a null
 * buffer a growable stream that starts empty. Null on failure. */
KESTRUM_API MStream *MStreamOpenFromMemoryBlock(void *buffer, int64_t size);
/* Closes a memory stream and releases what it owns; 1, or 0 for null or a
 * stream of another kind. */
KESTRUM_API int64_t AMStreamMemClose(MStream *stream);
/* Reads up to count bytes from a memory stream; the number read (0 for a
 * null destination, or a null stream or one of another kind). */
KESTRUM_API int64_t AMStreamMemRead(MStream *stream, void *destination, int64_t count);
/* Writes up to count bytes into a memory stream; the number written
 * (short at the end of a fixed buffer or when growing fails; 0 for a null
 * source, or a null stream or one of another kind). */
KESTRUM_API int64_t AMStreamMemWrite(MStream *stream, const void *source, int64_t count);
/* Positions a memory stream, clamped to its data; 0, or 1 for an unknown
 * origin; -1 for null or a stream of another kind. */
KESTRUM_API int64_t AMStreamMemSeek(MStream *stream, int16_t origin, int64_t offset);
/* Current position of a memory stream; 0 for null or another kind. */
KESTRUM_API int64_t AMStreamMemTell(MStream *stream);
/* Number of data bytes of a memory stream; 0 for null or another kind. */
KESTRUM_API int64_t AMStreamMemGetSize(MStream *stream);
/* Truncates a memory stream to size (never grows it); the resulting size,
 * or -1 for null or a stream that is not a memory stream. */
KESTRUM_API int64_t MStreamSetSize(MStream *stream, int64_t size);

/* ------------------------------------------------------------------------
 * 5. File system
 * ------------------------------------------------------------------------ */

#define FIND_FILES       0 /* regular files */
#define FIND_DIRECTORIES 1 /* directories */
#define FIND_ALL         2 /* both */

#define FILE_ATTR_DIRECTORY 8  /* a directory */
#define FILE_ATTR_NORMAL    16 /* a regular file */

/* Information about one file; sizes and times keep their low 32 bits, times
 * are seconds since 1970. */
typedef struct MFileInfo {
    uint32_t attributes;    /* FILE_ATTR_DIRECTORY, FILE_ATTR_NORMAL or 0 */
    uint32_t size;          /* low 32 bits of the size in bytes */
    uint32_t creation_time; /* status-change time */
    uint32_t access_time;   /* last access time */
    uint32_t write_time;    /* last modification time */
} MFileInfo;

/* Starts a search of path, whose last component may hold '*' and '?';
 * *filter is FIND_FILES, FIND_DIRECTORIES or FIND_ALL. Null on failure and
 * for a null path or filter. */
KESTRUM_API MDirFind *MDirStartFindS(const char *path, const int64_t *filter);
/* The same as MDirStartFindS. */
KESTRUM_API MDirFind *MDirStartFindExS(const char *path, const int64_t *filter);
/* Next matching entry: its path (the directory part and the entry's whole
 * name, backslashes kept) into path (256 bytes) and 1 or 0 into
 * *is_directory (not stored when null); 1 when an entry was returned, else
 * 0. Null find or path: 0, nothing read or written. */
KESTRUM_API int64_t MDirFindNextS(MDirFind *find, char *path, int64_t *is_directory);
/* Next matching entry with its information (not stored when info is null),
 * as MDirFindNextS; 1 when an entry was returned. */
KESTRUM_API int64_t MDirFindNextExS(MDirFind *find, char *path, MFileInfo *info);
/* Ends a search; null does nothing. */
KESTRUM_API void MDirEndFind(MDirFind *find);
/* The same as MDirEndFind. */
KESTRUM_API void MDirEndFindEx(MDirFind *find);

/* 1 if path can be opened as a directory; 0 for null. */
KESTRUM_API int64_t MIsDirectoryS(const char *path);
/* Creates one directory (mode 0775 less the umask); 1 on success, 0 for
 * null. */
KESTRUM_API int64_t MDirectoryCreateS(const char *path);
/* Removes an empty directory; 1 on success, 0 for null. */
KESTRUM_API int64_t MDirectoryRemoveS(const char *path);
/* Fills *info from the status of path; 1 on success, else (a null info or
 * path included) 0 and *info is left untouched. */
KESTRUM_API int64_t MGetFileInfoS(MFileInfo *info, const char *path);
/* 1 if the two path texts are equal ignoring the case of ASCII letters; 0
 * if either is null. */
KESTRUM_API int64_t MIsSameFileS(const char *first, const char *second);
/* Path of the running program (a null module) into buffer (256 bytes;
 * capacity is not consulted); its length, or 0 on failure, for a non-null
 * module or a null buffer. */
KESTRUM_API int64_t MGetModuleFileName(void *module, char *buffer, int64_t capacity);
/* Directory of the running program, with its trailing separator; 0, 1 when
 * it cannot be read or does not fit, 2 for a null buffer, 4 when out of
 * memory. */
KESTRUM_API int64_t MGetModulePathS(char *buffer, uint32_t capacity);
/* As MGetModulePathS into a wide buffer of capacity units, unterminated. */
KESTRUM_API int64_t MGetModulePathW(MWChar *buffer, uint32_t capacity);

/* ------------------------------------------------------------------------
 * 6. INI configuration files
 * ------------------------------------------------------------------------ */

#define INI_ITEM_INTEGER 1 /* an integer of size bytes (the first four count) */
#define INI_ITEM_STRING  2 /* a NUL-terminated string */

/* The request record of every INI read, write and removal. */
typedef struct MIniItem {
    const char *section; /* section name; null means "default" */
    const char *key;     /* key name; null only for a whole-section removal */
    void *data;          /* integer bytes, or string value / read buffer */
    uint32_t type;       /* INI_ITEM_INTEGER or INI_ITEM_STRING */
    uint32_t size;       /* integer width, or read buffer capacity (its NUL
                            included); string reads return the value's
                            length (NUL not counted) here. Never 0: a string
                            write does not use it, yet a size of 0 makes
                            every read and write fail */
} MIniItem;

/* What the INI functions guarantee about the file:
 *
 * - Locking. Single-shot reads and document loads hold a shared advisory
 *   lock (flock) on the file while they read it; single-shot writes and the
 *   save of a changed document hold the exclusive lock for their whole
 *   read-modify-write. Callers of this library in any thread or process
 *   therefore never see half of a change, and two writers of different keys
 *   both get theirs. A call waits at most 10 seconds for the lock, then
 *   fails with the file untouched; so a caller that locks the file itself
 *   with flock must unlock it before calling these functions on it. A
 *   document holds no lock between MIniStartS and MIniEndS: a save that
 *   finds other bytes in the file than it loaded makes the document's
 *   writes and removals to the file's text as it is now. Programs that do
 *   not take the lock are not held off. Where the file system has no locks,
 *   calls go on unlocked and fail rather than touch or read past a "_tmp"
 *   sibling that they did not create.
 * - Crashes. A change is written whole into the sibling "_tmp" of the file
 *   (the file that a symbolic link at the end of path names), marked
 *   complete for that file (a last line holding the text's length and hash
 *   and the file's device and inode), and synced with its name before the
 *   file is touched; the file is then rewritten in place from the first
 *   byte that changes (its inode, mode, owner and links stay), synced, and
 *   the sibling deleted. The next read, write or load of the file that
 *   finds a complete sibling for it copies it back first, so after a crash
 *   or power loss the file holds the old text or the new one. A read that
 *   cannot finish that copy (no write access) fails rather than read a
 *   half-copied file, and so does a read that finds another user's regular
 *   file at the sibling's name. An incomplete sibling, or one marked for
 *   another file, is never copied: reads and loads leave it, the next write
 *   replaces it. A hard link to the file under another name has a sibling
 *   of its own: a crash during a write through one name is repaired only by
 *   a call through that name.
 * - Full disks. The file is grown to the new length before any byte of it
 *   is overwritten; a write that does not fit fails with the old text
 *   intact and no sibling left. The sibling needs room for the new text.
 * - The sibling is created exclusively (mode 0600, never through a link).
 *   If something is at that name that is not a regular file of the
 *   caller's with one link (another user's file, a link, a FIFO, a
 *   directory), writes and saves fail and leave it and the file alone. */

/* How values travel, for every INI read and write:
 * - Strings are written as given; a read returns them without the blanks
 *   and '=' at either end ("  v = " reads back as "v"). A write refuses a
 *   value that holds a line break, and nothing else about a value.
 * - Integers are written as the unsigned decimal of their first min(size,
 *   4) bytes: -5 in 4 bytes becomes 4294967291, -1 in 2 bytes 65535. A read
 *   converts the text to a signed 32-bit number and stores its low
 *   min(size, 4) bytes, the rest of the caller's integer untouched, so
 *   4294967291 read into an int32_t gives -5 again. Text that is not a
 *   number (digits with an optional sign, after blanks) reads as 0, and the
 *   read still answers 1: compare the string form to tell.
 * - A written line, key and value together, holds at most 2044 bytes; a
 *   new section name at most 2042. Longer writes are refused. */

/* Reads one key of the file; 1 when it was found and stored. A string needs
 * room for the value and its NUL in size bytes; one that does not fit
 * gives 0 with nothing stored and sets size to the value's length (the
 * room needed, less one); a key that is not found leaves size alone. 0 for
 * a null path, item, key or data, a missing or unreadable file, a size of
 * 0, a lock not had within 10 seconds, and a sibling that may hold a
 * crashed copy back it cannot finish. The read stops at the first line
 * longer than 2048 bytes (2047 ending in LF alone): keys after it are not
 * found. It creates nothing: a missing file stays missing. */
KESTRUM_API int64_t MIniReadSingleS(const char *path, MIniItem *item);
/* Writes one key of the file (created if missing); 1 when the file holds it.
 * 0 with the file unchanged when it cannot be written, and for a null path,
 * item, key or data, a size of 0 (strings too), a path of 2044 bytes or
 * more, a value with a line break, names that would not read back as
 * themselves (a line break; a key that is empty, holds '=' or begins with
 * '[', '#', ';' or '*'; a section name that begins or ends with ']'), a
 * key and value over 2044 bytes together, a line of the file too long to
 * read, and a lock not had within 10 seconds. */
KESTRUM_API int64_t MIniWriteSingleS(const char *path, MIniItem *item);

/* Loads the file into a document. A missing file is created empty (mode
 * 0666 less the umask) and stays even when the load fails. Null on
 * failure: a null path; a path that is not a regular file (a directory,
 * FIFO or device); a file that cannot be read, or a missing one that cannot
 * be created; a key line before the first section header (also under a
 * header line with text after its ']', such as "[s] ; note", which is no
 * header, at the top of the file); a line longer than 2048 bytes with its
 * CR LF (2047 ending in LF alone, 2046 for a last line without one); a
 * complete "_tmp" sibling that it has no right to copy back, or another
 * user's file there; a lock not had within 10 seconds; a section or key
 * line that ends 64 GiB or more into the file; no memory. */
KESTRUM_API MIniDocument *MIniStartS(const char *path);
/* Reads a key of the document; 1 when it was found and stored. Values as
 * MIniReadSingleS, but a string that does not fit gives 0 with size left
 * as it was: ask again with a larger buffer. 0 for a null document, item,
 * key or data, and a size of 0. */
KESTRUM_API int64_t MIniReadS(MIniDocument *document, MIniItem *item);
/* Writes a key into the document; 1 when it was stored. 0, the document
 * unchanged, for a null document, item, key or data, a size of 0 (strings
 * too), and names or values refused as by MIniWriteSingleS. */
KESTRUM_API int64_t MIniWriteS(MIniDocument *document, MIniItem *item);
/* Removes a key, or the whole section when key is null; 1 when the section
 * was found. data is not used. 0 for a null document, item or section (a
 * removal names its section: null is not "default" here). */
KESTRUM_API int64_t MIniRemoveS(MIniDocument *document, MIniItem *item);
/* Name of the first section into buffer; *length: capacity in, bytes needed
 * out, the terminator included ("video" reports 6). 1 when the name was
 * stored; 0 when it does not fit (ask again with a larger buffer) and when
 * there are no sections; 0, nothing written, for a null document, buffer or
 * length. */
KESTRUM_API int64_t MIniFindFirstCategoryS(MIniDocument *document, char *buffer, int64_t *length);
/* Name of the next section, as MIniFindFirstCategoryS; 0 after the last
 * (buffer then holds an empty string when it has room). A call refused for
 * a null argument or a small buffer does not move on. */
KESTRUM_API int64_t MIniFindNextCategoryS(MIniDocument *document, char *buffer, int64_t *length);
/* Saves the changes of the document, if any, and releases it. It cannot
 * report a failed save (a full disk, a file made read-only or a foreign
 * "_tmp" sibling): the file then keeps its old text whole. A caller that
 * must know reads the keys back afterwards (MIniReadSingleS). Null does
 * nothing. */
KESTRUM_API void MIniEndS(MIniDocument *document);

/* ------------------------------------------------------------------------
 * 7. Threads, time and version
 * ------------------------------------------------------------------------ */

#define MEVENT_INFINITE 0xFFFFFFFFu /* wait without limit */

/* New unlocked mutex; null on failure. */
KESTRUM_API MMutex *MMutexCreate(void);
/* Destroys the mutex; always 0 (null does nothing). */
KESTRUM_API int64_t MMutexDestroy(MMutex *mutex);
/* Locks; 2 for null, else 0. */
KESTRUM_API int64_t MMutexLock(MMutex *mutex);
/* Unlocks; 2 for null, else 0. */
KESTRUM_API int64_t MMutexUnlock(MMutex *mutex);
/* New auto-reset event, not set; null on failure. */
KESTRUM_API MEvent *MEventCreate(void);
/* Destroys the event; 2 for null, else 0. */
KESTRUM_API int64_t MEventDestroy(MEvent *event);
/* Waits until the event is set (and consumes it) or milliseconds pass
 * (MEVENT_INFINITE: no limit); 0 when it was set, 1 when the time ran out
 * or the wait failed (the event was not consumed), 2 for null. */
KESTRUM_API int64_t MEventWait(MEvent *event, uint32_t milliseconds);
/* Sets the event, releasing one waiter; 0, 1 on failure, 2 for null. */
KESTRUM_API int64_t MEventSignal(MEvent *event);
/* Clears the event; 2 for null, else 0. */
KESTRUM_API int64_t MEventReset(MEvent *event);

/* Wall-clock milliseconds, kept to 32 bits. */
KESTRUM_API uint32_t MGetCurTimeStamp(void);
/* Seeds the process-wide pseudo-random generator; always 0. */
KESTRUM_API int64_t MSrand(uint32_t seed);
/* Next pseudo-random number, 0 or above. */
KESTRUM_API int32_t MGetRandomNumber(void);

/* The version of the library this header belongs to, for checks at
 * compile time (#if KESTRUM_VERSION_MAJOR >= 3); the version records below
 * report the same numbers at run time (major, minor, revision). */
#define KESTRUM_VERSION_MAJOR 3
#define KESTRUM_VERSION_MINOR 0
#define KESTRUM_VERSION_PATCH 0

/* A module's version record; the caller supplies the three buffers. */
typedef struct _tag_vxkernel_Version {
    int64_t major;      /* major version number */
    int64_t minor;      /* minor version number */
    int64_t revision;   /* revision number */
    int64_t build;      /* build number */
    char *version_text; /* at least 31 bytes */
    char *build_date;   /* at least 11 bytes */
    char *notice_text;  /* at least 33 bytes */
} _tag_vxkernel_Version;

/* Version of the utility module: numbers and the three texts. Null does
 * nothing; a null text buffer is skipped. */
KESTRUM_API void VXUTILITY_GetVersion(struct _tag_vxkernel_Version *version);
/* Version of the stream module: numbers and the three texts. Null does
 * nothing; a null text buffer is skipped. */
KESTRUM_API void VXSTREAM_GetVersion(struct _tag_vxkernel_Version *version);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Version of the kernel module: the four numbers only, the buffers are not
 * touched (and may be null); a null record does nothing. Its symbol carries
 * the record's type, so C++ declares it outside extern "C" and C binds to
 * the same symbol by name. */
#ifdef __cplusplus
KESTRUM_API void VXKERNEL_GetVersion(struct _tag_vxkernel_Version *version);
#else
KESTRUM_API void VXKERNEL_GetVersion(struct _tag_vxkernel_Version *version) __asm__(
    "_Z19VXKERNEL_GetVersionP21_tag_vxkernel_Version");
#endif

#endif /* KESTRUM_H */
