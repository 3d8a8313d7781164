// The temporary file of a rewrite: creating it, marking it complete,
// copying it back over the file, and finishing a copy back that a crash
// interrupted.
//
// The mark is a last line of fixed length that holds the text's length and
// hash; it is written after the text and synced with it, so a file that
// carries a mark matching its text was completed by this library: a crash
// in the middle leaves no valid mark, and no file made otherwise has one by
// chance. The mark itself is never copied back.
//
// Everything used here exists at Android API level 21 (fallocate, fsync,
// ftruncate, pread, pwrite), except copy_file_range, which Android's C
// library has from API level 34 only and is therefore called through a weak
// reference, with large reads and writes where it is missing or refused.
#include "ini/file_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memory/heap_block.h"
#include "stream/descriptor_stream.h"
#include "stream/owned_stream.h"

extern "C" ssize_t copy_file_range(int in_fd, off64_t *in_offset, int out_fd, off64_t *out_offset, size_t length,
                                   unsigned int flags) __attribute__((weak));

namespace kestrum::ini {

namespace {

using kestrum::memory::HeapBlock;
using kestrum::stream::OwnedStream;

constexpr mode_t OWNER_READ_WRITE = 0600;

// The mark: CR LF, then ";complete", the length and the hash in 16 hex
// digits each, and CR LF, so that a kept temporary file still reads as
// the INI text it holds.
constexpr char MARK_FORMAT[] = "\r\n;complete %016llx %016llx\r\n";
constexpr int64_t MARK_SIZE = INI_COMPLETION_MARK_SIZE;
static_assert(MARK_SIZE == sizeof(MARK_FORMAT) - 1 - 2 * 7 + 2 * 16);

// Writes count bytes at offset, all of them; returns 0 or INI_ERR_WRITE.
long WriteFully(int fd, const char *bytes, int64_t count, int64_t offset) {
    while (count > 0) {
        const ssize_t put = pwrite(fd, bytes, static_cast<size_t>(count), offset);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return INI_ERR_WRITE;
        bytes += put;
        count -= put;
        offset += put;
    }
    return 0;
}

long SizeOf(int fd, int64_t *size) {
    struct stat status;
    if (fstat(fd, &status) != 0) return INI_ERR_READ;
    *size = status.st_size;
    return 0;
}

void FormatMark(int64_t length, uint64_t hash, char (&mark)[MARK_SIZE + 1]) {
    snprintf(mark, sizeof mark, MARK_FORMAT, static_cast<unsigned long long>(length),
             static_cast<unsigned long long>(hash));
}

// A search for the mark: the length of the text before a valid mark, or -1
// when none is found, a file that cannot be read carrying none either.
int64_t MarkedLength(int fd, char *buffer) {
    int64_t size = 0;
    if (SizeOf(fd, &size) != 0 || size < MARK_SIZE) return -1;
    const int64_t length = size - MARK_SIZE;
    char found[MARK_SIZE];
    if (IniReadAt(fd, found, MARK_SIZE, length) != 0) return -1;
    uint64_t hash;
    if (IniHashDescriptor(fd, length, buffer, &hash) != 0) return -1;
    char expected[MARK_SIZE + 1];
    FormatMark(length, hash, expected);
    return memcmp(found, expected, MARK_SIZE) == 0 ? length : -1;
}

// Syncs the directory that holds path, so that a new name in it survives a
// crash of the system; its name is built in buffer. A directory that cannot
// be synced is no reason to fail: the write is then as safe as the file
// system allows.
void SyncDirectoryOf(const char *path, char *buffer) {
    const char *slash = strrchr(path, '/');
    const int64_t length = slash == nullptr || slash == path ? 1 : slash - path;
    if (length >= INI_BULK_BUFFER_SIZE) return;
    memcpy(buffer, slash == nullptr ? "." : (slash == path ? "/" : path), static_cast<size_t>(length));
    buffer[length] = '\0';
    const int fd = open(buffer, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Opens what is at the temporary name for reading, if it is a regular file
// of this user's with no second name; -1 otherwise (*foreign tells whether
// anything is there). The checks are made again on what was opened, so
// that nothing swapped in between is taken.
int OpenOwnTemporary(const char *temp_path, bool *foreign) {
    *foreign = false;
    struct stat named;
    if (lstat(temp_path, &named) != 0) {
        *foreign = errno != ENOENT;
        return -1;
    }
    *foreign = true;
    if (!S_ISREG(named.st_mode)) return -1;
    const int fd = open(temp_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != geteuid() || opened.st_nlink != 1 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        close(fd);
        return -1;
    }
    *foreign = false;
    return fd;
}

// Takes the room of the new text before anything of the old is
// overwritten. Where the file system cannot reserve, zeros written past the
// end take the room as surely. Returns 0 or INI_ERR_WRITE.
long Reserve(int fd, int64_t old_size, int64_t length, char *buffer) {
    if (length <= old_size) return 0;
    int result;
    do result = fallocate(fd, 0, old_size, length - old_size);
    while (result != 0 && errno == EINTR);
    if (result == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return INI_ERR_WRITE;
    memset(buffer, 0, INI_BULK_BUFFER_SIZE);
    for (int64_t offset = old_size; offset < length;) {
        const int64_t count = length - offset < INI_BULK_BUFFER_SIZE ? length - offset : INI_BULK_BUFFER_SIZE;
        if (const long status = WriteFully(fd, buffer, count, offset); status != 0) return status;
        offset += count;
    }
    return 0;
}

// The kernel's copy between files where there is one, of the bytes from
// *done to length; errors that only say it cannot copy between these two
// leave the rest (from *done on) to read and write. Returns 0 or
// INI_ERR_WRITE.
long CopyInKernel(int from, int to, int64_t length, int64_t *done) {
    if (copy_file_range == nullptr) return 0;
    while (*done < length) {
        off64_t in = *done;
        off64_t out = *done;
        const ssize_t copied = copy_file_range(from, &in, to, &out, static_cast<size_t>(length - *done), 0);
        if (copied > 0) {
            *done += copied;
            continue;
        }
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                           errno == EBADF || errno == EPERM)) {
            return 0;
        }
        return INI_ERR_WRITE;
    }
    return 0;
}

// Copies the bytes of from between start and length over those of to;
// returns 0, INI_ERR_READ or INI_ERR_WRITE.
long CopyRange(int from, int to, int64_t start, int64_t length, char *buffer) {
    int64_t done = start;
    if (const long status = CopyInKernel(from, to, length, &done); status != 0) return status;
    while (done < length) {
        const int64_t count = length - done < INI_BULK_BUFFER_SIZE ? length - done : INI_BULK_BUFFER_SIZE;
        if (const long status = IniReadAt(from, buffer, count, done); status != 0) return status;
        if (const long status = WriteFully(to, buffer, count, done); status != 0) return status;
        done += count;
    }
    return 0;
}

// How far a copy back got. Not a status: a failure that left the old text
// intact and one that may have left part of the new differ in what must
// happen to the temporary file.
enum class CopyBack {
    DONE,        // the file holds the new text, synced
    NOT_STARTED,  // no room for it: the old text is intact
    BROKEN,      // the file may hold part of it
};

// Puts the first length bytes of the temporary file in place of the
// file's text. The first unchanged of them are the file's own already, and
// are neither copied nor written again.
CopyBack CopyOver(int fd, int temporary, int64_t length, int64_t unchanged, char *buffer) {
    int64_t old_size = 0;
    if (SizeOf(fd, &old_size) != 0) return CopyBack::NOT_STARTED;
    if (Reserve(fd, old_size, length, buffer) != 0) {
        // What the reservation added goes again; the old text was not touched.
        return ftruncate(fd, old_size) == 0 ? CopyBack::NOT_STARTED : CopyBack::BROKEN;
    }
    const int64_t start = unchanged < 0 ? 0 : (unchanged < old_size ? unchanged : old_size);
    if (CopyRange(temporary, fd, start < length ? start : length, length, buffer) != 0) return CopyBack::BROKEN;
    if (length < old_size && ftruncate(fd, length) != 0) return CopyBack::BROKEN;
    return fsync(fd) == 0 ? CopyBack::DONE : CopyBack::BROKEN;
}

struct TextWriter {
    long (*write)(void *context, MStream *target);
    void *context;
};

// Writes the text through a stream over the temporary file, then the mark,
// and syncs both. *length is the text's.
long WriteTemporary(int temporary, const char *temp_path, const TextWriter &writer, char *buffer,
                    int64_t *length) {
    OwnedStream target(
        kestrum::stream::OpenDescriptor(temporary, STREAM_MODE_WRITE, buffer, INI_BULK_BUFFER_SIZE));
    if (target.get() == nullptr) return INI_ERR_WRITE;
    long status = writer.write(writer.context, target.get());
    // Buffered bytes reach the file only here; a failed close is a short
    // write like any other.
    if (!target.Close() && status == 0) status = INI_ERR_WRITE;
    if (status != 0) return status;
    status = SizeOf(temporary, length);
    if (status == 0) status = IniMarkComplete(temporary, *length, buffer);
    if (status != 0) return status;
    SyncDirectoryOf(temp_path, buffer);
    return 0;
}

}  // namespace

long IniMarkComplete(int fd, int64_t length, char *buffer) {
    uint64_t hash;
    if (const long status = IniHashDescriptor(fd, length, buffer, &hash); status != 0) return status;
    char mark[MARK_SIZE + 1];
    FormatMark(length, hash, mark);
    if (const long status = WriteFully(fd, mark, MARK_SIZE, length); status != 0) return status;
    return fsync(fd) == 0 ? 0 : INI_ERR_WRITE;
}

IniTemporary IniInspectTemporary(const char *temp_path) {
    bool foreign;
    const int fd = OpenOwnTemporary(temp_path, &foreign);
    if (fd < 0) return foreign ? IniTemporary::FOREIGN : IniTemporary::NONE;
    HeapBlock buffer(INI_BULK_BUFFER_SIZE);
    IniTemporary found = IniTemporary::UNKNOWN;
    if (buffer.get() != nullptr) {
        found = MarkedLength(fd, buffer.get()) >= 0 ? IniTemporary::COMPLETE : IniTemporary::LEFTOVER;
    }
    close(fd);
    return found;
}

long IniFinishCopyBack(int fd, const char *temp_path) {
    bool foreign;
    const int temporary = OpenOwnTemporary(temp_path, &foreign);
    if (temporary < 0) return INI_ERR_FILE;
    HeapBlock buffer(INI_BULK_BUFFER_SIZE);
    long status = INI_ERR_NO_MEMORY;
    if (buffer.get() != nullptr) {
        const int64_t length = MarkedLength(temporary, buffer.get());
        if (length < 0) {
            status = INI_ERR_FILE;
        } else {
            status = CopyOver(fd, temporary, length, 0, buffer.get()) == CopyBack::DONE ? 0 : INI_ERR_WRITE;
        }
    }
    close(temporary);
    if (status == 0) unlink(temp_path);
    return status;
}

long IniLockedFile::Replace(long (*write)(void *context, MStream *target), void *context,
                            const int64_t *unchanged) {
    // The buffer comes first, so that running out of memory creates nothing.
    HeapBlock buffer(INI_BULK_BUFFER_SIZE);
    if (buffer.get() == nullptr) return INI_ERR_NO_MEMORY;
    int temporary;
    do temporary = open(temp_path_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, OWNER_READ_WRITE);
    while (temporary < 0 && errno == EINTR);
    if (temporary < 0) return INI_ERR_OPEN;

    int64_t length = 0;
    long status = WriteTemporary(temporary, temp_path_, TextWriter{write, context}, buffer.get(), &length);
    CopyBack copied = CopyBack::NOT_STARTED;
    if (status == 0) {
        copied = CopyOver(fd_, temporary, length, unchanged != nullptr ? *unchanged : 0, buffer.get());
        if (copied != CopyBack::DONE) status = INI_ERR_WRITE;
    }
    close(temporary);
    // A copy back that broke off leaves the only complete new text in the
    // temporary file, marked: the next call on the file finishes it.
    // So does the file, even one this call created.
    if (copied == CopyBack::BROKEN) {
        created_ = false;
        return status;
    }
    unlink(temp_path_);
    if (status == 0) created_ = false;
    return status;
}

}  // namespace kestrum::ini
