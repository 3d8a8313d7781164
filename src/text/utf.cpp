// UTF-8 and 16-bit wide text. Two families share one encoding of a unit:
//   - the counted pair (MMultiByteToWideChar, MWideCharToMultiByte, and its
//     decoding step getWideChar) takes explicit source counts;
//   - the terminated pair (MUTF8ToUnicode, MUnicodeToUTF8) runs to the
//     terminator, can count only, and rejects malformed lead bytes.
// Each unit is one character: there are no surrogate pairs, so sequences are
// one to three bytes long. Every sequence is classified by bit tests alone.
//
// This file holds the exported functions and the scalar model of each
// conversion; the exports run the vector path of utf_vector.cpp, which
// must give the model's results to the byte.
#include "text/utf_internal.h"

#include <string.h>

namespace kestrum::utf {
namespace {

// Bits that mark a byte, or a 16-bit unit, of a word as not ASCII.
constexpr uint64_t HIGH_BIT_OF_EACH_BYTE = 0x8080808080808080u;
constexpr uint64_t NON_ASCII_BITS_OF_EACH_UNIT = 0xFF80FF80FF80FF80u;
// For finding a 0 unit in a word (see IsAsciiUnitWord).
constexpr uint64_t ONE_IN_EACH_UNIT = 0x0001000100010001u;
constexpr uint64_t TOP_BIT_OF_EACH_UNIT = 0x8000800080008000u;

constexpr int64_t BYTES_PER_WORD = 8;
constexpr int64_t UNITS_PER_WORD = 4;

inline uint64_t LoadWord(const void *at) {
    uint64_t word;
    memcpy(&word, at, sizeof word);
    return word;
}

// Counting the leading clear lanes of a word by its lowest set bit needs
// the first byte in memory to be the lowest.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

// Bytes before the first non-ASCII one among the eight at in (8 if none).
inline int64_t AsciiPrefixOfWord(const uint8_t *in) {
    const uint64_t high = LoadWord(in) & HIGH_BIT_OF_EACH_BYTE;
    return high == 0 ? BYTES_PER_WORD : __builtin_ctzll(high) / 8;
}

// All four units of the word are ASCII and nonzero. A 0 unit takes two
// bytes, so it must fail the test too: subtracting 1 from each unit sets
// the top bit of a unit below 0x80 only when the word holds a 0 unit (a
// unit whose top bit was already set is not ASCII; the first mask has it).
inline bool IsAsciiUnitWord(uint64_t units) {
    return ((units & NON_ASCII_BITS_OF_EACH_UNIT) |
            ((units - ONE_IN_EACH_UNIT) & ~units & TOP_BIT_OF_EACH_UNIT)) == 0;
}

// Stores the low bytes of four ASCII units.
inline void StoreLowBytes(uint8_t *out, uint64_t units) {
    const auto bytes = static_cast<uint32_t>((units & 0xFF) | ((units >> 8) & 0xFF00) |
                                             ((units >> 16) & 0xFF0000) | ((units >> 24) & 0xFF000000));
    memcpy(out, &bytes, sizeof bytes);
}

// A unit that the shared encoding writes as one byte: 1 to 0x7F. Unsigned,
// 0 - 1 wraps round to the largest value, so one comparison checks both ends.
constexpr bool IsOneByteUnit(uint32_t unit) { return unit - 1 < 0x7F; }

// ASCII eight bytes at a time while the count and the capacity hold a whole
// word. Mixed text has short ASCII runs: a word's ASCII prefix is taken
// whatever its length, and the step decodes what ends it.
void WidenAsciiWords(WidenCursor &c, MWChar *out, int64_t capacity) {
    while (c.end - c.in >= BYTES_PER_WORD && capacity - c.written >= BYTES_PER_WORD) {
        const int64_t ascii = AsciiPrefixOfWord(c.in);
        for (int64_t k = 0; k < ascii; ++k) out[c.written + k] = c.in[k];
        c.in += ascii;
        c.written += ascii;
        if (ascii < BYTES_PER_WORD) return;
    }
}

// Nonzero ASCII units four at a time while the word and the terminator fit.
void NarrowAsciiWords(NarrowCursor &c, uint8_t *out, int64_t capacity) {
    uint64_t units;
    while (c.end - c.in >= UNITS_PER_WORD && c.written + UNITS_PER_WORD + 1 <= capacity &&
           IsAsciiUnitWord(units = LoadWord(c.in))) {
        StoreLowBytes(out + c.written, units);
        c.in += UNITS_PER_WORD;
        c.written += UNITS_PER_WORD;
    }
}

// The terminated pair reads one unit or byte at a time, since nothing past
// the terminator may be read. Once the total reaches limit - 1 there is no
// room left for the terminator, and the step gives the answer.
template <bool WRITE>
void EncodeAsciiRun(EncodeCursor &c, uint8_t *out, int64_t limit) {
    while (c.total < limit - 1 && IsOneByteUnit(*c.in)) {
        if constexpr (WRITE) out[c.total] = static_cast<uint8_t>(*c.in);
        ++c.total;
        ++c.in;
    }
}

template <bool WRITE>
void DecodeAsciiRun(DecodeCursor &c, MWChar *out, int64_t limit) {
    while (c.total < limit - 1 && IsOneByteUnit(*c.in)) {
        if constexpr (WRITE) out[c.total] = *c.in;
        ++c.total;
        ++c.in;
    }
}

template <bool WRITE>
int64_t EncodeScalar(const MWChar *in, uint8_t *out, int64_t limit) {
    EncodeCursor c{in, 0};
    do EncodeAsciiRun<WRITE>(c, out, limit);
    while (EncodeStep<WRITE>(c, out, limit));
    return c.total;
}

template <bool WRITE>
int64_t DecodeScalar(const uint8_t *in, MWChar *out, int64_t limit) {
    DecodeCursor c{in, 0};
    do DecodeAsciiRun<WRITE>(c, out, limit);
    while (DecodeStep<WRITE>(c, out, limit));
    return c.total;
}

}  // namespace

int64_t WidenCountedScalar(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
    WidenCursor c{in, in + count, 0};
    do WidenAsciiWords(c, out, capacity);
    while (WidenStep(c, out, capacity));
    return c.written;
}

int64_t NarrowCountedScalar(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    NarrowCursor c{in, in + count, 0};
    do NarrowAsciiWords(c, out, capacity);
    while (NarrowStep(c, out, capacity));
    out[c.written] = 0;
    return c.written;
}

int64_t EncodeTerminatedScalar(const MWChar *in, uint8_t *out, int64_t limit) {
    return out == nullptr ? EncodeScalar<false>(in, nullptr, limit) : EncodeScalar<true>(in, out, limit);
}

int64_t DecodeTerminatedScalar(const uint8_t *in, MWChar *out, int64_t limit) {
    return out == nullptr ? DecodeScalar<false>(in, nullptr, limit) : DecodeScalar<true>(in, out, limit);
}

}  // namespace kestrum::utf

namespace {

// The limit of a terminated conversion: the capacity with a destination,
// else the counting limit; 0 when a destination has no room at all.
int64_t TerminatedLimit(const void *destination, int64_t capacity) {
    if (destination == nullptr) return kestrum::utf::COUNT_ONLY_LIMIT;
    return capacity < 1 ? 0 : capacity;
}

}  // namespace

extern "C" {

// Without text, or without a place for its length, the cursor stays put.
MWChar getWideChar(const char **cursor, int64_t *length) {
    if (cursor == nullptr || *cursor == nullptr || length == nullptr) return 0;
    const auto *in = reinterpret_cast<const uint8_t *>(*cursor);
    const int64_t announced = kestrum::utf::AnnouncedLength(*in);
    const MWChar unit = kestrum::utf::DecodeSequence(in, announced);
    *cursor += announced;
    *length = announced;
    return unit;
}

int64_t MMultiByteToWideChar(uint32_t, const char *source, int64_t count, MWChar *destination,
                             int64_t capacity) {
    if (capacity <= 0 || count <= 0 || source == nullptr || destination == nullptr) return 0;
    return kestrum::utf::WidenCountedVector(reinterpret_cast<const uint8_t *>(source), count, destination,
                                            capacity);
}

int64_t MWideCharToMultiByte(uint32_t, const MWChar *source, int64_t count, char *destination,
                             int64_t capacity) {
    if (count <= 0 || capacity <= 0 || source == nullptr || destination == nullptr) return 0;
    return kestrum::utf::NarrowCountedVector(source, count, reinterpret_cast<uint8_t *>(destination),
                                             capacity);
}

int64_t MUnicodeToUTF8(const MWChar *source, char *destination, int64_t capacity) {
    if (source == nullptr) return 0;
    const int64_t limit = TerminatedLimit(destination, capacity);
    if (limit == 0) return 0;
    return kestrum::utf::EncodeTerminatedVector(source, reinterpret_cast<uint8_t *>(destination), limit);
}

// No text is not well-formed text: -1, apart from the empty string's 0.
int64_t MUTF8ToUnicode(const char *source, MWChar *destination, int64_t capacity) {
    if (source == nullptr) return -1;
    const int64_t limit = TerminatedLimit(destination, capacity);
    if (limit == 0) return 0;
    return kestrum::utf::DecodeTerminatedVector(reinterpret_cast<const uint8_t *>(source), destination,
                                                limit);
}

}  // extern "C"
