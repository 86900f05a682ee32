#include "tarvo/base/random_shuffle.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Lists longer than a byte can count (the image-target detector hands over 256 pairs) come out
// as permutations, and every position is reached.
TEST(RandomShuffle, PermutesListsOfAnyLength) {
    randomSeed(11);
    for (size_t n : {0, 1, 2, 256, 300}) {
        std::vector<int32_t> entries(n);
        std::iota(entries.begin(), entries.end(), 0);
        randomShuffle(std::span<int32_t>(entries));
        std::vector<int32_t> sorted = entries;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(sorted[i], int32_t(i));
        if (n == 300) {
            EXPECT_NE(entries, sorted);
        }
    }
}

TEST(RandomShuffle, UniformDrawsCoverTheirWholeRange) {
    randomSeed(12);
    std::vector<int> counts(5, 0);
    for (int i = 0; i < 5000; ++i) {
        const uint32_t value = randomUniformUpTo(4);
        ASSERT_LE(value, 4u);
        ++counts[value];
    }
    for (int count : counts) EXPECT_GT(count, 850);
    EXPECT_EQ(randomUniformUpTo(0), 0u);
}

}  // namespace
}  // namespace tarvo
