/*
 * Checks which image patches count as distinctive, first on whole pictures through a lambda that
 * fixes the patch size and thresholds, then on the variance test alone with a patch small enough
 * to work out by hand. A patch that leaves the image, has no contrast or repeats itself nearby
 * must be refused.
 */
#include "tarvo/tracking/detect/patch_distinctiveness.h"

#include <gtest/gtest.h>

#include "support/tarvo/picture.h"

namespace tarvo {
namespace {

TEST(PatchDistinctiveness, TextureIsDistinctiveButBordersFlatPatchesAndStripesAreNot) {
    const testing::Picture texture = testing::makePicture(120, 90, 11);
    testing::Picture stripes = testing::flatPicture(120, 90, 0);
    for (int32_t y = 0; y < 90; ++y) {
        // Columns alternate between 40 and 200, so the pattern has strong contrast and the stripes
        // cannot be refused for being flat.
        for (int32_t x = 0; x < 120; ++x) stripes.pixels[y * 120 + x] = (x / 1) % 2 ? 200 : 40;
    }
    const testing::Picture flat = testing::flatPicture(120, 90, 77);
    const float threshold = 0.8f;
    const auto distinctive = [&](const testing::Picture& p, float x, float y) {
        return isPatchDistinctive(p.pixels.data(), p.width, p.height, &x, &y, 8, &threshold, 25,
                                  nullptr);
    };
    // The grid has 5 rows and 8 columns, so more than 10 of 40 probes must pass; single spots in
    // the texture may fail.
    int distinctiveCount = 0;
    for (int32_t y = 20; y < 70; y += 10) {
        for (int32_t x = 20; x < 100; x += 10) distinctiveCount += distinctive(texture, x, y);
    }
    EXPECT_GT(distinctiveCount, 10);
    EXPECT_FALSE(distinctive(texture, 2.0f, 40.0f));  // patch leaves the image
    EXPECT_FALSE(distinctive(texture, 60.0f, 87.0f));
    EXPECT_FALSE(distinctive(texture, 3e9f, 40.0f));  // far off: the origin saturates
    EXPECT_FALSE(distinctive(texture, 60.0f, 3e9f));
    EXPECT_FALSE(distinctive(flat, 60.0f, 45.0f));
    EXPECT_FALSE(distinctive(stripes, 60.0f, 45.0f));  // matches itself two pixels across
}

TEST(PatchDistinctiveness, VarianceTestIsStrict) {
    // 2 x 2 patch {0, 2, 0, 2}: Q - S^2/N = 8 - 16/4 = 4, so it exceeds 0 but not 1 (4 = 1 * 4).
    const uint8_t patch[4] = {0, 2, 0, 2};
    EXPECT_TRUE(patchVarianceExceeds(2, 0, patch));
    EXPECT_FALSE(patchVarianceExceeds(2, 1, patch));
}

}  // namespace
}  // namespace tarvo
