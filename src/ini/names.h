// Names as the lookups of a document compare them: a run of bytes with its
// length, matched without regard to ASCII letter case, as MSCsICmp matches
// terminated names; and the hash that goes with that matching.
//
// Both work a machine word at a time: names are short, and a word folds
// its letters in a few operations.
#ifndef KESTRUM_INI_NAMES_H
#define KESTRUM_INI_NAMES_H

#include <kestrum.h>
#include <string.h>

namespace kestrum::ini {

// A name where it lies: length bytes at bytes, which need no NUL after them.
struct IniName {
    const char *bytes;
    int64_t length;
};

// The name of a terminated string, up to its NUL.
inline IniName IniNameOf(const char *terminated) { return IniName{terminated, MSCsLen(terminated)}; }

namespace names_detail {

constexpr uint64_t EVERY_BYTE = 0x0101010101010101u;
constexpr uint64_t HIGH_BITS = 0x8080808080808080u;
constexpr int WORD = 8;

// Each byte of the word with 'A'-'Z' mapped to 'a'-'z' and every other
// byte, those of 0x80 and above included, unchanged. A byte's low seven
// bits plus 0x3F reach the high bit from 'A' on, plus 0x25 from past 'Z'
// on; neither sum carries into the next byte.
inline uint64_t FoldWord(uint64_t word) {
    const uint64_t low = word & ~HIGH_BITS;
    const uint64_t from_a = low + (0x80 - 'A') * EVERY_BYTE;
    const uint64_t past_z = low + (0x7F - 'Z') * EVERY_BYTE;
    const uint64_t upper = from_a & ~past_z & ~word & HIGH_BITS;
    return word | (upper >> 2);  // the high bit, moved to 0x20
}

inline uint64_t LoadWord(const char *bytes) {
    uint64_t word;
    memcpy(&word, bytes, WORD);
    return word;
}

// The last count bytes (fewer than a word) in a word, the rest zero: in
// pieces of four, two and one, which the compiler loads inline.
inline uint64_t LoadTail(const char *bytes, int64_t count) {
    uint64_t word = 0;
    int shift = 0;
    if ((count & 4) != 0) {
        uint32_t four;
        memcpy(&four, bytes, sizeof four);
        word = four;
        bytes += sizeof four;
        shift = 32;
    }
    if ((count & 2) != 0) {
        uint16_t two;
        memcpy(&two, bytes, sizeof two);
        word |= uint64_t{two} << shift;
        bytes += sizeof two;
        shift += 16;
    }
    if ((count & 1) != 0) word |= uint64_t{static_cast<unsigned char>(*bytes)} << shift;
    return word;
}

// The 64-bit finalizer of MurmurHash3: every input bit reaches every
// output bit.
inline uint64_t Mix(uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53u;
    return hash ^ (hash >> 33);
}

}  // namespace names_detail

// Whether two names of length bytes each are equal but for ASCII letter
// case.
inline bool IniFoldedEqual(const char *first, const char *second, int64_t length) {
    using namespace names_detail;
    int64_t at = 0;
    for (; at + WORD <= length; at += WORD) {
        if (FoldWord(LoadWord(first + at)) != FoldWord(LoadWord(second + at))) return false;
    }
    return at == length ||
           FoldWord(LoadTail(first + at, length - at)) == FoldWord(LoadTail(second + at, length - at));
}

inline bool IniSameName(const char *stored, int64_t stored_length, IniName name) {
    return stored_length == name.length && IniFoldedEqual(stored, name.bytes, name.length);
}

// A hash of the name with its letters folded, so that names that match
// hash alike: 64 bits, well mixed.
inline uint64_t IniNameHash(IniName name) {
    using namespace names_detail;
    // 2^64 divided by the golden ratio, made odd.
    constexpr uint64_t STEP = 0x9e3779b97f4a7c15u;
    uint64_t hash = static_cast<uint64_t>(name.length) * STEP;
    int64_t at = 0;
    for (; at + WORD <= name.length; at += WORD) hash = (hash ^ FoldWord(LoadWord(name.bytes + at))) * STEP;
    if (at < name.length) hash = (hash ^ FoldWord(LoadTail(name.bytes + at, name.length - at))) * STEP;
    return Mix(hash);
}

}  // namespace kestrum::ini

#endif  // KESTRUM_INI_NAMES_H
