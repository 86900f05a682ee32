/*
 * Checks squared, mean squared and absolute distances between vectors of floats or bytes against
 * plain loops. Float results are mostly compared exactly, so the reference loops must add in the
 * same order as the code under test: by four lanes and a tail, or strictly by index. The bounded
 * forms are also checked for where they stop, since the partial sum they return depends on it.
 */
#include "tarvo/imgproc/matching/vector_distances.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

using testing::randomBytes;
using testing::randomFloats;

// The four-pass order as it reads: lane j of pass p takes elements 4qp + 4k + j.
float referenceFourPass(const std::vector<float>& a, const std::vector<float>& b, int n,
                        float bound, int* stoppedAfterPass) {
    // Each pass covers 4q elements and the tail fewer than 16. With n = 33, q is 2, the passes
    // start at 0, 8, 16 and 24, and element 32 is the tail.
    const int q = n / 16;
    float total = 0.0f;
    for (int p = 0; p < 4; ++p) {
        float lane[4] = {0, 0, 0, 0};
        for (int k = 0; k < q; ++k) {
            for (int j = 0; j < 4; ++j) {
                const float d = a[4 * q * p + 4 * k + j] - b[4 * q * p + 4 * k + j];
                lane[j] += d * d;
            }
        }
        // The lanes are added to the running total one by one. Float addition is not associative,
        // so summing the lanes first could change the last bits and fail the exact comparisons.
        total = (((total + lane[0]) + lane[1]) + lane[2]) + lane[3];
        // The bound is tested once per pass and reaching it is enough to stop. The sum returned
        // then covers whole passes and can be well above the bound.
        if (total >= bound) {
            *stoppedAfterPass = p;
            return total;
        }
    }
    // The tail is added after the last test, so a total that reaches the bound only here is
    // returned like any other.
    for (int i = 16 * q; i < n; ++i) total += (b[i] - a[i]) * (b[i] - a[i]);
    *stoppedAfterPass = 4;
    return total;
}

TEST(SquaredDistanceBounded, StopsOnlyAfterAPassAndAddsTheTailLast) {
    for (int n : {0, 1, 15, 16, 17, 31, 32, 33, 64, 127, 128, 129}) {
        const auto a = randomFloats(size_t(n), n, 0.0f, 1.0f);
        const auto b = randomFloats(size_t(n), n + 1, 0.0f, 1.0f);
        int pass = 0;
        // This limit is too large to stop a sum of differences between values from 0 to 1, so the
        // full distance comes back.
        const float none = FLT_MAX;
        const float full = referenceFourPass(a, b, n, FLT_MAX, &pass);
        EXPECT_EQ(squaredDistanceBounded(a.data(), b.data(), n, &none), full) << n;
        EXPECT_EQ(squaredDistance(a.data(), b.data(), n), full) << n;
        for (float threshold : {0.0f, 0.02f, 0.05f, 0.1f, 0.2f}) {
            // The threshold is a mean per element, and the bound grows with the length: 64
            // elements at 0.05 give 3.2.
            const float expected = referenceFourPass(a, b, n, float(n) * threshold, &pass);
            EXPECT_EQ(squaredDistanceBounded(a.data(), b.data(), n, &threshold), expected)
                << n << " " << threshold;
        }
    }
    // Fewer than 16 elements and a bound of 0: the test after the first (empty) pass stops.
    const std::vector<float> a(15, 1.0f), b(15, 0.0f);
    const float zero = 0.0f;
    // The 15 tail elements would add up to 15, but 0 >= 0 already holds after the empty first
    // pass.
    EXPECT_EQ(squaredDistanceBounded(a.data(), b.data(), 15, &zero), 0.0f);
}

TEST(SquaredDistanceBoundedScalar, StopsAtTheFirstElementThatReachesTheBound) {
    const std::vector<float> a = {1, 1, 1, 1, 1}, b = {0, 0, 0, 0, 0};
    const float threshold = 0.5f;  // bound 2.5
    // The sum runs 1, 2, 3 and stops at 3, the first value not below 2.5.
    EXPECT_EQ(squaredDistanceBoundedScalar(a.data(), b.data(), 5, &threshold), 3.0f);
    EXPECT_EQ(squaredDistanceBoundedScalar(a.data(), b.data(), 0, &threshold), 0.0f);
}

TEST(MeanSquaredDistance, AveragesOverFourLanesAndTheTail) {
    for (int n : {1, 3, 4, 5, 31, 32, 33, 64}) {
        auto a = randomFloats(size_t(n), n, -1.0f, 1.0f);
        const auto b = randomFloats(size_t(n), n + 7, -1.0f, 1.0f);
        float lane[4] = {0, 0, 0, 0};
        const int q = n / 4;
        // Element i goes to lane i % 4 and the last n % 4 elements are left for the tail; with n =
        // 31 the lanes take 28 and the tail 3.
        for (int i = 0; i < 4 * q; ++i) lane[i % 4] += (a[i] - b[i]) * (a[i] - b[i]);
        float total = (((0.0f + lane[0]) + lane[1]) + lane[2]) + lane[3];
        for (int i = 4 * q; i < n; ++i) total += (b[i] - a[i]) * (b[i] - a[i]);
        EXPECT_EQ(meanSquaredDistance(a.data(), b.data(), n), total / float(n)) << n;
    }
    // 33 elements whose last pair is equal: the 32-element sum over 33.
    auto a = randomFloats(33, 1, 0.0f, 1.0f);
    auto b = randomFloats(33, 2, 0.0f, 1.0f);
    b[32] = a[32];
    const float mean32 = meanSquaredDistance(a.data(), b.data(), 32);
    EXPECT_EQ(mean32, meanSquaredDistance32(a.data(), b.data()));
    // Multiplying the mean back by 32 rounds differently from dividing the sum once by 33, so this
    // comparison allows a few units in the last place.
    EXPECT_FLOAT_EQ(meanSquaredDistance(a.data(), b.data(), 33), mean32 * 32.0f / 33.0f);
    // An empty input gives 0 rather than the NaN of 0 / 0.
    EXPECT_EQ(meanSquaredDistance(a.data(), b.data(), 0), 0.0f);
}

TEST(VectorDistances, PlainFormsSumInIndexOrder) {
    for (int n : {0, 1, 7, 8, 9, 100}) {
        const auto a = randomBytes(size_t(n), n), b = randomBytes(size_t(n), n + 1);
        const auto fa = randomFloats(size_t(n), n, -2.0f, 2.0f);
        const auto fb = randomFloats(size_t(n), n + 1, -2.0f, 2.0f);
        int32_t l1 = 0;
        uint32_t sq = 0;
        float fl1 = 0.0f, fsq = 0.0f;
        for (int i = 0; i < n; ++i) {
            // The bytes are promoted to int before the subtraction, so a negative difference does
            // not wrap.
            l1 += std::abs(a[i] - b[i]);
            sq += uint32_t((a[i] - b[i]) * (a[i] - b[i]));
            fl1 += std::fabs(fa[i] - fb[i]);
            fsq += (fa[i] - fb[i]) * (fa[i] - fb[i]);
        }
        EXPECT_EQ(l1DistanceBytes(a.data(), b.data(), n), l1);
        EXPECT_EQ(squaredDistanceBytes(a.data(), b.data(), uint32_t(n)), sq);
        EXPECT_EQ(l1DistanceFloat(fa.data(), fb.data(), n), fl1);
        EXPECT_EQ(squaredDistanceSequential(fa.data(), fb.data(), n), fsq);
    }
    // A negative length counts as empty, and the null pointers are not read.
    EXPECT_EQ(l1DistanceBytes(nullptr, nullptr, -3), 0);
}

}  // namespace
}  // namespace tarvo
