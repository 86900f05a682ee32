/*
 * Checks the random views made from a synthetic 300 by 240 picture: the order of the random draws,
 * the mapping of points both ways, the rendered pixels, and the reset and placement of a view.
 * Each test gets its own picture and generator, set up by the fixture. Tests that draw at random
 * seed the shared random stream first, so their views repeat from run to run. A generate call sets
 * the view and its homographies, which the mapping calls and pixel checks then read.
 */
#include "tarvo/tracking/training/random_view_generator.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/tarvo/picture.h"
#include "tarvo/base/random.h"

namespace tarvo {
namespace {

class ViewGenerator : public ::testing::Test {
protected:
    void SetUp() override {
        picture = testing::makePicture(300, 240, 5);
        generator.setSource(picture.pixels.data(), picture.width, picture.height);
    }
    // Declared ahead of the generator and so destroyed after it, because the generator is handed a
    // raw pointer to these pixels.
    testing::Picture picture;
    RandomViewGenerator generator;
};

TEST_F(ViewGenerator, AViewDrawsSixValuesInItsOrder) {
    randomSeed(77);
    float u[7];
    // Seven draws are recorded although a view takes six; the seventh shows where the stream
    // stands afterwards.
    for (float& v : u) v = randomUniform();
    randomSeed(77);
    generator.generate(0);
    EXPECT_EQ(generator.preRotation, 360.0f * u[0]);
    EXPECT_EQ(generator.tilt, 30.0f + 60.0f * u[1]);
    EXPECT_EQ(generator.postRotation, 360.0f * u[2]);
    EXPECT_EQ(generator.scale, 0.5f + 1.0f * u[3]);
    // After six draws the next value is u[6]. Had generate drawn only five, u[5] would come back
    // here.
    EXPECT_EQ(randomUniform(), u[6]);
}

TEST_F(ViewGenerator, PointsGoToTheViewAndBack) {
    for (int32_t margin : {0, 5}) {
        randomSeed(3 + margin);
        generator.generate(margin);
        // 0 and 299 are the first and last columns, so the points include the picture's own
        // corners, where a wrong extent shows first.
        for (float x : {0.0f, 150.0f, 299.0f}) {
            for (float y : {0.0f, 100.0f, 239.0f}) {
                const Point2 v = generator.mapToView(x, y, nullptr);
                const Point2 back = generator.mapFromView(v.x, v.y, nullptr);
                EXPECT_NEAR(back.x, x, 0.05f);
                EXPECT_NEAR(back.y, y, 0.05f);
                EXPECT_GE(v.x, float(margin) - 0.5f);
                // The view size truncates the mapped extent.
                EXPECT_LE(v.x, float(generator.view->width()) - margin + 1.0f);
            }
        }
    }
}

TEST_F(ViewGenerator, AFrontalViewIsAQuarterTurnAtFullSize) {
    generator.brightnessChange = 0;
    generator.generateFromParameters(0.0f, 90.0f, 0.0f, 1.0f);
    // The source's x axis runs down the view, its y axis from right to left.
    const Point2 origin = generator.mapToView(0, 0, nullptr);
    const Point2 alongX = generator.mapToView(299, 0, nullptr);
    const Point2 alongY = generator.mapToView(0, 239, nullptr);
    EXPECT_NEAR(alongX.x, origin.x, 0.5f);
    EXPECT_NEAR(alongX.y - origin.y, 300.0f, 2.0f);
    EXPECT_NEAR(alongY.y, origin.y, 0.5f);
    EXPECT_NEAR(origin.x - alongY.x, 240.0f, 2.0f);
    EXPECT_NEAR(float(generator.view->height()), 299.0f, 1.5f);

    // Each view pixel holds the source pixel that maps onto it.
    int compared = 0;
    double error = 0;
    for (int32_t y = 20; y < 220; y += 7) {
        for (int32_t x = 20; x < 280; x += 7) {
            const Point2 v = generator.mapToView(float(x), float(y), nullptr);
            const int32_t vx = int32_t(std::lround(v.x)), vy = int32_t(std::lround(v.y));
            // Points that round to a pixel outside the view are skipped, as reading them would run
            // past the pixel array.
            if (vx < 0 || vy < 0 || vx >= int32_t(generator.view->width()) ||
                vy >= int32_t(generator.view->height())) {
                continue;
            }
            const uint8_t seen = generator.view->pixels()[vy * generator.view->width() + vx];
            error += std::abs(int(seen) - int(picture.at(x, y)));
            ++compared;
        }
    }
    // The grid has 38 columns and 29 rows, 1102 points. Requiring more than 500 keeps the average
    // from passing on a handful of points.
    ASSERT_GT(compared, 500);
    EXPECT_LT(error / compared, 12.0);
}

TEST_F(ViewGenerator, ResetGivesTheSourceAndIdentities) {
    randomSeed(9);
    generator.generate(0);
    generator.reset();
    ASSERT_EQ(generator.view->width(), 300u);
    EXPECT_EQ(0, std::memcmp(generator.view->pixels(), picture.pixels.data(), 300 * 240));
    // Indices 0, 4 and 8 are the diagonal of a 3 by 3 matrix stored in a flat array.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(generator.viewHomography[i], i % 4 == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(generator.inverseViewHomography[i], i % 4 == 0 ? 1.0f : 0.0f);
    }
}

TEST_F(ViewGenerator, PlacedViewsAreCentred) {
    randomSeed(4);
    generator.brightnessChange = 0;
    generator.generateInto(400, 300, 0, 0);
    EXPECT_EQ(generator.view->width(), 400u);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    // The bounding box of the four mapped source corners must have its middle at that of the 400
    // by 300 view, which is (200, 150).
    for (const auto& c : {Point2{0, 0}, Point2{0, 239}, Point2{299, 239}, Point2{299, 0}}) {
        const Point2 v = generator.mapToView(c.x, c.y, nullptr);
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
    }
    EXPECT_NEAR((minX + maxX) / 2, 200.0f, 1.5f);
    EXPECT_NEAR((minY + maxY) / 2, 150.0f, 1.5f);
    EXPECT_TRUE(RandomViewGenerator::isOrientationPreserving(generator.viewHomography));
}

}  // namespace
}  // namespace tarvo
