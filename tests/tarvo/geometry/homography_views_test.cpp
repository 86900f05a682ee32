/*
 * Covers the estimator's random views and image warping, its small static helpers, the plane point
 * functions and the basic robust fit. The view tests follow one path: a source image is set, a
 * homography is generated or given, and the image is warped by it into a view with a coverage
 * mask. Expected coordinates are worked out by hand, and failing calls must leave earlier results
 * as they were.
 */
#include <cfloat>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/base/random.h"
#include "tarvo/geometry/homography/homography_estimator.h"
#include "tarvo/geometry/homography/plane_points.h"
#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

// With a tilt of 90 degrees and no rotations the view is the source turned by a quarter turn,
// (1, 0) going to (0, 1), scaled so that its larger extent is max(w, h)·σ.
TEST(RandomViews, ATiltOfNinetyDegreesIsAQuarterTurn) {
    testing::CountingAllocator counter;
    {
        HomographyEstimator estimator;
        std::vector<uint8_t> pixels(40 * 20, 90);
        estimator.setSourceImage(pixels.data(), 40, 20, 1);
        // Giving both ends of a range the same value takes the chance out of the draw, so the view
        // can be predicted.
        estimator.angleRange[0] = estimator.angleRange[1] = 0.0f;
        estimator.spinRange[0] = estimator.spinRange[1] = 0.0f;
        estimator.tiltRange[0] = estimator.tiltRange[1] = 90.0f;
        estimator.scaleRange[0] = estimator.scaleRange[1] = 1.0f;
        ASSERT_TRUE(estimator.generateViewHomography());
        // The scale k / 3 is 40 / 39, which stretches the last column index 39 to 40. The turn
        // sends y to -u, and a shift brings the smallest u back to 0, so y = 19 gives u = 0 and y
        // = 0 gives 19 · 40 / 39, about 19.49.
        const double k = 40.0 / 13.0;
        struct Case {
            float x, y;
            double u, v;
        };
        const Case cases[] = {
            {0, 0, 19.0 / 3 * k, 0}, {39, 0, 19.0 / 3 * k, 40}, {0, 19, 0, 0}, {39, 19, 0, 40}};
        for (const Case& c : cases) {
            float u, v;
            ASSERT_TRUE(estimator.mapToView(&u, &v, c.x, c.y));
            EXPECT_NEAR(u, c.u, 0.01) << c.x << "," << c.y;
            EXPECT_NEAR(v, c.v, 0.01) << c.x << "," << c.y;
            float x, y;
            // Going back with the computed view point tests that the stored inverse belongs to the
            // same view.
            ASSERT_TRUE(estimator.mapFromView(&x, &y, u, v));
            EXPECT_NEAR(x, c.x, 0.01);
        }
        ASSERT_TRUE(estimator.generateView());
        // The long side of the 40 x 20 source now stands upright, so the view is about as high as
        // the source was wide.
        EXPECT_GE(estimator.warpedImage()->height(), 39u);
        estimator.release();
    }
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(RandomViews, WarpKeepsBytesInRangeAndFillsUncoveredPixels) {
    // Column 0 bright, the rest dark; the view is shifted half a pixel right, so its first
    // column samples at x = −0.5 with a negative weight on column 1.
    std::vector<uint8_t> pixels(4 * 4, 0);
    for (int y = 0; y < 4; ++y) pixels[y * 4] = 255;
    HomographyEstimator estimator;
    // The matrix leads from source to view, so view column 0 looks back to x = -0.5 and column 5
    // to x = 4.5, past the last source column 3.
    const float shift[9] = {1, 0, 0.5f, 0, 1, 0, 0, 0, 1};
    std::vector<uint8_t> out(6 * 4);
    ASSERT_TRUE(estimator.warpSourceImage(pixels.data(), 4, 4, 1, shift, out.data(), 6, 4));
    // The weights on the bright column add up to more than one, so the sum exceeds 255. It must be
    // clamped, since a plain conversion to a byte could wrap to a dark value.
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(estimator.coverageMask()->data()[0], 1);
    // Beyond the source: the fill value, mask 0.
    EXPECT_EQ(out[5], 128);
    EXPECT_EQ(estimator.coverageMask()->data()[5], 0);
    // Entry 4 is the x of the third corner (w, h), and it is 4 + 0.5 because the corners use the
    // full width and not the last index 3.
    EXPECT_EQ(estimator.viewCorners()[4], 4.5f);
}

TEST(RandomViews, WarpToBoundsRefusesUnmappedOrHugeViews) {
    HomographyEstimator estimator;
    std::vector<uint8_t> pixels(8 * 8, 50);
    estimator.setSourceImage(pixels.data(), 8, 8, 1);
    // The width is remembered to show that the two refused calls do not resize the estimator's own
    // image.
    const uint32_t before = estimator.warpedImage()->width();
    const float unmapped[9] = {1, 0, 0, 0, 1, 0, 1, 0, 0};  // w = x: the corner (0, 0) is lost
    EXPECT_FALSE(estimator.warpImageToBounds(pixels.data(), 8, 8, 1, unmapped));
    // This view would be billions of pixels wide, so the call must refuse before it sizes the
    // destination, which stays empty.
    const float huge[9] = {1e9f, 0, 0, 0, 1e9f, 0, 0, 0, 1};
    Volume<uint8_t> dst, mask;
    EXPECT_FALSE(estimator.warpToBounds(*estimator.sourceImage(), dst, mask, huge));
    EXPECT_EQ(dst.width(), 0u);
    EXPECT_EQ(estimator.warpedImage()->width(), before);

    const float twice[9] = {2, 0, 3, 0, 2, 5, 0, 0, 1};
    ASSERT_TRUE(estimator.warpImageToBounds(pixels.data(), 8, 8, 1, twice));
    // The extent comes from the last index, (8 - 1) · 2 = 14. The shift by 3 and 5 is taken out,
    // so the view starts at 0.
    EXPECT_EQ(estimator.warpedImage()->width(), 14u);
    EXPECT_NEAR(estimator.viewOrigin()[0], 0.0f, 1e-4);
}

TEST(RandomViews, SmallUtilities) {
    // The bounds themselves count as inside.
    EXPECT_TRUE(HomographyEstimator::isInside(10, 5, 10.0f, 5.0f));
    EXPECT_FALSE(HomographyEstimator::isInside(10, 5, -0.1f, 1.0f));
    const int32_t ids[3] = {4, 9, 2};
    EXPECT_TRUE(HomographyEstimator::containsId(2, ids, 3));
    // Only the first two ids are searched, so the 2 in third place is not found.
    EXPECT_FALSE(HomographyEstimator::containsId(2, ids, 2));
    EXPECT_FALSE(HomographyEstimator::containsId(4, ids, 0));
    const float mirror[9] = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_FALSE(HomographyEstimator::isOrientationPreserving(mirror));
    float out[9];
    HomographyEstimator::scaleHomography(mirror, out, 0.5f);
    EXPECT_EQ(out[0], -1.0f);

    Volume<uint8_t> volume(3u, 1u, 1u);
    const uint8_t values[3] = {0, 100, 255};
    std::copy_n(values, 3, volume.data());
    HomographyEstimator::adjustContrast(volume, 1.0f, 0.0f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(volume.data()[i], values[i]);
    // Each value becomes 2 · v - 20, clamped to a byte: 100 gives 180, 0 gives -20 and ends at 0,
    // and 255 gives 490 and ends at 255.
    HomographyEstimator::adjustContrast(volume, 2.0f, -20.0f);
    EXPECT_EQ(volume.data()[0], 0);
    EXPECT_EQ(volume.data()[1], 180);
    EXPECT_EQ(volume.data()[2], 255);
    float x, y;
    const float lost[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    // The point has w = 0, so the call fails and marks the coordinate with FLT_MAX.
    EXPECT_FALSE(HomographyEstimator::mapPoint(&x, &y, lost, 1.0f, 1.0f));
    EXPECT_EQ(x, FLT_MAX);
}

TEST(PlanePoints, QuadTestKeepsTheInnerSideOfEveryEdge) {
    // The outline order of the estimator's corners, (0, 0), (0, h), (w, h), (w, 0).
    const PlanePoint a{0, 0}, b{0, 3}, c{4, 3}, d{4, 0};
    struct Case {
        PlanePoint p;
        bool inside;
    };
    // Points on an edge or a corner count as inside, and each of the four outside points lies
    // beyond a different edge.
    const Case cases[] = {
        {{2, 1.5f}, true},   {{0, 1}, true},     {{4, 3}, true},     {{3.9f, 0.1f}, true},
        {{-0.1f, 1}, false}, {{2, 3.5f}, false}, {{4.5f, 2}, false}, {{2, -1}, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(pointInQuad(k.p, a, b, c, d), k.inside) << k.p.x << ", " << k.p.y;
    }
    // The same outline walked the other way round has no inner side that holds the centre.
    EXPECT_FALSE(pointInQuad({2, 1.5f}, d, c, b, a));

    const PlanePoint difference = pointDifference({5, 7}, {2, 3});
    const PlanePoint sum = pointSum({5, 7}, {2, 3});
    EXPECT_EQ(difference.x, 3.0f);
    EXPECT_EQ(difference.y, 4.0f);
    EXPECT_EQ(sum.x, 7.0f);
    EXPECT_EQ(sum.y, 10.0f);
    // The product is x1 · y2 - y1 · x2, which is 0 for parallel vectors: 2 · 6 - 3 · 4.
    EXPECT_EQ(pointCross({1, 0}, {0, 1}), 1.0f);
    EXPECT_EQ(pointCross({2, 3}, {4, 6}), 0.0f);
}

TEST(RandomViews, BasicRansacFindsTheMapping) {
    const double a[8] = {0, 0, 100, 0, 100, 100, 0, 100};
    const double b[8] = {10, 20, 120, 15, 115, 130, 5, 110};
    const auto truth = testing::exactHomography(a, b);
    std::vector<float> src, dst, quality;
    for (int i = 0; i < 30; ++i) {
        const double x = (i * 37) % 100, y = (i * 61) % 100;
        auto p = testing::mapThrough(truth, x, y);
        // Indices 5, 11, 17, 23 and 29 are moved by 30 px, leaving 25 exact pairs. The five share
        // one offset and so agree with each other, but they are the smaller group.
        if (i % 6 == 5) p = {p[0] + 30, p[1]};
        src.push_back(float(x));
        src.push_back(float(y));
        dst.push_back(float(p[0]));
        dst.push_back(float(p[1]));
        quality.push_back(float(i % 7));
    }
    randomSeed(2);
    HomographyEstimator estimator;
    std::vector<float> projected(60);
    std::vector<int32_t> mask(30);
    RansacFit fit{projected.data(), mask.data()};
    float H[9];
    ASSERT_TRUE(estimator.estimateRansacBasic(src.data(), dst.data(), quality.data(), 30, H, 1.0f,
                                              fit, 60));
    EXPECT_EQ(fit.inlierCount, 25);
    EXPECT_LT(testing::worstMappingDistance(H, truth, 100, 100), 0.05);
}

}  // namespace
}  // namespace tarvo
