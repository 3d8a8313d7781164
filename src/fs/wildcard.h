// The directory search's name matcher: '*' and '?' over byte strings, with
// upper-case name letters matching lower-case pattern letters. It does not
// backtrack, so it may refuse a name that a backtracking glob accepts; it
// never accepts one that such a glob refuses.
#pragma once

namespace kestrum::fs {

// 1 when name matches pattern, else 0: a pass from the back that settles
// clear cases and hands the rest to the forward pass.
int WildcardMatch(const char *name, const char *pattern);
// 1 when name matches pattern by a single pass from the front, else 0.
int WildcardMatchForward(const char *name, const char *pattern);

}  // namespace kestrum::fs
