/*
 * Checks a homography refinement built on logarithmic residuals, which starts from a rough matrix
 * of arbitrary scale and ends with one whose last element is 1. The pairs come from a known
 * homography, so a fit is judged by how far it maps points from the truth. One entry point fits
 * the leading pairs, the other a chosen best fraction of them.
 */
#include "tarvo/geometry/homography/lm_homography.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

struct Pairs {
    std::array<double, 9> truth;
    std::vector<float> src, dst;
    explicit Pairs(int n, int outliersFrom = 1 << 30) {
        const double a[8] = {0, 0, 300, 0, 300, 200, 0, 200};
        const double b[8] = {40, 30, 330, 50, 310, 260, 20, 220};
        truth = testing::exactHomography(a, b);
        for (int i = 0; i < n; ++i) {
            const double x = (i * 97) % 300, y = (i * i * 37 + 11 * i) % 200;
            auto p = testing::mapThrough(truth, x, y);
            // Pair 5 is moved by (65, -45), about 79 px, far beyond the few pixels by which
            // start() is off.
            if (i >= outliersFrom) p = {p[0] + 60 + i, p[1] - 45};
            src.push_back(float(x));
            src.push_back(float(y));
            dst.push_back(float(p[0]));
            dst.push_back(float(p[1]));
        }
    }
    std::array<float, 9> start() const {
        std::array<float, 9> H;
        // A homography is defined up to scale, so the factor 3 alone changes no mapping; the two
        // offsets below do. H[7] acts on the denominator, adding 3e-5 * 200 = 0.006 at y = 200.
        for (int k = 0; k < 9; ++k) H[k] = float(truth[k] * 3.0);
        H[2] += 6.0f;  // 2 px off, at the scale of 3
        H[7] += 3e-5f;
        return H;
    }
};

TEST(LmHomography, ResidualIsSignedLogarithmic) {
    LmPairs pairs;
    pairs.count = 1;
    pairs.source[0] = 0.0;
    pairs.source[1] = 0.0;
    const double x[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    struct Case {
        double tx, ty, fx, fy;
    };
    // The eight parameters are the identity with the ninth element taken as 1, so the origin maps
    // to itself. The sign follows projected minus target: a target of -0.5 gives +log 2, one of
    // +0.5 gives -log 2.
    const Case cases[] = {{0, 0, 0, 0}, {-0.5, 0.5, std::log(2.0), -std::log(2.0)}};
    for (const Case& c : cases) {
        pairs.target[0] = c.tx;
        pairs.target[1] = c.ty;
        double fvec[2];
        homographyResidualsLm(&pairs, 2, 8, x, fvec, 1);
        EXPECT_NEAR(fvec[0], c.fx, 1e-12);
        EXPECT_NEAR(fvec[1], c.fy, 1e-12);
    }
}

TEST(LmHomography, ConvergesFromAnOffsetStartAndUsesAtMost64Pairs) {
    const Pairs exact(64);
    const std::array<float, 9> H = exact.start();
    float out[9];
    const float mean = refineHomographyLm(exact.src.data(), exact.dst.data(), 64, H.data(), out);
    EXPECT_LT(std::fabs(mean), 1e-3f);
    EXPECT_EQ(out[8], 1.0f);
    EXPECT_LT(testing::worstMappingDistance(out, exact.truth, 300, 200), 0.01);

    // Pairs beyond the 64th, however wrong, change nothing.
    const Pairs more(100, 64);
    float outMore[9];
    refineHomographyLm(more.src.data(), more.dst.data(), 100, H.data(), outMore);
    // Exact equality is possible because the first 64 pairs depend on their index alone, so both
    // sets share them.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(outMore[k], out[k]);
}

TEST(LmHomography, BestFractionDropsTheWorstPairsAndIsBounded) {
    // Ten pairs, the last five wrong: half of them are the exact ones.
    const Pairs p(10, 5);
    const std::array<float, 9> H = p.start();
    float out[9];
    // Half of ten keeps five pairs: ten residuals for eight unknowns.
    refineHomographyBestFraction(p.src.data(), p.dst.data(), 10, H.data(), 0.5f, out);
    EXPECT_LT(testing::worstMappingDistance(out, p.truth, 300, 200), 0.2);

    // No pair: the start divided by its last element. Fractions outside [0, 1] are clamped
    // rather than reading past the pairs.
    for (float fraction : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) {
        // NaN compares false with both bounds, so a plain clamp could let it through; here it has
        // to count as no pairs, like 0 and -2.
        refineHomographyBestFraction(p.src.data(), p.dst.data(), 10, H.data(), fraction, out);
        for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(out[k], H[k] / H[8]) << fraction;
    }
    float all[9], beyond[9];
    refineHomographyBestFraction(p.src.data(), p.dst.data(), 10, H.data(), 1.0f, all);
    // Unclamped, 40 would ask for 400 pairs where there are ten.
    refineHomographyBestFraction(p.src.data(), p.dst.data(), 10, H.data(), 40.0f, beyond);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(beyond[k], all[k]);
    refineHomographyBestFraction(p.src.data(), p.dst.data(), -5, H.data(), 1.0f, out);
    EXPECT_FLOAT_EQ(out[0], H[0] / H[8]);
}

}  // namespace
}  // namespace tarvo
