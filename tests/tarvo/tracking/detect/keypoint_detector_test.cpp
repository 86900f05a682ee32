#include "tarvo/tracking/detect/keypoint_detector.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "support/tarvo/picture.h"

namespace tarvo {
namespace {

using testing::Picture;

// A bright disc of radius sqrt(5) on grey, with its centre at (cx, cy).
Picture discPicture(int32_t w, int32_t h, int32_t cx, int32_t cy) {
    Picture p = testing::flatPicture(w, h, 60);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 5) p.pixels[y * w + x] = 220;
        }
    }
    return p;
}

std::vector<ModelKeypoint> blobs(const Picture& p, int32_t scoreThreshold) {
    std::vector<int16_t> plane(p.pixels.size());
    std::vector<ModelKeypoint> out(1000);
    const int32_t n = detectBlobs(p.pixels.data(), p.width, p.height, 0, 3, 1, scoreThreshold,
                                  plane.data(), out.data(), 1000, nullptr);
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(Blobs, ADiscIsFoundAtItsCentreAndFlatOrStraightEdgesGiveNothing) {
    const std::vector<ModelKeypoint> disc = blobs(discPicture(64, 48, 30, 20), 10);
    ASSERT_FALSE(disc.empty());
    const ModelKeypoint* best = &disc[0];
    for (const ModelKeypoint& kp : disc) {
        EXPECT_LE(std::hypot(kp.u - 30.0f, kp.v - 20.0f), 4.5f);
        if (kp.score > best->score) best = &kp;
    }
    EXPECT_EQ(best->u, 30.0f);
    EXPECT_EQ(best->v, 20.0f);

    EXPECT_TRUE(blobs(testing::flatPicture(64, 48, 90), 0).empty());
    Picture edge = testing::flatPicture(64, 48, 40);
    for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 32; x < 64; ++x) edge.pixels[y * 64 + x] = 200;
    }
    EXPECT_TRUE(blobs(edge, 0).empty());
}

TEST(Blobs, ARegionLimitsTheScan) {
    const Picture p = discPicture(64, 48, 30, 20);
    std::vector<int16_t> plane(p.pixels.size());
    ModelKeypoint out[4];
    const float left[4] = {0.0f, 20.0f, 0.0f, 48.0f};  // x window [3, 23): the disc is outside
    const float around[4] = {20.0f, 40.0f, 10.0f, 30.0f};
    EXPECT_EQ(detectBlobs(p.pixels.data(), 64, 48, 0, 3, 1, 10, plane.data(), out, 4, left), 0);
    EXPECT_GT(detectBlobs(p.pixels.data(), 64, 48, 0, 3, 1, 10, plane.data(), out, 4, around), 0);
}

TEST(KeypointDetector, LadderAndThresholdSettings) {
    KeypointDetector detector;
    ASSERT_TRUE(KeypointDetector::init(&detector));
    EXPECT_EQ(detector.rung(), 8);
    EXPECT_EQ(detector.threshold(), 50);
    EXPECT_FALSE(detector.setThresholds(10, 50, 3));
    EXPECT_FALSE(detector.setThresholds(50, 10, 0));
    EXPECT_EQ(detector.threshold(), 50);
    ASSERT_TRUE(detector.setThresholds(50, 10, 1));
    EXPECT_EQ(detector.rung(), 0);
    EXPECT_EQ(detector.threshold(), 10);
    ASSERT_TRUE(detector.setThresholds(40, 10, 4));
    int32_t maxT, minT, steps;
    detector.getThresholds(&maxT, &minT, &steps);
    EXPECT_EQ(maxT, 40);
    EXPECT_EQ(minT, 10);
    EXPECT_EQ(steps, 4);
    detector.release();
}

TEST(KeypointDetector, TheRungClimbsWhenTooManyAreFoundAndDropsOtherwise) {
    const Picture p = testing::makePicture(320, 240, 7);
    ImagePyramid pyramid;
    ASSERT_TRUE(pyramid.build(p.pixels.data(), p.width, p.height, 3, 7));
    KeypointDetector detector;
    KeypointDetector::init(&detector);
    std::vector<ModelKeypoint> out(10000);

    // On the top rung it stays there; finding no more than wanted moves it down.
    const int32_t few = detector.detect(&pyramid, out.data(), 0);
    EXPECT_EQ(few, 0);
    ASSERT_GT(detector.found(), 0);
    EXPECT_EQ(detector.rung(), 8);
    const int32_t all = detector.detect(&pyramid, out.data(), 10000);
    EXPECT_EQ(all, detector.found());
    EXPECT_EQ(detector.rung(), 7);
    for (int32_t i = 1; i < all; ++i) ASSERT_GE(out[i - 1].score, out[i].score);
    // A lower threshold finds at least as many; a few calls reach rung 0 and stay.
    for (int i = 0; i < 9; ++i) detector.detect(&pyramid, out.data(), 10000);
    EXPECT_EQ(detector.rung(), 0);
    EXPECT_GE(detector.found(), all);
    bool higherLevel = false;
    for (int32_t i = 0; i < detector.found() && i < 10000; ++i) higherLevel |= out[i].level > 0;
    EXPECT_TRUE(higherLevel);
    detector.release();
}

TEST(KeypointDetector, WithoutItsBufferItFindsNothing) {
    const Picture p = discPicture(64, 48, 30, 20);
    ImagePyramid pyramid;
    ASSERT_TRUE(pyramid.build(p.pixels.data(), p.width, p.height, 1, 7));
    KeypointDetector detector;
    {
        testing::CountingAllocator allocator;
        allocator.failAllocation(1);
        EXPECT_TRUE(KeypointDetector::init(&detector));
    }
    ModelKeypoint out[4];
    EXPECT_EQ(detector.detect(&pyramid, out, 4), 0);
    detector.release();
}

TEST(KeypointDetector, QsortComparatorPutsHigherScoresFirst) {
    const ModelKeypoint a{0, 0, 1.0f, 0, 0};
    const ModelKeypoint b{0, 0, 2.0f, 0, 0};
    EXPECT_EQ(compareKeypointScore(static_cast<const void*>(&a), static_cast<const void*>(&b)), 1);
    EXPECT_EQ(compareKeypointScore(static_cast<const void*>(&b), static_cast<const void*>(&a)), -1);
    EXPECT_EQ(compareKeypointScore(static_cast<const void*>(&a), static_cast<const void*>(&a)), 0);
    EXPECT_TRUE(compareKeypointScore(b, a));
}

}  // namespace
}  // namespace tarvo
