/*
 * Exercises homography estimation from point pairs that may include gross errors: a direct
 * four-point fit, a RANSAC search and a least-median search. The pairs come from a known
 * homography with a chosen share of targets displaced, so the expected inlier counts are known
 * beforehand. Both searches draw random samples, so their tests seed the generator first to be
 * repeatable. Refusals are covered too, including which outputs they write.
 */
#include "tarvo/geometry/homography/robust_homography.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo/base/random.h"
#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

// Pairs of a tilted homography, with every `outlierEvery`-th target moved far away.
struct Pairs {
    std::array<double, 9> truth;
    std::vector<float> src, dst, keys;
    Pairs(int n, int outlierEvery, bool mirrored) {
        const double a[8] = {0, 0, 200, 0, 200, 150, 0, 150};
        const double b[8] = {50, 40, 260, 60, 250, 210, 40, 190};
        truth = testing::exactHomography(a, b);
        for (int i = 0; i < n; ++i) {
            const double x = (i * 37) % 200, y = (i * 23) % 150;
            auto p = testing::mapThrough(truth, x, y);
            // With outlierEvery = 4, pairs 3, 7 and so on up to 39 are moved, 10 of 40. The test
            // for > 0 comes first because 0 stands for no outliers and would otherwise be a modulo
            // by zero.
            const bool outlier = outlierEvery > 0 && i % outlierEvery == outlierEvery - 1;
            // The shift grows with i, so the moved targets do not share one translation that could
            // pass for a mapping of its own.
            if (outlier) p = {p[0] + 40 + i, p[1] - 30};
            if (mirrored) p[0] = 400 - p[0];
            src.push_back(float(x));
            src.push_back(float(y));
            dst.push_back(float(p[0]));
            dst.push_back(float(p[1]));
            keys.push_back(outlier ? 0.0f : 1.0f + float(i));
        }
    }
};

TEST(FourPointHomography, IsExactOnFourPairs) {
    const Pairs p(4, 0, false);
    float H[9];
    homographyFromFourPoints(p.src.data(), p.dst.data(), 4, H);
    EXPECT_EQ(H[8], 1.0f);
    EXPECT_LT(testing::worstMappingDistance(H, p.truth, 200, 150), 1e-2);
    // Given five pairs instead of four, the call returns without writing, so the 7 stays.
    float untouched[9] = {7};
    homographyFromFourPoints(p.src.data(), p.dst.data(), 5, untouched);
    EXPECT_EQ(untouched[0], 7.0f);
    int32_t out[4] = {-1, -1, -1, -1};
    sampleFourDistinct(5, 8, out);
    EXPECT_EQ(out[0], -1);
}

TEST(RansacHomography, FindsTheMappingAndRefusesMirrors) {
    randomSeed(9);
    for (bool progressive : {false, true}) {
        const Pairs p(40, 4, false);
        std::vector<float> projected(80);
        float H[9];
        float ratio = -1.0f;
        ASSERT_TRUE(ransacHomography(p.src.data(), p.dst.data(), p.keys.data(), 1.0f, 40, H,
                                     projected.data(), &ratio, progressive));
        EXPECT_FLOAT_EQ(ratio, 30.0f / 40.0f);
        EXPECT_LT(testing::worstMappingDistance(H, p.truth, 200, 150), 0.05);
    }
    // All 40 pairs fit one homography, so the refusal comes from the reversed orientation, not
    // from a poor fit. The later call with 3 pairs fails for lack of the four a homography needs.
    const Pairs mirrored(40, 0, true);
    std::vector<float> projected(80);
    float H[9];
    float ratio = -1.0f;
    EXPECT_FALSE(ransacHomography(mirrored.src.data(), mirrored.dst.data(), nullptr, 1.0f, 40, H,
                                  projected.data(), &ratio, false));
    EXPECT_EQ(ratio, 0.0f);
    EXPECT_FALSE(ransacHomography(mirrored.src.data(), mirrored.dst.data(), nullptr, 1.0f, 3, H,
                                  projected.data(), &ratio, false));
}

TEST(LmedsHomography, SeparatesOutliersAndKeepsAPerfectFitsPairs) {
    randomSeed(4);
    struct Case {
        int n, outlierEvery, inliers;
    };
    // Outliers among many pairs; and an exact set, whose best median is 0: its pairs are all
    // inliers rather than none.
    const Case cases[] = {{40, 5, 32}, {20, 0, 20}};
    for (const Case& c : cases) {
        const Pairs p(c.n, c.outlierEvery, false);
        std::vector<float> inSrc(2 * c.n), inDst(2 * c.n);
        uint32_t count = 0;
        float H[9];
        const float ratio =
            lmedsHomography(p.src.data(), p.dst.data(), c.n, H, inSrc.data(), inDst.data(), &count);
        EXPECT_EQ(int(count), c.inliers) << c.n;
        EXPECT_FLOAT_EQ(ratio, float(c.inliers) / float(c.n));
        EXPECT_LT(testing::worstMappingDistance(H, p.truth, 200, 150), 0.05);
        // Pair 0 is an inlier in both cases, so the kept pairs start with it.
        EXPECT_EQ(inSrc[0], p.src[0]);
    }
    // Source and target equal on whole pixels: the fit is exact to the bit, the median 0.
    std::vector<float> grid;
    for (int i = 0; i < 12; ++i) {
        grid.push_back(float(i % 4) * 10.0f);
        // Odd columns are shifted by one pixel: point 5 is (10, 11). This keeps a row of four from
        // being a straight line, on which four points fix no homography.
        grid.push_back(float(i / 4) * 10.0f + float(i % 2));
    }
    std::vector<float> gridSrc(24), gridDst(24);
    uint32_t exact = 0;
    float identity[9];
    // A threshold scaled from a median of 0 is 0 as well, and a strict comparison with it would
    // drop each pair; a ratio of exactly 1 rules that out.
    EXPECT_EQ(lmedsHomography(grid.data(), grid.data(), 12, identity, gridSrc.data(),
                              gridDst.data(), &exact),
              1.0f);
    EXPECT_EQ(exact, 12u);

    uint32_t count = 99;
    float H[9];
    EXPECT_EQ(lmedsHomography(nullptr, nullptr, 3, H, nullptr, nullptr, &count), 0.0f);
    // With too few pairs the call returns before writing count, whereas the degenerate case below
    // does write it, as 0.
    EXPECT_EQ(count, 99u);

    // Every sample degenerate (all sources on one point): no sample can be scored.
    std::vector<float> same(16, 1.0f), inSrc(16), inDst(16);
    EXPECT_EQ(lmedsHomography(same.data(), same.data(), 8, H, inSrc.data(), inDst.data(), &count),
              0.0f);
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace tarvo
