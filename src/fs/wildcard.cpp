// Each pass settles every '*' once, against the nearest name byte (in the
// pass's direction) that matches the pattern byte beside it, so both passes
// are linear and never revisit a name byte.
#include "fs/wildcard.h"

#include <string.h>

namespace kestrum::fs {
namespace {

constexpr char ANY_RUN = '*';
constexpr char ANY_BYTE = '?';

// The one byte test of both passes. Only upper-case name letters fold: the
// search lower-cases its patterns, never the names.
inline bool ByteMatches(char c, char p) {
    if (c == p || p == ANY_BYTE) return true;
    return c >= 'A' && c <= 'Z' && c - 'A' + 'a' == p;
}

using Index = long;

int ForwardPass(const char *name, Index n, const char *pattern, Index m) {
    Index i = 0;
    Index j = 0;
    while (j < m && i < n) {
        if (ByteMatches(name[i], pattern[j])) {
            ++i;
            ++j;
        } else if (pattern[j] == ANY_RUN) {
            if (j == m - 1) return 1;
            const char beside = pattern[j + 1];
            bool found = false;
            while (i < n && !found) found = ByteMatches(name[i++], beside);
            j += found ? 2 : 1;
        } else {
            return 0;
        }
    }
    if (j == m) return i == n ? 1 : 0;
    return i == n && j == m - 1 && pattern[j] == ANY_RUN ? 1 : 0;
}

}  // namespace

int WildcardMatch(const char *name, const char *pattern) {
    const auto n = static_cast<Index>(strlen(name));
    const auto m = static_cast<Index>(strlen(pattern));
    Index i = n - 1;
    Index j = m - 1;
    while (j >= 0 && i >= 0) {
        if (ByteMatches(name[i], pattern[j])) {
            --i;
            --j;
        } else if (pattern[j] == ANY_RUN) {
            if (j == 0) return 1;
            const char beside = pattern[j - 1];
            bool found = false;
            while (i >= 0 && !found) found = ByteMatches(name[i--], beside);
            j -= found ? 2 : 1;
        } else {
            return ForwardPass(name, n, pattern, m);
        }
    }
    if (i == j) return 1;
    if (i < 0 && j == 0 && pattern[0] == ANY_RUN) return 1;
    return ForwardPass(name, n, pattern, m);
}

int WildcardMatchForward(const char *name, const char *pattern) {
    return ForwardPass(name, static_cast<Index>(strlen(name)), pattern, static_cast<Index>(strlen(pattern)));
}

}  // namespace kestrum::fs
