#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/geometry/l1/l1_homography.h"
#include "tarvo/geometry/l1/l1_regression.h"
#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

// A line fit b = x0·i + x1 over i = 1..8 with small noise and two outliers.
struct LineFit {
    Matrix<float> A;
    Vector<float> b{8};
    LineFit() {
        const float e[8] = {1.2451587f, 0.52094388f, -0.49287835f, 1.9659512f,
                            1.7587310f, 0.19332324f, -0.87433881f, 0.26984766f};
        A.resize(8, 2);
        for (uint32_t i = 0; i < 8; ++i) {
            A[i][0] = float(i + 1);
            A[i][1] = 1.0f;
            b[i] = float(i + 2) + 0.01f * e[i];
        }
        b[0] += 1.0f;
        b[7] -= 1.0f;
    }
};

TEST(L1Regression, FewInteriorPointStepsMoveTowardsTheRobustLine) {
    const LineFit fit;
    struct Case {
        uint32_t iterations;
        float x0, x1;
    };
    // Four steps do not converge; ten come close to the least-absolute-deviation line.
    const Case cases[] = {{4, 0.861f, 1.632f}, {10, 0.986f, 1.089f}};
    for (const Case& c : cases) {
        Vector<float> x;
        ASSERT_TRUE(solveL1Regression(fit.A, fit.b, nullptr, x, c.iterations, nullptr));
        ASSERT_EQ(x.size(), 2u);
        EXPECT_NEAR(x[0], c.x0, 2e-3) << c.iterations;
        EXPECT_NEAR(x[1], c.x1, 2e-3) << c.iterations;
    }
}

TEST(L1Regression, ZeroIterationsGiveTheStartAndASingularSystemFails) {
    const LineFit fit;
    Vector<float> start(2);
    start[0] = 3.0f;
    start[1] = -1.0f;
    Vector<float> x;
    ASSERT_TRUE(solveL1Regression(fit.A, fit.b, &start, x, 0, nullptr));
    EXPECT_EQ(x[0], 3.0f);
    EXPECT_EQ(x[1], -1.0f);

    Matrix<float> singular;
    singular.resize(8, 2);
    for (uint32_t i = 0; i < 8; ++i) singular[i][0] = singular[i][1] = 1.0f;
    Vector<float> untouched(2);
    untouched[0] = 42.0f;
    testing::CountingAllocator counter;
    EXPECT_FALSE(solveL1Regression(singular, fit.b, nullptr, untouched, 5, nullptr));
    EXPECT_EQ(untouched[0], 42.0f);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

// The tracking step's call: 25 tracked points at whole pixels, 5 of them wrong by tens of
// pixels, refined from the previous frame's homography.
TEST(L1Homography, WithstandsFiveOutliersAmongTwentyFiveWholePixelPoints) {
    const double model[8] = {0, 0, 400, 0, 400, 300, 0, 300};
    const double frame[8] = {212, 105, 534, 131, 521, 377, 190, 352};
    const auto truth = testing::exactHomography(model, frame);
    const double previousFrame[8] = {207, 109, 530, 129, 519, 380, 186, 351};
    const auto previous = testing::exactHomography(model, previousFrame);

    std::vector<float> src, dst;
    for (int i = 0; i < 25; ++i) {
        const double x = 20 + (i % 5) * 90 + (i * 7) % 11, y = 15 + (i / 5) * 65 + (i * 3) % 7;
        auto p = testing::mapThrough(truth, x, y);
        p = {std::round(p[0]), std::round(p[1])};
        // Lost by the tracker.
        if (i == 2 || i == 8 || i == 14 || i == 15 || i == 21) p[0] += 25 + i, p[1] -= 18;
        src.push_back(float(x));
        src.push_back(float(y));
        dst.push_back(float(p[0]));
        dst.push_back(float(p[1]));
    }
    float initial[9];
    for (int k = 0; k < 9; ++k) initial[k] = float(previous[k]);

    Owned<HomographyWorkspace> ws = createHomographyWorkspace(25);
    float H[9];
    testing::CountingAllocator counter;
    ASSERT_TRUE(estimateHomographyL1(src.data(), dst.data(), 25, H, initial, ws.get()));
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(H[8], 1.0f);
    std::vector<double> errors;
    for (int i = 0; i < 25; ++i) {
        const auto p = testing::mapThrough(H, src[2 * i], src[2 * i + 1]);
        const auto q = testing::mapThrough(truth, src[2 * i], src[2 * i + 1]);
        errors.push_back(std::hypot(p[0] - q[0], p[1] - q[1]));
    }
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[12], 0.4);
    EXPECT_LT(testing::worstMappingDistance(H, truth, 400, 300), 1.5);

    // Without a start the identity and the half turn compete; both stay finite here.
    float fromScratch[9];
    EXPECT_TRUE(estimateHomographyL1(src.data(), dst.data(), 25, fromScratch, nullptr, nullptr));
}

TEST(L1Homography, ExactPairsKeepTheStartingHomography) {
    const double model[8] = {0, 0, 100, 0, 100, 80, 0, 80};
    const double frame[8] = {10, 12, 130, 8, 125, 99, 14, 90};
    const auto truth = testing::exactHomography(model, frame);
    std::vector<float> src, dst;
    for (int i = 0; i < 12; ++i) {
        const double x = (i % 4) * 33.0, y = (i / 4) * 40.0;
        const auto p = testing::mapThrough(truth, x, y);
        src.push_back(float(x));
        src.push_back(float(y));
        dst.push_back(float(p[0]));
        dst.push_back(float(p[1]));
    }
    float initial[9];
    for (int k = 0; k < 9; ++k) initial[k] = float(truth[k] * 2.0);
    float H[9];
    ASSERT_TRUE(estimateHomographyL1(src.data(), dst.data(), 12, H, initial, nullptr));
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(H[k], truth[k], 1e-3 * (1 + std::fabs(truth[k])));
}

}  // namespace
}  // namespace tarvo
