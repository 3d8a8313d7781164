// The vector path of each conversion against the scalar model, on random
// and adversarial input placed at every offset of an aligned block, with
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
#define ASAN_POISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#endif

namespace {

using kestrum::utf::kCountOnlyLimit;
using Bytes = std::vector<uint8_t>;
using Units = std::vector<MWChar>;

constexpr size_t kBlock = 16;
// Destinations are this much larger than the capacity passed.
constexpr size_t kMargin = 8;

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
        const bool edge = capacity <= 2 || capacity >= natural - 2 || capacity % static_cast<int64_t>(kBlock) <= 1;
        if (sweep == Sweep::kEvery || edge) capacities.push_back(capacity);
    }
    return capacities;
}

int64_t Size(const auto &text) {
    return static_cast<int64_t>(text.size());
}

void ExpectMarginUntouched(const auto &destination, int64_t capacity, auto fill) {
    for (size_t k = static_cast<size_t>(capacity); k < destination.size(); ++k) {
        ASSERT_EQ(destination[k], fill) << "written past the capacity at " << k;
    }
}

void CheckNarrowCounted(const Units &units, size_t offset, Sweep sweep = Sweep::kEvery) {
    const Placed<MWChar> source(units, offset, 0x20AC);
    for (int64_t count : {Size(units), Size(units) - 1}) {
        if (count <= 0) continue;
        for (int64_t capacity : Capacities(3 * count + 1, sweep)) {
            const auto convert = [&](auto *function) {
                return [&, function](uint8_t *out, int64_t room) { return function(source.get(), count, out, room); };
            };
            const auto vector = Run<uint8_t>(convert(kestrum::utf::NarrowCountedVector), capacity, 0xEE);
            const auto scalar = Run<uint8_t>(convert(kestrum::utf::NarrowCountedScalar), capacity, 0xEE);
            ASSERT_EQ(vector, scalar) << "count " << count << " capacity " << capacity;
            ExpectMarginUntouched(vector.destination, capacity, uint8_t{0xEE});
        }
    }
}

void CheckEncodeTerminated(Units units, size_t offset, Sweep sweep = Sweep::kEvery) {
    units.push_back(0);
    const Placed<MWChar> source(units, offset, 0x20AC);
    const auto convert = [&](auto *function) {
        return [&, function](uint8_t *out, int64_t room) { return function(source.get(), out, room); };
    };
    ASSERT_EQ(kestrum::utf::EncodeTerminatedVector(source.get(), nullptr, kCountOnlyLimit),
              kestrum::utf::EncodeTerminatedScalar(source.get(), nullptr, kCountOnlyLimit));
    for (int64_t capacity : Capacities(3 * Size(units), sweep)) {
        const auto vector = Run<uint8_t>(convert(kestrum::utf::EncodeTerminatedVector), capacity, 0xEE);
        const auto scalar = Run<uint8_t>(convert(kestrum::utf::EncodeTerminatedScalar), capacity, 0xEE);
        ASSERT_EQ(vector, scalar) << "capacity " << capacity;
        ExpectMarginUntouched(vector.destination, capacity, uint8_t{0xEE});
        ASSERT_EQ(kestrum::utf::EncodeTerminatedVector(source.get(), nullptr, capacity),
                  kestrum::utf::EncodeTerminatedScalar(source.get(), nullptr, capacity));
    }
}

TEST(UtfVector, EncodersAgreeWithTheScalarModelOnRandomUnits) {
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

// Texts long enough that the vector paths hold back and pass on their
// output many times in one call.
TEST(UtfVector, LongTextsAgree) {
    std::mt19937 random(3);
    for (int round = 0; round < 6; ++round) {
        const size_t offset = static_cast<size_t>(round) * 3 % kBlock;
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_NO_FATAL_FAILURE(CheckNarrowCounted(RandomUnits(random, 1500, true), offset / 2, Sweep::kEdges));
        ASSERT_NO_FATAL_FAILURE(CheckEncodeTerminated(RandomUnits(random, 1500, false), offset / 2, Sweep::kEdges));
    }
}

// The terminator at every lane of a block, after units of each count:
// nothing after it may change the answer.
TEST(UtfVector, TerminatorAtEveryLane) {
    for (size_t length = 0; length < 3 * kBlock; ++length) {
        Units units(length, 'u');
        if (length > 3) units[length / 2] = 0x20AC;
        for (size_t offset = 0; offset < kBlock / 2; ++offset) {
            SCOPED_TRACE(testing::Message() << "length " << length << " offset " << offset);
            ASSERT_NO_FATAL_FAILURE(CheckEncodeTerminated(units, offset));
        }
    }
}

}  // namespace
