// Finding, opening and locking an INI file, and its stamp.
//
// The file is found by following a symbolic link at the end of its path,
// so that every name for it through links finds the same temporary file.
// It is then opened without following links (one swapped in meanwhile
// starts the search again), locked, and checked to be still what the path
// names: a file replaced or removed while a call waited for its lock is
// opened again.
#include "ini/file/file_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ini/line/line_format.h"
#include "stream/callback_stream.h"
#include "stream/descriptor_stream.h"

namespace kestrum::ini {

namespace {

// A file replaced or removed while a call waited for its lock is opened
// again; this many times at most, against a file swapped for ever.
constexpr int OPEN_ATTEMPTS = 64;

// Links followed at the end of a path before it counts as a loop, as the
// kernel counts them.
constexpr int LINK_HOPS = 40;

// A new INI file gets what the C library's fopen gives, less the umask.
constexpr mode_t NEW_FILE_MODE = 0666;

// Regular files ignore O_NONBLOCK; it keeps a FIFO at the path from
// blocking the open, so that it can be refused.
constexpr int OPEN_FLAGS = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

char *Concatenate(const char *first, int64_t first_length, const char *second, int64_t second_length) {
    auto *joined = static_cast<char *>(MMemAlloc(nullptr, first_length + second_length + 1));
    if (joined == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    MMemCpy(joined, first, first_length);
    MMemCpy(joined + first_length, second, second_length);
    joined[first_length + second_length] = '\0';
    return joined;
}

char *Copy(const char *path) { return Concatenate(path, MSCsLen(path), "", 0); }

// The target of the link at path, in a new heap block, resolved against
// the link's directory when it is relative; null when it cannot be read
// (errno set) or there is no memory.
char *LinkTarget(const char *path, int64_t link_size) {
    auto *target = static_cast<char *>(MMemAlloc(nullptr, link_size + 1));
    if (target == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    const ssize_t length = readlink(path, target, static_cast<size_t>(link_size) + 1);
    // Longer than lstat said: the link changed in between.
    if (length < 0 || length > link_size) {
        MMemFree(nullptr, target);
        errno = length < 0 ? errno : EAGAIN;
        return nullptr;
    }
    target[length] = '\0';
    if (target[0] == '/') return target;
    const char *slash = nullptr;
    for (const char *at = path; *at != '\0'; ++at)
        if (*at == '/') slash = at;
    char *joined = slash == nullptr ? Copy(target) : Concatenate(path, slash + 1 - path, target, length);
    MMemFree(nullptr, target);
    return joined;
}

// path with every symbolic link at its end followed, in a new heap block:
// the file that the path names, or, through a dangling link, the path at
// which it would be created. Null when there is no memory, for a loop of
// links, or when a link cannot be read.
char *FollowLinks(const char *path) {
    char *current = Copy(path);
    for (int hop = 0; current != nullptr && hop <= LINK_HOPS; ++hop) {
        struct stat status;
        if (lstat(current, &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        char *next = LinkTarget(current, status.st_size);
        MMemFree(nullptr, current);
        current = next;
    }
    if (current != nullptr) errno = ELOOP;
    MMemFree(nullptr, current);
    return nullptr;
}

// Opens the file as access asks: a descriptor, or -1 with errno set;
// *created tells whether this call made it. EEXIST and ELOOP say that
// something appeared at the path in between: the caller looks again.
int OpenOrCreate(const char *path, IniAccess access, bool *created) {
    *created = false;
    const bool read_only = access == IniAccess::READ || access == IniAccess::LOAD;
    const int fd = IniOpen(path, (read_only ? O_RDONLY : O_RDWR) | OPEN_FLAGS);
    if (fd >= 0 || errno != ENOENT || access == IniAccess::READ || access == IniAccess::RECOVER) return fd;
    const int made = IniOpen(path, O_RDWR | O_CREAT | O_EXCL | OPEN_FLAGS, NEW_FILE_MODE);
    if (made >= 0) *created = true;
    return made;
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether path still names the open file, whose status is opened: it may
// have been replaced or removed, or a link on the way changed, while the
// call waited for the lock.
bool StillAtPath(const struct stat &opened, const char *path) {
    struct stat path_status;
    return stat(path, &path_status) == 0 && SameFile(opened, path_status);
}

void StampOf(const struct stat &status, IniFileStamp *stamp) {
    stamp->id = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    stamp->size = status.st_size;
    stamp->modified_seconds = status.st_mtim.tv_sec;
    stamp->modified_nanoseconds = status.st_mtim.tv_nsec;
    stamp->changed_seconds = status.st_ctim.tv_sec;
    stamp->changed_nanoseconds = status.st_ctim.tv_nsec;
    stamp->hash = 0;
}

long StampOf(int fd, IniFileStamp *stamp) {
    struct stat status;
    if (fstat(fd, &status) != 0) return INI_ERR_READ;
    StampOf(status, stamp);
    return 0;
}

bool SameTimes(const IniFileStamp &a, const IniFileStamp &b) {
    return a.id.device == b.id.device && a.id.inode == b.id.inode && a.size == b.size &&
           a.modified_seconds == b.modified_seconds && a.modified_nanoseconds == b.modified_nanoseconds &&
           a.changed_seconds == b.changed_seconds && a.changed_nanoseconds == b.changed_nanoseconds;
}

bool Occupied(const char *path) {
    struct stat status;
    return lstat(path, &status) == 0 || errno != ENOENT;
}

}  // namespace

char *IniTemporaryPathOf(const char *path) {
    char *file_path = FollowLinks(path);
    if (file_path == nullptr) return nullptr;
    char *temp_path = Concatenate(file_path, MSCsLen(file_path), INI_TEMP_SUFFIX, MSCsLen(INI_TEMP_SUFFIX));
    MMemFree(nullptr, file_path);
    return temp_path;
}

IniLockedFile::~IniLockedFile() {
    Close();
    MMemFree(nullptr, file_path_);
    MMemFree(nullptr, temp_path_);
}

long IniLockedFile::Open(const char *path, IniAccess access) {
    Close();
    path_ = path;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        bool retry = false;
        const long status = OpenOnce(access, &retry);
        if (status == 0 || !retry) return status;
    }
    return INI_ERR_FILE;
}

// Opens the file that path names: path itself, unless a symbolic link
// stands at its end, which is followed to the file it names.
int IniLockedFile::OpenFollowing(IniAccess access, bool *retry) {
    MMemFree(nullptr, file_path_);
    MMemFree(nullptr, temp_path_);
    temp_path_ = nullptr;
    file_path_ = Copy(path_);
    if (file_path_ == nullptr) return -1;
    int fd = OpenOrCreate(file_path_, access, &created_);
    if (fd >= 0 || errno != ELOOP) {
        *retry = fd < 0 && errno == EEXIST;
        return fd;
    }
    MMemFree(nullptr, file_path_);
    file_path_ = FollowLinks(path_);
    if (file_path_ == nullptr) {
        *retry = errno == EAGAIN;
        return -1;
    }
    fd = OpenOrCreate(file_path_, access, &created_);
    *retry = fd < 0 && (errno == EEXIST || errno == ELOOP);
    return fd;
}

// One attempt; *retry tells a failure that another attempt may mend.
long IniLockedFile::OpenOnce(IniAccess access, bool *retry) {
    fd_ = OpenFollowing(access, retry);
    if (fd_ < 0) return errno == ENOMEM ? INI_ERR_NO_MEMORY : INI_ERR_FILE;
    temp_path_ = Concatenate(file_path_, MSCsLen(file_path_), INI_TEMP_SUFFIX, MSCsLen(INI_TEMP_SUFFIX));
    if (temp_path_ == nullptr) {
        Close();
        return INI_ERR_NO_MEMORY;
    }
    struct stat status;
    if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        Close();
        return INI_ERR_FILE;
    }
    const bool exclusive = access == IniAccess::WRITE || access == IniAccess::RECOVER;
    bool waited = false;
    const IniLock lock = IniTakeLock(fd_, exclusive ? LOCK_EX : LOCK_SH, &waited);
    if (lock == IniLock::TIMED_OUT || lock == IniLock::FAILED) {
        Close();
        return INI_ERR_FILE;
    }
    locked_ = lock == IniLock::HELD;
    // A reader that got the lock at once reads the file it just opened; a
    // writer must write the one the path names now.
    if ((waited || exclusive || !locked_) && !StillAtPath(status, path_)) {
        created_ = false;  // whatever is at the path now is not this call's
        Close();
        *retry = true;
        return INI_ERR_FILE;
    }
    if (waited && fstat(fd_, &status) != 0) {
        Close();
        return INI_ERR_READ;
    }
    StampOf(status, &opened_);
    return Inspect(access, retry);
}

// What the temporary name holds decides whether the call may go on.
long IniLockedFile::Inspect(IniAccess access, bool *retry) {
    // Unlocked, a temporary file may be another caller's write in progress
    // as well as a crash's leftover: it is never touched, and what it may
    // mean for the file is never read.
    if (!locked_) {
        if (!Occupied(temp_path_)) return 0;
        Close();
        return INI_ERR_FILE;
    }
    const bool write = access == IniAccess::WRITE;
    long status = INI_ERR_FILE;
    switch (IniInspectTemporary(temp_path_, opened_.id)) {
        case IniTemporary::NONE:
            return 0;
        case IniTemporary::LEFTOVER:
        case IniTemporary::STALE:
            // Only a write replaces it; a reader leaves it to the writer.
            if (write && unlink(temp_path_) != 0 && errno != ENOENT) break;
            return 0;
        case IniTemporary::FOREIGN:
            if (write) break;
            return 0;
        case IniTemporary::SUSPECT:
            break;
        case IniTemporary::COMPLETE:
            if (write || access == IniAccess::RECOVER) {
                status = IniFinishCopyBack(fd_, temp_path_);
                // The copy back gave the file its new text and size.
                if (status == 0) status = StampOf(fd_, &opened_);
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
                if (const long recovered = writer.Open(path_, IniAccess::RECOVER); recovered != 0)
                    return recovered;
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
    if (created_) unlink(file_path_);
    created_ = false;
    // Streams over duplicates of the descriptor may outlive it: the lock
    // must go now, not with the last of them. Without one, closing the
    // descriptor lets go of it.
    if (locked_ && duplicated_) flock(fd_, LOCK_UN);
    locked_ = false;
    duplicated_ = false;
    IniClose(fd_);
    fd_ = -1;
}

MStream *IniLockedFile::OpenSource() {
    if (lseek(fd_, 0, SEEK_SET) != 0) return nullptr;
    duplicated_ = true;
    return kestrum::stream::OpenDescriptor(fd_, STREAM_MODE_READ, nullptr, 0);
}

int64_t IniLockedFile::ReadAhead(char *destination, int64_t count) {
    const int64_t left = opened_.size - read_position_;
    const int64_t n = count < left ? count : left;
    if (n <= 0 || IniReadAt(fd_, destination, n, read_position_) != 0) return 0;
    if (read_hash_ != nullptr) read_hash_->Add(destination, n);
    last_read_ = destination;
    last_read_count_ = n;
    last_read_offset_ = read_position_;
    read_position_ += n;
    return n;
}

// Addresses are compared as numbers: the bytes may lie in any buffer.
bool IniLockedFile::JustRead(const char *bytes, int64_t count, int64_t offset) const {
    if (last_read_ == nullptr || count <= 0 || count > last_read_count_) return false;
    const auto first = reinterpret_cast<uintptr_t>(last_read_);
    const auto at = reinterpret_cast<uintptr_t>(bytes);
    if (at < first || at - first > static_cast<uintptr_t>(last_read_count_ - count)) return false;
    return last_read_offset_ + static_cast<int64_t>(at - first) == offset;
}

// A hashed reader passes over no byte unread: a skip forward reads what it
// skips, and any other move breaks the order that the hash needs.
int64_t IniLockedFile::SeekReader(int16_t origin, int64_t offset) {
    last_read_ = nullptr;
    const int64_t target = origin == STREAM_SEEK_CURRENT ? read_position_ + offset : offset;
    if ((origin != STREAM_SEEK_BEGIN && origin != STREAM_SEEK_CURRENT) || target < 0 ||
        target > opened_.size) {
        read_in_order_ = false;
        return -1;
    }
    if (read_hash_ == nullptr) {
        read_position_ = target;
        return 0;
    }
    if (target < read_position_) {
        read_in_order_ = false;
        return -1;
    }
    char skipped[INI_LINE_BUFFER_SIZE];  // a skip passes over one line, never longer than this
    int64_t status = 0;
    while (status == 0 && read_position_ < target) {
        const int64_t left = target - read_position_;
        if (ReadAhead(skipped, left < INI_LINE_BUFFER_SIZE ? left : INI_LINE_BUFFER_SIZE) == 0) status = -1;
    }
    last_read_ = nullptr;
    return status;
}

const kestrum::stream::StreamCallbacks IniLockedFile::READER = {
    [](void *context, void *destination, int64_t count) {
        return static_cast<IniLockedFile *>(context)->ReadAhead(static_cast<char *>(destination), count);
    },
    nullptr,
    [](void *context, int16_t origin, int64_t offset) {
        return static_cast<IniLockedFile *>(context)->SeekReader(origin, offset);
    },
    [](void *context) { return static_cast<IniLockedFile *>(context)->read_position_; },
    [](void *context) { return static_cast<IniLockedFile *>(context)->opened_.size; },
};

MStream *IniLockedFile::OpenReader(IniTextHash *hash) {
    read_position_ = 0;
    read_hash_ = hash;
    read_in_order_ = true;
    last_read_ = nullptr;
    return kestrum::stream::OpenCallbackStream(&READER, this);
}

long IniLockedFile::TakeStamp(IniFileStamp *stamp, uint64_t hash) const {
    if (const long status = StampOf(fd_, stamp); status != 0) return status;
    stamp->hash = hash;
    return 0;
}

// A rewrite creates its temporary file before it reads the file and
// removes it only after the file is whole again; its writes move the
// file's times. A reader that saw neither may trust what it read.
long IniLockedFile::CheckUndisturbed() const {
    if (locked_) return 0;
    IniFileStamp now;
    if (StampOf(fd_, &now) != 0 || !SameTimes(now, opened_) || Occupied(temp_path_)) return INI_ERR_FILE;
    return 0;
}

}  // namespace kestrum::ini
