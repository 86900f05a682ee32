#include "tarvo/tracking/follow/tracking_point_selection.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "support/tarvo/picture.h"
#include "tarvo/base/random.h"
#include "tarvo/tracking/detect/corner_detector.h"
#include "tarvo/tracking/model/model_header.h"

namespace tarvo {
namespace {

TEST(SpreadPoints, KeepTheirDistanceAndTakeTheFloorFromTheLastOfFewCandidates) {
    // A dense lattice of equal candidates on a 640 x 480 image: the first sweep's distance is
    // 0.5 * sqrt(640 * 480 / 25) = 55.4, so the 25 chosen lie at least that far apart.
    std::vector<CornerPoint> lattice;
    for (int32_t y = 5; y < 480; y += 10) {
        for (int32_t x = 5; x < 640; x += 10) lattice.push_back({float(x), float(y), 1.0f});
    }
    CornerPoint out[25];
    const int32_t n =
        selectSpreadPoints(int32_t(lattice.size()), lattice.data(), 640, 480, 25, out);
    ASSERT_EQ(n, 25);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < i; ++j) {
            EXPECT_GE(std::hypot(out[i].x - out[j].x, out[i].y - out[j].y), 22.6f);
        }
    }
    float nearest = 1e9f;
    for (int32_t j = 1; j < n; ++j) {
        nearest = std::min(nearest, std::hypot(out[0].x - out[j].x, out[0].y - out[j].y));
    }
    EXPECT_GE(nearest, 55.4f);

    // Three candidates (fewer than 2N + 1): the floor is the last one's score, 2.0, so the weak
    // one is taken only in the second pass with the floor at 0.8 * 2.0.
    const CornerPoint few[3] = {{10, 10, 5.0f}, {300, 200, 1.7f}, {600, 400, 2.0f}};
    ASSERT_EQ(selectSpreadPoints(3, few, 640, 480, 25, out), 3);
    EXPECT_EQ(out[1].x, 600.0f);
    EXPECT_EQ(out[2].x, 300.0f);
    EXPECT_EQ(selectSpreadPoints(0, few, 640, 480, 25, out), 0);
}

TEST(TrackingCandidates, AreCutAtTheMarginWithExclusiveRightAndBottomBounds) {
    const CornerPoint in[5] = {
        {10, 10, 9}, {9.9f, 50, 9}, {629.9f, 50, 9}, {630, 50, 9}, {50, 470, 9}};
    CornerPoint out[5];
    ASSERT_EQ(rankTrackingCandidates(nullptr, 640, 480, in, 5, 10, nullptr, out, 5, 0), 2);
    EXPECT_EQ(out[0].x, 10.0f);
    EXPECT_EQ(out[1].x, 629.9f);
    EXPECT_EQ(out[1].score, 1.0f);
    EXPECT_EQ(rankTrackingCandidates(nullptr, 640, 480, in, 5, 0, nullptr, out, 5, 0), 5);
}

TEST(TrackingCandidates, RankedOnRandomViewsPutTrackablePointsFirst) {
    // Detail on the left third only: corners there follow the views, points in the middle of
    // the flat rest, far from every edge, never do. The flat ones come first in the input and
    // must end last with score 0.
    testing::Picture picture = testing::makePicture(480, 320, 9);
    for (int32_t y = 0; y < 320; ++y) {
        for (int32_t x = 160; x < 480; ++x) picture.pixels[size_t(y * 480 + x)] = 128;
    }
    std::vector<CornerPoint> in = {{320, 160, 5}, {330, 140, 5}, {310, 180, 5}};
    std::vector<int16_t> work(4 * 480 * 320);
    std::vector<float> response(480 * 320);
    std::vector<CornerPoint> corners(200);
    float threshold = 10.0f;
    const int32_t found = detectCorners(picture.pixels.data(), 480, 150, 320, &threshold,
                                        corners.data(), 200, work.data(), response.data());
    for (int32_t i = 0; i < found && in.size() < 11; ++i) {
        const CornerPoint& c = corners[size_t(i)];
        if (c.x >= 20 && c.y >= 20 && c.y < 300) in.push_back(c);
    }
    ASSERT_EQ(in.size(), 11u);

    const int32_t views = 12;
    randomSeed(5);
    std::vector<CornerPoint> out(in.size());
    const int32_t n =
        rankTrackingCandidates(picture.pixels.data(), 480, 320, in.data(), int32_t(in.size()), 10,
                               nullptr, out.data(), int32_t(out.size()), views);
    ASSERT_EQ(n, int32_t(in.size()));
    for (int32_t i = 1; i < n; ++i) EXPECT_GE(out[size_t(i - 1)].score, out[size_t(i)].score);
    EXPECT_GT(out[0].score, 0.0f);
    EXPECT_LT(out[0].x, 150.0f);
    for (int32_t i = n - 3; i < n; ++i) {
        EXPECT_GE(out[size_t(i)].x, 160.0f) << i;
        EXPECT_EQ(out[size_t(i)].score, 0.0f) << i;
    }
    for (const CornerPoint& c : out) {
        const float hits = c.score * float(views);
        EXPECT_EQ(hits, std::round(hits));
    }

    // Six draws a view, from the library's random source: the next draw after the ranking is
    // the one after 6 * views draws from the same seed.
    const uint32_t next = randomDraw();
    randomSeed(5);
    for (int32_t i = 0; i < 6 * views; ++i) randomDraw();
    EXPECT_EQ(randomDraw(), next);

    // A capacity below the count cuts the ranked list.
    randomSeed(5);
    EXPECT_EQ(rankTrackingCandidates(picture.pixels.data(), 480, 320, in.data(), int32_t(in.size()),
                                     10, nullptr, out.data(), 2, 1),
              2);
}

TEST(TrackingPoints, AreBuiltInGridLevelsInsideTheMargin) {
    const testing::Picture picture = testing::makePicture(400, 300, 21);
    ModelData model;
    model.header_ = makeOwned<ModelHeader>();
    ModelHeader::init(model.header_.get());
    model.header_->modelImageWidth_ = 400;
    model.header_->modelImageHeight_ = 300;
    model.modelImage_ = AllocArray<uint8_t>(picture.pixels.size());
    std::copy(picture.pixels.begin(), picture.pixels.end(), model.modelImage_.data());

    buildTrackingPoints(&model, 10, nullptr, 1, 0, 10.0f);
    ASSERT_EQ(model.gridLevelCounts_.size(), 3u);
    EXPECT_GE(model.gridLevelCounts_[0], 20u);
    EXPECT_LE(model.gridLevelCounts_[0], 25u);
    EXPECT_GE(model.gridLevelCounts_[1], 4u);
    EXPECT_LE(model.gridLevelCounts_[1], 49u);
    EXPECT_GE(model.gridLevelCounts_[2], 4u);
    EXPECT_LE(model.gridLevelCounts_[2], 100u);
    const uint32_t t = model.header_->numTrackingPoints_;
    EXPECT_EQ(t, model.gridLevelCounts_[0] + model.gridLevelCounts_[1] + model.gridLevelCounts_[2]);
    ASSERT_EQ(model.trackingPositions_.size(), 2u * t);
    for (uint32_t i = 0; i < t; ++i) {
        EXPECT_GE(model.trackingPositions_[2 * i], 10);
        EXPECT_LE(model.trackingPositions_[2 * i], 390);
        EXPECT_GE(model.trackingPositions_[2 * i + 1], 10);
        EXPECT_LE(model.trackingPositions_[2 * i + 1], 290);
    }

    // A mask that allows only the left half keeps every point there.
    Image mask;
    mask.create(400, 300, 1);
    for (int32_t y = 0; y < 300; ++y) {
        for (int32_t x = 0; x < 200; ++x) mask.pixels()[y * 400 + x] = 255;
    }
    buildTrackingPoints(&model, 10, &mask, 1, 0, 10.0f);
    for (uint32_t i = 0; i < model.header_->numTrackingPoints_; ++i) {
        EXPECT_LT(model.trackingPositions_[2 * i], 201);
    }
}

TEST(TrackingPoints, AFailedAllocationLeavesTheTrackingSectionAsItWas) {
    const testing::Picture picture = testing::makePicture(260, 200, 4);
    ModelData model;
    model.header_ = makeOwned<ModelHeader>();
    ModelHeader::init(model.header_.get());
    model.header_->modelImageWidth_ = 260;
    model.header_->modelImageHeight_ = 200;
    model.modelImage_ = AllocArray<uint8_t>(picture.pixels.size());
    std::copy(picture.pixels.begin(), picture.pixels.end(), model.modelImage_.data());
    bool built = false;
    for (uint64_t k = 1; !built; ++k) {
        testing::CountingAllocator allocator;
        allocator.failAllocation(k);
        try {
            buildTrackingPoints(&model, 10, nullptr, 1, 0, 10.0f);
            built = true;
        } catch (const std::bad_alloc&) {
            EXPECT_FALSE(model.trackingPositions_) << k;
            EXPECT_EQ(allocator.liveBlocks(), 0) << k;
        }
        if (built) model.trackingPositions_.reset(), model.gridLevelCounts_.reset();
    }
}

TEST(GridSelection, TakesOnePointPerCellThenFills) {
    // Candidates only in the top-left cell of a 2 x 2 grid over 100 x 100 with margin 0.
    std::vector<CornerPoint> c = {{5, 5, 3}, {10, 5, 2}, {30, 30, 1}, {45, 45, 1}};
    CornerPoint out[4];
    const int32_t n = gridSelectPoints(c.data(), 4, out, 4, 100, 100, 2, 2, 1, 0, 0.0f);
    // One from the cell, then fills at 16 px: (30, 30) and (45, 45); (10, 5), 5 px from (5, 5),
    // only in the 4 px sweep.
    ASSERT_EQ(n, 4);
    EXPECT_EQ(out[0].x, 5.0f);
    EXPECT_EQ(out[1].x, 30.0f);
    EXPECT_EQ(out[2].x, 45.0f);
    EXPECT_EQ(out[3].x, 10.0f);
}

}  // namespace
}  // namespace tarvo
