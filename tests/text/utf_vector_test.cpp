// The vector path of each conversion against the scalar model, on random
// and adversarial text placed at every offset of an aligned block, with
// every capacity around the result: the answer and every byte of the
// destination must be the same, and nothing past the capacity is written.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

#include "text/utf_internal.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(at, size)   ((void)(at), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#endif

namespace {

using kestrum::utf::COUNT_ONLY_LIMIT;
using Bytes = std::vector<uint8_t>;
using Units = std::vector<MWChar>;

constexpr size_t kBlock = 16;
// Destinations are this much larger than the capacity passed.
constexpr size_t kMargin = 8;

// Pieces of UTF-8 text, good and bad, that decide where a block's check
// stops: each kind of sequence the decoders take, the forms they accept
// without checking, and those the terminated decoder refuses.
const Bytes kPieces[] = {
    {'a'},
    {'Z'},
    {0x7F},
    {0xC3, 0xA9},              // two bytes
    {0xDF, 0xBF},              // U+07FF
    {0xE2, 0x82, 0xAC},        // three bytes
    {0xEF, 0xBF, 0xBF},        // U+FFFF
    {0xED, 0xA0, 0x80},        // a lone surrogate
    {0xC0, 0x80},              // overlong 0
    {0xC1, 0xBF},              // overlong two
    {0xE0, 0x80, 0x80},        // overlong three
    {0xF0, 0x9F, 0x98, 0x80},  // four bytes
    {0x80},                    // stray continuation
    {0xBF},
    {0xF8},
    {0xFF},
    {0xC3},        // lead with nothing after it
    {0xE2, 0x82},  // three cut short
    {0xC3, 0x41},  // lead then ASCII
    {0xE2, 0x41, 0x82},
    {0xE2, 0x82, 0xC3},
};

// Random text from the pieces, with ASCII and three-byte runs long enough
// to fill whole blocks.
Bytes RandomText(std::mt19937 &random, size_t pieces, bool with_zero) {
    Bytes text;
    std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) + 3);
    for (size_t k = 0; k < pieces; ++k) {
        const size_t which = pick(random);
        if (which < std::size(kPieces)) {
            text.insert(text.end(), kPieces[which].begin(), kPieces[which].end());
        } else if (which == std::size(kPieces)) {
            text.insert(text.end(), random() % 40, static_cast<uint8_t>('a' + random() % 26));
        } else if (which == std::size(kPieces) + 1) {
            for (size_t n = random() % 12; n > 0; --n) text.insert(text.end(), {0xE6, 0x97, 0xA5});
        } else if (which == std::size(kPieces) + 2) {
            for (size_t n = random() % 12; n > 0; --n) text.insert(text.end(), {0xD0, 0xB4});
        } else {
            text.push_back(with_zero ? 0 : 'x');
        }
    }
    return text;
}

// Random units: ASCII, the range edges, and values of every length.
Units RandomUnits(std::mt19937 &random, size_t count, bool with_zero) {
    static const MWChar kEdges[] = {0x01, 0x7F, 0x80, 0x7FF, 0x800, 0xD800, 0xDFFF, 0xFFFF};
    Units units;
    while (units.size() < count) {
        switch (random() % 8) {
            case 0:
                units.insert(units.end(), random() % 20, static_cast<MWChar>('a' + random() % 26));
                break;
            case 6:
                units.insert(units.end(), random() % 20, static_cast<MWChar>(0x800 + random() % 0xF800));
                break;
            case 7:
                units.insert(units.end(), random() % 20, static_cast<MWChar>(0x80 + random() % 0x780));
                break;
            case 1:
                units.push_back(kEdges[random() % std::size(kEdges)]);
                break;
            case 2:
                units.push_back(static_cast<MWChar>(0x80 + random() % 0x780));
                break;
            case 3:
                units.push_back(static_cast<MWChar>(0x800 + random() % 0xF800));
                break;
            case 4:
                units.push_back(with_zero ? 0 : 'q');
                break;
            default:
                units.push_back(static_cast<MWChar>(1 + random() % 0x7F));
                break;
        }
    }
    units.resize(count);
    return units;
}

// A 16-byte aligned buffer holding text at offset, followed by filler that
// no result may depend on (terminated text is read in whole blocks). Under
// AddressSanitizer the filler may not be read, but by the aligned block
// loads that are exempt.
template <typename T>
class Placed {
public:
    Placed(const std::vector<T> &text, size_t offset, T filler)
        : storage_((offset * sizeof(T) + text.size() * sizeof(T)) / kBlock + 2) {
        auto *base = reinterpret_cast<T *>(storage_.data());
        std::fill(base, base + storage_.size() * kBlock / sizeof(T), filler);
        std::copy(text.begin(), text.end(), base + offset);
        at_ = base + offset;
        past_ = at_ + text.size();
        ASAN_POISON_MEMORY_REGION(past_, PastBytes());
    }
    ~Placed() { ASAN_UNPOISON_MEMORY_REGION(past_, PastBytes()); }
    Placed(const Placed &) = delete;
    Placed &operator=(const Placed &) = delete;
    const T *get() const { return at_; }

private:
    size_t PastBytes() const {
        return static_cast<size_t>(reinterpret_cast<const uint8_t *>(storage_.data() + storage_.size()) -
                                   reinterpret_cast<const uint8_t *>(past_));
    }

    struct alignas(kBlock) Block {
        uint8_t bytes[kBlock];
    };
    std::vector<Block> storage_;
    const T *at_;
    const T *past_;
};

template <typename T>
struct Outcome {
    int64_t result;
    std::vector<T> destination;
    bool operator==(const Outcome &) const = default;
};

// Runs convert into a destination of capacity + kMargin elements that
// start as fill; under AddressSanitizer the margin may not be touched.
template <typename T, typename Convert>
Outcome<T> Run(Convert convert, int64_t capacity, T fill) {
    const auto room = static_cast<size_t>(std::max<int64_t>(capacity, 0));
    std::vector<T> destination(room + kMargin, fill);
    ASAN_POISON_MEMORY_REGION(destination.data() + room, kMargin * sizeof(T));
    const int64_t result = convert(destination.data(), capacity);
    ASAN_UNPOISON_MEMORY_REGION(destination.data() + room, kMargin * sizeof(T));
    return {result, destination};
}

// How many capacities a check tries: all of them up to two past the
// natural result, or only those at its edges and at the block lengths.
enum class Sweep { kEvery, kEdges };

std::vector<int64_t> Capacities(int64_t natural, Sweep sweep) {
    std::vector<int64_t> capacities;
    for (int64_t capacity = 1; capacity <= natural + 2; ++capacity) {
        const bool edge =
            capacity <= 2 || capacity >= natural - 2 || capacity % static_cast<int64_t>(kBlock) <= 1;
        if (sweep == Sweep::kEvery || edge) capacities.push_back(capacity);
    }
    return capacities;
}

int64_t Size(const auto &text) { return static_cast<int64_t>(text.size()); }

void ExpectMarginUntouched(const auto &destination, int64_t capacity, auto fill) {
    for (size_t k = static_cast<size_t>(capacity); k < destination.size(); ++k) {
        ASSERT_EQ(destination[k], fill) << "written past the capacity at " << k;
    }
}

// A conversion with its source, and count, bound: what Run calls.
// The form of the vector path that the running test takes.
kestrum::utf::VectorPath tested_path = kestrum::utf::VectorPath::PLAIN;

int64_t WidenCountedVectorOnTestedPath(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
    return kestrum::utf::WidenCountedVectorOn(tested_path, in, count, out, capacity);
}
int64_t NarrowCountedVectorOnTestedPath(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    return kestrum::utf::NarrowCountedVectorOn(tested_path, in, count, out, capacity);
}
int64_t EncodeTerminatedVectorOnTestedPath(const MWChar *in, uint8_t *out, int64_t limit) {
    return kestrum::utf::EncodeTerminatedVectorOn(tested_path, in, out, limit);
}
int64_t DecodeTerminatedVectorOnTestedPath(const uint8_t *in, MWChar *out, int64_t limit) {
    return kestrum::utf::DecodeTerminatedVectorOn(tested_path, in, out, limit);
}

auto Counted(auto *function, const auto *source, int64_t count) {
    return [=](auto *out, int64_t room) { return function(source, count, out, room); };
}
auto Terminated(auto *function, const auto *source) {
    return [=](auto *out, int64_t room) { return function(source, out, room); };
}

// The vector and the scalar path into like destinations: the same answer,
// the same bytes, and nothing past the capacity.
template <typename T>
void ExpectSame(auto vector_path, auto scalar_path, int64_t capacity, T fill) {
    const auto vector = Run<T>(vector_path, capacity, fill);
    const auto scalar = Run<T>(scalar_path, capacity, fill);
    ASSERT_EQ(vector, scalar) << "capacity " << capacity;
    ExpectMarginUntouched(vector.destination, capacity, fill);
}

void CheckWidenCounted(const Bytes &text, size_t offset, Sweep sweep = Sweep::kEvery) {
    const Placed<uint8_t> source(text, offset, 0xEE);
    for (int64_t count : {Size(text), Size(text) - 1, Size(text) / 2}) {
        if (count <= 0) continue;
        SCOPED_TRACE(testing::Message() << "count " << count);
        for (int64_t capacity : Capacities(count, sweep)) {
            ASSERT_NO_FATAL_FAILURE(ExpectSame(Counted(WidenCountedVectorOnTestedPath, source.get(), count),
                                               Counted(kestrum::utf::WidenCountedScalar, source.get(), count),
                                               capacity, MWChar{0xFFFF}));
        }
    }
}

void CheckDecodeTerminated(Bytes text, size_t offset, Sweep sweep = Sweep::kEvery) {
    text.push_back(0);
    // Bytes after the terminator that would be a continuation, a lead or
    // ASCII if read as text.
    for (uint8_t filler : {0x80, 0xE2, 0x41}) {
        const Placed<uint8_t> source(text, offset, filler);
        const auto vector = Terminated(DecodeTerminatedVectorOnTestedPath, source.get());
        const auto scalar = Terminated(kestrum::utf::DecodeTerminatedScalar, source.get());
        ASSERT_EQ(vector(static_cast<MWChar *>(nullptr), COUNT_ONLY_LIMIT),
                  scalar(static_cast<MWChar *>(nullptr), COUNT_ONLY_LIMIT));
        for (int64_t capacity : Capacities(Size(text), sweep)) {
            ASSERT_NO_FATAL_FAILURE(ExpectSame(vector, scalar, capacity, MWChar{0xFFFF}));
            // Counting alone stops at the same limit.
            ASSERT_EQ(vector(static_cast<MWChar *>(nullptr), capacity),
                      scalar(static_cast<MWChar *>(nullptr), capacity));
        }
    }
}

void CheckNarrowCounted(const Units &units, size_t offset, Sweep sweep = Sweep::kEvery) {
    const Placed<MWChar> source(units, offset, 0x20AC);
    for (int64_t count : {Size(units), Size(units) - 1}) {
        if (count <= 0) continue;
        SCOPED_TRACE(testing::Message() << "count " << count);
        for (int64_t capacity : Capacities(3 * count + 1, sweep)) {
            ASSERT_NO_FATAL_FAILURE(ExpectSame(
                Counted(NarrowCountedVectorOnTestedPath, source.get(), count),
                Counted(kestrum::utf::NarrowCountedScalar, source.get(), count), capacity, uint8_t{0xEE}));
        }
    }
}

void CheckEncodeTerminated(Units units, size_t offset, Sweep sweep = Sweep::kEvery) {
    units.push_back(0);
    const Placed<MWChar> source(units, offset, 0x20AC);
    const auto vector = Terminated(EncodeTerminatedVectorOnTestedPath, source.get());
    const auto scalar = Terminated(kestrum::utf::EncodeTerminatedScalar, source.get());
    ASSERT_EQ(vector(static_cast<uint8_t *>(nullptr), COUNT_ONLY_LIMIT),
              scalar(static_cast<uint8_t *>(nullptr), COUNT_ONLY_LIMIT));
    for (int64_t capacity : Capacities(3 * Size(units), sweep)) {
        ASSERT_NO_FATAL_FAILURE(ExpectSame(vector, scalar, capacity, uint8_t{0xEE}));
        ASSERT_EQ(vector(static_cast<uint8_t *>(nullptr), capacity),
                  scalar(static_cast<uint8_t *>(nullptr), capacity));
    }
}

// Every case runs on each form of the vector path that this machine has,
// as machines with and without byte shuffles or AVX2 take it.
class UtfVector : public testing::TestWithParam<kestrum::utf::VectorPath> {
protected:
    void SetUp() override {
        if (GetParam() > kestrum::utf::MachineVectorPath()) GTEST_SKIP() << "not on this machine";
        tested_path = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, UtfVector,
                         testing::Values(kestrum::utf::VectorPath::PLAIN, kestrum::utf::VectorPath::SHUFFLED,
                                         kestrum::utf::VectorPath::WIDE),
                         [](const testing::TestParamInfo<kestrum::utf::VectorPath> &path) {
                             using kestrum::utf::VectorPath;
                             return path.param == VectorPath::PLAIN      ? "WithoutShuffles"
                                    : path.param == VectorPath::SHUFFLED ? "WithShuffles"
                                                                         : "Wide";
                         });

TEST_P(UtfVector, DecodersAgreeWithTheScalarModelOnRandomText) {
    std::mt19937 random(17);
    for (int round = 0; round < 300; ++round) {
        const size_t offset = static_cast<size_t>(round) % kBlock;
        const Bytes counted = RandomText(random, 1 + random() % 24, true);
        SCOPED_TRACE(testing::Message() << "round " << round << " offset " << offset);
        ASSERT_NO_FATAL_FAILURE(CheckWidenCounted(counted, offset));
        const Bytes terminated = RandomText(random, 1 + random() % 24, false);
        ASSERT_NO_FATAL_FAILURE(CheckDecodeTerminated(terminated, offset));
    }
}

TEST_P(UtfVector, EncodersAgreeWithTheScalarModelOnRandomUnits) {
    std::mt19937 random(15);
    for (int round = 0; round < 300; ++round) {
        // Units start on every even byte of a block; an odd start is not a
        // place a unit can be.
        const size_t offset = static_cast<size_t>(round) % (kBlock / 2);
        const Units counted = RandomUnits(random, 1 + random() % 40, true);
        SCOPED_TRACE(testing::Message() << "round " << round << " offset " << offset);
        ASSERT_NO_FATAL_FAILURE(CheckNarrowCounted(counted, offset));
        const Units terminated = RandomUnits(random, 1 + random() % 40, false);
        ASSERT_NO_FATAL_FAILURE(CheckEncodeTerminated(terminated, offset));
    }
}

// Each odd piece at every place of a text of whole sequences that spans
// several blocks, at every offset: the check must stop at it wherever it
// stands, and sequences that run across a block's end must decode whole.
TEST_P(UtfVector, DecodersAgreeWherePiecesCrossBlocks) {
    const Bytes runs[] = {
        Bytes(40, 'k'),
        {0xE6, 0x97, 0xA5, 0xE6, 0x97, 0xA5, 0xE6, 0x97, 0xA5, 0xE6, 0x97, 0xA5, 0xE6, 0x97, 0xA5,
         0xE6, 0x97, 0xA5, 0xE6, 0x97, 0xA5, 0xE6, 0x97, 0xA5, 0xE6, 0x97, 0xA5, 0xE6, 0x97, 0xA5},
        {0xD0, 0xB4, 0x61, 0xD0, 0xB4, 0xD0, 0xB4, 0x62, 0xE2, 0x82, 0xAC, 0x63, 0xD0, 0xB4, 0xD0, 0xB4,
         0xD0, 0xB4, 0x64, 0xE2, 0x82, 0xAC, 0xE2, 0x82, 0xAC, 0x65, 0xD0, 0xB4, 0x66, 0x67, 0x68},
    };
    for (const Bytes &run : runs) {
        for (const Bytes &piece : kPieces) {
            for (size_t place = 0; place <= run.size(); place += 3) {
                Bytes text(run.begin(), run.begin() + static_cast<long>(place));
                text.insert(text.end(), piece.begin(), piece.end());
                text.insert(text.end(), run.begin() + static_cast<long>(place), run.end());
                for (size_t offset : {0u, 1u, 2u, 15u}) {
                    SCOPED_TRACE(testing::Message()
                                 << "piece " << int{piece[0]} << " place " << place << " offset " << offset);
                    ASSERT_NO_FATAL_FAILURE(CheckWidenCounted(text, offset, Sweep::kEdges));
                    ASSERT_NO_FATAL_FAILURE(CheckDecodeTerminated(text, offset, Sweep::kEdges));
                }
            }
        }
    }
}

// The counted decoder takes every byte as a lead: after a four-byte
// sequence or a stray continuation its sequences start out of step with
// the text's, until a byte brings them back. Runs of such bytes at every
// offset, cut by the count at every byte, so that the sequences enter a
// block at each of its first lanes and are cut at each block end.
TEST_P(UtfVector, CountedDecoderTakesEveryByteAsALead) {
    const Bytes emoji = {0xF0, 0x9F, 0x98, 0x80, 0xF0, 0x9F, 0x91, 0x8D, 0xF0, 0x9F, 0x8F, 0xBD, 0x20,
                         0xF0, 0x9F, 0x9A, 0x80, 0xE2, 0x9D, 0xA4, 0xEF, 0xB8, 0x8F, 0x6F, 0x6B};
    Bytes continuations, high_leads, emoji_runs;
    for (int byte = 0x80; byte < 0xC0; ++byte) continuations.push_back(static_cast<uint8_t>(byte));
    for (int k = 0; k < 40; ++k) high_leads.push_back(k % 7 == 6 ? 'a' : static_cast<uint8_t>(0xF0 + k % 16));
    for (int k = 0; k < 3; ++k) emoji_runs.insert(emoji_runs.end(), emoji.begin(), emoji.end());
    for (const Bytes &text : {emoji_runs, continuations, high_leads}) {
        for (size_t offset = 0; offset < kBlock; ++offset) {
            const Placed<uint8_t> source(text, offset, 0xEE);
            for (int64_t count = 1; count <= Size(text); ++count) {
                SCOPED_TRACE(testing::Message()
                             << "text " << int{text[0]} << " offset " << offset << " count " << count);
                for (int64_t capacity : Capacities(count, Sweep::kEdges)) {
                    ASSERT_NO_FATAL_FAILURE(
                        ExpectSame(Counted(WidenCountedVectorOnTestedPath, source.get(), count),
                                   Counted(kestrum::utf::WidenCountedScalar, source.get(), count), capacity,
                                   MWChar{0xFFFF}));
                }
            }
        }
    }
}

// Four blocks of ASCII go as one run, and four blocks of Latin text (no
// form of three bytes) are packed as such: one unit of another kind, or a
// 0, at any place of such a run must change how it goes.
TEST_P(UtfVector, OneOddUnitInARun) {
    for (MWChar background : {MWChar{'r'}, MWChar{0xE9}}) {
        for (MWChar odd : {MWChar{0}, MWChar{0x80}, MWChar{0x7FF}, MWChar{0x800}, MWChar{0xFFFF}}) {
            for (size_t place = 0; place < 4 * kBlock; ++place) {
                Units units(5 * kBlock, background);
                units[place] = odd;
                for (size_t offset : {0u, 8u, 16u, 24u}) {
                    SCOPED_TRACE(testing::Message() << "background " << background << " unit " << odd
                                                    << " place " << place << " offset " << offset);
                    ASSERT_NO_FATAL_FAILURE(CheckNarrowCounted(units, offset / 2, Sweep::kEdges));
                    if (odd != 0) {
                        ASSERT_NO_FATAL_FAILURE(CheckEncodeTerminated(units, offset / 2, Sweep::kEdges));
                    }
                }
            }
        }
    }
}

// Bytes behind the cursor are no part of the text: a lead byte among them
// may not make a stray continuation in the next block look like the end
// of its sequence, wherever in the block the text starts.
TEST_P(UtfVector, BytesBeforeTheTextAnnounceNothing) {
    for (size_t ascii = 0; ascii < 4; ++ascii) {
        Bytes text(ascii, 'a');
        text.insert(text.end(), {0x80, 0x80, 'b'});
        text.insert(text.end(), 20, 'c');
        for (size_t offset = 0; offset < kBlock; ++offset) {
            SCOPED_TRACE(testing::Message() << "ascii " << ascii << " offset " << offset);
            ASSERT_NO_FATAL_FAILURE(CheckDecodeTerminated(text, offset));
        }
    }
}

// Texts long enough that the vector paths hold back and pass on their
// output many times in one call.
TEST_P(UtfVector, LongTextsAgree) {
    std::mt19937 random(3);
    for (int round = 0; round < 6; ++round) {
        const size_t offset = static_cast<size_t>(round) * 3 % kBlock;
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_NO_FATAL_FAILURE(CheckWidenCounted(RandomText(random, 400, true), offset, Sweep::kEdges));
        ASSERT_NO_FATAL_FAILURE(CheckDecodeTerminated(RandomText(random, 400, false), offset, Sweep::kEdges));
        ASSERT_NO_FATAL_FAILURE(
            CheckNarrowCounted(RandomUnits(random, 1500, true), offset / 2, Sweep::kEdges));
        ASSERT_NO_FATAL_FAILURE(
            CheckEncodeTerminated(RandomUnits(random, 1500, false), offset / 2, Sweep::kEdges));
    }
}

// The terminator at every lane of a block, after text of each length:
// nothing after it may change the answer.
TEST_P(UtfVector, TerminatorAtEveryLane) {
    for (size_t length = 0; length < 3 * kBlock; ++length) {
        Bytes text;
        for (size_t k = 0; text.size() < length; ++k) {
            if (k % 5 == 4 && text.size() + 2 <= length) {
                text.insert(text.end(), {0xC3, 0xA9});
            } else {
                text.push_back('t');
            }
        }
        Units units(length, 'u');
        if (length > 3) units[length / 2] = 0x20AC;
        for (size_t offset = 0; offset < kBlock; ++offset) {
            SCOPED_TRACE(testing::Message() << "length " << length << " offset " << offset);
            ASSERT_NO_FATAL_FAILURE(CheckDecodeTerminated(text, offset));
            if (offset % 2 == 0) {
                ASSERT_NO_FATAL_FAILURE(CheckEncodeTerminated(units, offset / 2));
            }
        }
    }
}

}  // namespace
