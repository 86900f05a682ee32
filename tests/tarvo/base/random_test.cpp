/*
 * Checks the shared random generator, the mapping from a draw to an index, and the conversion from
 * floating point to int32_t. All threads draw from one sequence that randomSeed restarts, so each
 * case that draws seeds first and can replay what it saw. The table cases pass chosen values
 * straight to indexFromDraw and truncToInt, where rounding and range limits decide the result.
 */
#include "tarvo/base/random.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo/base/float_to_int.h"

namespace tarvo {
namespace {

TEST(Random, DrawsStayWithinThirtyBitsAndRepeatAfterASeed) {
    randomSeed(7);
    std::vector<uint32_t> first;
    uint32_t highest = 0;
    for (int i = 0; i < 100000; ++i) {
        first.push_back(randomDraw());
        highest = std::max(highest, first.back());
    }
    EXPECT_LE(highest, kRandomMax);
    // With kRandomMax = 2^30 - 1 the shift gives 2^20 - 1, so some draw must land in about the top
    // 1/1024 of the range. Even draws would put some 98 of the 100000 there.
    EXPECT_GT(highest, kRandomMax - (kRandomMax >> 10));  // the top of the range is reached
    randomSeed(7);
    for (uint32_t expected : first) ASSERT_EQ(randomDraw(), expected);
    randomSeed(8);
    EXPECT_NE(randomDraw(), first[0]);
}

TEST(Random, IndexDrawsStayBelowTheirBoundEvenAtTheTopOfTheRange) {
    // The quotient is rounded to float before it is truncated: these draws land on the next
    // index up from what a double division would give, and r = 2^30 - 1, which becomes 2^30 as
    // a float, still stays below hi.
    struct Case {
        int32_t lo, hi;
        uint32_t r;
        int32_t expected;
    };
    // Two rows with bounds 0 and 4 bracket a step: 805306368 gives 2, and 805306401, only 33
    // higher, gives 3. The last row shows that the result starts at lo, as a draw of 0 gives 5.
    const Case cases[] = {
        {0, 4, 805306401u, 3},
        {0, 6, 894784929u, 5},
        {10, 17, 460175088u, 13},
        {0, 4, 805306368u, 2},
        {0, 15, kRandomMax, 14},
        {0, 1000, kRandomMax, 999},
        {0, 1 << 23, kRandomMax, (1 << 23) - 1},
        {5, 9, 0u, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(indexFromDraw(c.lo, c.hi, c.r), c.expected) << c.hi << " " << c.r;
    }
    randomSeed(1);
    for (int i = 0; i < 20000; ++i) {
        const int32_t index = randomIndex(3, 10);
        ASSERT_GE(index, 3);
        ASSERT_LT(index, 10);
        const float u = randomUniform();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
}

TEST(Random, ConcurrentDrawsNeverRepeatAStep) {
    randomSeed(3);
    constexpr int kThreads = 4;
    constexpr int kDraws = 20000;
    std::vector<std::vector<uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kDraws; ++i) drawn[t].push_back(randomDraw());
        });
    }
    for (auto& thread : threads) thread.join();
    // The same steps, drawn on one thread, give the same multiset of values.
    std::vector<uint32_t> together;
    for (auto& values : drawn) together.insert(together.end(), values.begin(), values.end());
    randomSeed(3);
    std::vector<uint32_t> serial;
    for (int i = 0; i < kThreads * kDraws; ++i) serial.push_back(randomDraw());
    // Which thread gets which step changes from run to run, so only the sorted 80000 values can be
    // compared. A step handed out twice would leave one value too many and another missing.
    std::sort(together.begin(), together.end());
    std::sort(serial.begin(), serial.end());
    EXPECT_EQ(together, serial);
}

TEST(FloatToInt, GivesADefinedResultForEveryInput) {
    struct Case {
        float value;
        int32_t expected;
    };
    // Floats just below 2^31 are 128 apart, so 2147483520 is the largest that fits and the next
    // one, 2147483648, clamps to INT32_MAX. -2^31 itself fits. NaN, which has no order to clamp
    // by, gives 0.
    const Case cases[] = {
        {0.0f, 0},
        {2.9f, 2},
        {-2.9f, -2},
        {2147483520.0f, 2147483520},
        {2147483648.0f, INT32_MAX},
        {-2147483648.0f, INT32_MIN},
        {1e30f, INT32_MAX},
        {-1e30f, INT32_MIN},
        {__builtin_inff(), INT32_MAX},
        {-__builtin_inff(), INT32_MIN},
        {__builtin_nanf(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(truncToInt(c.value), c.expected) << c.value;
    // Truncated toward zero, both doubles land exactly on a limit although their fractions lie
    // beyond it.
    EXPECT_EQ(truncToInt(-2147483648.9), INT32_MIN);
    EXPECT_EQ(truncToInt(2147483647.5), INT32_MAX);
}

}  // namespace
}  // namespace tarvo
