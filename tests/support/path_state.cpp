/*
 * Records what a path names so that two moments can be compared or printed. StateOfPath calls
 * lstat first, and the file type it finds there picks the reader that fills content. A reader that
 * cannot open or read its path yields the text "<unreadable>" instead of an error, so the state
 * can still be compared. Describe turns a state into text for a failure message.
 */
#include "support/path_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace kestrum_test {

namespace {

// Opened without blocking and without following a link, so that a path
// swapped for a FIFO or a link while it is read cannot hang or mislead.
std::string RegularFileBytes(const std::string &path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "<unreadable>";
    char chunk[65536];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

std::string LinkTarget(const std::string &path) {
    std::vector<char> target(4096);
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    // readlink adds no terminating null, so the string is built from the count it returned.
    return n < 0 ? "<unreadable>" : std::string(target.data(), static_cast<size_t>(n));
}

std::string EntryNames(const std::string &path) {
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) return "<unreadable>";
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    // readdir promises no order, so unsorted listings of an unchanged directory could differ. "."
    // and ".." are kept, so an empty directory lists as those two names.
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string &name : names) listing += name + "\n";
    return listing;
}

}  // namespace

// Two paths that name nothing compare equal, since both states keep their defaults.
bool PathState::operator==(const PathState &other) const {
    return exists == other.exists && mode == other.mode && uid == other.uid && gid == other.gid &&
           device == other.device && inode == other.inode && links == other.links &&
           modified_ns == other.modified_ns && content == other.content;
}

PathState StateOfPath(const std::string &path) {
    PathState state;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return state;
    state.exists = true;
    state.mode = status.st_mode;
    state.uid = status.st_uid;
    state.gid = status.st_gid;
    state.device = status.st_dev;
    state.inode = status.st_ino;
    state.links = status.st_nlink;
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
        // Folds seconds and nanoseconds into one number: 5 s and 7 ns give 5000000007. Access time
        // is not recorded, so the reads below cannot make two states differ by changing it.
        state.modified_ns =
            static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    }
    if (S_ISREG(status.st_mode)) state.content = RegularFileBytes(path);
    if (S_ISLNK(status.st_mode)) state.content = LinkTarget(path);
    if (S_ISDIR(status.st_mode)) state.content = EntryNames(path);
    return state;
}

std::string Describe(const PathState &state) {
    if (!state.exists) return "(nothing)";
    std::ostringstream text;
    // The mode is printed in octal with its type bits, so a regular file with permissions 0644
    // shows as 100644. Without std::dec the numbers after it would come out in octal too.
    text << "mode " << std::oct << state.mode << std::dec << ", owner " << state.uid << ":" << state.gid
         << ", inode " << state.inode << ", " << state.links << " link(s), mtime " << state.modified_ns
         << ", ";
    if (state.content.size() > 200) {
        text << state.content.size() << " bytes starting '" << state.content.substr(0, 200) << "'";
    } else {
        text << "'" << state.content << "'";
    }
    return text.str();
}

}  // namespace kestrum_test
