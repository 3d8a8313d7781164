// The vector path of the UTF-16 to UTF-8 conversions: eight units at a time
// over ASCII and over units of two and three bytes, and the scalar step of
// utf_internal.h for everything else, so that every result is the scalar
// model's.
//
// Encoding computes each unit's bytes and place in the block's output in
// vectors and stores one word a unit.
//
// Outside ASCII, a block's output has a length that only its units tell,
// so it is put together with a store a unit. Those stores go to a
// staging buffer that stays in the cache and may be written past its
// contents; only what it holds goes to the destination, in whole vectors.
// The destination is never written past the result, nor read.
#include "text/utf_vector.h"

#include "text/utf_internal.h"

#if KESTRUM_UTF_VECTOR

#include <stdint.h>
#include <string.h>

namespace kestrum::utf {
namespace vector {
namespace {

// The most a block of eight units takes in UTF-8, and the bytes of the
// word that each unit is stored as.
constexpr int64_t kMaxEncodedBlock = 3 * kBlockUnits;
constexpr int64_t kWordBytes = 4;

// Keeps the compiler from reading a small array lane by lane out of the
// vector register it was stored from, which costs more than a load each.
inline void KeepInMemory(const void *at) {
    __asm__ volatile("" : : "r"(at) : "memory");
}

// Output held back for the destination, which gets what is still held
// when the staging goes. The stores of a block may run up to kSpare
// elements past what it holds.
template <typename T, int64_t kHeld, int64_t kSpare>
class Staging {
public:
    explicit Staging(T *out) : out_(out) {}
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    ~Staging() { Flush(); }

    // Where the next block's output goes, after a flush if fewer than
    // `most` elements are free.
    T *Next(int64_t most) {
        if (held_ + most > kHeld) Flush();
        return elements_ + held_;
    }
    void Hold(int64_t count) { held_ += count; }

    // Copies what is held to the destination, exactly: sixteen bytes at a
    // time, the last sixteen over the ones before them.
    void Flush() {
        const auto *from = reinterpret_cast<const uint8_t *>(elements_);
        auto *to = reinterpret_cast<uint8_t *>(out_);
        const int64_t bytes = held_ * static_cast<int64_t>(sizeof(T));
        if (bytes >= kBlockBytes) {
            for (int64_t k = 0; k + kBlockBytes < bytes; k += kBlockBytes) Store(to + k, LoadBytes(from + k));
            Store(to + bytes - kBlockBytes, LoadBytes(from + bytes - kBlockBytes));
        } else if (bytes > 0) {
            memcpy(to, from, static_cast<size_t>(bytes));
        }
        out_ += held_;
        held_ = 0;
    }

private:
    T *out_;
    int64_t held_ = 0;
    T elements_[kHeld + kSpare];
};

// Units of one byte: 0x0001 to 0x007F.
Units OneByteUnits(Units units) {
    const Units zero = SplatUnits(0);
    return AndNot(Equal(units & SplatUnits(0xFF80), zero), Equal(units, zero));
}

Units BelowThreeByteUnits(Units units) {
    return Equal(units & SplatUnits(0xF800), SplatUnits(0));
}

// The lengths 1, 2 or 3 by the unit's range (a mask lane is -1), and their
// sum; with starts, the sum before each.
uint16_t EncodedLengths(Units one, Units below_three, Units *starts) {
    const Units lengths = SplatUnits(3) + one + below_three;
    Units sums = lengths + LanesUp<1>(lengths);
    sums = sums + LanesUp<2>(sums);
    sums = sums + LanesUp<4>(sums);
    if (starts != nullptr) *starts = sums - lengths;
    return Lane<kBlockUnits - 1>(sums);
}

// Writes the UTF-8 form of eight units at out, a word a unit, each over
// the spare bytes of the one before, and up to kWordBytes - 1 bytes past
// the form; its length.
int64_t EncodeBlock(Units units, uint8_t *out) {
    const Units one = OneByteUnits(units);
    if (All(one)) {
        StoreLowBytes(out, units);
        return kBlockUnits;
    }
    const Units below_three = BelowThreeByteUnits(units);
    const Units low_continuation = (units & SplatUnits(kContinuationBits)) | SplatUnits(kContinuationMark);
    const Units mid_continuation =
        (ShiftRight<6>(units) & SplatUnits(kContinuationBits)) | SplatUnits(kContinuationMark);
    // The first two bytes of a two- and a three-byte form; a unit 0 takes
    // the two-byte one, C0 80.
    const Units two = (ShiftRight<6>(units) | SplatUnits(0xC0)) | ShiftLeft<8>(low_continuation);
    const Units three = (ShiftRight<12>(units) | SplatUnits(0xE0)) | ShiftLeft<8>(mid_continuation);
    uint32_t words[kBlockUnits];
    StoreWords(words, Select(one, units, Select(below_three, two, three)), AndNot(low_continuation, below_three));
    Units starts;
    const int64_t length = EncodedLengths(one, below_three, &starts);
    uint16_t at[kBlockUnits];
    Store(at, starts);
    KeepInMemory(at);
    for (int k = 0; k < kBlockUnits; ++k) memcpy(out + at[k], &words[k], kWordBytes);
    return length;
}

int64_t CountEncoded(Units units) {
    return EncodedLengths(OneByteUnits(units), BelowThreeByteUnits(units), nullptr);
}

// Eight blocks of bytes at the most.
using ByteStaging = Staging<uint8_t, 8 * kMaxEncodedBlock, kWordBytes - 1>;

// Every unit of a block fits with the terminator when the block's most
// does.
void NarrowBlocks(NarrowCursor &c, uint8_t *out, int64_t capacity) {
    ByteStaging staging(out + c.written);
    while (c.end - c.in >= kBlockUnits && capacity - c.written > kMaxEncodedBlock) {
        const int64_t length = EncodeBlock(LoadUnits(c.in), staging.Next(kMaxEncodedBlock));
        staging.Hold(length);
        c.written += length;
        c.in += kBlockUnits;
    }
}

// Whole aligned blocks only, up to the one with the terminator, which the
// step takes a unit at a time; the step also walks to the first aligned
// unit. A total below limit - kMaxEncodedBlock stays below the limit.
template <bool kWrite>
void EncodeTerminatedBlocks(EncodeCursor &c, uint8_t *out, int64_t limit) {
    if (reinterpret_cast<uintptr_t>(c.in) % kBlockBytes != 0) return;
    ByteStaging staging(kWrite ? out + c.total : nullptr);
    while (limit - c.total > kMaxEncodedBlock) {
        const Units units = LoadAlignedUnits(c.in);
        if (Any(Equal(units, SplatUnits(0)))) return;
        if constexpr (kWrite) {
            const int64_t length = EncodeBlock(units, staging.Next(kMaxEncodedBlock));
            staging.Hold(length);
            c.total += length;
        } else {
            c.total += CountEncoded(units);
        }
        c.in += kBlockUnits;
    }
}

template <bool kWrite>
int64_t EncodeVector(const MWChar *in, uint8_t *out, int64_t limit) {
    EncodeCursor c{in, 0};
    do EncodeTerminatedBlocks<kWrite>(c, out, limit);
    while (EncodeStep<kWrite>(c, out, limit));
    return c.total;
}

}  // namespace
}  // namespace vector

int64_t NarrowCountedVector(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    NarrowCursor c{in, in + count, 0};
    do vector::NarrowBlocks(c, out, capacity);
    while (NarrowStep(c, out, capacity));
    out[c.written] = 0;
    return c.written;
}

int64_t EncodeTerminatedVector(const MWChar *in, uint8_t *out, int64_t limit) {
    return out == nullptr ? vector::EncodeVector<false>(in, nullptr, limit)
                          : vector::EncodeVector<true>(in, out, limit);
}

}  // namespace kestrum::utf

#else  // no vector unit: the scalar model serves

namespace kestrum::utf {

int64_t NarrowCountedVector(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    return NarrowCountedScalar(in, count, out, capacity);
}

int64_t EncodeTerminatedVector(const MWChar *in, uint8_t *out, int64_t limit) {
    return EncodeTerminatedScalar(in, out, limit);
}

}  // namespace kestrum::utf

#endif
