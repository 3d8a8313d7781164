// The sixteen-byte vector operations that the UTF converters use, over SSE2
// on x86-64 and NEON on 64-bit Arm, so that utf_vector.cpp states each
// algorithm once. Bytes holds sixteen bytes, Units eight 16-bit units; a
// mask is a vector whose lanes are all ones or all zeros. Elsewhere
// KESTRUM_UTF_VECTOR is 0 and nothing here is defined.
#pragma once

#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define KESTRUM_UTF_VECTOR 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define KESTRUM_UTF_VECTOR 1
#else
#define KESTRUM_UTF_VECTOR 0
#endif

#if KESTRUM_UTF_VECTOR

namespace kestrum::utf::vector {

constexpr int BLOCK_BYTES = 16;
constexpr int BLOCK_UNITS = 8;

// A terminated string may be read in whole aligned blocks up to the one
// that holds its terminator, as the C library's own string functions do:
// an aligned block never crosses a page. The bytes after the terminator
// (and before the string, in its first block) are outside the string, so
// only the loads of terminated text are exempt from AddressSanitizer.
#define KESTRUM_READS_PAST_TERMINATOR __attribute__((no_sanitize_address))

#if defined(__SSE2__)

struct Bytes {
    __m128i v;
};
struct Units {
    __m128i v;
};

inline Bytes LoadBytes(const uint8_t *at) { return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(at))}; }
KESTRUM_READS_PAST_TERMINATOR inline Bytes LoadAlignedBytes(const uint8_t *at) {
    return {_mm_load_si128(reinterpret_cast<const __m128i *>(at))};
}
// Sixteen bytes of a terminated string from one or two before an aligned
// block already read, so within that block and the one before.
KESTRUM_READS_PAST_TERMINATOR inline Bytes LoadBack(const uint8_t *at) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(at))};
}
inline Bytes SplatBytes(uint8_t byte) { return {_mm_set1_epi8(static_cast<char>(byte))}; }
inline Bytes operator&(Bytes a, Bytes b) { return {_mm_and_si128(a.v, b.v)}; }
inline Bytes operator|(Bytes a, Bytes b) { return {_mm_or_si128(a.v, b.v)}; }
// a and not b.
inline Bytes AndNot(Bytes a, Bytes b) { return {_mm_andnot_si128(b.v, a.v)}; }
inline Bytes operator^(Bytes a, Bytes b) { return {_mm_xor_si128(a.v, b.v)}; }
inline Bytes Equal(Bytes a, Bytes b) { return {_mm_cmpeq_epi8(a.v, b.v)}; }
// Lanes whose byte, unsigned, is bound or more: those where the larger
// of the two is the byte.
inline Bytes AtLeast(Bytes a, uint8_t bound) {
    return {_mm_cmpeq_epi8(_mm_max_epu8(a.v, _mm_set1_epi8(static_cast<char>(bound))), a.v)};
}
inline Bytes operator+(Bytes a, Bytes b) { return {_mm_add_epi8(a.v, b.v)}; }
inline Bytes operator-(Bytes a, Bytes b) { return {_mm_sub_epi8(a.v, b.v)}; }
// Each lane k of current takes lane k - n, the first n the last n of
// previous: what the bytes n places back were.
template <int kN>
inline Bytes Back(Bytes previous, Bytes current) {
    return {_mm_or_si128(_mm_slli_si128(current.v, kN), _mm_srli_si128(previous.v, BLOCK_BYTES - kN))};
}
// Each byte shifted on its own.
template <int kN>
inline Bytes ShiftLeft(Bytes a) {
    return {_mm_and_si128(_mm_slli_epi16(a.v, kN), SplatBytes(static_cast<uint8_t>(0xFF << kN)).v)};
}
template <int kN>
inline Bytes ShiftRight(Bytes a) {
    return {_mm_and_si128(_mm_srli_epi16(a.v, kN), SplatBytes(static_cast<uint8_t>(0xFF >> kN)).v)};
}
// Bit k is the top bit of lane k.
inline uint32_t TopBits(Bytes a) { return static_cast<uint32_t>(_mm_movemask_epi8(a.v)); }
// The inverse of TopBits: lane k all ones where bit k is set.
inline Bytes Lanes(uint32_t bits) {
    __m128i spread = _mm_cvtsi32_si128(static_cast<int>(bits));
    spread = _mm_unpacklo_epi8(spread, spread);
    spread = _mm_unpacklo_epi16(spread, spread);
    spread = _mm_unpacklo_epi32(spread, spread);
    const __m128i weights = _mm_set1_epi64x(static_cast<int64_t>(0x8040201008040201u));
    return {_mm_cmpeq_epi8(_mm_and_si128(spread, weights), weights)};
}
inline void Store(uint8_t *out, Bytes a) { _mm_storeu_si128(reinterpret_cast<__m128i *>(out), a.v); }
// Sixteen units, the low byte of each from low and the high one from high.
inline void StoreUnits(uint16_t *out, Bytes low, Bytes high) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(low.v, high.v));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + BLOCK_UNITS), _mm_unpackhi_epi8(low.v, high.v));
}
// The units of lanes 0 to 7 and 8 to 15, as byte pairs.
inline Bytes FirstUnits(Bytes low, Bytes high) { return {_mm_unpacklo_epi8(low.v, high.v)}; }
inline Bytes LastUnits(Bytes low, Bytes high) { return {_mm_unpackhi_epi8(low.v, high.v)}; }

// The base x86-64 instruction set has no byte shuffle; SSSE3 does, and the
// functions that use it are compiled for it alone and chosen at run time.
#define KESTRUM_UTF_SHUFFLES __attribute__((target("ssse3")))
// Lane k takes lane indices[k] of a, or 0 where that index has its top bit.
KESTRUM_UTF_SHUFFLES inline Bytes Shuffle(Bytes a, Bytes indices) {
    return {_mm_shuffle_epi8(a.v, indices.v)};
}

inline Units LoadUnits(const uint16_t *at) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(at))};
}
KESTRUM_READS_PAST_TERMINATOR inline Units LoadAlignedUnits(const uint16_t *at) {
    return {_mm_load_si128(reinterpret_cast<const __m128i *>(at))};
}
inline Units SplatUnits(uint16_t unit) { return {_mm_set1_epi16(static_cast<short>(unit))}; }
inline Units operator&(Units a, Units b) { return {_mm_and_si128(a.v, b.v)}; }
inline Units operator|(Units a, Units b) { return {_mm_or_si128(a.v, b.v)}; }
inline Units AndNot(Units a, Units b) { return {_mm_andnot_si128(b.v, a.v)}; }
inline Units operator+(Units a, Units b) { return {_mm_add_epi16(a.v, b.v)}; }
inline Units operator-(Units a, Units b) { return {_mm_sub_epi16(a.v, b.v)}; }
inline Units Equal(Units a, Units b) { return {_mm_cmpeq_epi16(a.v, b.v)}; }
// mask ? a : b, lane by lane.
inline Units Select(Units mask, Units a, Units b) {
    return {_mm_or_si128(_mm_and_si128(mask.v, a.v), _mm_andnot_si128(mask.v, b.v))};
}
template <int kN>
inline Units ShiftLeft(Units a) {
    return {_mm_slli_epi16(a.v, kN)};
}
template <int kN>
inline Units ShiftRight(Units a) {
    return {_mm_srli_epi16(a.v, kN)};
}
// Lanes moved n places up, zeros in the first n.
template <int kN>
inline Units LanesUp(Units a) {
    return {_mm_slli_si128(a.v, 2 * kN)};
}
template <int LANE>
inline uint16_t Lane(Units a) {
    return static_cast<uint16_t>(_mm_extract_epi16(a.v, LANE));
}
inline bool Any(Units mask) { return _mm_movemask_epi8(mask.v) != 0; }
inline bool All(Units mask) { return _mm_movemask_epi8(mask.v) == 0xFFFF; }
// The low bytes of eight units below 0x100.
inline void StoreLowBytes(uint8_t *out, Units a) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(a.v, a.v));
}
// The same bytes in lanes 0 to 7 of a vector, and again in lanes 8 to 15.
inline Bytes LowBytes(Units a) { return {_mm_packus_epi16(a.v, a.v)}; }
// The low bytes of sixteen units below 0x100, a's first.
inline Bytes LowBytes(Units a, Units b) { return {_mm_packus_epi16(a.v, b.v)}; }
// The units' bytes, the low one of each first.
inline Bytes AsBytes(Units a) { return {a.v}; }
// The four-byte words of a and b in turn: a's first two with b's first two,
// and a's last two with b's last two.
inline Bytes FirstWordPairs(Bytes a, Bytes b) { return {_mm_unpacklo_epi32(a.v, b.v)}; }
inline Bytes LastWordPairs(Bytes a, Bytes b) { return {_mm_unpackhi_epi32(a.v, b.v)}; }
inline void Store(uint16_t *out, Units a) { _mm_storeu_si128(reinterpret_cast<__m128i *>(out), a.v); }
// Eight 32-bit words, the low half of each from low and the high one from
// high.
inline void StoreWords(uint32_t *out, Units low, Units high) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(low.v, high.v));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi16(low.v, high.v));
}
// The first and the last four of those words.
inline Bytes FirstWords(Units low, Units high) { return {_mm_unpacklo_epi16(low.v, high.v)}; }
inline Bytes LastWords(Units low, Units high) { return {_mm_unpackhi_epi16(low.v, high.v)}; }
// Bit k is set where lane k of the mask low is, bit 8 + k where lane k of
// high is.
inline uint32_t LaneBits(Units low, Units high) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low.v, high.v)));
}

#else  // NEON

struct Bytes {
    uint8x16_t v;
};
struct Units {
    uint16x8_t v;
};

inline Bytes LoadBytes(const uint8_t *at) { return {vld1q_u8(at)}; }
KESTRUM_READS_PAST_TERMINATOR inline Bytes LoadAlignedBytes(const uint8_t *at) { return {vld1q_u8(at)}; }
KESTRUM_READS_PAST_TERMINATOR inline Bytes LoadBack(const uint8_t *at) { return {vld1q_u8(at)}; }
inline Bytes SplatBytes(uint8_t byte) { return {vdupq_n_u8(byte)}; }
inline Bytes operator&(Bytes a, Bytes b) { return {vandq_u8(a.v, b.v)}; }
inline Bytes operator|(Bytes a, Bytes b) { return {vorrq_u8(a.v, b.v)}; }
inline Bytes AndNot(Bytes a, Bytes b) { return {vbicq_u8(a.v, b.v)}; }
inline Bytes operator^(Bytes a, Bytes b) { return {veorq_u8(a.v, b.v)}; }
inline Bytes Equal(Bytes a, Bytes b) { return {vceqq_u8(a.v, b.v)}; }
inline Bytes AtLeast(Bytes a, uint8_t bound) { return {vcgeq_u8(a.v, vdupq_n_u8(bound))}; }
inline Bytes operator+(Bytes a, Bytes b) { return {vaddq_u8(a.v, b.v)}; }
inline Bytes operator-(Bytes a, Bytes b) { return {vsubq_u8(a.v, b.v)}; }
template <int kN>
inline Bytes Back(Bytes previous, Bytes current) {
    return {vextq_u8(previous.v, current.v, BLOCK_BYTES - kN)};
}
template <int kN>
inline Bytes ShiftLeft(Bytes a) {
    return {vshlq_n_u8(a.v, kN)};
}
template <int kN>
inline Bytes ShiftRight(Bytes a) {
    return {vshrq_n_u8(a.v, kN)};
}
// The bit of each lane in its half of a lane mask.
inline uint8x16_t BitWeights() {
    static constexpr uint8_t WEIGHTS[BLOCK_BYTES] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                     1, 2, 4, 8, 16, 32, 64, 128};
    return vld1q_u8(WEIGHTS);
}
// NEON has no byte mask move: the top bits are weighted by their place in
// each half and summed.
inline uint32_t TopBits(Bytes a) {
    const uint8x16_t tops = vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(a.v), 7));
    const uint8x16_t weighted = vandq_u8(tops, BitWeights());
    return static_cast<uint32_t>(vaddv_u8(vget_low_u8(weighted))) |
           (static_cast<uint32_t>(vaddv_u8(vget_high_u8(weighted))) << 8);
}
inline Bytes Lanes(uint32_t bits) {
    const uint8x16_t spread =
        vcombine_u8(vdup_n_u8(static_cast<uint8_t>(bits)), vdup_n_u8(static_cast<uint8_t>(bits >> 8)));
    const uint8x16_t weights = BitWeights();
    return {vceqq_u8(vandq_u8(spread, weights), weights)};
}
inline void Store(uint8_t *out, Bytes a) { vst1q_u8(out, a.v); }
inline void StoreUnits(uint16_t *out, Bytes low, Bytes high) {
    uint8x16x2_t pair = {{low.v, high.v}};
    vst2q_u8(reinterpret_cast<uint8_t *>(out), pair);
}
inline Bytes FirstUnits(Bytes low, Bytes high) { return {vzip1q_u8(low.v, high.v)}; }
inline Bytes LastUnits(Bytes low, Bytes high) { return {vzip2q_u8(low.v, high.v)}; }

#define KESTRUM_UTF_SHUFFLES
// An index of 16 or more gives 0.
inline Bytes Shuffle(Bytes a, Bytes indices) { return {vqtbl1q_u8(a.v, indices.v)}; }

inline Units LoadUnits(const uint16_t *at) { return {vld1q_u16(at)}; }
KESTRUM_READS_PAST_TERMINATOR inline Units LoadAlignedUnits(const uint16_t *at) { return {vld1q_u16(at)}; }
inline Units SplatUnits(uint16_t unit) { return {vdupq_n_u16(unit)}; }
inline Units operator&(Units a, Units b) { return {vandq_u16(a.v, b.v)}; }
inline Units operator|(Units a, Units b) { return {vorrq_u16(a.v, b.v)}; }
inline Units AndNot(Units a, Units b) { return {vbicq_u16(a.v, b.v)}; }
inline Units operator+(Units a, Units b) { return {vaddq_u16(a.v, b.v)}; }
inline Units operator-(Units a, Units b) { return {vsubq_u16(a.v, b.v)}; }
inline Units Equal(Units a, Units b) { return {vceqq_u16(a.v, b.v)}; }
inline Units Select(Units mask, Units a, Units b) { return {vbslq_u16(mask.v, a.v, b.v)}; }
template <int kN>
inline Units ShiftLeft(Units a) {
    return {vshlq_n_u16(a.v, kN)};
}
template <int kN>
inline Units ShiftRight(Units a) {
    return {vshrq_n_u16(a.v, kN)};
}
template <int kN>
inline Units LanesUp(Units a) {
    return {vextq_u16(vdupq_n_u16(0), a.v, BLOCK_UNITS - kN)};
}
template <int LANE>
inline uint16_t Lane(Units a) {
    return vgetq_lane_u16(a.v, LANE);
}
inline bool Any(Units mask) { return vmaxvq_u16(mask.v) != 0; }
inline bool All(Units mask) { return vminvq_u16(mask.v) == 0xFFFF; }
inline void StoreLowBytes(uint8_t *out, Units a) { vst1_u8(out, vmovn_u16(a.v)); }
inline Bytes LowBytes(Units a) {
    const uint8x8_t low = vmovn_u16(a.v);
    return {vcombine_u8(low, low)};
}
inline Bytes LowBytes(Units a, Units b) { return {vcombine_u8(vmovn_u16(a.v), vmovn_u16(b.v))}; }
inline Bytes AsBytes(Units a) { return {vreinterpretq_u8_u16(a.v)}; }
inline Bytes FirstWordPairs(Bytes a, Bytes b) {
    return {vreinterpretq_u8_u32(vzip1q_u32(vreinterpretq_u32_u8(a.v), vreinterpretq_u32_u8(b.v)))};
}
inline Bytes LastWordPairs(Bytes a, Bytes b) {
    return {vreinterpretq_u8_u32(vzip2q_u32(vreinterpretq_u32_u8(a.v), vreinterpretq_u32_u8(b.v)))};
}
inline void Store(uint16_t *out, Units a) { vst1q_u16(out, a.v); }
inline void StoreWords(uint32_t *out, Units low, Units high) {
    uint16x8x2_t pair = {{low.v, high.v}};
    vst2q_u16(reinterpret_cast<uint16_t *>(out), pair);
}
inline Bytes FirstWords(Units low, Units high) { return {vreinterpretq_u8_u16(vzip1q_u16(low.v, high.v))}; }
inline Bytes LastWords(Units low, Units high) { return {vreinterpretq_u8_u16(vzip2q_u16(low.v, high.v))}; }
inline uint32_t LaneBits(Units low, Units high) {
    static const uint16_t weights[BLOCK_UNITS] = {1, 2, 4, 8, 16, 32, 64, 128};
    const uint16x8_t lanes = vld1q_u16(weights);
    return vaddvq_u16(vandq_u16(low.v, lanes)) | static_cast<uint32_t>(vaddvq_u16(vandq_u16(high.v, lanes)))
                                                     << 8;
}

#endif

inline Bytes Select(Bytes mask, Bytes a, Bytes b) { return (mask & a) | AndNot(b, mask); }

}  // namespace kestrum::utf::vector

#endif  // KESTRUM_UTF_VECTOR
