#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fs/wildcard.h"

namespace {

using kestrum::fs::WildcardMatch;
using kestrum::fs::WildcardMatchForward;

constexpr int kNotRun = -1;

struct MatchCase {
    const char *name;
    const char *pattern;
    int forward;  // the forward pass alone, or kNotRun when the back pass decides
    int result;
};

// Known results of the two passes, including those where they refuse what a
// backtracking glob accepts.
const MatchCase kKnownCases[] = {
    {"readme.txt", "*.txt", kNotRun, 1},
    {"README.TXT", "*.txt", kNotRun, 1},
    {"notes.txt.bak", "*.txt", 0, 0},
    {"banana.txt", "*a.txt", kNotRun, 1},
    {"a.b.c", "*.c", kNotRun, 1},
    {"a.b.c", "a.*", 1, 1},
    {"log.1.txt", "log*.txt", kNotRun, 1},
    {"IMG_0001.JPG", "img*.jpg", kNotRun, 1},
    {"photo1.jpg", "photo?.jpg", kNotRun, 1},
    {"photo12.jpg", "photo?.jpg", 0, 0},
    {"ac", "a?c", 0, 0},
    {"report_final_final.doc", "report*final.doc", kNotRun, 1},
    {"mississippi", "m*ss*pi", kNotRun, 1},
    {"aaa", "a*a", 0, 0},   // glob: match
    {"abab", "a*b", 0, 0},  // glob: match
    {"aabb", "a*b", 0, 0},  // glob: match
    {"aab", "a*b", 1, 1},
    {"xyz", "?*?", 0, 0},  // glob: match
    {"xy", "?*?", kNotRun, 1},
    {"abc", "*?", kNotRun, 1},
    {"a*b", "a*", kNotRun, 1},
    {"data.bin", "*.*.*", 0, 0},
    {"x.tar.gz", "*.tar.gz", kNotRun, 1},
    {".hidden", ".*", kNotRun, 1},
    {"readme.txt", "*.TXT", 0, 0},

    // Further consequences of the two passes.
    {"abc", "abc", kNotRun, 1},
    {"ABC.TXT", "abc.txt", kNotRun, 1},
    {"abc", "ABC", 0, 0},        // lower-case names never fold
    {"abcd", "abc", 0, 0},       // pattern used up first
    {"abc", "abcd", 0, 0},       // name used up first
    {"a*b", "a?b", kNotRun, 1},  // '?' takes a '*' in the name
    {"a?b", "a*b", kNotRun, 1},
    {"a*", "a*", kNotRun, 1},  // a '*' in the name is an ordinary byte first
    {"ab", "**", kNotRun, 1},
    {"x", "x*", kNotRun, 1},
    {"abc", "x*c", 0, 0},  // no byte for the '*' to stop at
    {"abc", "A*", 0, 0},
    {"ab", "ab*", 1, 1},        // a trailing '*' may take nothing
    {"ab", "*ab", kNotRun, 1},  // so may a leading one
    {"axbxc", "a*x", 0, 0},
    {"a.b", "*.*", kNotRun, 1},
    {"ab", "ab**", 0, 0},
    {"xaab", "*ab", kNotRun, 1},
    {"abxa", "ab*", 1, 1},
    // An entry name that ends in a backslash leaves an empty name: only an
    // all-'*' pattern of one byte takes it, and the search never stores one.
    {"", "*.txt", 0, 0},
    {"", "?", 0, 0},
    {"", "**", 0, 0},
    {"", "*", kNotRun, 1},
};

TEST(WildcardMatch, KnownCases) {
    for (const MatchCase &c : kKnownCases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        EXPECT_EQ(WildcardMatch(c.name, c.pattern), c.result);
        if (c.forward != kNotRun) {
            EXPECT_EQ(WildcardMatchForward(c.name, c.pattern), c.forward);
        }
    }
}

// Lower-case patterns, as the search stores them, against names of either
// case. The matcher may refuse what a backtracking glob accepts, never the
// reverse.
TEST(WildcardMatch, NeverAcceptsWhatAGlobRefuses) {
    std::mt19937 random(20261222);
    const std::string name_bytes = "abAB.*?";
    const std::string pattern_bytes = "ab.*?";
    auto pick = [&](const std::string &alphabet, size_t max_length, size_t min_length) {
        std::uniform_int_distribution<size_t> length(min_length, max_length);
        std::uniform_int_distribution<size_t> index(0, alphabet.size() - 1);
        std::string text(length(random), ' ');
        for (char &c : text) c = alphabet[index(random)];
        return text;
    };
    int accepted = 0;
    for (int round = 0; round < 200000; ++round) {
        const std::string name = pick(name_bytes, 7, 0);
        const std::string pattern = pick(pattern_bytes, 6, 1);
        if (!WildcardMatch(name.c_str(), pattern.c_str())) continue;
        ++accepted;
        std::string lowered = name;
        for (char &c : lowered) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(fnmatch(pattern.c_str(), lowered.c_str(), FNM_NOESCAPE), 0)
            << "'" << name << "' ~ '" << pattern << "'";
    }
    EXPECT_GT(accepted, 1000);  // the check must see enough matches to mean something
}

}  // namespace
