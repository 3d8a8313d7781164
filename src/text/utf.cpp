// UTF-8 and 16-bit wide text. Two families share one encoding of a unit:
//   - the counted pair (MMultiByteToWideChar, MWideCharToMultiByte, and its
//     decoding step getWideChar) takes explicit source counts;
//   - the terminated pair (MUTF8ToUnicode, MUnicodeToUTF8) runs to the
//     terminator, can count only, and rejects malformed lead bytes.
// Each unit is one character: there are no surrogate pairs, so sequences are
// one to three bytes long. Every sequence is classified by bit tests alone.
#include <kestrum.h>

#include <stdint.h>
#include <string.h>

namespace kestrum {
namespace {

// The counting limit of the terminated pair when there is no destination.
constexpr int64_t COUNT_ONLY_LIMIT = 2147483647;

constexpr uint8_t CONTINUATION_BITS = 0x3F;
constexpr uint8_t CONTINUATION_MARK = 0x80;

// Bits that mark a byte, or a 16-bit unit, of a word as not ASCII.
constexpr uint64_t HIGH_BIT_OF_EACH_BYTE = 0x8080808080808080u;
constexpr uint64_t NON_ASCII_BITS_OF_EACH_UNIT = 0xFF80FF80FF80FF80u;
// For the has-zero test per 16-bit lane.
constexpr uint64_t ONE_IN_EACH_UNIT = 0x0001000100010001u;
constexpr uint64_t TOP_BIT_OF_EACH_UNIT = 0x8000800080008000u;

// Bytes of one unit in the shared encoding; the unit 0 takes the two-byte
// form, which only the counted encoder ever writes.
constexpr int64_t EncodedLength(MWChar unit) {
    if (unit >= 0x0800) return 3;
    if (unit >= 0x0080 || unit == 0) return 2;
    return 1;
}

// Writes the length bytes of unit at out.
inline void EncodeUnit(MWChar unit, int64_t length, uint8_t *out) {
    switch (length) {
        case 1:
            out[0] = static_cast<uint8_t>(unit);
            return;
        case 2:
            out[0] = static_cast<uint8_t>(0xC0 + (unit >> 6));
            out[1] = static_cast<uint8_t>(CONTINUATION_MARK + (unit & CONTINUATION_BITS));
            return;
        default:
            out[0] = static_cast<uint8_t>(0xE0 + (unit >> 12));
            out[1] = static_cast<uint8_t>(CONTINUATION_MARK + ((unit >> 6) & CONTINUATION_BITS));
            out[2] = static_cast<uint8_t>(CONTINUATION_MARK + (unit & CONTINUATION_BITS));
            return;
    }
}

// Length that a lead byte announces to getWideChar: no validation, so every
// byte announces something.
constexpr int64_t AnnouncedLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    return (lead & 0x20) == 0 ? 2 : 3;
}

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
    return high == 0 ? 8 : __builtin_ctzll(high) / 8;
}

// All four units of the word are ASCII and nonzero; a 0 unit, which takes
// two bytes, is caught by the has-zero test.
inline bool IsAsciiUnitWord(uint64_t units) {
    return ((units & NON_ASCII_BITS_OF_EACH_UNIT) | ((units - ONE_IN_EACH_UNIT) & ~units & TOP_BIT_OF_EACH_UNIT)) == 0;
}

// Stores the low bytes of four ASCII units.
inline void StoreLowBytes(uint8_t *out, uint64_t units) {
    const auto bytes = static_cast<uint32_t>((units & 0xFF) | ((units >> 8) & 0xFF00) |
                                             ((units >> 16) & 0xFF0000) | ((units >> 24) & 0xFF000000));
    memcpy(out, &bytes, sizeof bytes);
}

// A unit that the shared encoding writes as one byte.
constexpr bool IsOneByteUnit(uint32_t unit) {
    return unit - 1 < 0x7F;
}

// The lead byte's kept bits and length for the terminated decoder, or a
// length of 0 for a byte that cannot begin a sequence.
struct LeadByte {
    MWChar bits;
    int64_t length;
};

constexpr LeadByte ClassifyLead(uint8_t lead) {
    if ((lead & 0x80) == 0) return {lead, 1};
    if ((lead & 0xE0) == 0xC0) return {static_cast<MWChar>(lead & 0x1F), 2};
    if ((lead & 0xF0) == 0xE0) return {static_cast<MWChar>(lead & 0x0F), 3};
    return {0, 0};
}

MWChar DecodeSequence(const uint8_t *in, int64_t length) {
    if (length == 1) return in[0];
    if (length == 2) return static_cast<MWChar>(((in[0] & 0x1F) << 6) + (in[1] & CONTINUATION_BITS));
    return static_cast<MWChar>(((in[0] & 0x0F) << 12) + ((in[1] & CONTINUATION_BITS) << 6) +
                               (in[2] & CONTINUATION_BITS));
}

// The counted decoder takes ASCII eight bytes at a time where the count
// and the capacity allow, reading only within the count.
int64_t WidenCounted(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
    int64_t written = 0;
    while (written < capacity && count > 0) {
        if (*in < 0x80) {
            if (count < 8 || capacity - written < 8) {
                out[written++] = *in++;
                --count;
                continue;
            }
            // Mixed text has short ASCII runs: the word's ASCII prefix is
            // taken whatever its length.
            const int64_t ascii = AsciiPrefixOfWord(in);
            for (int64_t k = 0; k < ascii; ++k) out[written + k] = in[k];
            in += ascii;
            count -= ascii;
            written += ascii;
            if (ascii == 8) continue;
        }
        const int64_t length = AnnouncedLength(*in);
        // A sequence cut short by the count is left alone rather than read
        // past the caller's bytes.
        if (length > count) break;
        out[written++] = DecodeSequence(in, length);
        in += length;
        count -= length;
    }
    return written;
}

// The counted encoder takes nonzero ASCII units four at a time while the
// word and the terminator fit.
int64_t NarrowCounted(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    int64_t written = 0;
    const MWChar *const end = in + count;
    while (in < end) {
        if (IsOneByteUnit(*in)) {
            uint64_t units;
            while (end - in >= 4 && written + 4 + 1 <= capacity && IsAsciiUnitWord(units = LoadWord(in))) {
                StoreLowBytes(out + written, units);
                in += 4;
                written += 4;
            }
            if (in == end) break;
        }
        const MWChar unit = *in;
        const int64_t length = EncodedLength(unit);
        if (written + length + 1 > capacity) break;
        EncodeUnit(unit, length, out + written);
        written += length;
        ++in;
    }
    out[written] = 0;
    return written;
}

// The terminated pair reads one unit or byte at a time, since nothing past
// the terminator may be read; WRITE splits off the count-only loops.
template <bool WRITE>
int64_t EncodeUntilTerminator(const MWChar *in, uint8_t *out, int64_t limit) {
    // Totals from last on leave no room for the terminator.
    const int64_t last = limit - 1;
    int64_t total = 0;
    for (;; ++in) {
        while (total < last && IsOneByteUnit(*in)) {
            if constexpr (WRITE) out[total] = static_cast<uint8_t>(*in);
            ++total;
            ++in;
        }
        const MWChar unit = *in;
        if (unit < 0x80) {
            if (unit == 0) break;
            return 0;  // a one-byte unit found the total at last
        }
        const int64_t length = unit < 0x800 ? 2 : 3;
        total += length;
        if (total >= limit) return 0;
        if constexpr (WRITE) EncodeUnit(unit, length, out + total - length);
    }
    if constexpr (WRITE) out[total] = 0;
    return total;
}

int64_t EncodeTerminated(const MWChar *in, uint8_t *out, int64_t capacity) {
    if (out == nullptr) return EncodeUntilTerminator<false>(in, nullptr, COUNT_ONLY_LIMIT);
    if (capacity < 1) return 0;
    return EncodeUntilTerminator<true>(in, out, capacity);
}

// A unit is counted, and with a destination cleared, before its lead byte
// is classified: a full destination answers 0 even for a malformed byte,
// and after -1 the destination ends in that cleared unit.
template <bool WRITE>
int64_t DecodeUntilTerminator(const uint8_t *in, MWChar *out, int64_t limit) {
    // Counts from last on leave no room for the terminator.
    const int64_t last = limit - 1;
    int64_t units = 0;
    for (;;) {
        while (units < last && IsOneByteUnit(*in)) {
            if constexpr (WRITE) out[units] = *in;
            ++units;
            ++in;
        }
        const uint8_t lead = *in;
        if (IsOneByteUnit(lead)) return 0;
        if (lead == 0) break;
        if (++units >= limit) return 0;
        if constexpr (WRITE) out[units - 1] = 0;
        const LeadByte classified = ClassifyLead(lead);
        if (classified.length == 0) return -1;
        MWChar unit = classified.bits;
        for (int64_t k = 1; k < classified.length; ++k) {
            // The terminator may not be taken as a continuation byte: a
            // sequence that it cuts short is malformed.
            if (in[k] == 0) return -1;
            unit = static_cast<MWChar>((unit << 6) + (in[k] & CONTINUATION_BITS));
        }
        if constexpr (WRITE) out[units - 1] = unit;
        in += classified.length;
    }
    if constexpr (WRITE) out[units] = 0;
    return units;
}

int64_t DecodeTerminated(const uint8_t *in, MWChar *out, int64_t capacity) {
    if (out == nullptr) return DecodeUntilTerminator<false>(in, nullptr, COUNT_ONLY_LIMIT);
    if (capacity < 1) return 0;
    return DecodeUntilTerminator<true>(in, out, capacity);
}

}  // namespace
}  // namespace kestrum

extern "C" {

// Without text, or without a place for its length, the cursor stays put.
MWChar getWideChar(const char **cursor, int64_t *length) {
    if (cursor == nullptr || *cursor == nullptr || length == nullptr) return 0;
    const auto *in = reinterpret_cast<const uint8_t *>(*cursor);
    const int64_t announced = kestrum::AnnouncedLength(*in);
    const MWChar unit = kestrum::DecodeSequence(in, announced);
    *cursor += announced;
    *length = announced;
    return unit;
}

int64_t MMultiByteToWideChar(uint32_t, const char *source, int64_t count, MWChar *destination,
                             int64_t capacity) {
    if (capacity <= 0 || count <= 0 || source == nullptr || destination == nullptr) return 0;
    return kestrum::WidenCounted(reinterpret_cast<const uint8_t *>(source), count, destination, capacity);
}

int64_t MWideCharToMultiByte(uint32_t, const MWChar *source, int64_t count, char *destination,
                             int64_t capacity) {
    if (count <= 0 || capacity <= 0 || source == nullptr || destination == nullptr) return 0;
    return kestrum::NarrowCounted(source, count, reinterpret_cast<uint8_t *>(destination), capacity);
}

int64_t MUnicodeToUTF8(const MWChar *source, char *destination, int64_t capacity) {
    if (source == nullptr) return 0;
    return kestrum::EncodeTerminated(source, reinterpret_cast<uint8_t *>(destination), capacity);
}

// No text is not well-formed text: -1, apart from the empty string's 0.
int64_t MUTF8ToUnicode(const char *source, MWChar *destination, int64_t capacity) {
    if (source == nullptr) return -1;
    return kestrum::DecodeTerminated(reinterpret_cast<const uint8_t *>(source), destination, capacity);
}

}  // extern "C"
