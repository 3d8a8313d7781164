// Opening and locking an INI file, its stamp, and the hash of its text.
//
// Everything used here exists at Android API level 21 (flock, fstat, pread).
#include "ini/file_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memory/heap_block.h"
#include "stream/descriptor_stream.h"

namespace kestrum::ini {

namespace {

using kestrum::memory::HeapBlock;

// A file replaced or removed while a call waited for its lock is opened
// again; this many times at most, against a file swapped for ever.
constexpr int OPEN_ATTEMPTS = 64;

// A new INI file gets what the C library's fopen gives, less the umask.
constexpr mode_t NEW_FILE_MODE = 0666;

// Regular files ignore O_NONBLOCK; it keeps a FIFO at the path from
// blocking the open, so that it can be refused.
constexpr int OPEN_FLAGS = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// open(2), tried again when a signal cuts it short: a descriptor, or -1
// with errno set.
int OpenPath(const char *path, int flags) {
    int fd;
    do fd = open(path, flags | OPEN_FLAGS, NEW_FILE_MODE);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens the file as access asks: a descriptor, or -1 with errno set;
// *created tells whether this call made it.
int OpenFile(const char *path, IniAccess access, bool *created) {
    *created = false;
    const bool read_only = access == IniAccess::READ || access == IniAccess::LOAD;
    const int fd = OpenPath(path, read_only ? O_RDONLY : O_RDWR);
    if (fd >= 0 || errno != ENOENT || access == IniAccess::READ || access == IniAccess::RECOVER) return fd;
    const int made = OpenPath(path, O_RDWR | O_CREAT | O_EXCL);
    if (made >= 0) {
        *created = true;
        return made;
    }
    // Another call made it first, or a dangling link stands at the path,
    // whose target is created as the C library's fopen would.
    if (errno != EEXIST) return -1;
    return OpenPath(path, O_RDWR | O_CREAT);
}

// Waits for the lock. Where the file system has no locks, the call goes on
// without one, as it must on such a system anyway.
void Lock(int fd, int operation) {
    while (flock(fd, operation) != 0 && errno == EINTR) {
    }
}

// Whether the path still names the open file: it may have been replaced
// or removed while the call waited for the lock.
bool StillAtPath(int fd, const char *path) {
    struct stat open_status;
    struct stat path_status;
    if (fstat(fd, &open_status) != 0 || stat(path, &path_status) != 0) return false;
    return open_status.st_dev == path_status.st_dev && open_status.st_ino == path_status.st_ino;
}

bool IsRegular(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// The hash takes the text in blocks of 32 bytes, as four lanes of 8; a
// last block that the text does not fill is padded with zeros.
constexpr int64_t HASH_BLOCK = INI_TEXT_HASH_BLOCK;
constexpr uint64_t HASH_PRIME_1 = 0x9E3779B185EBCA87u;
constexpr uint64_t HASH_PRIME_2 = 0xC2B2AE3D27D4EB4Fu;
constexpr uint64_t HASH_PRIME_3 = 0x165667B19E3779F9u;

uint64_t RotateLeft(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

uint64_t Round(uint64_t lane, uint64_t input) {
    return RotateLeft(lane + input * HASH_PRIME_2, 31) * HASH_PRIME_1;
}

void AddBlocks(uint64_t (&lanes)[4], const char *bytes, int64_t count) {
    for (int64_t at = 0; at < count; at += HASH_BLOCK) {
        for (int lane = 0; lane < 4; ++lane) {
            uint64_t word;
            memcpy(&word, bytes + at + 8 * lane, sizeof word);
            lanes[lane] = Round(lanes[lane], word);
        }
    }
}

long StampTimes(int fd, IniFileStamp *stamp) {
    struct stat status;
    if (fstat(fd, &status) != 0) return INI_ERR_READ;
    stamp->device = static_cast<uint64_t>(status.st_dev);
    stamp->inode = static_cast<uint64_t>(status.st_ino);
    stamp->size = status.st_size;
    stamp->modified_seconds = status.st_mtim.tv_sec;
    stamp->modified_nanoseconds = status.st_mtim.tv_nsec;
    stamp->changed_seconds = status.st_ctim.tv_sec;
    stamp->changed_nanoseconds = status.st_ctim.tv_nsec;
    stamp->hash = 0;
    return 0;
}

bool SameTimes(const IniFileStamp &a, const IniFileStamp &b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_seconds == b.modified_seconds && a.modified_nanoseconds == b.modified_nanoseconds &&
           a.changed_seconds == b.changed_seconds && a.changed_nanoseconds == b.changed_nanoseconds;
}

}  // namespace

char *IniNewTemporaryPath(const char *path) {
    auto *temp_path =
        static_cast<char *>(MMemAlloc(nullptr, MSCsLen(path) + static_cast<int64_t>(sizeof(INI_TEMP_SUFFIX))));
    if (temp_path == nullptr) return nullptr;
    MSCsCpy(temp_path, path);
    MSCsCat(temp_path, INI_TEMP_SUFFIX);
    return temp_path;
}

long IniReadAt(int fd, char *buffer, int64_t count, int64_t offset) {
    while (count > 0) {
        const ssize_t got = pread(fd, buffer, static_cast<size_t>(count), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return INI_ERR_READ;
        buffer += got;
        count -= got;
        offset += got;
    }
    return 0;
}

IniTextHash::IniTextHash()
    : lanes_{HASH_PRIME_1 + HASH_PRIME_2, HASH_PRIME_2, 0, 0 - HASH_PRIME_1}, pending_{}, pending_count_(0),
      length_(0) {}

// Whole blocks go straight from the caller's bytes; only the bytes of a
// block that a piece leaves unfinished wait in pending_.
void IniTextHash::Add(const char *bytes, int64_t count) {
    length_ += count;
    if (pending_count_ > 0) {
        const int64_t taken = HASH_BLOCK - pending_count_ < count ? HASH_BLOCK - pending_count_ : count;
        memcpy(pending_ + pending_count_, bytes, static_cast<size_t>(taken));
        pending_count_ += taken;
        bytes += taken;
        count -= taken;
        if (pending_count_ < HASH_BLOCK) return;
        AddBlocks(lanes_, pending_, HASH_BLOCK);
        pending_count_ = 0;
    }
    const int64_t whole = count / HASH_BLOCK * HASH_BLOCK;
    AddBlocks(lanes_, bytes, whole);
    memcpy(pending_, bytes + whole, static_cast<size_t>(count - whole));
    pending_count_ = count - whole;
}

// A last block that the text does not fill is padded with zeros.
uint64_t IniTextHash::Finish() const {
    uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
    if (pending_count_ > 0) {
        char last[HASH_BLOCK] = {};
        memcpy(last, pending_, static_cast<size_t>(pending_count_));
        AddBlocks(lanes, last, HASH_BLOCK);
    }
    uint64_t value = RotateLeft(lanes[0], 1) + RotateLeft(lanes[1], 7) + RotateLeft(lanes[2], 12) +
                     RotateLeft(lanes[3], 18);
    value ^= static_cast<uint64_t>(length_) * HASH_PRIME_3;
    value ^= value >> 33;
    value *= HASH_PRIME_2;
    value ^= value >> 29;
    value *= HASH_PRIME_3;
    return value ^ (value >> 32);
}

long IniHashDescriptor(int fd, int64_t length, char *buffer, uint64_t *hash) {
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

IniLockedFile::~IniLockedFile() { Close(); }

long IniLockedFile::Open(const char *path, const char *temp_path, IniAccess access) {
    Close();
    path_ = path;
    temp_path_ = temp_path;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        bool retry = false;
        const long status = OpenOnce(access, &retry);
        if (status == 0 || !retry) return status;
    }
    return INI_ERR_FILE;
}

// One attempt; *retry tells a failure that another attempt may mend.
long IniLockedFile::OpenOnce(IniAccess access, bool *retry) {
    fd_ = OpenFile(path_, access, &created_);
    if (fd_ < 0) return INI_ERR_FILE;
    if (!IsRegular(fd_)) {
        Close();
        return INI_ERR_FILE;
    }
    const bool exclusive = access == IniAccess::WRITE || access == IniAccess::RECOVER;
    Lock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    if (!StillAtPath(fd_, path_)) {
        created_ = false;  // whatever is at the path now is not this call's
        Close();
        *retry = true;
        return INI_ERR_FILE;
    }
    long status = INI_ERR_FILE;
    switch (IniInspectTemporary(temp_path_)) {
    case IniTemporary::NONE:
        return 0;
    case IniTemporary::LEFTOVER:
        // Only a write replaces it; a reader leaves it to the writer.
        if (access == IniAccess::WRITE && unlink(temp_path_) != 0) break;
        return 0;
    case IniTemporary::FOREIGN:
        if (access == IniAccess::WRITE) break;
        return 0;
    case IniTemporary::COMPLETE:
        if (exclusive) {
            status = IniFinishCopyBack(fd_, temp_path_);
            if (status != 0) break;
            return 0;
        }
        // A reader must not see the half-copied text: it lets go of its
        // shared lock, finishes the copy back under the exclusive one and
        // starts again. A file it created stays, for the copy back.
        created_ = false;
        Close();
        {
            IniLockedFile writer;
            if (const long recovered = writer.Open(path_, temp_path_, IniAccess::RECOVER); recovered != 0) {
                return recovered;
            }
        }
        *retry = true;
        return INI_ERR_FILE;
    case IniTemporary::UNKNOWN:
        status = INI_ERR_NO_MEMORY;
        break;
    }
    Close();
    return status;
}

void IniLockedFile::Close() {
    if (fd_ < 0) return;
    // Removed while still locked, so that a call waiting for the lock finds
    // the path changed and starts again.
    if (created_) unlink(path_);
    created_ = false;
    // Streams over duplicates of the descriptor may outlive it: the lock
    // must go now, not with the last of them.
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
}

MStream *IniLockedFile::OpenSource() const {
    if (lseek(fd_, 0, SEEK_SET) != 0) return nullptr;
    return kestrum::stream::OpenDescriptor(fd_, STREAM_MODE_READ, nullptr, 0);
}

long IniLockedFile::TakeStamp(IniFileStamp *stamp, uint64_t hash) const {
    if (const long status = StampTimes(fd_, stamp); status != 0) return status;
    stamp->hash = hash;
    return 0;
}

long IniLockedFile::CheckStamp(const IniFileStamp &stamp, bool *unchanged) const {
    IniFileStamp now;
    if (const long status = StampTimes(fd_, &now); status != 0) return status;
    *unchanged = false;
    if (!SameTimes(now, stamp)) return 0;
    HeapBlock buffer(INI_BULK_BUFFER_SIZE);
    if (buffer.get() == nullptr) return INI_ERR_NO_MEMORY;
    if (const long status = IniHashDescriptor(fd_, now.size, buffer.get(), &now.hash); status != 0) {
        return status;
    }
    *unchanged = now.hash == stamp.hash;
    return 0;
}

}  // namespace kestrum::ini
