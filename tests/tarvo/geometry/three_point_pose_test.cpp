#include "tarvo/geometry/pose/three_point_pose.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo/base/random.h"
#include "tarvo/geometry/pose/polynomial_roots.h"
#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

using testing::Scene;

TEST(PolynomialRoots, CubicsKeepTheirRootsWhenTheShiftedFormHasNoLinearTerm) {
    struct Case {
        float c[4];
        std::complex<double> roots[3];
    };
    const double r3 = std::sqrt(3.0);
    const Case cases[] = {
        // (x − 3)(x² + 3): p = 0, so u = 0 and the roots are the cube roots of −q.
        {{-9, 3, -3, 1}, {{3, 0}, {0, r3}, {0, -r3}}},
        // x(x² − 4) shifted by 1: q = 0, roots 1, 1 ± 2.
        {{3, -1, -3, 1}, {{1, 0}, {3, 0}, {-1, 0}}},
        // (x − 1)(x − 2)(x − 4): three real roots.
        {{-8, 14, -7, 1}, {{1, 0}, {2, 0}, {4, 0}}},
    };
    for (const Case& c : cases) {
        Complexf roots[3];
        ASSERT_TRUE(solveCubic(c.c, roots));
        for (const auto& expected : c.roots) {
            double best = 1e9;
            for (const Complexf& r : roots) {
                best =
                    std::min(best, std::abs(std::complex<double>(r.real(), r.imag()) - expected));
            }
            EXPECT_LT(best, 1e-4) << expected;
        }
    }
    // The first root is the real one in the first case, exactly as the pose solver uses it.
    Complexf roots[3];
    const float first[4] = {-9, 3, -3, 1};
    ASSERT_TRUE(solveCubic(first, roots));
    EXPECT_NEAR(roots[0].real(), 3.0f, 1e-5);
    const float zeroConstant[4] = {0, 1, 1, 1};
    EXPECT_FALSE(solveCubic(zeroConstant, roots));
}

TEST(PolynomialRoots, QuarticAndQuadratic) {
    // (x − 0.5)(x + 0.25)(x − 0.9)(x + 0.7).
    const float c[5] = {0.07875f, 0.1825f, -0.705f, -0.45f, 1.0f};
    Complexf roots[4];
    ASSERT_TRUE(solveQuartic(c, roots));
    std::vector<float> real;
    for (const Complexf& r : roots) real.push_back(r.real());
    std::sort(real.begin(), real.end());
    const float expected[4] = {-0.7f, -0.25f, 0.5f, 0.9f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(real[i], expected[i], 1e-4);
    const float infinite[5] = {1, 2, INFINITY, 1, 1};
    EXPECT_FALSE(solveQuartic(infinite, roots));

    const float q[3] = {6, -5, 1};
    Complexf two[2];
    ASSERT_TRUE(solveQuadratic(q, two));
    EXPECT_NEAR(two[0].real(), 3.0f, 1e-6);
    EXPECT_NEAR(two[1].real(), 2.0f, 1e-6);
}

// Correspondences of the tilted, off-centre scene: plane points and their exact pixels.
struct Correspondences {
    std::vector<testing::Vec3d> plane;
    std::vector<std::array<double, 2>> pixels;
};

Correspondences exactCorrespondences(const Scene& scene, int n, uint32_t seed) {
    Correspondences c;
    c.plane = testing::planePoints(n, seed);
    for (const auto& X : c.plane) c.pixels.push_back(scene.project(X));
    return c;
}

double centreError(const float* C, const Scene& scene) {
    const auto c = scene.centre();
    return std::sqrt((C[0] - c[0]) * (C[0] - c[0]) + (C[1] - c[1]) * (C[1] - c[1]) +
                     (C[2] - c[2]) * (C[2] - c[2]));
}

// The solver is exact up to float rounding on most samples; a few per cent of exact samples
// are ill-conditioned, and nearly collinear first points are refused.
TEST(ThreePointPose, SolvesExactSamplesOfATiltedPose) {
    const Scene scene;
    const Correspondences c = exactCorrespondences(scene, 1600, 3);
    int solved = 0, accurate = 0;
    for (int s = 0; s + 4 <= 1600; s += 4) {
        float objects[12], pixels[8];
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 3; ++j) objects[3 * i + j] = float(c.plane[s + i][j]);
            pixels[2 * i] = float(c.pixels[s + i][0]);
            pixels[2 * i + 1] = float(c.pixels[s + i][1]);
        }
        float C[3];
        Mat3 R;
        if (solveP3P(objects, pixels, scene.K(), C, R) == FLT_MAX) continue;
        ++solved;
        // R's columns are the camera axes in target coordinates: Rᵀ is target to camera.
        if (centreError(C, scene) < 0.01 &&
            testing::rotationAngleDegrees(testing::transpose(testing::toMat3d(R)), scene.R) < 0.2) {
            ++accurate;
        }
    }
    EXPECT_GE(solved, 360);
    EXPECT_GE(accurate, solved * 95 / 100);

    const float line[12] = {0, 0, 0, 0.1f, 0, 0, 0.2f, 0.01f, 0, 0.3f, 0.2f, 0};
    const float pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float C[3];
    Mat3 R;
    EXPECT_EQ(solveP3P(line, pixels, scene.K(), C, R), FLT_MAX);
}

// The detectors' call: threshold 9, 3 neighbourhood levels from 50 px, progressive and
// neighbourhood sampling, every correspondence scoring, iterations = n.
TEST(ThreePointPose, RansacFindsTheTruePoseAmongFortyPercentOutliers) {
    const Scene scene;
    for (int n : {40, 100, 256}) {
        Correspondences c = exactCorrespondences(scene, n, 11 + n);
        uint32_t state = 5;
        auto next = [&state]() {
            state = state * 1664525u + 1013904223u;
            return double(state >> 8) / double(1u << 24);
        };
        std::vector<bool> outlier(n);
        for (int i = 0; i < n; ++i) {
            outlier[i] = i % 5 == 1 || i % 5 == 3;
            if (outlier[i]) c.pixels[i] = {640 * next(), 480 * next()};
        }
        const Matrix<float> objects = testing::rowsOf(c.plane);
        const Matrix<float> pixels = testing::rowsOf(c.pixels);
        randomSeed(uint32_t(n));
        float C[3];
        Mat3 R;
        int32_t inliers = -1;
        std::vector<uint8_t> mask(n, 1);
        ASSERT_TRUE(ransacPose(objects, pixels, scene.K(), n, 9.0f, 3, 50.0f, C, R, inliers,
                               mask.data(), true, true, -1));
        EXPECT_GE(inliers, n * 3 / 5) << n;
        EXPECT_LT(centreError(C, scene), 0.02) << n;
        EXPECT_LT(testing::rotationAngleDegrees(testing::transpose(testing::toMat3d(R)), scene.R),
                  0.5)
            << n;
        for (int i = 0; i < n; ++i) {
            if (!outlier[i]) {
                EXPECT_EQ(mask[i], 1) << i;
            }
        }
    }
}

TEST(ThreePointPose, RansacEdgeCases) {
    const Scene scene;
    const Correspondences c = exactCorrespondences(scene, 12, 2);
    const Matrix<float> objects = testing::rowsOf(c.plane);
    const Matrix<float> pixels = testing::rowsOf(c.pixels);
    float C[3] = {9, 9, 9};
    Mat3 R{};
    int32_t inliers = -1;
    Matrix<float> three;
    three.resize(3, 2);
    EXPECT_FALSE(ransacPose(objects, three, scene.K(), 3, 9.0f, 3, 50.0f, C, R, inliers, nullptr,
                            true, true, -1));
    EXPECT_EQ(inliers, -1);
    EXPECT_EQ(C[0], 0.0f);
    EXPECT_EQ(R.m[0][0], 1.0f);
    ASSERT_TRUE(ransacPose(objects, pixels, scene.K(), 0, 9.0f, 3, 50.0f, C, R, inliers, nullptr,
                           false, false, -1));
    EXPECT_EQ(inliers, 0);
    EXPECT_EQ(C[2], 0.0f);

    // A stale mask byte of a point behind the camera must not survive the recount.
    Correspondences behind = c;
    // 1.5 times the camera centre lies on the ray from the target's origin, beyond the camera.
    const testing::Vec3d centre = scene.centre();
    for (int j = 0; j < 3; ++j) behind.plane[5][j] = 1.5 * centre[j];
    const Matrix<float> behindObjects = testing::rowsOf(behind.plane);
    std::vector<uint8_t> mask(12, 1);
    randomSeed(1);
    ASSERT_TRUE(ransacPose(behindObjects, pixels, scene.K(), 12, 9.0f, 3, 50.0f, C, R, inliers,
                           mask.data(), false, false, -1));
    EXPECT_EQ(mask[5], 0);
    EXPECT_EQ(inliers, 11);
}

TEST(Sampling, DistinctIndicesAndNeighbourhoods) {
    int32_t out[4];
    ASSERT_TRUE(sampleDistinctIndices(0, 4, 4, out));
    EXPECT_EQ(out[3], 3);
    EXPECT_FALSE(sampleDistinctIndices(0, 3, 4, out));
    randomSeed(3);
    ASSERT_TRUE(sampleDistinctIndices(10, 20, 4, out));
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(out[i], 10);
        EXPECT_LT(out[i], 20);
        for (int j = 0; j < i; ++j) EXPECT_NE(out[i], out[j]);
    }

    // Four close points and far scattered ones: only the close group fits a 10 px box, and a
    // range above 256 is drawn from in full.
    Matrix<float> points;
    points.resize(300, 2);
    for (uint32_t i = 0; i < 300; ++i) {
        points[i][0] = 1000.0f * float(i);
        points[i][1] = 0.0f;
    }
    const uint32_t group[4] = {3, 150, 290, 299};
    for (int i = 0; i < 4; ++i) {
        points[group[i]][0] = 5000.0f + float(i);
        points[group[i]][1] = 7.0f;
    }
    ASSERT_EQ(sampleNeighbourhood(points, 300, 1, 10.0f, 4, out), 1);
    std::sort(out, out + 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], int32_t(group[i]));
    EXPECT_EQ(sampleNeighbourhood(points, 300, 1, 0.5f, 4, out), -1);
    // The group needs a half-size above 3: level 2 of 1 px boxes.
    EXPECT_EQ(sampleNeighbourhood(points, 300, 3, 1.0f, 4, out), 4);
    EXPECT_EQ(sampleNeighbourhood(points, 300, 3, 1.0f, 1, out), -1);
    EXPECT_EQ(sampleNeighbourhoodByRejection(points, 8, 2, 1.0f, 2, out), -1);
}

}  // namespace
}  // namespace tarvo
