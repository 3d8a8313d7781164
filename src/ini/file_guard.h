// How the INI engine keeps a file whole while it reads and rewrites it.
//
//   file_lock.cpp     opening and locking the file, its stamp, the hash of its text
//   file_replace.cpp  the temporary file: creating it, marking it complete,
//                     copying it back, and finishing a copy back that a
//                     crash interrupted
//
// Every call that reads or rewrites a file holds an advisory lock on it
// (flock: shared to read, exclusive to write) from before its first read to
// after its last write, so that callers of this library in any thread or
// process never see or make a half-done change. The file is rewritten in
// place, so the lock stays on the one inode that links and other names share.
//
// A rewrite builds the new text in FILE_tmp, which it creates exclusively,
// syncs, and marks complete with a trailer that holds the text's length and
// hash. Only then is the file touched: it is first grown to the new length
// (so a full disk fails before anything is overwritten), then overwritten
// from the temporary file's descriptor, cut to length and synced. A crash
// after the mark leaves a complete temporary file, which the next call on
// the file copies back before anything else; one before the mark leaves an
// incomplete one, which is never copied anywhere.
#ifndef KESTRUM_INI_FILE_GUARD_H
#define KESTRUM_INI_FILE_GUARD_H

#include <kestrum.h>

#include "ini/status.h"

namespace kestrum::ini {

// What a file's path is followed by to name its temporary file. Every call
// on a file looks there for a copy back that a crash interrupted.
constexpr const char INI_TEMP_SUFFIX[] = "_tmp";

// The temporary name of path, path followed by INI_TEMP_SUFFIX, in a new
// block of the heap (MMemFree); null when there is no memory.
char *IniNewTemporaryPath(const char *path);

// What a caller means to do with the file, which decides the lock.
enum class IniAccess {
    READ,   // shared; a missing file fails
    LOAD,   // shared; a missing file is created empty
    WRITE,  // exclusive; a missing file is created, and removed again unless kept
    RECOVER,  // exclusive; a missing file fails: finishes a copy back for a reader
};

// What tells one text of a file from a later one: where it lives, its
// size and change times, and a hash of its bytes (file times may not change
// between two writes close together).
struct IniFileStamp {
    uint64_t device;
    uint64_t inode;
    int64_t size;
    int64_t modified_seconds;
    int64_t modified_nanoseconds;
    int64_t changed_seconds;
    int64_t changed_nanoseconds;
    uint64_t hash;
};

// The INI file of one call, open and locked until the end of the scope.
class IniLockedFile {
public:
    IniLockedFile() = default;
    ~IniLockedFile();
    IniLockedFile(const IniLockedFile &) = delete;
    IniLockedFile &operator=(const IniLockedFile &) = delete;

    // Opens path, a regular file or a link to one, and locks it; path and
    // temp_path (path followed by "_tmp") must outlive the object. A
    // complete temporary file that a crash left is copied back first. For
    // WRITE, an incomplete leftover of this user's is removed, and anything
    // else at temp_path (another user's file, a link, a FIFO, a directory)
    // makes the open fail. Returns 0; on failure, with nothing changed,
    // INI_ERR_FILE, INI_ERR_NO_MEMORY or the copy back's code.
    long Open(const char *path, const char *temp_path, IniAccess access);

    // Keeps a file that Open created when the object goes.
    void Keep() { created_ = false; }

    // A stream reading the file from its start (MStreamClose closes it; the
    // lock is not the stream's). Null on failure.
    MStream *OpenSource() const;

    // Takes the stamp of the file as it is now, with hash, that of its
    // text, which the caller took as it read that text (IniTextHash).
    // Returns 0 or INI_ERR_READ.
    long TakeStamp(IniFileStamp *stamp, uint64_t hash) const;

    // Sets *unchanged to whether the file is still the text that stamp was
    // taken of. Returns 0, or INI_ERR_NO_MEMORY or INI_ERR_READ when that
    // cannot be told.
    long CheckStamp(const IniFileStamp &stamp, bool *unchanged) const;

    // Writes the new text with write(context, target) into the temporary
    // file and puts it in place of the file's text, as the head comment
    // says. Returns 0, a code of write's, INI_ERR_NO_MEMORY, INI_ERR_OPEN
    // (the temporary file cannot be created) or INI_ERR_WRITE (it cannot be
    // written, synced or copied back). When the copy back has started and
    // fails the temporary file stays, complete, for the next call to finish.
    // Where write leaves, in *unchanged, how many leading bytes of the new
    // text it copied from this file as they are, the copy back starts after
    // them (the temporary file still holds the whole text, for a copy back
    // that a crash interrupts).
    long Replace(long (*write)(void *context, MStream *target), void *context,
                 const int64_t *unchanged = nullptr);

private:
    long OpenOnce(IniAccess access, bool *retry);
    void Close();

    int fd_ = -1;                        // the file; -1 while closed
    bool created_ = false;               // Open created it and it is not kept yet
    const char *path_ = nullptr;
    const char *temp_path_ = nullptr;
};

// Bytes of the mark that ends a complete temporary file after its text.
constexpr int64_t INI_COMPLETION_MARK_SIZE = 47;

// Size of the heap buffer of bulk copies, hashing and the temporary file's
// stream.
constexpr int64_t INI_BULK_BUFFER_SIZE = 65536;

// The bytes of a block of the text's hash.
constexpr int64_t INI_TEXT_HASH_BLOCK = 32;

// The hash of a file's text, by which a stamp and the mark of a complete
// temporary file know it, taken piece by piece in the text's order: what
// pieces the text comes in makes no difference.
class IniTextHash {
public:
    IniTextHash();
    void Add(const char *bytes, int64_t count);
    uint64_t Finish() const;

private:
    uint64_t lanes_[4];
    char pending_[INI_TEXT_HASH_BLOCK];  // the start of a block not yet hashed
    int64_t pending_count_;
    int64_t length_;  // of all the bytes added
};

// Reads count bytes of fd at offset, all of them; returns 0 or
// INI_ERR_READ.
long IniReadAt(int fd, char *buffer, int64_t count, int64_t offset);

// Sets *hash to the hash of the first length bytes of fd, read through
// buffer (INI_BULK_BUFFER_SIZE bytes). Returns 0, or INI_ERR_READ when they
// cannot all be read.
long IniHashDescriptor(int fd, int64_t length, char *buffer, uint64_t *hash);

// Writes the mark that completes the first length bytes of fd, a
// temporary file, after them, and syncs the file. Returns 0, INI_ERR_READ
// or INI_ERR_WRITE.
long IniMarkComplete(int fd, int64_t length, char *buffer);

// What is at a temporary name while its file is locked.
enum class IniTemporary {
    NONE,      // nothing
    LEFTOVER,  // an incomplete file of this user's, left by a crash: never copied
    COMPLETE,  // this user's, marked complete: a copy back was interrupted
    FOREIGN,   // something this library did not leave: never touched
    UNKNOWN,   // it could not be looked at (no memory)
};

IniTemporary IniInspectTemporary(const char *temp_path);

// Finishes the interrupted copy back of a complete temporary file over fd,
// the file, locked exclusively, and removes it. Returns 0; on failure, the
// temporary file staying, INI_ERR_FILE (it is not this user's complete
// file any more), INI_ERR_NO_MEMORY or INI_ERR_WRITE.
long IniFinishCopyBack(int fd, const char *temp_path);

}  // namespace kestrum::ini

#endif  // KESTRUM_INI_FILE_GUARD_H
