// Names as the lookups of a document compare them: a run of bytes with its
// length, matched without regard to ASCII letter case, as MSCsICmp matches
// terminated names; and the hash that goes with that matching.
//
// Both work a machine word at a time: names are short, and a word folds
// its letters in a few operations.
#pragma once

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

inline uint64_t LoadHalf(const char *bytes) {
    uint32_t half;
    memcpy(&half, bytes, sizeof half);
    return half;
}

// All count bytes (fewer than a word) in one word, without reading past
// them: from four bytes on as two halves that may overlap, below that as
// the first, middle and last byte. A name's bytes land in the same places
// whoever loads them, which is all that hashing and comparing need.
inline uint64_t LoadShort(const char *bytes, int64_t count) {
    if (count >= 4) return LoadHalf(bytes) | LoadHalf(bytes + count - 4) << 32;
    if (count == 0) return 0;
    const auto byte = [&](int64_t at) { return uint64_t{static_cast<unsigned char>(bytes[at])}; };
    return byte(0) | byte(count / 2) << 8 | byte(count - 1) << 16;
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

// A product's high half, where every bit of the factors counts, folded
// onto its low half.
inline uint64_t FoldHigh(uint64_t product) { return product ^ (product >> 32); }

// Whether two words hold the same bytes but for ASCII letter case; most
// names match as they are spelt, which needs no folding.
inline bool SameFolded(uint64_t first, uint64_t second) {
    return first == second || FoldWord(first) == FoldWord(second);
}

}  // namespace names_detail

// Whether two names of length bytes each are equal but for ASCII letter
// case. A name of a word or more ends with a word that overlaps the one
// before it.
inline bool IniFoldedEqual(const char *first, const char *second, int64_t length) {
    using namespace names_detail;
    if (length < WORD) return SameFolded(LoadShort(first, length), LoadShort(second, length));
    for (int64_t at = 0; at + WORD < length; at += WORD) {
        if (!SameFolded(LoadWord(first + at), LoadWord(second + at))) return false;
    }
    return SameFolded(LoadWord(first + length - WORD), LoadWord(second + length - WORD));
}

inline bool IniSameName(const char *stored, int64_t stored_length, IniName name) {
    return stored_length == name.length && IniFoldedEqual(stored, name.bytes, name.length);
}

// A hash of the name with its letters folded, so that names that match
// hash alike: 64 bits, of which the low 32 are well mixed, as the tables
// use them. The words are those IniFoldedEqual compares. Every word is
// multiplied in, and the product's high half, where all of its bits meet,
// is folded onto the low half: one multiplication per word, since a
// lookup waits for the hash before it can look at its table.
inline uint64_t IniNameHash(IniName name) {
    using namespace names_detail;
    // 2^64 divided by the golden ratio, made odd.
    constexpr uint64_t STEP = 0x9e3779b97f4a7c15u;
    uint64_t hash = static_cast<uint64_t>(name.length) * STEP;
    if (name.length < WORD) return FoldHigh((hash ^ FoldWord(LoadShort(name.bytes, name.length))) * STEP);
    for (int64_t at = 0; at + WORD < name.length; at += WORD) {
        hash = (hash ^ FoldWord(LoadWord(name.bytes + at))) * STEP;
    }
    return FoldHigh((hash ^ FoldWord(LoadWord(name.bytes + name.length - WORD))) * STEP);
}

}  // namespace kestrum::ini
