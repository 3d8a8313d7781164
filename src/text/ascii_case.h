// ASCII letter case, the only letter case the library knows, for the narrow
// and the wide string functions alike. Bytes and units outside 'A'-'Z' and
// 'a'-'z' (Latin-1 letters included) are never changed.
#pragma once

#include <kestrum.h>

namespace kestrum {

constexpr uint32_t ASCII_CASE_DISTANCE = 0x20;  // 'a' - 'A'

constexpr uint32_t ToAsciiLower(uint32_t c) { return c - uint32_t{'A'} < 26u ? c + ASCII_CASE_DISTANCE : c; }
constexpr uint32_t ToAsciiUpper(uint32_t c) { return c - uint32_t{'a'} < 26u ? c - ASCII_CASE_DISTANCE : c; }

// Maps every unit of a terminated string in place, in one pass; the result
// code of the case-mapping exports.
template <typename Unit, typename Map>
int64_t MapAsciiCase(Unit *string, Map map) {
    if (string == nullptr) return MRESULT_INVALID_PARAM;
    for (Unit *unit = string; *unit != 0; ++unit) *unit = static_cast<Unit>(map(*unit));
    return MRESULT_OK;
}

}  // namespace kestrum
