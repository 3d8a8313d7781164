// The UTF-8 and UTF-16 conversions over arbitrary bytes and units. Every
// input ends its heap block (terminator included) and starts at a chosen
// offset from an aligned address, after poisoned bytes, and every
// destination is exactly as large as the capacity passed, so a read past a
// count or a terminator (but for the aligned block loads of terminated
// text, which may read their block whole), a read before the input, or a
// write past a capacity, is caught. The results are compared with a direct
// model of the conversion rules and, destination and all, with the
// library's scalar model, which the exported functions must match; the
// round trips that the encodings promise are checked.
#include <kestrum.h>
#include <sanitizer/asan_interface.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/utf_internal.h"

namespace {

constexpr MWChar kUntouched = 0xFFFF;
constexpr uint8_t kUntouchedByte = 0xFE;
constexpr int64_t COUNT_ONLY_LIMIT = 2147483647;

[[noreturn]] void Fail(const char *what) {
    fprintf(stderr, "conversion property broken: %s\n", what);
    abort();
}

void Check(bool condition, const char *what) {
    if (!condition) {
        Fail(what);
    }
}

// memcmp for ranges that may be empty (and then have no address).
bool Same(const void *first, const void *second, size_t bytes) {
    return bytes == 0 || memcmp(first, second, bytes) == 0;
}

// A heap copy of exactly count elements that ends its block, freed at the
// end of the scope, after `offset` poisoned bytes from the block's aligned
// start; with a count of 0 a block that no byte of may be touched.
template <typename T>
class Exact {
public:
    explicit Exact(size_t count, T fill, size_t offset = 0) : count_(count), offset_(offset) {
        base_ = static_cast<uint8_t *>(malloc(offset + count * sizeof(T)));
        data_ = reinterpret_cast<T *>(base_ + offset);
        for (size_t i = 0; i < count; i++) {
            data_[i] = fill;
        }
        ASAN_POISON_MEMORY_REGION(base_, offset_);
    }
    Exact(const T *source, size_t count, size_t offset = 0) : Exact(count, T{}, offset) {
        if (count > 0) {
            memcpy(data_, source, count * sizeof(T));
        }
    }
    ~Exact() {
        ASAN_UNPOISON_MEMORY_REGION(base_, offset_);
        free(base_);
    }
    Exact(const Exact &) = delete;
    Exact &operator=(const Exact &) = delete;
    T *get() { return data_; }
    std::vector<T> vector() const { return std::vector<T>(data_, data_ + count_); }

private:
    size_t count_;
    size_t offset_;
    uint8_t *base_;
    T *data_;
};

// Where an input starts from its block's aligned address: any byte for
// bytes, any even byte for units.
template <typename T>
size_t PickOffset(FuzzedDataProvider &input) {
    return input.ConsumeIntegralInRange<size_t>(0, 15) / sizeof(T) * sizeof(T);
}

// The scalar model's answer on a destination like the one given, before
// the exported function wrote it.
template <typename T, typename Convert>
void CheckAgainstScalar(const char *what, int64_t result, const std::vector<T> &out, T fill,
                        Convert convert) {
    Exact<T> twin(out.size(), fill);
    Check(convert(twin.get()) == result, what);
    Check(Same(twin.get(), out.data(), out.size() * sizeof(T)), what);
}

// The sequence length that a lead byte announces to getWideChar.
int AnnouncedLength(uint8_t lead) {
    if (lead < 0x80) {
        return 1;
    }
    return (lead & 0x20) == 0 ? 2 : 3;
}

MWChar DecodeByLead(const uint8_t *bytes, int length) {
    if (length == 1) {
        return bytes[0];
    }
    if (length == 2) {
        return static_cast<MWChar>(((bytes[0] & 0x1F) << 6) + (bytes[1] & 0x3F));
    }
    return static_cast<MWChar>(((bytes[0] & 0x0F) << 12) + ((bytes[1] & 0x3F) << 6) + (bytes[2] & 0x3F));
}

std::vector<uint8_t> Encode(MWChar unit, bool zero_as_pair) {
    if (unit == 0 && zero_as_pair) {
        return {0xC0, 0x80};
    }
    if (unit < 0x80) {
        return {static_cast<uint8_t>(unit)};
    }
    if (unit < 0x800) {
        return {static_cast<uint8_t>(0xC0 + (unit >> 6)), static_cast<uint8_t>(0x80 + (unit & 0x3F))};
    }
    return {static_cast<uint8_t>(0xE0 + (unit >> 12)), static_cast<uint8_t>(0x80 + ((unit >> 6) & 0x3F)),
            static_cast<uint8_t>(0x80 + (unit & 0x3F))};
}

int64_t PickCapacity(FuzzedDataProvider &input, int64_t natural) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return input.ConsumeIntegralInRange<int64_t>(-2, 4);
        case 1:
            return natural;
        case 2:
            return natural + 1;
        default:
            return input.ConsumeIntegralInRange<int64_t>(0, natural + 4);
    }
}

size_t Allocated(int64_t capacity) { return capacity > 0 ? static_cast<size_t>(capacity) : 0; }

void FuzzGetWideChar(const std::vector<uint8_t> &bytes) {
    if (bytes.empty()) {
        return;
    }
    int length = AnnouncedLength(bytes[0]);
    if (bytes.size() < static_cast<size_t>(length)) {
        return;  // callers guarantee the announced bytes
    }
    Exact<char> copy(reinterpret_cast<const char *>(bytes.data()), static_cast<size_t>(length));
    const char *cursor = copy.get();
    int64_t reported = -1;
    MWChar unit = getWideChar(&cursor, &reported);
    Check(reported == length, "getWideChar: wrong sequence length");
    Check(cursor == copy.get() + length, "getWideChar: cursor not moved by the length");
    Check(unit == DecodeByLead(bytes.data(), length), "getWideChar: wrong unit");
}

void FuzzMultiByteToWideChar(FuzzedDataProvider &input, const std::vector<uint8_t> &bytes) {
    int64_t count = static_cast<int64_t>(bytes.size());
    int64_t capacity = PickCapacity(input, count);
    int64_t passed_count = input.ConsumeBool() ? count : input.ConsumeIntegralInRange<int64_t>(-1, count);
    Exact<char> source(reinterpret_cast<const char *>(bytes.data()), Allocated(passed_count),
                       PickOffset<char>(input));
    Exact<MWChar> destination(Allocated(capacity), kUntouched);
    int64_t written = MMultiByteToWideChar(input.ConsumeIntegral<uint32_t>(), source.get(), passed_count,
                                           destination.get(), capacity);
    std::vector<MWChar> out = destination.vector();
    if (capacity <= 0 || passed_count <= 0) {
        Check(written == 0, "MMultiByteToWideChar: unusable argument not refused");
        return;
    }
    CheckAgainstScalar("MMultiByteToWideChar: not the scalar model's answer", written, out, kUntouched,
                       [&](MWChar *twin) {
                           return kestrum::utf::WidenCountedScalar(
                               reinterpret_cast<const uint8_t *>(source.get()), passed_count, twin, capacity);
                       });
    // The model: whole sequences while they fit the count and the capacity;
    // a sequence cut by the count may be dropped or decoded from what is left.
    int64_t position = 0;
    int64_t units = 0;
    while (units < capacity && position < passed_count) {
        int length = AnnouncedLength(bytes[static_cast<size_t>(position)]);
        if (position + length > passed_count) {
            Check(written == units || written == units + 1, "MMultiByteToWideChar: cut sequence miscounted");
            break;
        }
        Check(units < written, "MMultiByteToWideChar: stopped early");
        Check(out[static_cast<size_t>(units)] == DecodeByLead(&bytes[static_cast<size_t>(position)], length),
              "MMultiByteToWideChar: wrong unit");
        units++;
        position += length;
    }
    if (position >= passed_count || units == capacity) {
        Check(written == units, "MMultiByteToWideChar: wrong count of units");
    }
    for (size_t i = static_cast<size_t>(written); i < out.size(); i++) {
        Check(out[i] == kUntouched, "MMultiByteToWideChar: wrote beyond its result");
    }
}

void FuzzWideCharToMultiByte(FuzzedDataProvider &input, const std::vector<MWChar> &units) {
    int64_t count = static_cast<int64_t>(units.size());
    int64_t natural = 3 * count + 1;
    int64_t capacity = PickCapacity(input, natural);
    Exact<MWChar> source(units.data(), units.size(), PickOffset<MWChar>(input));
    Exact<char> destination(Allocated(capacity), static_cast<char>(kUntouchedByte));
    int64_t written = MWideCharToMultiByte(input.ConsumeIntegral<uint32_t>(), source.get(), count,
                                           destination.get(), capacity);
    std::vector<char> out = destination.vector();
    if (count <= 0 || capacity <= 0) {
        Check(written == 0, "MWideCharToMultiByte: unusable argument not refused");
        for (char byte : out) {
            Check(static_cast<uint8_t>(byte) == kUntouchedByte, "MWideCharToMultiByte: wrote on refusal");
        }
        return;
    }
    CheckAgainstScalar("MWideCharToMultiByte: not the scalar model's answer", written, out,
                       static_cast<char>(kUntouchedByte), [&](char *twin) {
                           return kestrum::utf::NarrowCountedScalar(
                               source.get(), count, reinterpret_cast<uint8_t *>(twin), capacity);
                       });
    std::vector<uint8_t> expected;
    size_t consumed = 0;
    for (MWChar unit : units) {
        std::vector<uint8_t> bytes = Encode(unit, true);
        if (static_cast<int64_t>(expected.size() + bytes.size() + 1) > capacity) {
            break;
        }
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        consumed++;
    }
    Check(written == static_cast<int64_t>(expected.size()), "MWideCharToMultiByte: wrong byte count");
    Check(Same(out.data(), expected.data(), expected.size()), "MWideCharToMultiByte: wrong bytes");
    Check(out[expected.size()] == 0, "MWideCharToMultiByte: not terminated");
    for (size_t i = expected.size() + 1; i < out.size(); i++) {
        Check(static_cast<uint8_t>(out[i]) == kUntouchedByte,
              "MWideCharToMultiByte: wrote past its terminator");
    }
    // Round trip: the bytes decode back to the units that were encoded.
    if (written > 0) {
        Exact<char> encoded(out.data(), static_cast<size_t>(written));
        Exact<MWChar> decoded(consumed, kUntouched);
        Check(MMultiByteToWideChar(1, encoded.get(), written, decoded.get(),
                                   static_cast<int64_t>(consumed)) == static_cast<int64_t>(consumed),
              "round trip through MMultiByteToWideChar: wrong count");
        Check(Same(decoded.get(), units.data(), consumed * sizeof(MWChar)),
              "round trip through MMultiByteToWideChar: wrong units");
    }
}

// The units before the first 0 unit.
std::vector<MWChar> UpToTerminator(const std::vector<MWChar> &units) {
    std::vector<MWChar> result;
    for (MWChar unit : units) {
        if (unit == 0) {
            break;
        }
        result.push_back(unit);
    }
    return result;
}

void FuzzUnicodeToUTF8(FuzzedDataProvider &input, const std::vector<MWChar> &all_units) {
    std::vector<MWChar> units = UpToTerminator(all_units);
    std::vector<uint8_t> encoding;
    for (MWChar unit : units) {
        std::vector<uint8_t> bytes = Encode(unit, false);
        encoding.insert(encoding.end(), bytes.begin(), bytes.end());
    }
    std::vector<MWChar> terminated = units;
    terminated.push_back(0);
    Exact<MWChar> source(terminated.data(), terminated.size(), PickOffset<MWChar>(input));
    int64_t total = static_cast<int64_t>(encoding.size());
    if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
        const int64_t counted = MUnicodeToUTF8(source.get(), nullptr, input.ConsumeIntegral<int64_t>());
        Check(counted == (total >= COUNT_ONLY_LIMIT ? 0 : total),
              "MUnicodeToUTF8: wrong count without a destination");
        Check(counted == kestrum::utf::EncodeTerminatedScalar(source.get(), nullptr, COUNT_ONLY_LIMIT),
              "MUnicodeToUTF8: not the scalar model's count");
        return;
    }
    int64_t capacity = PickCapacity(input, total + 1);
    Exact<char> destination(Allocated(capacity), static_cast<char>(kUntouchedByte));
    int64_t result = MUnicodeToUTF8(source.get(), destination.get(), capacity);
    std::vector<char> out = destination.vector();
    if (capacity >= 1) {
        CheckAgainstScalar("MUnicodeToUTF8: not the scalar model's answer", result, out,
                           static_cast<char>(kUntouchedByte), [&](char *twin) {
                               return kestrum::utf::EncodeTerminatedScalar(
                                   source.get(), reinterpret_cast<uint8_t *>(twin), capacity);
                           });
    }
    if (capacity < 1 || total >= capacity) {
        Check(result == 0, "MUnicodeToUTF8: an encoding that does not fit was not refused");
        // What fitted before the refusal is written; no terminator, and
        // nothing at or past the byte that would have reached the limit.
        for (size_t i = 0; i < out.size(); i++) {
            uint8_t byte = static_cast<uint8_t>(out[i]);
            Check(byte == kUntouchedByte || (i < encoding.size() && byte == encoding[i]),
                  "MUnicodeToUTF8: wrote other bytes than the encoding");
        }
        return;
    }
    Check(result == total, "MUnicodeToUTF8: wrong byte count");
    Check(Same(out.data(), encoding.data(), encoding.size()), "MUnicodeToUTF8: wrong bytes");
    Check(out[encoding.size()] == 0, "MUnicodeToUTF8: not terminated");
    // Round trip: the terminated encoding decodes back to the units.
    Exact<char> encoded(out.data(), encoding.size() + 1);
    Exact<MWChar> decoded(units.size() + 1, kUntouched);
    Check(MUTF8ToUnicode(encoded.get(), decoded.get(), static_cast<int64_t>(units.size() + 1)) ==
              static_cast<int64_t>(units.size()),
          "round trip through MUTF8ToUnicode: wrong count");
    Check(Same(decoded.get(), terminated.data(), terminated.size() * sizeof(MWChar)),
          "round trip through MUTF8ToUnicode: wrong units");
}

// What MUTF8ToUnicode must answer: the units, and whether a sequence cut by
// the terminator was met (the answer there is the implementation's).
struct Utf8Model {
    int64_t result;
    std::vector<MWChar> units;  // decoded before the answer
    bool cut;                   // ended at a sequence cut short by the terminator
    bool full;                  // refused because the destination is full
};

Utf8Model DecodeUtf8(const std::vector<uint8_t> &bytes, int64_t limit) {
    Utf8Model model{0, {}, false, false};
    size_t position = 0;
    while (position < bytes.size()) {
        if (static_cast<int64_t>(model.units.size()) + 1 >= limit) {
            model.result = 0;
            model.full = true;
            return model;
        }
        uint8_t lead = bytes[position];
        int length;
        MWChar unit;
        if (lead < 0x80) {
            length = 1;
            unit = lead & 0x7F;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            unit = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            unit = lead & 0x0F;
        } else {
            model.result = -1;
            return model;
        }
        if (position + static_cast<size_t>(length) > bytes.size()) {
            model.cut = true;
            return model;
        }
        for (int k = 1; k < length; k++) {
            unit = static_cast<MWChar>((unit << 6) + (bytes[position + static_cast<size_t>(k)] & 0x3F));
        }
        model.units.push_back(unit);
        position += static_cast<size_t>(length);
    }
    model.result = static_cast<int64_t>(model.units.size());
    return model;
}

void FuzzUTF8ToUnicode(FuzzedDataProvider &input, const std::vector<uint8_t> &all_bytes) {
    std::vector<uint8_t> bytes;
    for (uint8_t byte : all_bytes) {
        if (byte == 0) {
            break;
        }
        bytes.push_back(byte);
    }
    std::vector<uint8_t> terminated = bytes;
    terminated.push_back(0);
    Exact<char> source(reinterpret_cast<const char *>(terminated.data()), terminated.size(),
                       PickOffset<char>(input));
    bool count_only = input.ConsumeIntegralInRange<int>(0, 3) == 0;
    int64_t capacity = count_only ? input.ConsumeIntegral<int64_t>()
                                  : PickCapacity(input, static_cast<int64_t>(bytes.size()) + 1);
    if (!count_only && capacity < 1) {
        Exact<MWChar> empty(0, kUntouched);
        Check(MUTF8ToUnicode(source.get(), empty.get(), capacity) == 0, "MUTF8ToUnicode: capacity below 1");
        return;
    }
    Utf8Model model = DecodeUtf8(bytes, count_only ? COUNT_ONLY_LIMIT : capacity);
    Exact<MWChar> destination(count_only ? 0 : Allocated(capacity), kUntouched);
    int64_t result = MUTF8ToUnicode(source.get(), count_only ? nullptr : destination.get(), capacity);
    // A sequence cut short by the terminator is malformed: read no further.
    Check(result == (model.cut ? -1 : model.result), "MUTF8ToUnicode: wrong result");
    if (count_only) {
        Check(result == kestrum::utf::DecodeTerminatedScalar(reinterpret_cast<const uint8_t *>(source.get()),
                                                             nullptr, COUNT_ONLY_LIMIT),
              "MUTF8ToUnicode: not the scalar model's count");
        return;
    }
    std::vector<MWChar> out = destination.vector();
    CheckAgainstScalar("MUTF8ToUnicode: not the scalar model's answer", result, out, kUntouched,
                       [&](MWChar *twin) {
                           return kestrum::utf::DecodeTerminatedScalar(
                               reinterpret_cast<const uint8_t *>(source.get()), twin, capacity);
                       });
    size_t decoded = model.units.size();
    Check(Same(out.data(), model.units.data(), decoded * sizeof(MWChar)), "MUTF8ToUnicode: wrong units");
    if (!model.cut && !model.full) {
        // Success and -1 both leave a 0 unit after the units decoded.
        Check(out[decoded] == 0, "MUTF8ToUnicode: not terminated");
    }
}

std::vector<MWChar> AsUnits(const std::vector<uint8_t> &bytes) {
    std::vector<MWChar> units(bytes.size() / 2);
    if (!units.empty()) {
        memcpy(units.data(), bytes.data(), units.size() * sizeof(MWChar));
    }
    return units;
}

// Arbitrary units are seldom ASCII, or below 0x800, for long: folded
// into those ranges, they make the runs that the encoders take four
// blocks at a time.
std::vector<MWChar> FoldedUnits(FuzzedDataProvider &input, const std::vector<uint8_t> &bytes) {
    static const int kRanges[] = {0x10000, 0x80, 0x800};
    const int range = kRanges[input.ConsumeIntegralInRange<int>(0, 2)];
    std::vector<MWChar> units = AsUnits(bytes);
    for (MWChar &unit : units) {
        unit = static_cast<MWChar>(unit % range);
    }
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    int function = input.ConsumeIntegralInRange<int>(0, 4);
    std::vector<uint8_t> payload = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 512));
    switch (function) {
        case 0:
            FuzzGetWideChar(payload);
            break;
        case 1:
            FuzzMultiByteToWideChar(input, payload);
            break;
        case 2:
            FuzzWideCharToMultiByte(input, FoldedUnits(input, payload));
            break;
        case 3:
            FuzzUnicodeToUTF8(input, FoldedUnits(input, payload));
            break;
        default:
            FuzzUTF8ToUnicode(input, payload);
            break;
    }
    return 0;
}
