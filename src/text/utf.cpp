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
constexpr int64_t kCountOnlyLimit = 2147483647;

constexpr uint8_t kContinuationBits = 0x3F;
constexpr uint8_t kContinuationMark = 0x80;

// The eight bytes, or four units, of a word all lie below 0x80.
constexpr uint64_t kHighBitOfEachByte = 0x8080808080808080u;
constexpr uint64_t kNonAsciiBitsOfEachUnit = 0xFF80FF80FF80FF80u;
// Some unit of a word of ASCII units is 0 (the classic has-zero test, per
// 16-bit lane).
constexpr uint64_t kOneInEachUnit = 0x0001000100010001u;
constexpr uint64_t kTopBitOfEachUnit = 0x8000800080008000u;
constexpr bool HasZeroUnit(uint64_t word) {
    return ((word - kOneInEachUnit) & ~word & kTopBitOfEachUnit) != 0;
}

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
        out[1] = static_cast<uint8_t>(kContinuationMark + (unit & kContinuationBits));
        return;
    default:
        out[0] = static_cast<uint8_t>(0xE0 + (unit >> 12));
        out[1] = static_cast<uint8_t>(kContinuationMark + ((unit >> 6) & kContinuationBits));
        out[2] = static_cast<uint8_t>(kContinuationMark + (unit & kContinuationBits));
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

// Widens eight ASCII bytes at a time while both sides have room; returns how
// many were done. Reads stay within the source count.
int64_t WidenAsciiRun(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
    int64_t done = 0;
    while (count - done >= 8 && capacity - done >= 8 &&
           (LoadWord(in + done) & kHighBitOfEachByte) == 0) {
        for (int k = 0; k < 8; ++k) out[done + k] = in[done + k];
        done += 8;
    }
    return done;
}

// Narrows four nonzero ASCII units at a time while count and capacity allow
// (the terminator's byte stays free); returns how many were done.
int64_t NarrowAsciiRun(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    int64_t done = 0;
    while (count - done >= 4 && done + 4 + 1 <= capacity) {
        const uint64_t word = LoadWord(in + done);
        if ((word & kNonAsciiBitsOfEachUnit) != 0 || HasZeroUnit(word)) break;
        for (int k = 0; k < 4; ++k) out[done + k] = static_cast<uint8_t>(in[done + k]);
        done += 4;
    }
    return done;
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
    if (length == 2)
        return static_cast<MWChar>(((in[0] & 0x1F) << 6) + (in[1] & kContinuationBits));
    return static_cast<MWChar>(((in[0] & 0x0F) << 12) + ((in[1] & kContinuationBits) << 6) +
                               (in[2] & kContinuationBits));
}

int64_t WidenCounted(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
    int64_t written = 0;
    while (written < capacity && count > 0) {
        const int64_t run = WidenAsciiRun(in, count, out + written, capacity - written);
        in += run;
        count -= run;
        written += run;
        if (written == capacity || count == 0) break;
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

int64_t NarrowCounted(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    int64_t written = 0;
    int64_t taken = 0;
    while (taken < count) {
        const int64_t run = NarrowAsciiRun(in + taken, count - taken, out + written,
                                           capacity - written);
        taken += run;
        written += run;
        if (taken == count) break;
        const MWChar unit = in[taken];
        const int64_t length = EncodedLength(unit);
        if (written + length + 1 > capacity) break;
        EncodeUnit(unit, length, out + written);
        written += length;
        ++taken;
    }
    out[written] = 0;
    return written;
}

int64_t EncodeTerminated(const MWChar *in, uint8_t *out, int64_t capacity) {
    const int64_t limit = out != nullptr ? capacity : kCountOnlyLimit;
    if (out != nullptr && capacity < 1) return 0;
    int64_t total = 0;
    for (; *in != 0; ++in) {
        const int64_t length = EncodedLength(*in);
        total += length;
        if (total >= limit) return 0;
        if (out != nullptr) EncodeUnit(*in, length, out + total - length);
    }
    if (out != nullptr) out[total] = 0;
    return total;
}

int64_t DecodeTerminated(const uint8_t *in, MWChar *out, int64_t capacity) {
    const int64_t limit = out != nullptr ? capacity : kCountOnlyLimit;
    if (out != nullptr && capacity < 1) return 0;
    int64_t units = 0;
    while (*in != 0) {
        ++units;
        if (units >= limit) return 0;
        if (out != nullptr) out[units - 1] = 0;
        const LeadByte lead = ClassifyLead(*in);
        if (lead.length == 0) return -1;
        MWChar unit = lead.bits;
        for (int64_t k = 1; k < lead.length; ++k) {
            // The terminator may not be taken as a continuation byte: a
            // sequence that it cuts short is malformed.
            if (in[k] == 0) return -1;
            unit = static_cast<MWChar>((unit << 6) + (in[k] & kContinuationBits));
        }
        if (out != nullptr) out[units - 1] = unit;
        in += lead.length;
    }
    if (out != nullptr) out[units] = 0;
    return units;
}

}  // namespace
}  // namespace kestrum

extern "C" {

MWChar getWideChar(const char **cursor, int64_t *length) {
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
    return kestrum::WidenCounted(reinterpret_cast<const uint8_t *>(source), count, destination,
                                 capacity);
}

int64_t MWideCharToMultiByte(uint32_t, const MWChar *source, int64_t count, char *destination,
                             int64_t capacity) {
    if (count <= 0 || capacity <= 0 || source == nullptr || destination == nullptr) return 0;
    return kestrum::NarrowCounted(source, count, reinterpret_cast<uint8_t *>(destination),
                                  capacity);
}

int64_t MUnicodeToUTF8(const MWChar *source, char *destination, int64_t capacity) {
    return kestrum::EncodeTerminated(source, reinterpret_cast<uint8_t *>(destination), capacity);
}

int64_t MUTF8ToUnicode(const char *source, MWChar *destination, int64_t capacity) {
    return kestrum::DecodeTerminated(reinterpret_cast<const uint8_t *>(source), destination,
                                     capacity);
}

}  // extern "C"
