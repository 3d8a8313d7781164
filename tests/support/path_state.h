// What a path names, taken without following a link, so that a test can
// tell whether an operation touched it: a changed byte, a new inode, a
// changed owner, mode or link count, a rewritten link or a new directory
// entry all show.
#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>

namespace kestrum_test {

struct PathState {
    bool exists = false;
    mode_t mode = 0;  // file type and permission bits
    uid_t uid = 0;
    gid_t gid = 0;
    dev_t device = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    long long modified_ns = 0;  // regular files and directories only
    // A regular file's bytes, a link's target, or a directory's entry names
    // (sorted, one a line); empty for anything else.
    std::string content;

    bool operator==(const PathState &other) const;
};

PathState StateOfPath(const std::string &path);
std::string Describe(const PathState &state);
// How GoogleTest prints one in a failed expectation.
inline void PrintTo(const PathState &state, std::ostream *out) { *out << Describe(state); }

}  // namespace kestrum_test
