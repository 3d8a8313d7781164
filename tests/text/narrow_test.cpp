/*
 * Checks the narrow-string functions for number parsing, searching, copying, comparing, formatting
 * and case changes. Most tests walk a table of cases, and SCOPED_TRACE names the failing row.
 * Returned pointers are turned into offsets from the start of the text, with -1 for null in the
 * searches, so that a table can state them as plain numbers. Bytes above 0x7F appear in several
 * tables because a signed char would make them negative and change the result.
 */
#include <gtest/gtest.h>
#include <kestrum.h>

#include <climits>
#include <cstring>
#include <string>

namespace kestrum_test {
namespace {

// Reduces a comparison result to -1, 0 or 1, so the tests hold the functions to a sign and not to
// a magnitude.
int Sign(int64_t value) { return (value > 0) - (value < 0); }

// MStoi's results are those of a 64-bit parse that saturates and is then cut to its low 32 bits,
// read as signed. 2147483648 is 0x80000000 and becomes INT32_MIN; a text too large saturates to
// INT64_MAX, whose low half is all ones, giving -1; one too small saturates to INT64_MIN, whose
// low half is 0.
TEST(NarrowNumbers, DecimalConversionsSaturateAndMStoiKeepsTheLow32Bits) {
    struct Case {
        const char *text;
        int64_t stoi;
        int64_t stol;  // also MStoi64's
    };
    // Parsing skips leading white space, takes one sign and stops at the first byte that is not a
    // decimal digit. So "- 5" is 0 because a space follows the sign, "0x10" stops at the x, and
    // "012" is 12, not octal.
    const Case cases[] = {
        {"  -42xyz", -42, -42},
        {"abc", 0, 0},
        {"", 0, 0},
        {"+17", 17, 17},
        {"\t\n 8", 8, 8},
        {"- 5", 0, 0},
        {"0x10", 0, 0},
        {"012", 12, 12},
        {"4294967295", -1, 4294967295},
        {"4294967296", 0, 4294967296},
        {"2147483648", INT32_MIN, 2147483648},
        {"-2147483649", INT32_MAX, -2147483649},
        {"9223372036854775807", -1, INT64_MAX},
        {"9223372036854775808", -1, INT64_MAX},
        {"99999999999999999999999", -1, INT64_MAX},
        {"-9223372036854775808", 0, INT64_MIN},
        {"-99999999999999999999999", 0, INT64_MIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MStoi(c.text), c.stoi);
        EXPECT_EQ(MStol(c.text), c.stol);
        EXPECT_EQ(MStoi64(c.text), c.stol);
    }
}

TEST(NarrowNumbers, ToULHasA64BitResultAndReportsTheEnd) {
    struct Case {
        const char *text;
        int32_t base;
        uint64_t value;
        ptrdiff_t end;  // offset of the first byte after the numeral
    };
    // Base 0 reads the base from the prefix, so "017" is octal 15 there but 17 in base 10. A minus
    // sign negates modulo 2^64, which makes "-1" UINT64_MAX; a numeral that is too large also
    // gives UINT64_MAX, with the end still after its last digit. "1012" in base 2 stops at the 2,
    // giving 5 and offset 3. With no digits at all, the end is the start of the text.
    const Case cases[] = {
        {"0x1F", 0, 31, 4},
        {"0X1f", 16, 31, 4},
        {"017", 0, 15, 3},
        {"017", 10, 17, 3},
        {"-1", 10, UINT64_MAX, 2},
        {"-2", 10, UINT64_MAX - 1, 2},
        {"4294967296", 10, 4294967296u, 10},
        {"18446744073709551615", 10, UINT64_MAX, 20},
        {"18446744073709551616", 10, UINT64_MAX, 20},
        {"z", 36, 35, 1},
        {"1012", 2, 5, 3},
        {"  42abc", 10, 42, 4},
        {"xyz", 10, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " base " << c.base);
        char *end = nullptr;
        EXPECT_EQ(MSCsToUL(c.text, &end, c.base), c.value);
        EXPECT_EQ(end - c.text, c.end);
        // The end pointer is optional, and leaving it out must not change the value.
        EXPECT_EQ(MSCsToUL(c.text, nullptr, c.base), c.value);
    }
}

TEST(NarrowSearch, CharactersCountByTheirLow8Bits) {
    using Search = char *(*)(const char *, int32_t);
    struct Case {
        Search search;
        const char *text;
        int32_t character;
        ptrdiff_t found;  // offset, or -1 for null
    };
    // 0x141 is cut to 0x41 and finds 'A'; -23 and 0x1E9 both come down to 0xE9. A character of 0,
    // or 0x100 cut to 0, finds the terminator, at offset 3 in "ABC".
    const Case cases[] = {
        {MSCsChr, "ABC", 0x141, 0}, {MSCsChr, "ABC", 0, 3},     {MSCsChr, "ABC", 0x100, 3},
        {MSCsChr, "ABCB", 'B', 1},  {MSCsChr, "ABC", 'x', -1},  {MSCsChr, "a\xE9", 0xE9, 1},
        {MSCsChr, "a\xE9", -23, 1}, {MSCsRChr, "ABCB", 'B', 3}, {MSCsRChr, "ABCB", 0x142, 3},
        {MSCsRChr, "ABC", 0, 3},    {MSCsRChr, "ABC", 'x', -1}, {MSCsRChr, "\xE9\xE9", 0x1E9, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.search == MSCsChr ? "MSCsChr " : "MSCsRChr ") << c.text << " / " << c.character);
        char *found = c.search(c.text, c.character);
        EXPECT_EQ(found == nullptr ? -1 : found - c.text, c.found);
    }
}

TEST(NarrowSearch, SubstringsAndLengths) {
    struct Case {
        const char *text;
        const char *sought;
        ptrdiff_t found;
    };
    // "ana" occurs in "banana" at 1 and 3, and the first is wanted. An empty sought text matches
    // at offset 0, even in an empty text.
    const Case cases[] = {
        {"banana", "ana", 1}, {"banana", "", 0}, {"banana", "nab", -1}, {"ab", "abc", -1}, {"", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.sought);
        char *found = MSCsStr(c.text, c.sought);
        EXPECT_EQ(found == nullptr ? -1 : found - c.text, c.found);
    }
    EXPECT_EQ(MSCsLen(""), 0);
    EXPECT_EQ(MSCsLen("abc"), 3);
    EXPECT_EQ(MSCsLen("\xFF\x01"), 2);
}

TEST(NarrowCopy, NCpyPadsButDoesNotTerminateAFullCopy) {
    struct Case {
        const char *source;
        uint32_t count;
        std::string expected;  // the first 6 bytes of a destination of '#'
    };
    // Expected values with embedded nulls need the explicit length of 6, or the string would end
    // at the first null. For "ab" and 3, two bytes and one null are written; for "abc" and 3 there
    // is no room for a null, and byte 3 stays '#'.
    const Case cases[] = {
        {"abcdef", 3, "abc###"},
        {"abc", 3, "abc###"},
        {"ab", 3, std::string("ab\0###", 6)},
        {"a", 3, std::string("a\0\0###", 6)},
        {"", 4, std::string("\0\0\0\0##", 6)},
        {"abc", 0, "######"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " / " << c.count);
        char destination[6];
        std::memset(destination, '#', sizeof destination);
        EXPECT_EQ(MSCsNCpy(destination, c.source, c.count), destination);
        EXPECT_EQ(std::string(destination, sizeof destination), c.expected);
    }
}

TEST(NarrowCopy, CpyAndCatReturnTheDestination) {
    // The z's make a missing terminator visible: the copy must put a null at offset 2 for the
    // append to start there and end with "abcd".
    char destination[8] = "zzzzzzz";
    EXPECT_EQ(MSCsCpy(destination, "ab"), destination);
    EXPECT_EQ(MSCsCat(destination, "cd"), destination);
    EXPECT_STREQ(destination, "abcd");
    EXPECT_EQ(MSCsCat(destination, ""), destination);
    EXPECT_STREQ(destination, "abcd");
}

TEST(NarrowCompare, SignsOfEveryComparison) {
    enum Function { kCmp, kNCmp, kICmp, kNICmp };
    struct Case {
        Function function;
        const char *first;
        const char *second;
        uint32_t count;  // for the bounded ones
        int sign;
    };
    // The punctuation rows pin the direction of folding: '_' is 0x5F, below 'a' (0x61) but above
    // 'A' (0x41), so folding to upper case would flip the sign. '@' and '`' differ by 0x20, as a
    // letter's two cases do, yet must stay distinct. A count of 0 compares as equal, and a count
    // beyond the end stops at the terminator.
    const Case cases[] = {
        {kCmp, "Section", "SECTION", 0, 1},
        {kCmp, "\xE9", "A", 0, 1},  // bytes are unsigned
        {kCmp, "abc", "abc", 0, 0},
        {kCmp, "ab", "abc", 0, -1},
        {kNCmp, "abc", "abd", 2, 0},
        {kNCmp, "abc", "abd", 3, -1},
        {kNCmp, "x", "y", 0, 0},
        {kNCmp, "abc", "abcd", 10, -1},
        {kNCmp, "a\x80", "a\x7F", 2, 1},
        {kICmp, "Section", "SECTION", 0, 0},
        {kICmp, "AbC", "aBd", 0, -1},
        {kICmp, "ab", "AB\xE9", 0, -1},
        {kICmp, "\xE9", "a", 0, 1},
        {kICmp, "\xC4", "\xE4", 0, -1},  // Latin-1 letters are not folded
        {kICmp, "_", "A", 0, -1},        // letters fold to lower case
        {kICmp, "[", "a", 0, -1},
        {kICmp, "@", "`", 0, -1},
        {kNICmp, "SECTIONx", "sectiony", 7, 0},
        {kNICmp, "SECTIONx", "sectiony", 8, -1},
        {kNICmp, "a", "b", 0, 0},
        {kNICmp, "Key", "KEY", 100, 0},
        {kNICmp, "Key", "KEYS", 100, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "function " << c.function << ": " << c.first << " / " << c.second
                                        << " / " << c.count);
        int64_t result = 0;
        // One line a function, so that the four calls read as the table they are.
        // clang-format off
        switch (c.function) {
            case kCmp: result = MSCsCmp(c.first, c.second); break;
            case kNCmp: result = MSCsNCmp(c.first, c.second, c.count); break;
            case kICmp: result = MSCsICmp(c.first, c.second); break;
            case kNICmp: result = MSCsNICmp(c.first, c.second, c.count); break;
        }
        // clang-format on
        EXPECT_EQ(Sign(result), c.sign);
    }
}

TEST(NarrowFormat, SprintfForwardsItsArguments) {
    char destination[64];
    EXPECT_EQ(MSSprintf(destination, "%ld", 987L), 3);
    EXPECT_STREQ(destination, "987");
    EXPECT_EQ(MSSprintf(destination, "[%s]\r\n", "main"), 8);
    EXPECT_STREQ(destination, "[main]\r\n");
    // %5.2f pads 3.14 to five columns, hence the two spaces after y. The returned 24 leaves out
    // the terminator.
    EXPECT_EQ(MSSprintf(destination, "%d %s %c %5.2f %lu%%", -1, "x", 'y', 3.14159, 4294967295UL), 24);
    EXPECT_STREQ(destination, "-1 x y  3.14 4294967295%");
    // An empty result must still write a terminator, or the previous text would remain.
    EXPECT_EQ(MSSprintf(destination, "%s", ""), 0);
    EXPECT_STREQ(destination, "");
}

TEST(NarrowFormat, SprintfReportsAFormatThatCannotBeApplied) {
    // In the C locale a wide character beyond ASCII has no narrow form.
    char destination[16];
    // Only the sign is checked, since the C standard promises no particular negative value.
    EXPECT_LT(MSSprintf(destination, "%ls", L"\x100"), 0);
}

TEST(NarrowCase, OnlyAsciiLettersChange) {
    struct Case {
        const char *text;
        const char *lower;
        const char *upper;
    };
    const Case cases[] = {
        {"AbC-\xC4", "abc-\xC4", "ABC-\xC4"},
        {"", "", ""},
        {"AZaz", "azaz", "AZAZ"},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of the letter ranges
        {"\xC1\xE1\xDA\xFA", "\xC1\xE1\xDA\xFA", "\xC1\xE1\xDA\xFA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The functions change the text in place, so each works on its own copy and not on the
        // literal.
        std::string lower = c.text;
        EXPECT_EQ(MSCsMakeLower(lower.data()), MRESULT_OK);
        EXPECT_EQ(lower, c.lower);
        std::string upper = c.text;
        EXPECT_EQ(MSCsMakeUpper(upper.data()), MRESULT_OK);
        EXPECT_EQ(upper, c.upper);
    }
    EXPECT_EQ(MSCsMakeLower(nullptr), MRESULT_INVALID_PARAM);
    EXPECT_EQ(MSCsMakeUpper(nullptr), MRESULT_INVALID_PARAM);
}

}  // namespace
}  // namespace kestrum_test
