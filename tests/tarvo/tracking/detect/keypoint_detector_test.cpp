/*
 * Tests the blob scan and the detector built on it. The scan is checked on a drawn disc, on flat
 * and edge pictures, and against a slow reference that tests one pixel after another. The detector
 * runs over an image pyramid and keeps a rung on a ladder of thresholds, which each call may move
 * according to how many keypoints it found. Results therefore depend on earlier calls, and the
 * order of calls within a test matters.
 */
#include "tarvo/tracking/detect/keypoint_detector.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "support/tarvo/picture.h"
#include "tarvo/imgproc/derivatives.h"

namespace tarvo {
namespace {

using testing::Picture;

// A bright disc of radius sqrt(5) on grey, with its centre at (cx, cy).
Picture discPicture(int32_t w, int32_t h, int32_t cx, int32_t cy) {
    Picture p = testing::flatPicture(w, h, 60);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Squared distances up to 5 cover the centre and 20 pixels round it, a disc symmetric
            // in x and y, so its strongest response should fall on the centre pixel.
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 5) p.pixels[y * w + x] = 220;
        }
    }
    return p;
}

// Scans with no extra margin, radius 3 and a Laplacian threshold of 1. The output is allocated at
// its capacity of 1000 and cut to the returned count.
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
        // More than one keypoint may be reported near the disc, but none beyond 4.5 pixels, and
        // the one with the highest score must sit exactly on the centre.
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
    // Along a straight vertical edge the Laplacian is the same in each row, so a pixel ties with
    // those above and below it. A strict extremum cannot exist there, even with a score threshold
    // of 0.
    EXPECT_TRUE(blobs(edge, 0).empty());
}

// The scan as its definition reads, one pixel after another: a strict extremum of the Laplacian
// beyond the threshold that blobScore accepts, skipping the pixel after each keypoint.
std::vector<ModelKeypoint> plainBlobs(const Picture& p, int32_t x0, int32_t x1, int32_t y0,
                                      int32_t y1, int32_t r, int32_t laplacianThreshold,
                                      int32_t scoreThreshold, int32_t maxCount) {
    const int32_t w = p.width;
    std::vector<int16_t> plane(p.pixels.size());
    laplacian16(p.pixels.data(), plane.data(), w, p.height, r);
    // For r = 3 this gives s = 2, so the diagonal steps are (2, 2) and (2, -2), about as far from
    // the centre as the straight steps of 3. With w = 123 the four offsets are 3, 369, 248 and
    // -244.
    const int32_t s = r / 2 + 1;
    const int32_t offsets[4] = {r, r * w, s * w + s, s - s * w};
    std::vector<ModelKeypoint> out;
    // The capacity is tested in both loops, so a full list ends the scan at once and keeps the
    // first keypoints in scan order, not the strongest.
    for (int32_t y = y0; y < y1 && int32_t(out.size()) < maxCount; ++y) {
        for (int32_t x = x0; x < x1 && int32_t(out.size()) < maxCount; ++x) {
            const int16_t* at = plane.data() + size_t(y) * w + x;
            // A pixel is a candidate for a minimum or a maximum, never both. With a threshold of 0
            // a Laplacian of exactly 0 is neither.
            bool lower = at[0] < -laplacianThreshold, higher = !lower && at[0] > laplacianThreshold;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    // One equal neighbour is enough to rule the pixel out.
                    lower = lower && at[0] < at[dy * w + dx];
                    higher = higher && at[0] > at[dy * w + dx];
                }
            }
            int32_t score = 0;
            if (!(lower || higher) || !blobScore(p.pixels.data() + size_t(y) * w + x, at, at[0],
                                                 &score, offsets, offsets, 10.0f, scoreThreshold)) {
                continue;
            }
            out.push_back(ModelKeypoint{});
            out.back().u = float(x), out.back().v = float(y), out.back().score = float(score);
            // Together with the loop's own step this moves on by two, from x = 40 to 42. It
            // matters because a strict minimum can lie right beside a strict maximum, and would
            // otherwise be listed too.
            ++x;
        }
    }
    return out;
}

// The screened scan finds exactly the plain scan's keypoints in its order, on textured
// pictures dense with extrema, with and without a margin or region, with the Laplacian
// threshold at 0 and above, and when the capacity cuts the scan short.
TEST(Blobs, TheScreenedScanEqualsThePlainScan) {
    struct Case {
        int32_t width, height, margin, laplacianThreshold, scoreThreshold, maxCount;
        bool region;
    };
    // Small changes of size, margin and thresholds reach different paths: the odd widths leave a
    // remainder for code that works in blocks, and the capacity of 37 cuts the third scan short.
    const Case cases[] = {{123, 77, 0, 1, 9, 5000, false},
                          {160, 120, 5, 0, 0, 5000, false},
                          {101, 64, 0, 1, 2, 37, false},
                          {96, 96, 0, 30, 5, 5000, true},
                          {64, 40, 9, 1, 9, 5000, true}};
    uint32_t seed = 3;
    for (const Case& c : cases) {
        const Picture p = testing::makePicture(c.width, c.height, seed++);
        const float region[4] = {7.4f, float(c.width) - 20.6f, 3.0f, float(c.height) - 9.0f};
        // The margin is never less than the radius of 3, since the offsets reach that far from the
        // pixel.
        const int32_t m = std::max(c.margin, 3);
        int32_t x0 = m, x1 = c.width - m, y0 = m, y1 = c.height - m;
        if (c.region) {
            // The region is rounded and counted from the margin, not from the picture's edge, then
            // clipped to the usable area. For the 96 x 96 case x runs from int(7.9) + 3 = 10 up to
            // int(75.9) + 3 = 78, and y from 6 up to 90, the upper ends excluded.
            x0 = std::max(m, int32_t(region[0] + 0.5f) + m);
            x1 = std::min(c.width - m, int32_t(region[1] + 0.5f) + m);
            y0 = std::max(m, int32_t(region[2] + 0.5f) + m);
            y1 = std::min(c.height - m, int32_t(region[3] + 0.5f) + m);
        }
        const auto expected =
            plainBlobs(p, x0, x1, y0, y1, 3, c.laplacianThreshold, c.scoreThreshold, c.maxCount);
        // Guards against two empty lists agreeing with each other.
        ASSERT_GT(expected.size(), 4u) << c.width;
        std::vector<int16_t> plane(p.pixels.size());
        std::vector<ModelKeypoint> out(size_t(c.maxCount));
        const int32_t n = detectBlobs(p.pixels.data(), c.width, c.height, c.margin, 3,
                                      c.laplacianThreshold, c.scoreThreshold, plane.data(),
                                      out.data(), c.maxCount, c.region ? region : nullptr);
        ASSERT_EQ(size_t(n), expected.size()) << c.width;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(out[i].u, expected[i].u) << c.width << " " << i;
            EXPECT_EQ(out[i].v, expected[i].v) << c.width << " " << i;
            EXPECT_EQ(out[i].score, expected[i].score) << c.width << " " << i;
        }
    }
}

TEST(Blobs, ARegionLimitsTheScan) {
    const Picture p = discPicture(64, 48, 30, 20);
    std::vector<int16_t> plane(p.pixels.size());
    ModelKeypoint out[4];
    const float left[4] = {0.0f, 20.0f, 0.0f, 48.0f};  // x window [3, 23): the disc is outside
    // Shifted by the margin of 3, this region covers x from 23 up to 43 and y from 13 up to 33,
    // which contains the disc at (30, 20).
    const float around[4] = {20.0f, 40.0f, 10.0f, 30.0f};
    EXPECT_EQ(detectBlobs(p.pixels.data(), 64, 48, 0, 3, 1, 10, plane.data(), out, 4, left), 0);
    EXPECT_GT(detectBlobs(p.pixels.data(), 64, 48, 0, 3, 1, 10, plane.data(), out, 4, around), 0);
}

TEST(KeypointDetector, LadderAndThresholdSettings) {
    KeypointDetector detector;
    ASSERT_TRUE(KeypointDetector::init(&detector));
    // A fresh detector starts on its top rung, with the threshold at its highest.
    EXPECT_EQ(detector.rung(), 8);
    EXPECT_EQ(detector.threshold(), 50);
    // The arguments are the highest threshold, the lowest and the number of steps. A highest value
    // below the lowest, or zero steps, is refused and leaves the old settings in place.
    EXPECT_FALSE(detector.setThresholds(10, 50, 3));
    EXPECT_FALSE(detector.setThresholds(50, 10, 0));
    EXPECT_EQ(detector.threshold(), 50);
    // With a single step the only rung is 0, and its threshold is the lowest value, 10, not the
    // highest.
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
    // The count stayed within the 10000 wanted, so the next call will use a lower threshold.
    EXPECT_EQ(detector.rung(), 7);
    for (int32_t i = 1; i < all; ++i) ASSERT_GE(out[i - 1].score, out[i].score);
    // A lower threshold finds at least as many; a few calls reach rung 0 and stay.
    for (int i = 0; i < 9; ++i) detector.detect(&pyramid, out.data(), 10000);
    EXPECT_EQ(detector.rung(), 0);
    EXPECT_GE(detector.found(), all);
    bool higherLevel = false;
    // found() may exceed the room in the output, so the loop stops at 10000 as well. At least one
    // keypoint has to come from a level above 0, or the pyramid would not be in use.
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
        // The inner scope ends the forced failure right after init, so the calls below allocate
        // normally. Init still returns true when its first allocation fails; the lack of a buffer
        // shows only in detect, which returns 0.
        testing::CountingAllocator allocator;
        allocator.failAllocation(1);
        EXPECT_TRUE(KeypointDetector::init(&detector));
    }
    ModelKeypoint out[4];
    EXPECT_EQ(detector.detect(&pyramid, out, 4), 0);
    detector.release();
}

// The pointer form returns 1, -1 or 0 as qsort expects, with 1 when the first score is lower,
// which sorts downwards. The form taking references answers whether its first argument goes first,
// so b with 2.0 precedes a with 1.0.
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
