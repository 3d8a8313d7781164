// What the UTF-8/16 converters share: the encoding of one unit, the
// decoding of one sequence, and the single step of each conversion. Each
// conversion exists twice, as a scalar model (utf.cpp) and as a vector path
// (utf_vector.cpp); both are a fast loop over the easy stretches followed by
// the same step for everything else, so the step alone decides every limit,
// error and odd sequence, and the fast loops only have to be exact on what
// they take. (The counted decoder, which no byte stops, takes odd
// sequences in its fast loop too, and leaves the step only the last bytes
// of the count and of the capacity.)
#pragma once

#include <kestrum.h>

#include <stdint.h>

namespace kestrum::utf {

// The counting limit of the terminated pair when there is no destination.
constexpr int64_t COUNT_ONLY_LIMIT = 2147483647;

constexpr uint8_t CONTINUATION_BITS = 0x3F;
constexpr uint8_t CONTINUATION_MARK = 0x80;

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

inline MWChar DecodeSequence(const uint8_t *in, int64_t length) {
    if (length == 1) return in[0];
    if (length == 2) return static_cast<MWChar>(((in[0] & 0x1F) << 6) + (in[1] & CONTINUATION_BITS));
    return static_cast<MWChar>(((in[0] & 0x0F) << 12) + ((in[1] & CONTINUATION_BITS) << 6) +
                               (in[2] & CONTINUATION_BITS));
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

// Where a counted conversion stands: the next input element, the end of the
// count, and what has been written.
template <typename Element>
struct CountedCursor {
    const Element *in;
    const Element *end;
    int64_t written;
};
using WidenCursor = CountedCursor<uint8_t>;
using NarrowCursor = CountedCursor<MWChar>;

// Decodes the sequence at c.in when the capacity has room and the count
// holds all of it; false, changing nothing, when not. A sequence cut short
// by the count is left alone rather than read past the caller's bytes.
inline bool WidenStep(WidenCursor &c, MWChar *out, int64_t capacity) {
    if (c.written >= capacity || c.in == c.end) return false;
    const int64_t length = AnnouncedLength(*c.in);
    if (length > c.end - c.in) return false;
    out[c.written++] = DecodeSequence(c.in, length);
    c.in += length;
    return true;
}

// Encodes the unit at c.in when its bytes and the terminator still fit;
// false, changing nothing, when not or at the end of the count.
inline bool NarrowStep(NarrowCursor &c, uint8_t *out, int64_t capacity) {
    if (c.in == c.end) return false;
    const MWChar unit = *c.in;
    const int64_t length = EncodedLength(unit);
    if (c.written + length + 1 > capacity) return false;
    EncodeUnit(unit, length, out + c.written);
    c.written += length;
    ++c.in;
    return true;
}

// Where a terminated conversion stands: the next input element and the
// running total, which becomes the answer when a step ends the conversion.
template <typename Element>
struct TerminatedCursor {
    const Element *in;
    int64_t total;
};
using EncodeCursor = TerminatedCursor<MWChar>;
using DecodeCursor = TerminatedCursor<uint8_t>;

// Encodes the unit at c.in; false when the conversion ends there, with its
// answer in c.total. A total that reaches the limit leaves no room for the
// terminator, so the answer is 0. WRITE splits off the count-only loops.
template <bool WRITE>
inline bool EncodeStep(EncodeCursor &c, uint8_t *out, int64_t limit) {
    const MWChar unit = *c.in;
    if (unit == 0) {
        if constexpr (WRITE) out[c.total] = 0;
        return false;
    }
    const int64_t length = EncodedLength(unit);
    if (c.total + length >= limit) {
        c.total = 0;
        return false;
    }
    if constexpr (WRITE) EncodeUnit(unit, length, out + c.total);
    c.total += length;
    ++c.in;
    return true;
}

// Decodes the sequence at c.in; false when the conversion ends there, with
// its answer in c.total. The unit is counted, and with a destination
// cleared, before its lead byte is classified: a full destination answers
// 0 even for a malformed byte, and after -1 the destination ends in that
// cleared unit.
template <bool WRITE>
inline bool DecodeStep(DecodeCursor &c, MWChar *out, int64_t limit) {
    const uint8_t lead = *c.in;
    if (lead == 0) {
        if constexpr (WRITE) out[c.total] = 0;
        return false;
    }
    if (c.total + 1 >= limit) {
        c.total = 0;
        return false;
    }
    if constexpr (WRITE) out[c.total] = 0;
    const LeadByte classified = ClassifyLead(lead);
    if (classified.length == 0) {
        c.total = -1;
        return false;
    }
    MWChar unit = classified.bits;
    for (int64_t k = 1; k < classified.length; ++k) {
        // The terminator may not be taken as a continuation byte: a
        // sequence that it cuts short is malformed.
        if (c.in[k] == 0) {
            c.total = -1;
            return false;
        }
        unit = static_cast<MWChar>((unit << 6) + (c.in[k] & CONTINUATION_BITS));
    }
    if constexpr (WRITE) out[c.total] = unit;
    ++c.total;
    c.in += classified.length;
    return true;
}

// The four conversions behind the exported functions, with the arguments
// those have checked: the counted pair gets a positive count and capacity
// and no null pointer; the terminated pair gets a source and a limit, the
// capacity (at least 1) with a destination and COUNT_ONLY_LIMIT without one
// (a null destination only counts).
//
// The scalar model: a word or unit at a time, the reference for every
// other path.
int64_t WidenCountedScalar(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity);
int64_t NarrowCountedScalar(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity);
int64_t EncodeTerminatedScalar(const MWChar *in, uint8_t *out, int64_t limit);
int64_t DecodeTerminatedScalar(const uint8_t *in, MWChar *out, int64_t limit);

// The vector path, sixteen bytes at a time, where the machine has vectors
// (SSE2, NEON); elsewhere the same names run the scalar model.
int64_t WidenCountedVector(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity);
int64_t NarrowCountedVector(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity);
int64_t EncodeTerminatedVector(const MWChar *in, uint8_t *out, int64_t limit);
int64_t DecodeTerminatedVector(const uint8_t *in, MWChar *out, int64_t limit);

// The two forms of the vector path: one that places its output with byte
// shuffles, which every NEON unit has and x86-64 has from SSSE3 on, and one
// without them.
// On x86-64, WIDE is the shuffled form compiled for AVX2 and its bit
// instructions; each form needs what the one before it does.
enum class VectorPath { PLAIN, SHUFFLED, WIDE };

// The form this machine runs. Asked on every call: the C runtime reads the
// processor's features once, when the library is loaded, so nothing here
// keeps state of its own.
VectorPath MachineVectorPath();

// The vector path in the given form: MachineVectorPath() or one before it.
// The functions above run these with MachineVectorPath().
int64_t WidenCountedVectorOn(VectorPath path, const uint8_t *in, int64_t count, MWChar *out,
                             int64_t capacity);
int64_t NarrowCountedVectorOn(VectorPath path, const MWChar *in, int64_t count, uint8_t *out,
                              int64_t capacity);
int64_t EncodeTerminatedVectorOn(VectorPath path, const MWChar *in, uint8_t *out, int64_t limit);
int64_t DecodeTerminatedVectorOn(VectorPath path, const uint8_t *in, MWChar *out, int64_t limit);

}  // namespace kestrum::utf
