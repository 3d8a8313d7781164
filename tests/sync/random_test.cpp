/*
 * Checks that seeding MSrand again with the same value replays the same non-negative numbers,
 * while a different seed yields another sequence.
 */
#include <gtest/gtest.h>
#include <kestrum.h>

#include <vector>

namespace {

std::vector<int32_t> Draw(int count) {
    std::vector<int32_t> numbers;
    for (int i = 0; i < count; ++i) numbers.push_back(MGetRandomNumber());
    return numbers;
}

TEST(Random, SameSeedRepeatsTheSequence) {
    EXPECT_EQ(MSrand(12345), MRESULT_OK);
    const auto first = Draw(100);
    EXPECT_EQ(MSrand(12345), MRESULT_OK);
    // The second seeding must discard the state left by the first 100 draws.
    EXPECT_EQ(Draw(100), first);
    for (int32_t number : first) EXPECT_GE(number, 0);

    MSrand(54321);
    EXPECT_NE(Draw(100), first);
}

}  // namespace
