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
    EXPECT_GT(highest, kRandomMax - (kRandomMax >> 10));  // the top of the range is reached
    randomSeed(7);
    for (uint32_t expected : first) ASSERT_EQ(randomDraw(), expected);
    randomSeed(8);
    EXPECT_NE(randomDraw(), first[0]);
}

TEST(Random, IndexDrawsStayBelowTheirBoundEvenAtTheTopOfTheRange) {
    // r = 2^30 - 1 becomes 2^30 as a float; the index must still stay below hi.
    const float top = static_cast<float>(kRandomMax) * 1000.0f;
    EXPECT_LT(static_cast<int32_t>(static_cast<double>(top) / 1073741952.0), 1000);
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
    std::sort(together.begin(), together.end());
    std::sort(serial.begin(), serial.end());
    EXPECT_EQ(together, serial);
}

TEST(FloatToInt, GivesADefinedResultForEveryInput) {
    struct Case {
        float value;
        int32_t expected;
    };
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
    EXPECT_EQ(truncToInt(-2147483648.9), INT32_MIN);
    EXPECT_EQ(truncToInt(2147483647.5), INT32_MAX);
}

}  // namespace
}  // namespace tarvo
