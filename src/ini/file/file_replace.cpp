// The temporary file of a rewrite: the rewrite that writes it and puts it
// in place of the file's text, its completion mark, and finishing a copy
// back that a crash interrupted.
//
// The mark is a last line of fixed length that holds the text's length and
// hash and the device and inode of the file the text is for; it is written
// after the text and synced with it, so a file that carries a mark matching
// its text was completed by this library: a crash in the middle leaves no
// valid mark, and no file made otherwise has one by chance. The mark itself
// is never copied back, and never over any file but the one it names.
#include "ini/file/file_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memory/heap_block.h"
#include "stream/callback_stream.h"

namespace kestrum::ini {

namespace {

using kestrum::memory::HeapBlock;

constexpr mode_t OWNER_READ_WRITE = 0600;

// The mark: CR LF, then ";complete", the length, the hash, the device and
// the inode in 16 hex digits each, and CR LF, so that a kept temporary
// file still reads as the INI text it holds.
constexpr char MARK_FORMAT[] = "\r\n;complete %016llx %016llx %016llx %016llx\r\n";
constexpr int64_t MARK_SIZE = INI_COMPLETION_MARK_SIZE;
static_assert(MARK_SIZE ==
              sizeof(MARK_FORMAT) - 1 - 4 * static_cast<int64_t>(sizeof("%016llx") - 1) + 4 * 16);
constexpr int64_t MARK_DEVICE_AT = 2 + 9 + 2 * 17 + 1;
constexpr int64_t MARK_INODE_AT = MARK_DEVICE_AT + 17;
constexpr int MARK_HEX_DIGITS = 16;

using Mark = char[MARK_SIZE + 1];

void FormatMark(int64_t length, uint64_t hash, IniFileId id, Mark &mark) {
    snprintf(mark, sizeof mark, MARK_FORMAT, static_cast<unsigned long long>(length),
             static_cast<unsigned long long>(hash), static_cast<unsigned long long>(id.device),
             static_cast<unsigned long long>(id.inode));
}

// The number in the 16 hex digits at text; a mark whose digits are not
// hex is told by the comparison with a formatted one.
uint64_t HexAt(const char *text) {
    uint64_t value = 0;
    for (int digit = 0; digit < MARK_HEX_DIGITS; ++digit) {
        const char c = text[digit];
        const int nibble = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0);
        value = value << 4 | static_cast<uint64_t>(nibble);
    }
    return value;
}

long SizeOf(int fd, int64_t *size) {
    struct stat status;
    if (fstat(fd, &status) != 0) return INI_ERR_READ;
    *size = status.st_size;
    return 0;
}

// Sets *hash to the hash of the first length bytes of fd, read through
// buffer (INI_BULK_BUFFER_SIZE bytes). Returns 0 or INI_ERR_READ.
long HashDescriptor(int fd, int64_t length, char *buffer, uint64_t *hash) {
    IniTextHash text;
    for (int64_t offset = 0; offset < length;) {
        const int64_t left = length - offset;
        const int64_t count = left < INI_BULK_BUFFER_SIZE ? left : INI_BULK_BUFFER_SIZE;
        if (const long status = IniReadAt(fd, buffer, count, offset); status != 0) return status;
        text.Add(buffer, count);
        offset += count;
    }
    *hash = text.Finish();
    return 0;
}

// A search for the mark: the length of the text before a valid mark, or -1
// when none is found, a file that cannot be read carrying none either.
// *id is the file the mark names.
int64_t MarkedLength(int fd, char *buffer, IniFileId *id) {
    int64_t size = 0;
    if (SizeOf(fd, &size) != 0 || size < MARK_SIZE) return -1;
    const int64_t length = size - MARK_SIZE;
    char found[MARK_SIZE];
    if (IniReadAt(fd, found, MARK_SIZE, length) != 0) return -1;
    *id = {HexAt(found + MARK_DEVICE_AT), HexAt(found + MARK_INODE_AT)};
    uint64_t hash;
    if (HashDescriptor(fd, length, buffer, &hash) != 0) return -1;
    Mark expected;
    FormatMark(length, hash, *id, expected);
    return memcmp(found, expected, MARK_SIZE) == 0 ? length : -1;
}

long WriteMark(int fd, int64_t length, uint64_t hash, IniFileId id) {
    Mark mark;
    FormatMark(length, hash, id, mark);
    return IniWriteAt(fd, mark, MARK_SIZE, length);
}

// The inode tells the file: the temporary file stands in the file's own
// directory, so on its file system. The device number is kept in the mark
// but not compared, since some storage is numbered anew at each boot, and
// a copy back that a power cut interrupted must still be finished after it.
bool SameId(IniFileId a, IniFileId b) { return a.inode == b.inode; }

// Opens what is at the temporary name for reading, if it is a regular file
// of this user's with no second name; -1 otherwise, *found telling what is
// there. The checks are made again on what was opened, so that nothing
// swapped in between is taken.
int OpenOwnTemporary(const char *temp_path, IniTemporary *found) {
    struct stat named;
    if (lstat(temp_path, &named) != 0) {
        *found = errno == ENOENT ? IniTemporary::NONE : IniTemporary::SUSPECT;
        return -1;
    }
    *found = IniTemporary::FOREIGN;
    if (!S_ISREG(named.st_mode)) return -1;
    // Another user's: it may hold that user's crashed copy back.
    *found = IniTemporary::SUSPECT;
    if (named.st_uid != geteuid()) return -1;
    const int fd = IniOpen(temp_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) *found = IniTemporary::NONE;
        return -1;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != geteuid() ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        IniClose(fd);
        return -1;
    }
    // A second name is never one of a copy back's own.
    if (opened.st_nlink != 1) {
        *found = IniTemporary::FOREIGN;
        IniClose(fd);
        return -1;
    }
    return fd;
}

// Takes the room of the new text before anything of the old is
// overwritten. Where the file system cannot reserve, zeros written past the
// end take the room as surely. Returns 0 or INI_ERR_WRITE.
long Reserve(int fd, int64_t old_size, int64_t length, char *buffer) {
    if (length <= old_size) return 0;
    const int error = IniAllocate(fd, old_size, length - old_size);
    if (error == 0) return 0;
    if (error != EOPNOTSUPP && error != ENOSYS) return INI_ERR_WRITE;
    memset(buffer, 0, INI_BULK_BUFFER_SIZE);
    for (int64_t offset = old_size; offset < length;) {
        const int64_t count = length - offset < INI_BULK_BUFFER_SIZE ? length - offset : INI_BULK_BUFFER_SIZE;
        if (const long status = IniWriteAt(fd, buffer, count, offset); status != 0) return status;
        offset += count;
    }
    return 0;
}

// Copies the bytes of from between start and length over those of to, in
// the kernel where it can, else through buffer; returns 0, INI_ERR_READ or
// INI_ERR_WRITE.
long CopyRange(int from, int to, int64_t start, int64_t length, char *buffer) {
    int64_t done = start;
    if (const long status = IniCopyInKernel(from, to, length, &done); status != 0) return status;
    while (done < length) {
        const int64_t count = length - done < INI_BULK_BUFFER_SIZE ? length - done : INI_BULK_BUFFER_SIZE;
        if (const long status = IniReadAt(from, buffer, count, done); status != 0) return status;
        if (const long status = IniWriteAt(to, buffer, count, done); status != 0) return status;
        done += count;
    }
    return 0;
}

// How many leading bytes of a and b, count of each, are equal: whole
// stretches by memcmp, the last one byte by byte.
int64_t CommonPrefix(const char *a, const char *b, int64_t count) {
    constexpr int64_t STRETCH = 64;
    int64_t same = 0;
    while (same + STRETCH <= count && memcmp(a + same, b + same, STRETCH) == 0) same += STRETCH;
    while (same < count && a[same] == b[same]) ++same;
    return same;
}

// How far a copy back got. Not a status: a failure that left the old text
// intact and one that may have left part of the new differ in what must
// happen to the temporary file.
enum class CopyBack {
    DONE,         // the file holds the new text, synced
    NOT_STARTED,  // no room for it: the old text is intact
    BROKEN,       // the file may hold part of it
};

// Puts the first length bytes of the temporary file in place of the
// file's text. The first unchanged of them are the file's own already, and
// are neither copied nor written again.
CopyBack CopyOver(int fd, int temporary, int64_t length, int64_t unchanged, char *buffer) {
    int64_t old_size = 0;
    if (SizeOf(fd, &old_size) != 0) return CopyBack::NOT_STARTED;
    if (Reserve(fd, old_size, length, buffer) != 0) {
        // What the reservation added goes again; the old text was not touched.
        return IniTruncate(fd, old_size) ? CopyBack::NOT_STARTED : CopyBack::BROKEN;
    }
    int64_t start = unchanged < old_size ? unchanged : old_size;
    start = start < length ? start : length;
    if (CopyRange(temporary, fd, start, length, buffer) != 0) return CopyBack::BROKEN;
    if (length < old_size && !IniTruncate(fd, length)) return CopyBack::BROKEN;
    return IniSyncData(fd) ? CopyBack::DONE : CopyBack::BROKEN;
}

// The rewrite's target takes bytes and tells how many it took.
const kestrum::stream::StreamCallbacks REWRITE_TARGET = {
    nullptr,
    [](void *context, const void *bytes, int64_t count) {
        return static_cast<IniRewrite *>(context)->Take(static_cast<const char *>(bytes), count);
    },
    nullptr,
    [](void *context) { return static_cast<IniRewrite *>(context)->written(); },
    [](void *context) { return static_cast<IniRewrite *>(context)->written(); },
};

}  // namespace

bool IniIdentify(int fd, IniFileId *id) {
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    *id = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return true;
}

long IniMarkComplete(int fd, int64_t length, IniFileId id) {
    HeapBlock buffer(INI_BULK_BUFFER_SIZE);
    if (buffer.get() == nullptr) return INI_ERR_NO_MEMORY;
    uint64_t hash;
    if (const long status = HashDescriptor(fd, length, buffer.get(), &hash); status != 0) return status;
    if (const long status = WriteMark(fd, length, hash, id); status != 0) return status;
    return IniSyncData(fd) ? 0 : INI_ERR_WRITE;
}

IniTemporary IniInspectTemporary(const char *temp_path, IniFileId id) {
    IniTemporary found;
    const int fd = OpenOwnTemporary(temp_path, &found);
    if (fd < 0) return found;
    HeapBlock buffer(INI_BULK_BUFFER_SIZE);
    found = IniTemporary::UNKNOWN;
    if (buffer.get() != nullptr) {
        IniFileId marked;
        if (MarkedLength(fd, buffer.get(), &marked) < 0) {
            found = IniTemporary::LEFTOVER;
        } else {
            found = SameId(marked, id) ? IniTemporary::COMPLETE : IniTemporary::STALE;
        }
    }
    IniClose(fd);
    return found;
}

long IniFinishCopyBack(int fd, const char *temp_path) {
    IniTemporary found;
    const int temporary = OpenOwnTemporary(temp_path, &found);
    if (temporary < 0) return INI_ERR_FILE;
    HeapBlock buffer(INI_BULK_BUFFER_SIZE);
    long status = INI_ERR_NO_MEMORY;
    if (buffer.get() != nullptr) {
        IniFileId marked;
        IniFileId file;
        const int64_t length = MarkedLength(temporary, buffer.get(), &marked);
        if (length < 0 || !IniIdentify(fd, &file) || !SameId(marked, file)) {
            status = INI_ERR_FILE;
        } else {
            status = CopyOver(fd, temporary, length, 0, buffer.get()) == CopyBack::DONE ? 0 : INI_ERR_WRITE;
        }
    }
    IniClose(temporary);
    if (status == 0) unlink(temp_path);
    return status;
}

IniRewrite::~IniRewrite() {
    if (target_ != nullptr) Abandon();
}

long IniRewrite::Begin(MStream **target) {
    if (target_ != nullptr) Abandon();
    // The buffers come first, so that running out of memory creates nothing.
    buffer_ = static_cast<char *>(MMemAlloc(nullptr, INI_BULK_BUFFER_SIZE));
    if (buffer_ == nullptr) return INI_ERR_NO_MEMORY;
    target_ = kestrum::stream::OpenCallbackStream(&REWRITE_TARGET, this);
    if (target_ == nullptr || SizeOf(file_->descriptor(), &old_size_) != 0) {
        Abandon();
        return target_ == nullptr ? INI_ERR_NO_MEMORY : INI_ERR_READ;
    }
    written_ = stored_ = buffered_ = 0;
    unchanged_ = -1;
    failed_ = false;
    hash_ = IniTextHash();
    if (!file_->locked()) {
        long status = OpenTemporary();
        // From here on no writer of this library can change the file; one
        // may have since it was opened.
        if (status == 0) status = file_->Remeasure();
        if (status == 0 && SizeOf(file_->descriptor(), &old_size_) != 0) status = INI_ERR_READ;
        if (status != 0) {
            Abandon();
            return status;
        }
    }
    *target = target_;
    return 0;
}

long IniRewrite::OpenTemporary() {
    if (temporary_ >= 0) return 0;
    temporary_ =
        IniOpen(file_->temp_path(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, OWNER_READ_WRITE);
    return temporary_ >= 0 ? 0 : INI_ERR_OPEN;
}

// The new text departs from the file's at unchanged_: the temporary file
// gets the file's bytes before that point, the rest goes after them.
long IniRewrite::Depart() {
    if (const long status = OpenTemporary(); status != 0) return status;
    if (const long status = CopyRange(file_->descriptor(), temporary_, 0, unchanged_, buffer_); status != 0) {
        return status;
    }
    stored_ = unchanged_;
    return 0;
}

// How many of the count bytes at bytes the file holds at the same place.
// Nothing is stored before the text departs from the file's, so the
// file's bytes are read into the buffer that later holds what is stored.
int64_t IniRewrite::Matching(const char *bytes, int64_t count) {
    char *file_bytes = buffer_;
    int64_t matched = 0;
    while (matched < count && written_ + matched < old_size_) {
        int64_t piece = count - matched < INI_BULK_BUFFER_SIZE ? count - matched : INI_BULK_BUFFER_SIZE;
        piece = piece < old_size_ - written_ - matched ? piece : old_size_ - written_ - matched;
        if (IniReadAt(file_->descriptor(), file_bytes, piece, written_ + matched) != 0) return matched;
        const int64_t same = CommonPrefix(file_bytes, bytes + matched, piece);
        matched += same;
        if (same < piece) break;
    }
    return matched;
}

int64_t IniRewrite::Take(const char *bytes, int64_t count) {
    if (failed_) return 0;
    hash_.Add(bytes, count);
    int64_t taken = 0;
    if (unchanged_ < 0) {
        // Bytes just read from the file at this very offset are its own.
        taken = file_->JustRead(bytes, count, written_) ? count : Matching(bytes, count);
        written_ += taken;
        if (taken == count) return count;
        unchanged_ = written_;
        if (Depart() != 0) {
            failed_ = true;
            return 0;
        }
    }
    while (taken < count) {
        int64_t piece = INI_BULK_BUFFER_SIZE - buffered_;
        piece = piece < count - taken ? piece : count - taken;
        MMemCpy(buffer_ + buffered_, bytes + taken, piece);
        buffered_ += piece;
        taken += piece;
        written_ += piece;
        if (buffered_ == INI_BULK_BUFFER_SIZE && Flush() != 0) {
            failed_ = true;
            return 0;
        }
    }
    return count;
}

long IniRewrite::Flush() {
    if (const long status = IniWriteAt(temporary_, buffer_, buffered_, stored_); status != 0) return status;
    stored_ += buffered_;
    buffered_ = 0;
    return 0;
}

long IniRewrite::Commit() {
    if (target_ == nullptr) return INI_ERR_WRITE;
    long status = failed_ ? INI_ERR_WRITE : 0;
    if (status == 0 && unchanged_ < 0) {
        // Every byte was the file's: the same text changes nothing, and a
        // shorter one only cuts the file.
        if (written_ == old_size_) {
            Abandon();
            return 0;
        }
        unchanged_ = written_;
        status = Depart();
    }
    IniFileId id;
    if (status == 0) status = Flush();
    if (status == 0 && !IniIdentify(file_->descriptor(), &id)) status = INI_ERR_READ;
    if (status == 0) status = WriteMark(temporary_, written_, hash_.Finish(), id);
    if (status == 0 && !(IniSyncData(temporary_) && IniSyncName(file_->temp_path(), temporary_))) {
        status = INI_ERR_WRITE;
    }
    if (status != 0) {
        Abandon();
        return status;
    }
    const CopyBack copied = CopyOver(file_->descriptor(), temporary_, written_, unchanged_, buffer_);
    // A copy back that broke off leaves the only complete new text in the
    // temporary file, marked: the next call on the file finishes it. So does
    // the file, even one this call created.
    if (copied == CopyBack::BROKEN) {
        IniClose(temporary_);
        temporary_ = -1;
        file_->Keep();
        Abandon();
        return INI_ERR_WRITE;
    }
    if (copied == CopyBack::DONE) file_->Keep();
    Abandon();
    return copied == CopyBack::DONE ? 0 : INI_ERR_WRITE;
}

void IniRewrite::Restart() {
    written_ = stored_ = buffered_ = 0;
    unchanged_ = -1;
    hash_ = IniTextHash();
    failed_ = temporary_ >= 0 && !IniTruncate(temporary_, 0);
}

void IniRewrite::Abandon() {
    if (target_ != nullptr) MStreamClose(target_);
    target_ = nullptr;
    if (temporary_ >= 0) {
        IniClose(temporary_);
        unlink(file_->temp_path());
    }
    temporary_ = -1;
    MMemFree(nullptr, buffer_);
    buffer_ = nullptr;
}

}  // namespace kestrum::ini
