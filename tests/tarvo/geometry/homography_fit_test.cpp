// Four-point and n-point homography fits, by homographyFromPoints and by the estimator's DLT,
// against exact homographies computed in double precision.
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo/geometry/homography/homography_basics.h"
#include "tarvo/geometry/homography/homography_estimator.h"
#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

using testing::exactHomography;
using testing::worstMappingDistance;

// The points are four x, y pairs, and src and dst list them in the same order. Width and height
// span the source area over which the mapping error is measured, and the name only labels
// failures.
struct FourCorners {
    const char* name;
    float src[8];
    float dst[8];
    float width, height;
};

// Image corners onto frame corners at real pixel scale: the detectors' own call. The first is
// a target of 400 x 300 that an unconditioned single-precision fit places 3 px off.
const FourCorners kCorners[] = {
    {"landscape",
     {0, 0, 400, 0, 400, 300, 0, 300},
     {500, 260, 820, 300, 790, 540, 470, 500},
     400,
     300},
    {"portrait",
     {0, 0, 240, 0, 240, 320, 0, 320},
     {1020, 610, 1130, 640, 1105, 790, 990, 770},
     240,
     320},
    {"strong tilt",
     {0, 0, 640, 0, 640, 480, 0, 480},
     {210, 90, 560, 160, 600, 410, 140, 450},
     640,
     480},
    {"small", {0, 0, 64, 0, 64, 48, 0, 48}, {33.5f, 17.25f, 91, 21, 88, 69, 30, 64}, 64, 48},
};

// Widening a float to double loses nothing, so the exact homography belongs to the very same
// points that the single-precision fit receives.
std::array<double, 9> exactOf(const FourCorners& c) {
    double s[8], d[8];
    for (int i = 0; i < 8; ++i) {
        s[i] = c.src[i];
        d[i] = c.dst[i];
    }
    return exactHomography(s, d);
}

TEST(HomographyFit, FourCornersAtPixelScaleAreWithinAHundredthOfAPixel) {
    for (const FourCorners& c : kCorners) {
        const auto exact = exactOf(c);
        float buffer[176];
        // The caller's buffer is counted in floats and must hold what the size function reports,
        // so the array above and this number have to change together.
        ASSERT_EQ(homographyFromPointsBufferSize(4), 176);
        float H[9];
        ASSERT_TRUE(homographyFromPoints(c.src, c.dst, 4, H, buffer, false)) << c.name;
        EXPECT_EQ(H[8], 1.0f);
        EXPECT_LT(worstMappingDistance(H, exact, c.width, c.height), 0.01) << c.name;

        // The second fit passes no buffer and sets the last flag, so both ways of calling must
        // reach the same accuracy.
        float Hn[9];
        ASSERT_TRUE(homographyFromPoints(c.src, c.dst, 4, Hn, nullptr, true)) << c.name;
        EXPECT_LT(worstMappingDistance(Hn, exact, c.width, c.height), 0.01) << c.name;

        HomographyEstimator estimator;
        float He[9];
        ASSERT_TRUE(estimator.estimateDlt(c.src, c.dst, 4, He, false)) << c.name;
        EXPECT_EQ(He[8], 1.0f);
        EXPECT_LT(worstMappingDistance(He, exact, c.width, c.height), 0.01) << c.name;
        estimator.release();
    }
}

TEST(HomographyFit, ManyPointsOfATiltedPlane) {
    const testing::Scene scene;
    // The plane points lie in the scene's own units with y up. A point (0.1, 0.1) becomes model
    // pixel (300, 150), because 0.1 · 500 + 250 = 300 and 200 - 0.1 · 500 = 150.
    const auto plane = testing::planePoints(40, 7);
    std::vector<float> src, dst;
    for (const auto& X : plane) {
        // Model-image pixels of a 500 x 400 target, y down.
        src.push_back(float(X[0] * 500 + 250));
        src.push_back(float(200 - X[1] * 500));
        const auto p = scene.project(X);
        dst.push_back(float(p[0]));
        dst.push_back(float(p[1]));
    }
    HomographyEstimator estimator;
    float H[9];
    ASSERT_TRUE(estimator.estimateDlt(src.data(), dst.data(), 40, H, true));
    ASSERT_TRUE(homographyFromPoints(src.data(), dst.data(), 40, H, nullptr, false));
    for (int i = 0; i < 40; ++i) {
        // The fit is compared with the float pixels it was given, so the bound covers the rounding
        // of the inputs as well as the error of the fit.
        const auto p = testing::mapThrough(H, src[2 * i], src[2 * i + 1]);
        EXPECT_NEAR(p[0], dst[2 * i], 0.01);
        EXPECT_NEAR(p[1], dst[2 * i + 1], 0.01);
    }
}

// Values that are not finite, or whose products overflow, must fail the fit and never reach
// the decomposition, where they can hang.
TEST(HomographyFit, NonFinitePointsFailWithoutHanging) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float dst[8] = {500, 260, 820, 300, 790, 540, 470, 500};
    // The last value is finite but close to the largest float, so multiplying it by a coordinate
    // such as 500 overflows to infinity. A check of the inputs for finiteness alone would let it
    // pass.
    for (float bad : {inf, -inf, nan, -3e38f}) {
        const float src[8] = {bad, 20, 390, 15, 380, 290, 25, 280};
        // The sevens show that a failed fit leaves the caller's matrix unwritten.
        float H[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_FALSE(homographyFromPoints(src, dst, 4, H, nullptr, false)) << bad;
        // Swapping the two point sets puts the bad value on the destination side, which must be
        // refused too.
        EXPECT_FALSE(homographyFromPoints(dst, src, 4, H, nullptr, true)) << bad;
        EXPECT_EQ(H[0], 7.0f);
        HomographyEstimator estimator;
        EXPECT_FALSE(estimator.estimateDlt(src, dst, 4, H, false)) << bad;
        EXPECT_EQ(H[0], 7.0f);
    }
    // A huge but finite coordinate overflows nothing once the points are conditioned: the fit
    // ends, and what it reports is finite.
    const float far[8] = {1e36f, 20, 390, 15, 380, 290, 25, 280};
    float H[9];
    // Neither success nor failure is demanded here, only that a reported success carries nine
    // finite numbers.
    if (homographyFromPoints(far, dst, 4, H, nullptr, false)) {
        for (float value : H) EXPECT_TRUE(std::isfinite(value));
    }
    // Three pairs give six equations, too few for the eight unknowns of a homography.
    EXPECT_FALSE(homographyFromPoints(dst, dst, 3, H, nullptr, false));
}

TEST(HomographyMapping, UnmappablePointsGetTheMarkerBits) {
    const float H[9] = {1, 0, 0, 0, 1, 0, 1, 0, 0};  // w = x
    // The third coordinate w equals x, so it is 0 for the first point, -0 for the second and 2 for
    // the third. Both zeros must count as unmappable, and (2, 4) becomes (1, 2).
    const float points[6] = {0, 5, -0.0f, 3, 2, 4};
    float out[6];
    applyHomography(points, 3, H, out);
    // Comparing bit patterns pins the exact marker, whatever it would compare equal to as a float.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(out[i]), kUnmappedBits);
    EXPECT_EQ(out[4], 1.0f);
    EXPECT_EQ(out[5], 2.0f);
    float projected[6];
    // One unmappable point makes the result false, yet the points that can be mapped are still
    // written. With no points there is nothing to fail, so the call returns true.
    EXPECT_FALSE(HomographyEstimator::projectPoints(points, 3, H, projected));
    EXPECT_TRUE(isUnmappedMarker(projected[0]) && isUnmappedMarker(projected[3]));
    EXPECT_EQ(projected[5], 2.0f);
    EXPECT_TRUE(HomographyEstimator::projectPoints(points, 0, H, projected));

    // A bottom row of zeros gives w = 0 for any point, and the double version has a marker of its
    // own.
    const double Hd[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    const double pd[2] = {0, 0};
    double outd[2];
    applyHomographyDouble(pd, 1, Hd, outd);
    EXPECT_EQ(std::bit_cast<uint64_t>(outd[0]), kUnmappedBitsDouble);
}

TEST(HomographyMapping, InverseAndRescaleDescribeTheSameMapping) {
    const float H[9] = {1.2f, 0.1f, 30, -0.05f, 0.9f, 12, 0.0004f, -0.0002f, 1};
    float inverse[9];
    invert3x3(H, inverse);
    // The point maps with w = 1 + 0.04 - 0.01 = 1.03, so the round trip also exercises the
    // perspective division.
    float p[2] = {100, 50}, q[2], back[2];
    applyHomography(p, 1, H, q);
    applyHomography(q, 1, inverse, back);
    EXPECT_NEAR(back[0], 100.0f, 1e-3);
    EXPECT_NEAR(back[1], 50.0f, 1e-3);

    float half[9];
    // Halving both images halves the translation (30 to 15, 12 to 6), doubles the perspective
    // entries (0.0004 to 0.0008) and keeps the upper left block. The point (50, 25) then has the
    // same w = 1.03 as (100, 50) had, and lands at half its coordinates.
    rescaleHomography(H, 0.5f, half);
    EXPECT_EQ(half[2], 15.0f);
    EXPECT_EQ(half[5], 6.0f);
    EXPECT_EQ(half[6], 0.0008f);
    EXPECT_EQ(half[0], H[0]);
    const float ph[2] = {50, 25};
    float qh[2];
    applyHomography(ph, 1, half, qh);
    EXPECT_NEAR(qh[0], q[0] / 2, 1e-3);
    EXPECT_NEAR(qh[1], q[1] / 2, 1e-3);
}

}  // namespace
}  // namespace tarvo
