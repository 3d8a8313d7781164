/*
 * Checks the conversions between 16-bit units and their one- to three-byte encoded form, from
 * fixed tables up to every unit and every nearby capacity. The counted pair takes a source length
 * and keeps as many whole units as fit, while the terminated pair stops at a 0 and returns 0 when
 * the result does not fit. Tables pin exact output and edge results first; later tests feed one
 * function's output to its opposite and compare the two pairs with each other. Many destinations
 * start filled with a marker value, so a stray write or an unwanted terminator shows up as a
 * difference.
 */
#include <gtest/gtest.h>
#include <kestrum.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "text/utf_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Units = std::vector<MWChar>;

// A heap copy of exactly the given bytes, so that ASan reports any read past
// them.
std::unique_ptr<uint8_t[]> ExactCopy(const Bytes &bytes) {
    // The array has no spare byte and no added terminator, so the length must travel separately,
    // or the caller must put a 0 into bytes.
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

// Both markers are values a conversion could really produce (EF BF BF decodes to 0xFFFF), so they
// prove something only where the expected output does not contain them. Keep them out of new table
// rows.
constexpr MWChar kUntouched = 0xFFFF;
constexpr uint8_t kUntouchedByte = 0xEE;

// The result leaves out the terminator that expected includes, so in each row expected is one byte
// longer than result.
struct NarrowCase {
    const char *name;
    Units source;
    int64_t count;
    int64_t capacity;
    Bytes expected;  // the destination's bytes up to its terminator
    int64_t result;
};

TEST(WideCharToMultiByte, Table) {
    // One byte of the capacity is kept for the terminator, and a unit is written whole or not at
    // all. With {0x41, 0xE9} and capacity 3, two bytes are usable: 0x41 takes one, 0xE9 needs two,
    // so the result is 1. Capacity 4 lets both in and gives 3. A 0 unit becomes C0 80, which
    // leaves the terminator as the only 0 byte in the output.
    const NarrowCase cases[] = {
        {"mixed with a 0 unit",
         {0x68, 0xE9, 0x20AC, 0, 0x41},
         5,
         20,
         {0x68, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xC0, 0x80, 0x41, 0},
         9},
        {"two-byte unit does not fit", {0x41, 0xE9}, 2, 3, {0x41, 0}, 1},
        {"two-byte unit just fits", {0x41, 0xE9}, 2, 4, {0x41, 0xC3, 0xA9, 0}, 3},
        {"range edges and a lone surrogate",
         {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0xD800},
         6,
         20,
         {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF, 0xED, 0xA0, 0x80, 0},
         14},
        {"capacity 1", {0x41}, 1, 1, {0}, 0},
        {"unit 00E9 with capacity 2", {0xE9}, 1, 2, {0}, 0},
        {"count stops before the rest", {0x41, 0x42, 0x43}, 2, 10, {0x41, 0x42, 0}, 2},
        {"conversion does not stop at a 0 unit", {0, 0}, 2, 10, {0xC0, 0x80, 0xC0, 0x80, 0}, 4},
    };
    for (const NarrowCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than the biggest capacity in the table, so a write slightly past the capacity
        // still lands inside the buffer.
        Bytes out(32, kUntouchedByte);
        EXPECT_EQ(MWideCharToMultiByte(1, c.source.data(), c.count, reinterpret_cast<char *>(out.data()),
                                       c.capacity),
                  c.result);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.expected.size())), c.expected);
        // The byte after the terminator must keep its marker even when the capacity reaches
        // further: the rest is not padded with zeros.
        EXPECT_EQ(out[c.expected.size()], kUntouchedByte);
    }
}

// Each call spoils one argument and keeps the others usable, so every refusal is tested by itself.
// A count of 0 is refused too, not treated as an empty text: no terminator is written although
// four bytes are available.
TEST(WideCharToMultiByte, UnusableArgumentsWriteNothing) {
    const MWChar source[] = {0x41};
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(MWideCharToMultiByte(1, source, 0, out, 4), 0);
    EXPECT_EQ(MWideCharToMultiByte(1, source, -1, out, 4), 0);
    EXPECT_EQ(MWideCharToMultiByte(1, source, 1, out, 0), 0);
    EXPECT_EQ(MWideCharToMultiByte(1, source, 1, out, -5), 0);
    EXPECT_EQ(MWideCharToMultiByte(1, nullptr, 1, out, 4), 0);
    EXPECT_EQ(MWideCharToMultiByte(1, source, 1, nullptr, 4), 0);
    EXPECT_EQ(std::string(out, 4), "xxxx");
}

// Capacity counts units, not bytes. Nothing is reserved for a terminator here, so result is simply
// the size of expected.
struct WidenCase {
    const char *name;
    Bytes source;
    int64_t capacity;
    Units expected;
    int64_t result;
};

TEST(MultiByteToWideChar, Table) {
    const Bytes hello = {0x68, 0xC3, 0xA9, 0x6C, 0x6C, 0x6F};
    const WidenCase cases[] = {
        {"mixed", hello, 10, {0x68, 0xE9, 0x6C, 0x6C, 0x6F}, 5},
        {"capacity cuts", hello, 2, {0x68, 0xE9}, 2},
        {"a 0 byte is a unit like any other", {0x61, 0, 0x62}, 10, {0x61, 0, 0x62}, 3},
        {"never terminated", {0x41, 0x42}, 3, {0x41, 0x42}, 2},
        // Sequences that the count cuts short are not read past the count.
        {"two-byte lead as the last byte", {0x61, 0xC3}, 10, {0x61}, 1},
        {"three-byte lead with one byte left", {0x61, 0xE2, 0x82}, 10, {0x61}, 1},
        {"a lone three-byte lead", {0xE2}, 10, {}, 0},
    };
    for (const WidenCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto source = ExactCopy(c.source);
        Units out(12, kUntouched);
        EXPECT_EQ(MMultiByteToWideChar(1, reinterpret_cast<const char *>(source.get()),
                                       static_cast<int64_t>(c.source.size()), out.data(), c.capacity),
                  c.result);
        Units expected = c.expected;
        // Padding the expectation with the marker compares the whole destination at once. For
        // capacity 2 that means 0x68, 0xE9 and then ten untouched units, which also proves that no
        // terminator was added.
        expected.resize(out.size(), kUntouched);
        EXPECT_EQ(out, expected);
    }
}

// As with the encoder, one argument is wrong per call. Both units are checked at the end, so a
// refused call may not even store a 0.
TEST(MultiByteToWideChar, UnusableArgumentsWriteNothing) {
    MWChar out[2] = {kUntouched, kUntouched};
    EXPECT_EQ(MMultiByteToWideChar(1, "ab", 0, out, 2), 0);
    EXPECT_EQ(MMultiByteToWideChar(1, "ab", -2, out, 2), 0);
    EXPECT_EQ(MMultiByteToWideChar(1, "ab", 2, out, 0), 0);
    EXPECT_EQ(MMultiByteToWideChar(1, "ab", 2, out, -1), 0);
    EXPECT_EQ(MMultiByteToWideChar(1, nullptr, 2, out, 2), 0);
    EXPECT_EQ(MMultiByteToWideChar(1, "ab", 2, nullptr, 2), 0);
    EXPECT_EQ(out[0], kUntouched);
    EXPECT_EQ(out[1], kUntouched);
}

TEST(MultiByteToWideChar, CodePageIsIgnored) {
    const char source[] = "h\xC3\xA9\xE2\x82\xAC";
    // The count of 6 leaves out the literal's own terminator: 68, C3 A9 and E2 82 AC give three
    // units, and those three give the same six bytes back for each code page.
    for (uint32_t code_page : {0u, 1u, 437u, 65001u, 0xFFFFFFFFu}) {
        MWChar out[4] = {};
        EXPECT_EQ(MMultiByteToWideChar(code_page, source, 6, out, 4), 3);
        EXPECT_EQ(out[2], 0x20AC);
        char back[8] = {};
        EXPECT_EQ(MWideCharToMultiByte(code_page, out, 3, back, 8), 6);
        EXPECT_STREQ(back, source);
    }
}

struct DecodeCase {
    Bytes source;
    MWChar unit;
    int64_t length;
};

// The lead selects the length, and continuation bytes contribute their low six bits unchecked. F0
// 9F 98 thus gives 0 from the lead, 0x1F << 6 = 0x7C0 and 0x18, together 0x07D8, and the fourth
// byte stays unread. For 80 41 the lead gives 0 and 0x41 keeps only its low bits, 0x01.
TEST(GetWideChar, DecodesByTheLeadByteAlone) {
    const DecodeCase cases[] = {
        {{0xF0, 0x9F, 0x98, 0x80}, 0x07D8, 3},  // four-byte lead read as three
        {{0x80, 0x41}, 0x0001, 2},              // stray continuation as a lead
        {{0xC0, 0x80}, 0x0000, 2},
        {{0x41}, 0x0041, 1},
        {{0x7F}, 0x007F, 1},
        {{0x9F, 0xBF}, 0x07FF, 2},
        {{0xA0, 0x80, 0x80}, 0x0000, 3},  // 0xA0..0xBF announce three bytes
        {{0xEF, 0xBF, 0xBF}, 0xFFFF, 3},
        {{0xFF, 0xFF, 0xFF}, 0xFFFF, 3},
    };
    for (const DecodeCase &c : cases) {
        auto source = ExactCopy(c.source);
        const char *cursor = reinterpret_cast<const char *>(source.get());
        int64_t length = 0;
        EXPECT_EQ(getWideChar(&cursor, &length), c.unit) << std::hex << int{c.source[0]};
        EXPECT_EQ(length, c.length);
        // The cursor must move by exactly the reported length, since a caller walks a text by
        // calling again with the same cursor.
        EXPECT_EQ(cursor, reinterpret_cast<const char *>(source.get()) + c.length);
    }
}

TEST(UnicodeToUTF8, Table) {
    const Units text = {0x68, 0xE9, 0x20AC, 0};
    const Units empty = {0};
    // The source is held by reference, so text and empty must outlive the table. A result of 0 is
    // ambiguous: the empty string gives it with a terminator written, a short destination gives it
    // without one. At capacity 6 the three-byte unit would fill bytes 3 to 5 and leave no room for
    // the terminator, so only the first three bytes are written.
    struct Case {
        const char *name;
        const Units &source;
        int64_t capacity;
        Bytes expected;  // bytes written
        int64_t result;
    } cases[] = {
        {"fits with its terminator", text, 7, {0x68, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0}, 6},
        {"one byte short", text, 6, {0x68, 0xC3, 0xA9}, 0},
        {"empty string", empty, 1, {0}, 0},
        {"capacity 0", text, 0, {}, 0},
        {"negative capacity", text, -1, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(10, kUntouchedByte);
        EXPECT_EQ(MUnicodeToUTF8(c.source.data(), reinterpret_cast<char *>(out.data()), c.capacity),
                  c.result);
        Bytes expected = c.expected;
        expected.resize(out.size(), kUntouchedByte);
        EXPECT_EQ(out, expected);
    }
    // A null destination with capacity 0 asks for the length alone, unlike the row above where a
    // real destination with capacity 0 yields 0.
    EXPECT_EQ(MUnicodeToUTF8(text.data(), nullptr, 0), 6);
    EXPECT_EQ(MUnicodeToUTF8(empty.data(), nullptr, 0), 0);
}

TEST(UTF8ToUnicode, Table) {
    // Two failures are told apart here. Malformed input returns -1 and terminates the units
    // decoded so far; a full destination returns 0 and adds no terminator. Fullness wins: with
    // capacity 3, two units are stored before the 0x80, the last place is reserved, and the answer
    // is 0 and not -1.
    struct Case {
        const char *name;
        Bytes source;  // terminated
        int64_t capacity;
        Units expected;  // units written
        int64_t result;
    } cases[] = {
        {"fits with its terminator", {0x68, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0}, 4, {0x68, 0xE9, 0x20AC, 0}, 3},
        {"one unit short", {0x68, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0}, 3, {0x68, 0xE9}, 0},
        {"four-byte lead", {0x61, 0xF0, 0x9F, 0x98, 0x80, 0}, 10, {0x61, 0}, -1},
        {"full before a malformed byte", {0x61, 0x62, 0x80, 0}, 3, {0x61, 0x62}, 0},
        {"two-byte form of 0", {0xC0, 0x80, 0x78, 0}, 10, {0, 0x78, 0}, 2},
        {"empty string", {0}, 1, {0}, 0},
        {"continuation byte first", {0x80, 0}, 10, {0}, -1},
        {"0xFF lead", {0x41, 0xFF, 0x41, 0}, 10, {0x41, 0}, -1},
        // The terminator is never taken as a continuation byte.
        {"two-byte sequence cut short", {0x61, 0xC3, 0}, 10, {0x61, 0}, -1},
        {"three-byte sequence cut short", {0x61, 0xE2, 0x82, 0}, 10, {0x61, 0}, -1},
        {"capacity 0", {0x61, 0}, 0, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto source = ExactCopy(c.source);
        Units out(10, kUntouched);
        EXPECT_EQ(MUTF8ToUnicode(reinterpret_cast<const char *>(source.get()), out.data(), c.capacity),
                  c.result);
        Units expected = c.expected;
        expected.resize(out.size(), kUntouched);
        EXPECT_EQ(out, expected);
        // Counting alone gives the same answer wherever the destination was
        // large enough to matter.
        if (c.result != 0) {
            // Rows with result 0 are left out because a count has no capacity to run out of: the
            // row that is one unit short would count 3.
            EXPECT_EQ(MUTF8ToUnicode(reinterpret_cast<const char *>(source.get()), nullptr, 0), c.result);
        }
    }
    EXPECT_EQ(MUTF8ToUnicode("", nullptr, 0), 0);
}

TEST(UTF8ToUnicode, EveryMalformedLeadByteIsRefused) {
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        // 0xC0 to 0xEF are the leads that announce two or three bytes, so only 0x80 to 0xBF and
        // 0xF0 to 0xFF remain to be refused.
        if (lead >= 0xC0 && lead < 0xF0) continue;
        const char source[] = {'a', static_cast<char>(lead), 'b', 'c', 0};
        MWChar out[8];
        EXPECT_EQ(MUTF8ToUnicode(source, out, 8), -1) << lead;
        EXPECT_EQ(out[0], 'a');
        EXPECT_EQ(out[1], 0);
        // Starting one byte later puts the bad lead first, and the null destination shows that
        // counting refuses it as well.
        EXPECT_EQ(MUTF8ToUnicode(source + 1, nullptr, 0), -1) << lead;
    }
}

// Every unit 0001..FFFF, in one string.
Units AllBmpUnits() {
    Units units;
    // The counter is wider than a unit on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would not end.
    for (uint32_t u = 1; u <= 0xFFFF; ++u) units.push_back(static_cast<MWChar>(u));
    return units;
}

// Holds for nonzero units only. It gives 1 for 0, which the counted encoder writes as two bytes,
// so the tests that use it keep 0 out of what they measure.
int64_t ExpectedLength(MWChar unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

TEST(Conversion, EveryBmpUnitRoundTripsThroughBothFamilies) {
    Units units = AllBmpUnits();
    int64_t total = 0;
    // Comes to 127 * 1 + 1920 * 2 + 63488 * 3 = 194431 bytes for the 65535 units.
    for (MWChar u : units) total += ExpectedLength(u);
    const auto count = static_cast<int64_t>(units.size());

    std::vector<char> counted(static_cast<size_t>(total) + 1);
    ASSERT_EQ(MWideCharToMultiByte(1, units.data(), count, counted.data(), total + 1), total);
    Units widened(units.size());
    ASSERT_EQ(MMultiByteToWideChar(1, counted.data(), total, widened.data(), count), count);
    EXPECT_EQ(widened, units);

    // The terminated pair needs the 0 at the end. count was taken earlier and still excludes it,
    // while decoded is sized with it, so the last comparison covers the terminator too.
    units.push_back(0);
    std::vector<char> terminated(static_cast<size_t>(total) + 1);
    ASSERT_EQ(MUnicodeToUTF8(units.data(), terminated.data(), total + 1), total);
    EXPECT_EQ(terminated, counted);  // no 0 unit, so both encoders agree
    Units decoded(units.size());
    ASSERT_EQ(MUTF8ToUnicode(terminated.data(), decoded.data(), count + 1), count);
    EXPECT_EQ(decoded, units);

    // getWideChar walks the same bytes one sequence at a time.
    const char *cursor = counted.data();
    for (int64_t k = 0; k < count; ++k) {
        int64_t length = 0;
        ASSERT_EQ(getWideChar(&cursor, &length), units[static_cast<size_t>(k)]);
        ASSERT_EQ(length, ExpectedLength(units[static_cast<size_t>(k)]));
    }
    EXPECT_EQ(cursor, counted.data() + total);
}

TEST(Conversion, CapacityAtTheNeededSizeAndOneBelow) {
    // Texts ending in a one-, two- and three-byte unit.
    const Units texts[] = {{0x41, 0x42, 0x43}, {0x20AC, 0xE9}, {0x41, 0xE9, 0x20AC}};
    for (const Units &text : texts) {
        const auto count = static_cast<int64_t>(text.size());
        int64_t bytes = 0;
        for (MWChar u : text) bytes += ExpectedLength(u);
        const int64_t last = ExpectedLength(text.back());
        Units terminated = text;
        terminated.push_back(0);

        std::vector<char> out(static_cast<size_t>(bytes) + 1);
        EXPECT_EQ(MWideCharToMultiByte(1, text.data(), count, out.data(), bytes + 1), bytes);
        // One byte less drops the whole last unit. For {0x20AC, 0xE9}, which needs 5 bytes,
        // capacity 5 leaves 4 usable, so 3 are written and the terminator stands at index 3.
        EXPECT_EQ(MWideCharToMultiByte(1, text.data(), count, out.data(), bytes), bytes - last);
        EXPECT_EQ(out[static_cast<size_t>(bytes - last)], 0);
        EXPECT_EQ(MUnicodeToUTF8(terminated.data(), out.data(), bytes + 1), bytes);
        EXPECT_EQ(MUnicodeToUTF8(terminated.data(), out.data(), bytes), 0);
        EXPECT_EQ(MUnicodeToUTF8(terminated.data(), nullptr, 0), bytes);

        // Encodes again because the refused call above may have left out holding only part of the
        // text, and the decoders below read it.
        ASSERT_EQ(MUnicodeToUTF8(terminated.data(), out.data(), bytes + 1), bytes);
        Units wide(text.size() + 1, kUntouched);
        EXPECT_EQ(MMultiByteToWideChar(1, out.data(), bytes, wide.data(), count), count);
        EXPECT_EQ(MMultiByteToWideChar(1, out.data(), bytes, wide.data(), count - 1), count - 1);
        EXPECT_EQ(MUTF8ToUnicode(out.data(), wide.data(), count + 1), count);
        EXPECT_EQ(MUTF8ToUnicode(out.data(), wide.data(), count), 0);
        EXPECT_EQ(MUTF8ToUnicode(out.data(), nullptr, 0), count);
    }
}

// Bytes of the longest prefix of text whose encoding fits in room bytes.
int64_t LongestPrefixBytes(const Units &text, int64_t room) {
    int64_t bytes = 0;
    for (MWChar u : text) {
        // Stops at the first unit that does not fit, even if a shorter one follows: 'a', 0x20AC,
        // 'c' in 3 bytes gives 1, not 2.
        if (bytes + ExpectedLength(u) > room) break;
        bytes += ExpectedLength(u);
    }
    return bytes;
}

// The counted pair converts ASCII several units at a time; a unit that
// needs the slow path at any position, and any length, must give the same
// result as the terminated pair, which converts one unit at a time.
TEST(Conversion, AsciiRunsAgreeWithTheTerminatedPair) {
    for (size_t length = 1; length <= 40; ++length) {
        for (size_t position = 0; position < length; ++position) {
            Units text(length);
            for (size_t k = 0; k < length; ++k) text[k] = static_cast<MWChar>('a' + k % 26);
            text[position] = 0x20AC;
            Units terminated = text;
            terminated.push_back(0);
            const auto count = static_cast<int64_t>(length);

            char counted[128];
            char reference[128];
            const int64_t bytes = MUnicodeToUTF8(terminated.data(), reference, sizeof reference);
            // Runs up to the first capacity that holds everything. For length 3 with the wide unit
            // in the middle, bytes is 5: capacity 4 gives 1, capacity 5 gives 4 and capacity 6
            // gives 5.
            for (int64_t capacity = 1; capacity <= bytes + 1; ++capacity) {
                const int64_t written = MWideCharToMultiByte(1, text.data(), count, counted, capacity);
                ASSERT_EQ(written, LongestPrefixBytes(text, capacity - 1))
                    << length << " " << position << " " << capacity;
                ASSERT_EQ(std::string(counted, static_cast<size_t>(written)),
                          std::string(reference, static_cast<size_t>(written)));
                ASSERT_EQ(counted[written], 0);
            }

            // The extra unit lies past the capacity and must keep its marker, as the counted
            // decoder adds no terminator.
            Units widened(length + 1, kUntouched);
            ASSERT_EQ(MMultiByteToWideChar(1, reference, bytes, widened.data(), count), count);
            ASSERT_EQ(Units(widened.begin(), widened.end() - 1), text);
            ASSERT_EQ(widened.back(), kUntouched);
        }
    }
}

// The counted decoder takes ASCII a word or a block at a time where the
// capacity has room for all of it: every capacity must stop after as many
// units, and leave the rest of the destination alone, in the exported
// function and in the scalar model alike.
TEST(MultiByteToWideChar, EveryCapacityStopsAfterAsManyUnits) {
    using Widen = int64_t (*)(const uint8_t *, int64_t, MWChar *, int64_t);
    const struct {
        const char *name;
        Widen widen;
    } paths[] = {
        {"exported",
         [](const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
             // Adapts the exported signature to Widen. Capturing nothing lets the lambda convert
             // to a plain function pointer.
             return MMultiByteToWideChar(1, reinterpret_cast<const char *>(in), count, out, capacity);
         }},
        {"scalar model", kestrum::utf::WidenCountedScalar},
    };
    for (const auto &path : paths) {
        for (size_t length = 1; length <= 40; ++length) {
            for (size_t position = 0; position < length; ++position) {
                Units text(length);
                for (size_t k = 0; k < length; ++k) text[k] = static_cast<MWChar>('a' + k % 26);
                text[position] = position % 2 == 0 ? 0x20AC : 0xE9;
                // The 0 is there only for the encoder and is removed again below, so that text can
                // serve as the expected output.
                text.push_back(0);
                char bytes[128];
                const int64_t count = MUnicodeToUTF8(text.data(), bytes, sizeof bytes);
                text.pop_back();
                auto source = ExactCopy(Bytes(bytes, bytes + count));
                const auto units = static_cast<int64_t>(length);
                for (int64_t capacity = 1; capacity <= units + 1; ++capacity) {
                    // Two units more than the text, so even the largest capacity, length + 1,
                    // leaves one marked unit beyond it.
                    Units out(length + 2, kUntouched);
                    const int64_t written = std::min(capacity, units);
                    ASSERT_EQ(path.widen(source.get(), count, out.data(), capacity), written)
                        << path.name << " " << length << " " << position << " " << capacity;
                    Units expected(text.begin(), text.begin() + written);
                    expected.resize(out.size(), kUntouched);
                    ASSERT_EQ(out, expected)
                        << path.name << " " << length << " " << position << " " << capacity;
                }
            }
        }
    }
}

TEST(Conversion, ZeroUnitsInsideAsciiRunsTakeTheTwoByteForm) {
    for (size_t position = 0; position < 12; ++position) {
        Units text(12, 'x');
        text[position] = 0;
        char out[32];
        // Eleven units of one byte and one of two make 13. A run copied without looking for 0
        // would give 12 and put a 0 byte in the middle of the output.
        ASSERT_EQ(MWideCharToMultiByte(1, text.data(), 12, out, sizeof out), 13);
        std::string expected(12, 'x');
        expected.replace(position, 1, "\xC0\x80");
        EXPECT_EQ(std::string(out, 13), expected);
        EXPECT_EQ(out[13], 0);
    }
}

}  // namespace
