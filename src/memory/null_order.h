// Comparisons that are given null: a null range or string sorts before any
// other and two nulls are equal, so that a null never compares equal to
// real data.
#pragma once

#include <kestrum.h>

namespace kestrum {

// The comparison result when first or second (or both) is null.
constexpr int64_t CompareNulls(const void *first, const void *second) {
    return (first != nullptr ? 1 : 0) - (second != nullptr ? 1 : 0);
}

}  // namespace kestrum
