/*
 * Checks the area of a target's outline, first for polygons given directly and then for a model
 * rectangle mapped through a homography. The expected values come from hand-worked areas and from
 * a separate double-precision mapping, so the float code is not compared with itself. Corner order
 * matters throughout, since the area is built from neighbouring corners.
 */
#include "tarvo/tracking/follow/target_outline.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(TargetOutline, PolygonAreaCoversTrianglesAndQuadrilaterals) {
    struct Case {
        const char* name;
        // Room for five x, y pairs; shorter cases leave zeros at the end, and n says how many
        // pairs count.
        float points[10];
        int32_t n;
        float area;
    };
    const Case cases[] = {
        {"right triangle", {0, 0, 4, 0, 0, 3}, 3, 6.0f},
        {"clockwise triangle", {0, 0, 0, 3, 4, 0}, 3, 6.0f},
        {"rectangle", {1, 1, 5, 1, 5, 3, 1, 3}, 4, 8.0f},
        // Split along p0 p2: the dent at p3 is counted as a second triangle, not subtracted.
        {"dented quadrilateral", {0, 0, 4, 0, 4, 4, 3, 1}, 4, 8.0f + 4.0f},
        {"two points", {0, 0, 4, 4}, 2, 0.0f},
        {"pentagon", {0, 0, 4, 0, 4, 4, 2, 6, 0, 4}, 5, 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(polygonArea(c.points, c.n), c.area) << c.name;
}

TEST(TargetOutline, ProjectedAreaMatchesTheMappedCornersInDoublePrecision) {
    // The bottom row makes the divisor vary from corner to corner: 0.96 at (0, 200) and 1.128 at
    // (320, 0), so leaving out the division would show.
    const float H[9] = {1.2f, 0.1f, 30.0f, -0.05f, 0.9f, 12.0f, 0.0004f, -0.0002f, 1.0f};
    const uint32_t w = 320, h = 200;
    float corners[8];
    projectModelCorners(w, h, H, corners);

    double p[8];
    const double model[8] = {0, 0, double(w), 0, double(w), double(h), 0, double(h)};
    for (int i = 0; i < 4; ++i) {
        const double x = model[2 * i], y = model[2 * i + 1];
        const double d = H[6] * x + H[7] * y + H[8];
        p[2 * i] = (H[0] * x + H[1] * y + H[2]) / d;
        p[2 * i + 1] = (H[3] * x + H[4] * y + H[5]) / d;
        EXPECT_NEAR(corners[2 * i], p[2 * i], 1e-3) << i;
        EXPECT_NEAR(corners[2 * i + 1], p[2 * i + 1], 1e-3) << i;
    }
    // A convex outline: the shoelace formula gives its area.
    double shoelace = 0.0;
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        shoelace += p[2 * i] * p[2 * j + 1] - p[2 * j] * p[2 * i + 1];
    }
    shoelace = std::abs(shoelace) / 2.0;
    EXPECT_NEAR(projectedQuadArea(w, h, H), shoelace, shoelace * 1e-5);

    // Halving and shifting sends the corners to x 7 and 167, y -3 and 97: 160 * 100 = 16000, exact
    // in float.
    const float scale[9] = {0.5f, 0, 7, 0, 0.5f, -3, 0, 0, 1};
    EXPECT_EQ(projectedQuadArea(w, h, scale), 0.25f * float(w * h));
}

}  // namespace
}  // namespace tarvo
