/*
 * Tests the 32-component gradient descriptor on ramps, flat pictures and textures. It covers the
 * border where a point is refused, the dominant orientation, the normalised length, and the
 * stability of the descriptor when the picture is turned by 90 degrees.
 */
#include "tarvo/tracking/detect/gradient_histogram_descriptor.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/tarvo/picture.h"
#include "tarvo/base/owned.h"

namespace tarvo {
namespace {

Image view(testing::Picture& p) {
    Image image;
    image.wrap(p.pixels.data(), uint32_t(p.width), uint32_t(p.height), 1);
    return image;
}

// Averages over the 32 components.
float meanSquared(const float* a, const float* b) {
    float sum = 0;
    for (int i = 0; i < 32; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum / 32;
}

class Descriptor : public ::testing::Test {
protected:
    Owned<GradientHistogramDescriptor> descriptor = makeOwned<GradientHistogramDescriptor>();
};

TEST_F(Descriptor, RadiiFollowSigmaAndTheBorderIsRefused) {
    EXPECT_EQ(descriptor->sampleRadius(), 10);
    EXPECT_EQ(descriptor->orientationRadius(), 8);
    EXPECT_EQ(descriptor->borderRadius(), 10);
    testing::Picture p = testing::makePicture(100, 100, 2);
    Image image = view(p);
    float out[32];
    // With a border radius of 10 in a 100-pixel picture the accepted centres run from 11 to 88.
    // Both ends are strict: 10 equals the radius, and 89 is 100 - 1 - 10.
    EXPECT_TRUE(descriptor->describe(&image, 11, 11, out, false));
    EXPECT_TRUE(descriptor->describe(&image, 88, 88, out, false));
    EXPECT_FALSE(descriptor->describe(&image, 10, 50, out, false));
    EXPECT_FALSE(descriptor->describe(&image, 89, 50, out, false));
    EXPECT_FALSE(descriptor->describe(&image, 50, 89, out, false));
}

TEST_F(Descriptor, ARampRisingToTheRightPointsAlongZero) {
    testing::Picture p = testing::flatPicture(60, 60, 0);
    for (int32_t y = 0; y < 60; ++y) {
        // The ramp ends at 3 * 59 = 177, so no byte wraps round. The gradient has no vertical
        // part, which makes its angle 0.
        for (int32_t x = 0; x < 60; ++x) p.pixels[y * 60 + x] = uint8_t(3 * x);
    }
    Image image = view(p);
    EXPECT_NEAR(descriptor->dominantOrientation(&image, 30, 30), 0.0f, 1e-5f);
}

TEST_F(Descriptor, IsNormalisedAndUnchangedByAQuarterTurn) {
    testing::Picture p = testing::makePicture(240, 180, 9);
    testing::Picture turned = testing::quarterTurn(p);
    Image a = view(p);
    Image b = view(turned);
    int compared = 0;
    int close = 0;
    for (int32_t y = 30; y < 150; y += 11) {
        for (int32_t x = 30; x < 210; x += 13) {
            float da[32], db[32], other[32];
            // (x, y) of the picture is (H - 1 - y, x) of the turned one.
            if (!descriptor->describe(&a, x, y, da, false)) continue;
            // A flat orientation window has no orientation to turn with; skip such points.
            if (!descriptor->describe(&b, p.height - 1 - y, x, db, false)) continue;
            // A point 40 pixels away, to the left when the right side has no room, gives the
            // distance to expect between unrelated places.
            if (!descriptor->describe(&a, x + 40 < 210 ? x + 40 : x - 40, y, other, false))
                continue;
            float norm = 0;
            for (float v : da) norm += v * v;
            EXPECT_NEAR(norm, 1.0f, 1e-4f);
            ++compared;
            // The turned descriptor counts as close when its distance is under a quarter of that
            // to the unrelated point. Judging by ratio avoids a fixed limit on the distance
            // itself.
            close += meanSquared(da, db) < 0.25f * meanSquared(da, other);
        }
    }
    ASSERT_GT(compared, 30);
    // Up to a fifth of the points may miss, but only after more than 30 were compared.
    EXPECT_GT(close, compared * 8 / 10);
}

TEST_F(Descriptor, ASquareWithoutGradientIsNotDescribed) {
    testing::Picture p = testing::flatPicture(60, 60, 128);
    Image image = view(p);
    float out[32] = {};
    // The refusal also leaves the output untouched, as the zeros checked below show. The
    // orientation of a flat window must still be a finite number.
    EXPECT_FALSE(descriptor->describe(&image, 30, 30, out, false));
    EXPECT_TRUE(std::isfinite(descriptor->dominantOrientation(&image, 30, 30)));
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace tarvo
