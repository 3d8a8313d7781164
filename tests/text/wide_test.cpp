/*
 * Checks the library's 16-bit string calls and its narrow and wide copies against exact expected
 * results. A case builds zero-terminated buffers, calls one function and compares both the return
 * value and the units left in memory. Destinations of the copying calls start filled with a
 * sentinel, so a missing terminator or a write past the end shows up as a difference. In the
 * string tests null arguments are checked apart from the other cases. The tests share no mutable
 * state and can run in any order.
 */
#include <gtest/gtest.h>
#include <kestrum.h>

#include <string_view>
#include <vector>

namespace kestrum_test {
namespace {

using Units = std::vector<MWChar>;

// The units of text with a terminator.
Units Wide(std::u16string_view text) {
    Units units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

constexpr MWChar kSentinel = 0xBEEF;

TEST(WideString, LengthCountsUnitsBeforeTheTerminator) {
    struct Case {
        Units text;
        int64_t length;
    };
    // The last row counts whole units: 0x0100 has a zero low byte, so a scan that tested bytes
    // alone could stop at 2 instead of 3.
    const Case cases[] = {{Wide(u""), 0}, {Wide(u"abc"), 3}, {{0xFFFF, 0x8000, 0x0100, 0}, 3}};
    for (const Case &c : cases) EXPECT_EQ(MWCsLen(c.text.data()), c.length);
    EXPECT_EQ(MWCsLen(nullptr), 0);
}

TEST(WideString, SearchIsExactAndLeftmost) {
    struct Case {
        std::u16string_view text;
        std::u16string_view sought;
        ptrdiff_t found;  // unit offset, or -1 for null
    };
    // "aaab" with "aab" needs a restart one unit after a partial match: offset 0 matches two units
    // and fails on the third, and offset 1 fits. U+0141 has the low byte of 'A', 0x41, so the two
    // must not compare equal.
    const Case cases[] = {
        {u"banana", u"ana", 1},  {u"banana", u"nab", -1}, {u"banana", u"", 0},   {u"ana", u"banana", -1},
        {u"banana", u"ANA", -1}, {u"banana", u"nana", 2}, {u"aaab", u"aab", 1},  {u"", u"", 0},
        {u"abc", u"abc", 0},     {u"\u0141A", u"A", 1},   {u"A", u"\u0141", -1}, {u"banana", u"a", 1},
    };
    for (const Case &c : cases) {
        Units text = Wide(c.text);
        Units sought = Wide(c.sought);
        MWChar *found = MWCsStr(text.data(), sought.data());
        // Null is turned into -1 before the subtraction, since a distance from a null pointer to
        // the text would mean nothing.
        EXPECT_EQ(found == nullptr ? -1 : found - text.data(), c.found) << "case " << (&c - cases);
    }
    Units text = Wide(u"abc");
    EXPECT_EQ(MWCsStr(nullptr, text.data()), nullptr);
    EXPECT_EQ(MWCsStr(text.data(), nullptr), nullptr);
}

TEST(WideString, CopyWritesTheTerminatorAndNothingBeyond) {
    Units destination(6, kSentinel);
    Units source = Wide(u"abc");
    EXPECT_EQ(MWCsCpy(destination.data(), source.data()), destination.data());
    EXPECT_EQ(destination, (Units{'a', 'b', 'c', 0, kSentinel, kSentinel}));

    // The same address copies nothing; a null argument writes nothing.
    EXPECT_EQ(MWCsCpy(source.data(), source.data()), source.data());
    EXPECT_EQ(source, Wide(u"abc"));
    EXPECT_EQ(MWCsCpy(destination.data(), nullptr), nullptr);
    EXPECT_EQ(MWCsCpy(nullptr, source.data()), nullptr);
    EXPECT_EQ(destination, (Units{'a', 'b', 'c', 0, kSentinel, kSentinel}));
}

TEST(WideString, ConcatenationAppendsAtTheTerminator) {
    struct Case {
        std::u16string_view destination;
        std::u16string_view source;
        Units expected;  // the first 6 units of the destination
    };
    const Case cases[] = {
        {u"ab", u"cd", {'a', 'b', 'c', 'd', 0, kSentinel}},
        {u"", u"x", {'x', 0, kSentinel, kSentinel, kSentinel, kSentinel}},
        {u"x", u"", {'x', 0, kSentinel, kSentinel, kSentinel, kSentinel}},
    };
    for (const Case &c : cases) {
        Units destination(6, kSentinel);
        std::copy(c.destination.begin(), c.destination.end(), destination.begin());
        // Only this unit ends the old text; the units behind it stay sentinels, so a call that
        // missed it would run on into 0xBEEF.
        destination[c.destination.size()] = 0;
        Units source = Wide(c.source);
        EXPECT_EQ(MWCsCat(destination.data(), source.data()), destination.data());
        EXPECT_EQ(destination, c.expected) << "case " << (&c - cases);
    }
    Units destination = Wide(u"ab");
    Units source = Wide(u"cd");
    EXPECT_EQ(MWCsCat(nullptr, source.data()), nullptr);
    EXPECT_EQ(MWCsCat(destination.data(), nullptr), nullptr);
    EXPECT_EQ(destination, Wide(u"ab"));
}

TEST(WideString, CaseMappingTouchesOnlyAsciiLetters) {
    struct Case {
        Units text;
        Units lower;
        Units upper;
    };
    // 0x0141 and 0x0161 are 'A' and 'a' plus 0x100: the whole unit counts.
    const Case cases[] = {
        {{'a', 0x00E9, 'z', 0}, {'a', 0x00E9, 'z', 0}, {'A', 0x00E9, 'Z', 0}},
        {{'A', 'Z', 0x00C9, 0}, {'a', 'z', 0x00C9, 0}, {'A', 'Z', 0x00C9, 0}},
        {{'@', '[', '`', '{', 0}, {'@', '[', '`', '{', 0}, {'@', '[', '`', '{', 0}},
        {{0x0141, 0x0161, 0}, {0x0141, 0x0161, 0}, {0x0141, 0x0161, 0}},
        {{0}, {0}, {0}},
    };
    for (const Case &c : cases) {
        // The call works in place and the table is const, so each mapping gets a fresh copy, and
        // the upper case result does not depend on the lower case one.
        Units lower = c.text;
        EXPECT_EQ(MWCsMakeLower(lower.data()), MRESULT_OK);
        EXPECT_EQ(lower, c.lower);
        Units upper = c.text;
        EXPECT_EQ(MWCsMakeUpper(upper.data()), MRESULT_OK);
        EXPECT_EQ(upper, c.upper);
    }
    EXPECT_EQ(MWCsMakeLower(nullptr), MRESULT_INVALID_PARAM);
    EXPECT_EQ(MWCsMakeUpper(nullptr), MRESULT_INVALID_PARAM);
}

TEST(WidthCopy, WideningStoresAtMostCountPositionsAlwaysTerminated) {
    struct Case {
        const char *source;
        int64_t count;
        Units stored;  // positions written, in a destination of sentinels
        int64_t result;
    };
    // count includes the terminator: with 3, "abc" stores 'a', 'b', 0 and returns 3. At 0 or -1
    // nothing is stored, yet the result is still 1.
    const Case cases[] = {
        {"abc", 10, {'a', 'b', 'c', 0}, 4},
        {"abc", 4, {'a', 'b', 'c', 0}, 4},
        {"abc", 3, {'a', 'b', 0}, 3},
        {"abc", 1, {0}, 1},
        {"abc", 0, {}, 1},
        {"abc", -1, {}, 1},
        {"", 5, {0}, 1},
        {"\xFF\xE9", 5, {0x00FF, 0x00E9, 0}, 3},  // no sign extension
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " / " << c.count);
        Units destination(8, kSentinel);
        EXPECT_EQ(MCharToWChar(c.source, destination.data(), c.count), c.result);
        Units expected = c.stored;
        // Pads the expectation to all 8 units: {'a', 'b', 0} gets five sentinels, so the
        // comparison also covers the units the call must leave alone.
        expected.resize(destination.size(), kSentinel);
        EXPECT_EQ(destination, expected);
    }
}

TEST(WidthCopy, NarrowingKeepsLowBytesAndEndsAtAZeroLowByte) {
    struct Case {
        Units source;
        int64_t count;
        std::vector<unsigned char> stored;
        int64_t result;
    };
    // Only the low byte survives: 0x0141 becomes 0x41 and copying goes on, while 0x0100 becomes 0
    // and ends it, so {'a', 0x0100, 'b', 0} stores two bytes and returns 2.
    const Case cases[] = {
        {{'a', 0x0141, 'b', 0}, 10, {'a', 0x41, 'b', 0}, 4},
        {{'a', 0x0100, 'b', 0}, 10, {'a', 0}, 2},
        {{'a', 0x3000, 'b', 0}, 10, {'a', 0}, 2},
        {{0x00E9, 0}, 5, {0xE9, 0}, 2},
        {{'a', 'b', 'c', 0}, 2, {'a', 0}, 2},
        {{'a', 'b', 'c', 0}, 1, {0}, 1},
        {{'a', 'b', 'c', 0}, 0, {}, 1},
    };
    constexpr unsigned char kByteSentinel = 0xA5;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        std::vector<unsigned char> destination(8, kByteSentinel);
        EXPECT_EQ(MWCharToChar(c.source.data(), reinterpret_cast<char *>(destination.data()), c.count),
                  c.result);
        std::vector<unsigned char> expected = c.stored;
        expected.resize(destination.size(), kByteSentinel);
        EXPECT_EQ(destination, expected);
    }
}

}  // namespace
}  // namespace kestrum_test
