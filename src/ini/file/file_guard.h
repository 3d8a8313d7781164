// How the INI engine keeps a file whole while it reads and rewrites it.
//
//   file_lock.cpp     finding, opening and locking the file; its stamp
//   file_replace.cpp  the temporary file: the rewrite that writes and puts
//                     it in place, its completion mark, and finishing a
//                     copy back that a crash interrupted
//   system_calls.cpp  the retrying wrappers of the system calls of both
//   text_hash.cpp     the hash that stamps and marks know a text by
//
// Every call that reads or rewrites a file holds an advisory lock on it
// (flock: shared to read, exclusive to write) from before its first read to
// after its last write, so that callers of this library in any thread or
// process never see or make a half-done change. The file is rewritten in
// place, so the lock stays on the one inode that links and other names
// share. Where the file system has no locks, calls go on unlocked and keep
// off every temporary file they did not create (IniLockedFile::Open).
//
// A rewrite (IniRewrite) builds the new text in FILE_tmp, FILE being the
// path with a symbolic link at its end followed. In a straight line:
//
//   1. the temporary file is created exclusively, mode 0600, once the new
//      text first differs from the file's (a text that does not differ
//      writes nothing at all);
//   2. the text goes into it, then the mark: a last line with the text's
//      length and hash and the device and inode of the file it is for;
//   3. fdatasync of the temporary file: its bytes and size are durable;
//   4. fsync of its directory (syncfs where the directory cannot be
//      opened): its name is durable. From here on, a crash at any moment
//      leaves a temporary file that the next call copies back;
//   5. the file is grown to the new length (a full disk fails here, with
//      nothing overwritten), overwritten from the first byte that differs,
//      and cut to length;
//   6. fdatasync of the file: its new bytes and size are durable;
//   7. the temporary file is removed. Should that removal be lost with a
//      power cut, the next call copies the same text back again.
#pragma once

#include <kestrum.h>

#include "ini/file/system_calls.h"
#include "ini/file/text_hash.h"
#include "ini/status.h"
#include "stream/callback_stream.h"

namespace kestrum::ini {

// What a file's path is followed by to name its temporary file. Every call
// on a file looks there for a copy back that a crash interrupted.
constexpr const char INI_TEMP_SUFFIX[] = "_tmp";

// What a caller means to do with the file, which decides the lock.
enum class IniAccess {
    READ,     // shared; a missing file fails
    LOAD,     // shared; a missing file is created empty
    WRITE,    // exclusive; a missing file is created, and removed again unless kept
    RECOVER,  // exclusive; a missing file fails: finishes a copy back for a reader
};

// Which file a text belongs to.
struct IniFileId {
    uint64_t device;
    uint64_t inode;
};

// What tells one text of a file from a later one: where it lives, its
// size and change times, and a hash of its bytes (file times may not change
// between two writes close together).
struct IniFileStamp {
    IniFileId id;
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

    // Opens path, a regular file or a symbolic link to one (followed to
    // the file it names, whose name the temporary file takes), and locks
    // it, waiting at most INI_LOCK_WAIT_SECONDS. A complete temporary file
    // that a crash left for this file is copied back first. For WRITE, a
    // leftover of this user's that is of no use (incomplete, or marked for
    // another file) is removed; anything else at the temporary name
    // (another user's file, a link, a FIFO, a directory) makes the open
    // fail, and so does, for reads and loads, a regular file there that
    // cannot be told from another user's crashed copy back. Unlocked (a
    // file system without locks), anything at the temporary name makes
    // every open fail. Returns 0; on failure, with nothing changed,
    // INI_ERR_FILE, INI_ERR_NO_MEMORY or the copy back's code.
    long Open(const char *path, IniAccess access);

    // Keeps a file that Open created when the object goes.
    void Keep() { created_ = false; }

    // A stream reading the file from its start over a descriptor of its own,
    // which may outlive the object (MStreamClose closes it; the lock is not
    // the stream's). Null on failure.
    MStream *OpenSource();

    // A stream reading the file's text as Open found it, from its start,
    // straight from the object's descriptor: the cheapest read, for a
    // caller that closes it before the object goes. With a hash, every byte
    // read goes to it, and so do the bytes a skip forward passes over; any
    // other seek fails. Null on failure.
    MStream *OpenReader(IniTextHash *hash = nullptr);

    // Whether the last reader with a hash read the whole text, in order.
    bool ReadWhole() const { return read_in_order_ && read_position_ == opened_.size; }

    // Whether the count bytes at bytes lie where the reader's last read put
    // them, and came from file offset offset on. A rewrite takes such bytes
    // as the file's own without reading them again, so a caller must not
    // change the bytes of a read before it writes them on; the skip of a
    // seek leaves no such bytes.
    bool JustRead(const char *bytes, int64_t count, int64_t offset) const;

    // The size of the file's text as Open found it (or Remeasure).
    int64_t size() const { return opened_.size; }

    // Takes the stamp of the file as it is now, with hash, that of its
    // text, which the caller took as it read that text (IniTextHash).
    // Returns 0 or INI_ERR_READ.
    long TakeStamp(IniFileStamp *stamp, uint64_t hash) const;

    // Measures the file again, for the reader stream and size(): once a
    // writer without the lock holds the temporary file, writes that
    // finished before it may have changed the file since Open, and a save
    // reads the file as it is when it starts. Returns 0 or INI_ERR_READ.
    long Remeasure() { return TakeStamp(&opened_, 0); }

    // For a caller that read the file without the lock: 0 when nobody
    // started a rewrite of it meanwhile, else INI_ERR_FILE. Always 0 when
    // the file is locked.
    long CheckUndisturbed() const;

    int descriptor() const { return fd_; }
    bool locked() const { return locked_; }
    const char *temp_path() const { return temp_path_; }

private:
    int OpenFollowing(IniAccess access, bool *retry);
    long OpenOnce(IniAccess access, bool *retry);
    long Inspect(IniAccess access, bool *retry);
    int64_t ReadAhead(char *destination, int64_t count);
    int64_t SeekReader(int16_t origin, int64_t offset);
    void Close();

    static const kestrum::stream::StreamCallbacks READER;

    int fd_ = -1;                       // the file; -1 while closed
    bool created_ = false;              // Open created it and it is not kept yet
    bool locked_ = false;               // the lock is held (false where locks are unsupported)
    bool duplicated_ = false;           // a stream over a duplicate of fd_ was opened
    int64_t read_position_ = 0;         // of the reader stream
    IniTextHash *read_hash_ = nullptr;  // takes what the reader reads, or null
    bool read_in_order_ = true;         // the hashed reader has not been moved back
    const char *last_read_ = nullptr;   // where the reader's last read went, or null
    int64_t last_read_count_ = 0;       // its bytes
    int64_t last_read_offset_ = 0;      // the file offset they came from
    const char *path_ = nullptr;        // as the caller gave it
    char *file_path_ = nullptr;         // path with its last links followed (heap)
    char *temp_path_ = nullptr;         // file_path_ followed by INI_TEMP_SUFFIX (heap)
    IniFileStamp opened_{};             // the file when it was opened, for CheckUndisturbed
};

// Size of the heap buffers of bulk copies, comparisons and hashing: a
// save holds one while its text is built, beside the whole document.
constexpr int64_t INI_BULK_BUFFER_SIZE = 32768;

// The rewrite of a locked file's text, driven by its caller in a straight
// line:
//
//   IniRewrite rewrite(&file);
//   MStream *target;
//   status = rewrite.Begin(&target);   // then write the whole new text
//   ...                                // into target
//   status = rewrite.Commit();         // or rewrite.Abandon()
//
// The rewrite compares what is written with the file's text as it goes: up
// to the first byte that differs nothing is stored, and the copy back
// starts there. Once locked, the file cannot change under it.
class IniRewrite {
public:
    explicit IniRewrite(IniLockedFile *file) : file_(file) {}
    // Abandons a rewrite that was begun and neither committed nor abandoned.
    ~IniRewrite();
    IniRewrite(const IniRewrite &) = delete;
    IniRewrite &operator=(const IniRewrite &) = delete;

    // Sets *target to the stream that takes the new text (closed by the
    // rewrite). On a file without locks the temporary file is created here,
    // before any byte of the file is read, so that a second writer fails
    // rather than interleave. Returns 0, INI_ERR_NO_MEMORY or INI_ERR_OPEN
    // (the temporary file cannot be created).
    long Begin(MStream **target);

    // Puts the text written since Begin in place of the file's, in the
    // steps of the head comment; a text equal to the file's does nothing.
    // Returns 0, INI_ERR_OPEN or INI_ERR_WRITE. When the copy back has
    // started and fails, the temporary file stays, complete, for the next
    // call to finish.
    long Commit();

    // Drops the text written since Begin and removes the temporary file, if
    // this rewrite created one. Begin may follow.
    void Abandon();

    // Drops the text written since Begin and starts again with the same
    // target and temporary file, for a caller that found it built the text
    // from the wrong one.
    void Restart();

    // What the target stream does with the bytes written into it: count,
    // or 0 when the temporary file could not take them.
    int64_t Take(const char *bytes, int64_t count);
    int64_t written() const { return written_; }

private:
    long OpenTemporary();
    long Depart();
    int64_t Matching(const char *bytes, int64_t count);
    long Flush();

    IniLockedFile *file_;
    MStream *target_ = nullptr;  // over this object while begun
    char *buffer_ = nullptr;     // INI_BULK_BUFFER_SIZE: the file's bytes compared, then the text
    int temporary_ = -1;         // the temporary file, once created
    int64_t old_size_ = 0;       // of the file's text
    int64_t written_ = 0;        // bytes of the new text so far
    int64_t stored_ = 0;         // of them, in the temporary file
    int64_t buffered_ = 0;       // of them, in buffer_ after those
    int64_t unchanged_ = -1;     // leading bytes equal to the file's; -1 while all are
    bool failed_ = false;        // a write into the temporary file failed
    IniTextHash hash_;           // of the new text
};

// Bytes of the mark that ends a complete temporary file after its text.
constexpr int64_t INI_COMPLETION_MARK_SIZE = 81;

// Writes the mark that completes the first length bytes of fd, a temporary
// file, as the text of the file id, after them, and syncs them. Returns 0,
// INI_ERR_READ or INI_ERR_WRITE.
long IniMarkComplete(int fd, int64_t length, IniFileId id);

// What is at a temporary name while its file is locked.
enum class IniTemporary {
    NONE,      // nothing
    LEFTOVER,  // an incomplete file of this user's, left by a crash: never copied
    STALE,     // this user's, marked complete for another file: never copied
    COMPLETE,  // this user's, marked complete for this file: a copy back was interrupted
    SUSPECT,   // a regular file this user cannot check, or another user's: it may be
               // a copy back that crashed, so the file may be half copied
    FOREIGN,   // something no copy back leaves (a link, a FIFO, a directory): never touched
    UNKNOWN,   // it could not be looked at (no memory)
};

// What is at temp_path, for the file id.
IniTemporary IniInspectTemporary(const char *temp_path, IniFileId id);

// Finishes the interrupted copy back of a complete temporary file over fd,
// the file, locked exclusively, and removes it. Returns 0; on failure, the
// temporary file staying, INI_ERR_FILE (it is not this user's complete
// file for fd any more), INI_ERR_NO_MEMORY or INI_ERR_WRITE.
long IniFinishCopyBack(int fd, const char *temp_path);

// The temporary name of the file at path (its links followed, as
// IniLockedFile::Open follows them), in a new heap block (MMemFree); null
// when there is no memory or the links cannot be followed.
char *IniTemporaryPathOf(const char *path);

// The device and inode of fd; false when fstat fails.
bool IniIdentify(int fd, IniFileId *id);

}  // namespace kestrum::ini
