/*
 * Builds image targets from a rectangle of a synthetic picture and checks the descriptor sets,
 * tracking image, pyramid and point counts that come out. The fixture's helper feeds one picture
 * and one target to one builder, so a later call in the same test meets what the earlier one left.
 * The refusal tests rest on this when they look at what a failed call leaves in the target. The
 * last test makes allocations fail one after another and expects no memory to stay behind.
 */
#include "tarvo/tracking/model/image_target.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "support/tarvo/picture.h"

namespace tarvo {
namespace {

class ImageTargets : public ::testing::Test {
protected:
    testing::Picture picture = testing::makePicture(640, 900, 17);
    Owned<ImageTargetBuilder> builder = makeOwned<ImageTargetBuilder>();
    ImageTarget target;

    bool build(int32_t x, int32_t y, int32_t w, int32_t h, float physicalWidth = 2.0f) {
        return builder->build(&target, picture.pixels.data(), picture.width, picture.height, x, y,
                              w, h, physicalWidth);
    }
};

TEST_F(ImageTargets, ARegionGivesFeaturesAtFourScalesAndTrackingPoints) {
    ASSERT_TRUE(build(100, 50, 400, 300, 2.0f));
    EXPECT_EQ(target.regionWidth, 400u);
    // The height follows the region's aspect: 2.0 * 300 / 400 = 1.5.
    EXPECT_EQ(target.physicalHeight, 1.5f);
    uint32_t total = 0;
    for (const DescriptorSet& set : target.descriptorSets) {
        EXPECT_GE(set.size(), 12u);
        EXPECT_LE(set.size(), 256u);
        total += set.size();
        for (uint32_t i = 0; i < set.size(); ++i) {
            ASSERT_GE(set[i].x, 0.0f);
            ASSERT_LT(set[i].x, 400.0f);  // region pixels at every scale
        }
    }
    EXPECT_EQ(target.descriptorTotal, total);
    ASSERT_TRUE(target.trackingImage);
    EXPECT_EQ(target.trackingImage->width(), 400u);
    EXPECT_EQ(target.trackingImage->height(), 300u);
    EXPECT_EQ(target.trackingPyramid->levels(), 4);
    EXPECT_EQ(target.trackingPyramid->level(0).pixels(), target.trackingImage->pixels());
    uint32_t points = 0;
    for (int l = 0; l < 3; ++l) {
        EXPECT_GE(target.gridLevelCounts[l], 4u);
        points += target.gridLevelCounts[l];
    }
    EXPECT_EQ(target.gridLevelCounts[3], 0u);
    EXPECT_EQ(target.trackingPointCount, points);

    // A tall region keeps its aspect in a tracking image 400 high.
    ASSERT_TRUE(build(200, 20, 200, 800));
    EXPECT_EQ(target.trackingImage->width(), 100u);
    EXPECT_EQ(target.trackingImage->height(), 400u);
}

TEST_F(ImageTargets, BadArgumentsAreRefused) {
    ASSERT_TRUE(build(100, 50, 400, 300));
    // Must run before the region cases, while the target still holds the good build: a bad width
    // leaves that build in place, a bad region empties it. NaN is listed because a plain width <=
    // 0 test is false for it.
    for (float width : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_FALSE(build(100, 50, 400, 300, width));
        EXPECT_EQ(target.regionWidth, 400u);  // untouched
    }
    struct Region {
        int32_t x, y, w, h;
    };
    // The picture is 640 x 900: 400 + 300 = 700 passes its right edge, 700 + 300 = 1000 its
    // bottom, and INT32_MAX - 5 + 300 does not fit in 32 bits.
    const Region outside[] = {{-1, 0, 300, 300},
                              {0, 0, 641, 300},
                              {400, 0, 300, 300},
                              {0, 700, 300, 300},
                              {INT32_MAX - 5, 0, 300, 300},
                              {0, 0, 0, 300},
                              {0, 0, 300, 0}};
    for (const Region& r : outside) {
        EXPECT_FALSE(build(r.x, r.y, r.w, r.h)) << r.x << " " << r.w;
        EXPECT_EQ(target.descriptorTotal, ImageTarget::kNoDescriptors);
        EXPECT_FALSE(target.trackingImage);
    }
}

TEST_F(ImageTargets, FeaturesBunchedInOneQuarterFailTheSpreadTest) {
    testing::Picture p = testing::flatPicture(400, 300, 100);
    const testing::Picture texture = testing::makePicture(90, 300, 3);
    // Texture fills only columns 0 to 89 of 400; the rest stays flat.
    for (int32_t y = 0; y < 300; ++y) {
        for (int32_t x = 0; x < 90; ++x) p.pixels[y * 400 + x] = texture.at(x, y);
    }
    EXPECT_FALSE(builder->build(&target, p.pixels.data(), 400, 300, 0, 0, 400, 300, 1.0f));
    EXPECT_EQ(target.descriptorTotal, ImageTarget::kNoDescriptors);
}

TEST_F(ImageTargets, AFailedAllocationAnywhereLeavesNothing) {
    bool built = false;
    // Each round fails the k-th allocation. The first k beyond what a build needs lets it succeed
    // and ends the loop; the bound of 400 stops a build that never does.
    for (uint64_t k = 1; !built && k < 400; ++k) {
        testing::CountingAllocator allocator;
        allocator.failAllocation(k);
        {
            ImageTarget local;
            Owned<ImageTargetBuilder> b;
            try {
                b = makeOwned<ImageTargetBuilder>();
            } catch (const std::bad_alloc&) {
                continue;
            }
            built = b->build(&local, picture.pixels.data(), picture.width, picture.height, 100, 50,
                             400, 300, 2.0f);
            if (!built) {
                EXPECT_FALSE(local.trackingImage) << k;
            }
        }
        // Counted after the inner scope has destroyed the target and the builder, so a block still
        // live here is a leak.
        EXPECT_EQ(allocator.liveBlocks(), 0) << k;
    }
    EXPECT_TRUE(built);
}

}  // namespace
}  // namespace tarvo
