// The vector path of each UTF-8/16 conversion: sixteen bytes at a time over
// ASCII and over two- and three-byte sequences, and the scalar step of
// utf_internal.h for everything else, so that every result is the scalar
// model's.
//
// Decoding classifies a block's bytes, checks that every continuation byte
// stands where a lead byte announced one and nowhere else, and decodes each
// unit at the last byte of its sequence by looking one and two bytes back.
// A sequence may run into the next block. Whatever the check refuses (a
// stray continuation, a lead byte of four bytes or more, a sequence cut
// short, a zero byte in terminated text) is left to the step, with the
// units before it decoded.
//
// Encoding computes each unit's bytes and place in the block's output in
// vectors.
//
// Outside ASCII, a block's output has a length that only its classes tell.
// Where the machine has byte shuffles (chosen at run time on x86-64), it is
// packed by shuffles looked up by those classes; elsewhere it is put
// together with a store a unit or lane. Those stores go to a staging
// buffer that stays in the cache and may be written past its contents;
// only what it holds goes to the destination, in whole vectors.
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
constexpr int64_t MAX_ENCODED_BLOCK = 3 * BLOCK_UNITS;
constexpr int64_t WORD_BYTES = 4;

constexpr uint32_t ALL_LANES = (1u << BLOCK_BYTES) - 1;

// Set bits in the low sixteen, without the population-count instruction
// that the base x86-64 instruction set lacks.
constexpr int CountBits(uint32_t bits) {
    bits = bits - ((bits >> 1) & 0x5555);
    bits = (bits & 0x3333) + ((bits >> 2) & 0x3333);
    bits = (bits + (bits >> 4)) & 0x0F0F;
    return static_cast<int>((bits + (bits >> 8)) & 0x1F);
}

// Keeps the compiler from reading a small array lane by lane out of the
// vector register it was stored from, which costs more than a load each.
inline void KeepInMemory(const void *at) {
    __asm__ volatile("" : : "r"(at) : "memory");
}

// Output held back for the destination, which gets what is still held
// when the staging goes. The stores of a block may run up to SPARE
// elements past what it holds.
template <typename T, int64_t HELD, int64_t SPARE>
class Staging {
public:
    explicit Staging(T *out) : out_(out) {}
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    ~Staging() { Flush(); }

    // Where the next block's output goes, after a flush if fewer than
    // `most` elements are free.
    T *Next(int64_t most) {
        if (held_ + most > HELD) Flush();
        return elements_ + held_;
    }
    void Hold(int64_t count) { held_ += count; }

    // Copies what is held to the destination, exactly: sixteen bytes at a
    // time, the last sixteen over the ones before them.
    void Flush() {
        const auto *from = reinterpret_cast<const uint8_t *>(elements_);
        auto *to = reinterpret_cast<uint8_t *>(out_);
        const int64_t bytes = held_ * static_cast<int64_t>(sizeof(T));
        if (bytes >= BLOCK_BYTES) {
            for (int64_t k = 0; k + BLOCK_BYTES < bytes; k += BLOCK_BYTES) Store(to + k, LoadBytes(from + k));
            Store(to + bytes - BLOCK_BYTES, LoadBytes(from + bytes - BLOCK_BYTES));
        } else if (bytes > 0) {
            memcpy(to, from, static_cast<size_t>(bytes));
        }
        out_ += held_;
        held_ = 0;
    }

private:
    T *out_;
    int64_t held_ = 0;
    T elements_[HELD + SPARE];
};

// The classes of a block's bytes, one bit a lane, from the top four bits
// of each byte: doubling a byte brings its next bit to the top.
struct Classes {
    uint32_t continuations;  // 10xxxxxx
    uint32_t leads;          // 110xxxxx and 1110xxxx, leads of two and three
    uint32_t threes;         // 1110xxxx
    uint32_t longer;         // 1111xxxx, leads of four and more
};

Classes Classify(Bytes bytes, uint32_t top) {
    const Bytes twice = bytes + bytes;
    const Bytes four_times = twice + twice;
    const uint32_t bit6 = TopBits(twice);
    const uint32_t bit5 = TopBits(four_times);
    const uint32_t bit4 = TopBits(four_times + four_times);
    const uint32_t top_two = top & bit6;
    const uint32_t top_three = top_two & bit5;
    return {top & ~bit6, top_two & ~(bit5 & bit4), top_three & ~bit4, top_three & bit4};
}

// What a block leaves to the next: the next block's lanes that continue a
// sequence of this one (bits 0 and 1), and that end no unit (bit 0).
struct Carry {
    uint32_t expected;
    uint32_t unended;
};

// The units that end at each lane, low and high bytes apart, from the
// block's bytes and those one and two places back: ASCII as it stands, a
// continuation byte with the bits of the one or two before it.
void UnitsEndingAt(Bytes bytes, Bytes back1, Bytes back2, Bytes &low, Bytes &high) {
    const Bytes marks = SplatBytes(0xC0), mark = SplatBytes(CONTINUATION_MARK);
    const Bytes continuation = Equal(bytes & marks, mark);
    // Third bytes of three: the byte before is a continuation too.
    const Bytes third = Equal(back1 & marks, mark);
    low = Select(continuation, (bytes & SplatBytes(CONTINUATION_BITS)) | ShiftLeft<6>(back1), bytes);
    // The lead of two keeps five bits, and its bit 5 is clear, so the mask
    // of four below fits both a lead and a continuation one byte back.
    high = continuation & ((ShiftRight<2>(back1) & SplatBytes(0x0F)) | (third & ShiftLeft<4>(back2)));
}

// Stores the units of the lanes in ends, in order, from out on, and the
// slot after them; the number of units. Each lane stores into the slot of
// the unit it belongs to, so that no store waits for another: the lanes
// before a unit's last byte store into its slot first, and the last byte's
// lane stores the unit there after them.
int64_t Scatter(MWChar *out, uint32_t ends, Bytes low, Bytes high) {
    const Bytes zero = SplatBytes(0);
    const Bytes ones = Lanes(ends) & SplatBytes(1);
    Bytes sums = ones + Back<1>(zero, ones);
    sums = sums + Back<2>(zero, sums);
    sums = sums + Back<4>(zero, sums);
    sums = sums + Back<8>(zero, sums);
    uint8_t slots[BLOCK_BYTES];
    MWChar values[BLOCK_BYTES];
    Store(slots, sums - ones);
    StoreUnits(values, low, high);
    KeepInMemory(slots);
#pragma GCC unroll 16
    for (int k = 0; k < BLOCK_BYTES; ++k) out[slots[k]] = values[k];
    return slots[BLOCK_BYTES - 1] + (ends >> (BLOCK_BYTES - 1));
}

// Shuffles that pack lanes to the front of a vector, zeros after them.
struct PackTable {
    uint8_t indices[256][BLOCK_BYTES];
    uint8_t lengths[256];
};

// By a mask of eight lanes: the units (byte pairs) of its lanes.
constexpr PackTable PackUnitsTable() {
    PackTable table{};
    for (int mask = 0; mask < 256; ++mask) {
        int at = 0;
        for (int lane = 0; lane < BLOCK_UNITS; ++lane) {
            if ((mask >> lane & 1) == 0) continue;
            table.indices[mask][at++] = static_cast<uint8_t>(2 * lane);
            table.indices[mask][at++] = static_cast<uint8_t>(2 * lane + 1);
        }
        table.lengths[mask] = static_cast<uint8_t>(at / 2);
        while (at < BLOCK_BYTES) table.indices[mask][at++] = 0x80;
    }
    return table;
}
alignas(BLOCK_BYTES) constexpr PackTable PACK_UNITS = PackUnitsTable();

// Stores the units of the lanes in ends, in order, from out on, with two
// shuffles and two stores; the number of units. Each store may run up to
// eight units past the ones it places, never past out + BLOCK_BYTES.
KESTRUM_UTF_SHUFFLES int64_t Pack(MWChar *out, uint32_t ends, Bytes low, Bytes high) {
    const uint32_t first = ends & 0xFF, last = ends >> BLOCK_UNITS;
    Store(reinterpret_cast<uint8_t *>(out), Shuffle(FirstUnits(low, high), LoadBytes(PACK_UNITS.indices[first])));
    const int64_t placed = PACK_UNITS.lengths[first];
    Store(reinterpret_cast<uint8_t *>(out + placed), Shuffle(LastUnits(low, high), LoadBytes(PACK_UNITS.indices[last])));
    return placed + PACK_UNITS.lengths[last];
}

// Eight blocks of units; a block's last lanes may store one slot past.
using UnitStaging = Staging<MWChar, 8 * BLOCK_BYTES, 1>;

// Decodes whole sequences from lane `first` of block on (the lanes before
// it are behind the cursor), block after block while admit(block, units)
// lets the next one in, and adds to units. Returns the end of the last
// sequence decoded. A block with anything the check refuses is decoded up
// to the sequence before it and ends the run; in terminated text a zero
// byte is refused, so no block after the terminator's is read.
template <bool SHUFFLE, bool TERMINATED, bool WRITE, typename Admit>
const uint8_t *DecodeBlocks(const uint8_t *block, int first, MWChar *out, int64_t &units, Admit admit) {
    const uint8_t *decoded = block + first;
    const Bytes zero = SplatBytes(0);
    Carry carry = {0, 0};
    uint32_t live = ALL_LANES & (ALL_LANES << first);
    // The first block looks back at nothing: its units begin at lane
    // `first` or later.
    bool looks_back = false;
    UnitStaging staging(WRITE ? out + units : nullptr);
    for (; admit(block, units); block += BLOCK_BYTES) {
        const Bytes bytes = TERMINATED ? LoadAlignedBytes(block) : LoadBytes(block);
        const uint32_t top = TopBits(bytes) & live;
        const uint32_t zeros = TERMINATED ? TopBits(Equal(bytes, zero)) & live : 0;
        if ((top | zeros | carry.expected | (live ^ ALL_LANES)) == 0) {
            if constexpr (WRITE) {
                StoreUnits(staging.Next(BLOCK_BYTES), bytes, zero);
                staging.Hold(BLOCK_BYTES);
            }
            units += BLOCK_BYTES;
            decoded = block + BLOCK_BYTES;
            looks_back = true;
            continue;
        }
        const Classes classes = Classify(bytes, top);
        // A continuation byte belongs where a lead announced one, and
        // nowhere else.
        const uint32_t expected = (classes.leads << 1) | (classes.threes << 2) | carry.expected;
        const uint32_t refused = ((classes.continuations ^ expected) | classes.longer | zeros) & ALL_LANES;
        const uint32_t unended = classes.leads | (classes.threes << 1) | carry.unended;
        const int stop = __builtin_ctz(refused | (1u << BLOCK_BYTES));
        const uint32_t ending = ~unended & live & ((1u << stop) - 1);
        if constexpr (WRITE) {
            // Terminated text is read back only within the blocks read.
            const auto back = [block](int n) { return TERMINATED ? LoadBack(block - n) : LoadBytes(block - n); };
            Bytes low, high;
            UnitsEndingAt(bytes, looks_back ? back(1) : Back<1>(zero, bytes), looks_back ? back(2) : Back<2>(zero, bytes),
                          low, high);
            MWChar *const at = staging.Next(BLOCK_BYTES);
            int64_t found = BLOCK_BYTES;
            if (ending == ALL_LANES) {
                StoreUnits(at, low, high);
            } else if constexpr (SHUFFLE) {
                found = Pack(at, ending, low, high);
            } else {
                found = Scatter(at, ending, low, high);
            }
            staging.Hold(found);
            units += found;
        } else {
            units += CountBits(ending);
        }
        if (ending != 0) decoded = block + (31 - __builtin_clz(ending)) + 1;
        if (stop < BLOCK_BYTES) break;
        carry = {expected >> BLOCK_BYTES, classes.threes >> (BLOCK_BYTES - 1)};
        live = ALL_LANES;
        looks_back = true;
    }
    return decoded;
}

template <bool SHUFFLE>
void WidenBlocks(WidenCursor &c, MWChar *out, int64_t capacity) {
    const uint8_t *const end = c.end;
    c.in = DecodeBlocks<SHUFFLE, false, true>(c.in, 0, out, c.written, [=](const uint8_t *block, int64_t units) {
        return end - block >= BLOCK_BYTES && capacity - units >= BLOCK_BYTES;
    });
}

// Units from limit - 1 on leave no room for the terminator.
template <bool SHUFFLE, bool WRITE>
void DecodeTerminatedBlocks(DecodeCursor &c, MWChar *out, int64_t limit) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(c.in) % BLOCK_BYTES;
    c.in = DecodeBlocks<SHUFFLE, true, WRITE>(c.in - offset, static_cast<int>(offset), out, c.total,
                                      [=](const uint8_t *, int64_t units) { return limit - 1 - units >= BLOCK_BYTES; });
}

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
    return Lane<BLOCK_UNITS - 1>(sums);
}

// By the lanes of four units whose forms are longer than one byte (bits 0
// to 3) and three bytes (bits 4 to 7): the bytes of those forms, from words
// of four bytes a unit.
constexpr PackTable PackFormsTable() {
    PackTable table{};
    for (int mask = 0; mask < 256; ++mask) {
        int at = 0;
        for (int unit = 0; unit < 4; ++unit) {
            const int length = 1 + (mask >> unit & 1) + (mask >> (unit + 4) & 1);
            for (int k = 0; k < length; ++k) table.indices[mask][at++] = static_cast<uint8_t>(WORD_BYTES * unit + k);
        }
        table.lengths[mask] = static_cast<uint8_t>(at);
        while (at < BLOCK_BYTES) table.indices[mask][at++] = 0x80;
    }
    return table;
}
alignas(BLOCK_BYTES) constexpr PackTable PACK_FORMS = PackFormsTable();

// Stores the forms of eight units, from their first two bytes and their
// third, with two shuffles and two stores; the length. The second store
// runs up to twelve bytes past the forms.
KESTRUM_UTF_SHUFFLES int64_t PackForms(uint8_t *out, Units one, Units below_three, Units firsts, Units thirds) {
    // Longer than one byte in bits 0 to 7, three bytes in bits 8 to 15.
    const uint32_t longer = ~LaneBits(one, below_three);
    const uint32_t first = (longer & 0x0F) | (longer >> 4 & 0xF0), last = (longer >> 4 & 0x0F) | (longer >> 8 & 0xF0);
    Store(out, Shuffle(FirstWords(firsts, thirds), LoadBytes(PACK_FORMS.indices[first])));
    const int64_t placed = PACK_FORMS.lengths[first];
    Store(out + placed, Shuffle(LastWords(firsts, thirds), LoadBytes(PACK_FORMS.indices[last])));
    return placed + PACK_FORMS.lengths[last];
}

// Writes the UTF-8 form of eight units at out, a word a unit, each over
// the spare bytes of the one before, and up to SPARE_BYTES past the form;
// its length.
template <bool SHUFFLE>
int64_t EncodeBlock(Units units, uint8_t *out) {
    const Units one = OneByteUnits(units);
    if (All(one)) {
        StoreLowBytes(out, units);
        return BLOCK_UNITS;
    }
    const Units below_three = BelowThreeByteUnits(units);
    const Units low_continuation = (units & SplatUnits(CONTINUATION_BITS)) | SplatUnits(CONTINUATION_MARK);
    const Units mid_continuation =
        (ShiftRight<6>(units) & SplatUnits(CONTINUATION_BITS)) | SplatUnits(CONTINUATION_MARK);
    // The first two bytes of a two- and a three-byte form; a unit 0 takes
    // the two-byte one, C0 80.
    const Units two = (ShiftRight<6>(units) | SplatUnits(0xC0)) | ShiftLeft<8>(low_continuation);
    const Units three = (ShiftRight<12>(units) | SplatUnits(0xE0)) | ShiftLeft<8>(mid_continuation);
    const Units firsts = Select(one, units, Select(below_three, two, three));
    const Units thirds = AndNot(low_continuation, below_three);
    if constexpr (SHUFFLE) return PackForms(out, one, below_three, firsts, thirds);
    uint32_t words[BLOCK_UNITS];
    StoreWords(words, firsts, thirds);
    Units starts;
    const int64_t length = EncodedLengths(one, below_three, &starts);
    uint16_t at[BLOCK_UNITS];
    Store(at, starts);
    KeepInMemory(at);
    for (int k = 0; k < BLOCK_UNITS; ++k) memcpy(out + at[k], &words[k], WORD_BYTES);
    return length;
}

int64_t CountEncoded(Units units) {
    return EncodedLengths(OneByteUnits(units), BelowThreeByteUnits(units), nullptr);
}

// What a block's stores may write past its form: with words, WORD_BYTES - 1;
// with shuffles, a second store of sixteen bytes at four or more.
constexpr int64_t SPARE_BYTES = BLOCK_BYTES - 4;

// Eight blocks of bytes at the most.
using ByteStaging = Staging<uint8_t, 8 * MAX_ENCODED_BLOCK, SPARE_BYTES>;

// Every unit of a block fits with the terminator when the block's most
// does.
template <bool SHUFFLE>
void NarrowBlocks(NarrowCursor &c, uint8_t *out, int64_t capacity) {
    ByteStaging staging(out + c.written);
    while (c.end - c.in >= BLOCK_UNITS && capacity - c.written > MAX_ENCODED_BLOCK) {
        const int64_t length = EncodeBlock<SHUFFLE>(LoadUnits(c.in), staging.Next(MAX_ENCODED_BLOCK));
        staging.Hold(length);
        c.written += length;
        c.in += BLOCK_UNITS;
    }
}

// Whole aligned blocks only, up to the one with the terminator, which the
// step takes a unit at a time; the step also walks to the first aligned
// unit. A total below limit - MAX_ENCODED_BLOCK stays below the limit.
template <bool SHUFFLE, bool WRITE>
void EncodeTerminatedBlocks(EncodeCursor &c, uint8_t *out, int64_t limit) {
    if (reinterpret_cast<uintptr_t>(c.in) % BLOCK_BYTES != 0) return;
    ByteStaging staging(WRITE ? out + c.total : nullptr);
    while (limit - c.total > MAX_ENCODED_BLOCK) {
        const Units units = LoadAlignedUnits(c.in);
        if (Any(Equal(units, SplatUnits(0)))) return;
        if constexpr (WRITE) {
            const int64_t length = EncodeBlock<SHUFFLE>(units, staging.Next(MAX_ENCODED_BLOCK));
            staging.Hold(length);
            c.total += length;
        } else {
            c.total += CountEncoded(units);
        }
        c.in += BLOCK_UNITS;
    }
}

template <bool SHUFFLE, bool WRITE>
int64_t EncodeVector(const MWChar *in, uint8_t *out, int64_t limit) {
    EncodeCursor c{in, 0};
    do EncodeTerminatedBlocks<SHUFFLE, WRITE>(c, out, limit);
    while (EncodeStep<WRITE>(c, out, limit));
    return c.total;
}

template <bool SHUFFLE, bool WRITE>
int64_t DecodeVector(const uint8_t *in, MWChar *out, int64_t limit) {
    DecodeCursor c{in, 0};
    do DecodeTerminatedBlocks<SHUFFLE, WRITE>(c, out, limit);
    while (DecodeStep<WRITE>(c, out, limit));
    return c.total;
}

template <bool SHUFFLE>
int64_t WidenVector(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
    WidenCursor c{in, in + count, 0};
    do WidenBlocks<SHUFFLE>(c, out, capacity);
    while (WidenStep(c, out, capacity));
    return c.written;
}

template <bool SHUFFLE>
int64_t NarrowVector(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    NarrowCursor c{in, in + count, 0};
    do NarrowBlocks<SHUFFLE>(c, out, capacity);
    while (NarrowStep(c, out, capacity));
    out[c.written] = 0;
    return c.written;
}

// The conversions with shuffles, each compiled whole for the instruction
// set that has them, so that the shuffles are inlined into its loops.
#define KESTRUM_UTF_SHUFFLED KESTRUM_UTF_SHUFFLES __attribute__((flatten))

#if defined(__x86_64__) || defined(__i386__)
// The same sixteen-byte blocks compiled for AVX2 and the bit instructions
// that come with it: three-operand forms drop the register copies of the
// two-operand ones, and the lane masks take single bit instructions.
#define KESTRUM_UTF_WIDE_SET "avx2,bmi,bmi2,popcnt"
#define KESTRUM_UTF_WIDE __attribute__((target(KESTRUM_UTF_WIDE_SET), flatten))
#define KESTRUM_UTF_FORMS(MACRO) MACRO(Shuffled, KESTRUM_UTF_SHUFFLED) MACRO(Wide, KESTRUM_UTF_WIDE)
#else
#define KESTRUM_UTF_FORMS(MACRO) MACRO(Shuffled, KESTRUM_UTF_SHUFFLED)
#endif

#define KESTRUM_UTF_CONVERSIONS(NAME, ATTRIBUTES)                                                          \
    ATTRIBUTES int64_t Widen##NAME(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {      \
        return WidenVector<true>(in, count, out, capacity);                                                \
    }                                                                                                      \
    ATTRIBUTES int64_t Narrow##NAME(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {     \
        return NarrowVector<true>(in, count, out, capacity);                                               \
    }                                                                                                      \
    ATTRIBUTES int64_t Encode##NAME(const MWChar *in, uint8_t *out, int64_t limit) {                       \
        return out == nullptr ? EncodeVector<true, false>(in, nullptr, limit)                              \
                              : EncodeVector<true, true>(in, out, limit);                                  \
    }                                                                                                      \
    ATTRIBUTES int64_t Decode##NAME(const uint8_t *in, MWChar *out, int64_t limit) {                       \
        return out == nullptr ? DecodeVector<true, false>(in, nullptr, limit)                              \
                              : DecodeVector<true, true>(in, out, limit);                                  \
    }

KESTRUM_UTF_FORMS(KESTRUM_UTF_CONVERSIONS)

}  // namespace
}  // namespace vector

VectorPath MachineVectorPath() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt"))
        return VectorPath::WIDE;
    return __builtin_cpu_supports("ssse3") ? VectorPath::SHUFFLED : VectorPath::PLAIN;
#else
    return VectorPath::SHUFFLED;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
#define KESTRUM_UTF_PICK(PATH, CONVERSION, ...)                                                   \
    switch (PATH) {                                                                               \
        case VectorPath::WIDE:                                                                    \
            return vector::CONVERSION##Wide(__VA_ARGS__);                                         \
        case VectorPath::SHUFFLED:                                                                \
            return vector::CONVERSION##Shuffled(__VA_ARGS__);                                     \
        case VectorPath::PLAIN:                                                                   \
            break;                                                                                \
    }
#else
#define KESTRUM_UTF_PICK(PATH, CONVERSION, ...) \
    if (PATH != VectorPath::PLAIN) return vector::CONVERSION##Shuffled(__VA_ARGS__);
#endif

int64_t WidenCountedVectorOn(VectorPath path, const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
    KESTRUM_UTF_PICK(path, Widen, in, count, out, capacity)
    return vector::WidenVector<false>(in, count, out, capacity);
}

int64_t NarrowCountedVectorOn(VectorPath path, const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    KESTRUM_UTF_PICK(path, Narrow, in, count, out, capacity)
    return vector::NarrowVector<false>(in, count, out, capacity);
}

int64_t EncodeTerminatedVectorOn(VectorPath path, const MWChar *in, uint8_t *out, int64_t limit) {
    KESTRUM_UTF_PICK(path, Encode, in, out, limit)
    return out == nullptr ? vector::EncodeVector<false, false>(in, nullptr, limit)
                          : vector::EncodeVector<false, true>(in, out, limit);
}

int64_t DecodeTerminatedVectorOn(VectorPath path, const uint8_t *in, MWChar *out, int64_t limit) {
    KESTRUM_UTF_PICK(path, Decode, in, out, limit)
    return out == nullptr ? vector::DecodeVector<false, false>(in, nullptr, limit)
                          : vector::DecodeVector<false, true>(in, out, limit);
}

}  // namespace kestrum::utf

#else  // no vector unit: the scalar model serves

namespace kestrum::utf {

VectorPath MachineVectorPath() { return VectorPath::PLAIN; }

int64_t WidenCountedVectorOn(VectorPath, const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
    return WidenCountedScalar(in, count, out, capacity);
}

int64_t NarrowCountedVectorOn(VectorPath, const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    return NarrowCountedScalar(in, count, out, capacity);
}

int64_t EncodeTerminatedVectorOn(VectorPath, const MWChar *in, uint8_t *out, int64_t limit) {
    return EncodeTerminatedScalar(in, out, limit);
}

int64_t DecodeTerminatedVectorOn(VectorPath, const uint8_t *in, MWChar *out, int64_t limit) {
    return DecodeTerminatedScalar(in, out, limit);
}

}  // namespace kestrum::utf

#endif

namespace kestrum::utf {

int64_t WidenCountedVector(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
    return WidenCountedVectorOn(MachineVectorPath(), in, count, out, capacity);
}

int64_t NarrowCountedVector(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    return NarrowCountedVectorOn(MachineVectorPath(), in, count, out, capacity);
}

int64_t EncodeTerminatedVector(const MWChar *in, uint8_t *out, int64_t limit) {
    return EncodeTerminatedVectorOn(MachineVectorPath(), in, out, limit);
}

int64_t DecodeTerminatedVector(const uint8_t *in, MWChar *out, int64_t limit) {
    return DecodeTerminatedVectorOn(MachineVectorPath(), in, out, limit);
}

}  // namespace kestrum::utf
