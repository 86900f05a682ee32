/*
 * Checks three image pyramids: one that smooths every level, one that only resizes, and one for
 * frames that is rebuilt in place. Expected levels are made step by step with the library's own
 * blur, decimation and halving functions, each from the level before, and compared byte for byte.
 * CountingAllocator counts the blocks the pyramids take and can make a chosen allocation fail,
 * which shows that rebuilds reuse memory and that a failed build leaves nothing behind. The scaled
 * and frame pyramids only view the caller's pixels at level 0, so that buffer has to outlive their
 * use.
 */
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/imgproc/pyramid/frame_pyramid.h"
#include "tarvo/imgproc/pyramid/image_pyramid.h"
#include "tarvo/imgproc/pyramid/scaled_image_pyramid.h"
#include "tarvo/imgproc/resampling/halving.h"
#include "tarvo/imgproc/resampling/resize.h"
#include "tarvo/imgproc/smoothing/blur.h"
#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

using testing::CountingAllocator;
using testing::randomBytes;

// Copies the pixels, so that a level can be compared with a vector by value.
std::vector<uint8_t> pixelsOf(const Image& image) {
    return std::vector<uint8_t>(image.pixels(), image.pixels() + image.byteCount());
}

TEST(ImagePyramid, SmoothsLevelZeroAndDecimatesOrResizesEachLevelBeforeSmoothingIt) {
    struct Case {
        int w, h, kind;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
    };
    // The second case has odd sides: 100 x 76 and 50 x 38 are decimated, but 25 x 19 has to be
    // resized and gives 12 x 9, rounded down.
    const Case cases[] = {
        {640, 480, 7, {{640, 480}, {320, 240}, {160, 120}, {80, 60}}},
        {100, 76, 5, {{100, 76}, {50, 38}, {25, 19}, {12, 9}}},
    };
    for (const Case& c : cases) {
        const auto src = randomBytes(size_t(c.w) * c.h, c.w);
        ImagePyramid pyramid;
        ASSERT_TRUE(pyramid.build(src.data(), c.w, c.h, 4, c.kind));
        ASSERT_EQ(pyramid.levels(), 4);
        const auto blur = c.kind == 7 ? blurImage7 : blurImage5;
        // Sized for level 0, which is enough for the smaller levels that share it.
        std::vector<uint8_t> scratch(size_t(c.w) * c.h);
        std::vector<uint8_t> expected(size_t(c.w) * c.h, 0);
        blur(src.data(), expected.data(), scratch.data(), c.w, c.h);
        for (int l = 0; l < 4; ++l) {
            const Image& level = pyramid.level(l);
            ASSERT_EQ(level.width(), c.sizes[size_t(l)].first);
            ASSERT_EQ(level.height(), c.sizes[size_t(l)].second);
            EXPECT_EQ(pixelsOf(level), expected) << c.w << " level " << l;
            if (l == 3) break;
            const int fw = int(level.width()), fh = int(level.height());
            const int tw = fw / 2, th = fh / 2;
            std::vector<uint8_t> next(size_t(tw) * th);
            if (fw % 2 || fh % 2) {
                resizeGrey(expected.data(), fw, fh, next.data(), tw, th);
            } else {
                decimateImage(expected.data(), next.data(), fw, fh, 1, 2);
            }
            // The blur works in place here, with source and destination the same buffer.
            blur(next.data(), next.data(), scratch.data(), tw, th);
            // The next level is made from the smoothed pixels, not from the ones before the blur,
            // so the smoothing adds up from level to level.
            expected = next;
        }
    }
}

TEST(ImagePyramid, RefusesABadKindAndRebuildsWithoutAllocating) {
    CountingAllocator counter;
    const auto src = randomBytes(64 * 48, 1);
    ImagePyramid pyramid;
    EXPECT_FALSE(pyramid.build(src.data(), 64, 48, 3, 6));
    EXPECT_EQ(pyramid.levels(), 0);
    // The kind is checked before any memory is taken. The source vector is alive at this point
    // too, so its own memory is not counted.
    EXPECT_EQ(counter.allocations(), 0u);
    ASSERT_TRUE(pyramid.build(src.data(), 64, 48, 3, 7));
    const uint64_t allocations = counter.allocations();
    // The same size and level count with another kind fits the buffers already held, so the count
    // must not move.
    ASSERT_TRUE(pyramid.build(src.data(), 64, 48, 3, 5));
    EXPECT_EQ(counter.allocations(), allocations);
    EXPECT_FALSE(pyramid.build(src.data(), 64, 48, 0, 5));
    pyramid.release();
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(ImagePyramid, ExhaustedMemoryAtAnyStepLeavesNothingHeld) {
    CountingAllocator counter;
    const auto src = randomBytes(40 * 30, 2);
    // Each round fails a later allocation until a build needs fewer than k of them. The loop has
    // no other end than that first success.
    for (uint64_t k = 1;; ++k) {
        ImagePyramid pyramid;
        counter.failAllocation(k);
        const bool built = pyramid.build(src.data(), 40, 30, 4, 7);
        // 0 turns the failure off again before the checks.
        counter.failAllocation(0);
        if (built) {
            // Success at k means that k - 1 allocations were enough, so a build takes at least 5.
            EXPECT_GT(k, 5u);
            break;
        }
        EXPECT_EQ(pyramid.levels(), 0);
        EXPECT_EQ(counter.liveBlocks(), 0) << k;
    }
    // Leaving the loop destroyed the pyramid that was built, so its blocks must be gone as well.
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(ImagePyramid, BuildsAtEverySizeDownToOnePixel) {
    for (int w : {1, 2, 3, 7, 10, 13, 14, 25}) {
        for (int h : {1, 4, 6, 7, 19}) {
            const auto src = randomBytes(size_t(w) * h, w * 31 + h);
            ImagePyramid pyramid;
            EXPECT_TRUE(pyramid.build(src.data(), w, h, 4, 7)) << w << "x" << h;
            // This build runs over the levels the first one left in the same pyramid.
            EXPECT_TRUE(pyramid.build(src.data(), w, h, 4, 5)) << w << "x" << h;
        }
    }
}

TEST(ImagePyramid, ScalesCoordinatesBetweenLevels) {
    // Each level down to a finer one doubles the coordinate: 3 * 2 * 2 = 12. The opposite way
    // halves it twice, to 0.75.
    EXPECT_EQ(scaleBetweenLevels(2, 0, 3.0f), 12.0f);
    EXPECT_EQ(scaleBetweenLevels(0, 2, 3.0f), 0.75f);
    EXPECT_EQ(scaleBetweenLevels(1, 1, 3.0f), 3.0f);
}

TEST(ScaledImagePyramid, ViewsLevelZeroAndResizesEachLevelFromTheOneBefore) {
    auto src = randomBytes(64 * 48, 3);
    ScaledImagePyramid pyramid;
    ASSERT_TRUE(pyramid.build(src.data(), 64, 48, 3));
    // Level 0 is the caller's buffer itself and not a copy, so src must not be freed or
    // reallocated while the pyramid is in use.
    EXPECT_EQ(pyramid.level(0).pixels(), src.data());
    EXPECT_TRUE(pyramid.level(0).borrowed());
    std::vector<uint8_t> half(32 * 24), quarter(16 * 12);
    halveImageBox(src.data(), half.data(), 64, 48, 1);
    halveImageBox(half.data(), quarter.data(), 32, 24, 1);
    EXPECT_EQ(pixelsOf(pyramid.level(1)), half);
    EXPECT_EQ(pixelsOf(pyramid.level(2)), quarter);
    uint64_t size = 0;
    ASSERT_TRUE(pyramid.serializedSize(size));
    // Levels 1 and 2 hold 768 + 192 = 960 pixels. The 3072 pixels of the borrowed level 0 would
    // not fit in this size, so they are not part of it.
    EXPECT_EQ(size, 1058u);
    pyramid.release();
    EXPECT_EQ(pyramid.levels(), 0);
    ASSERT_TRUE(pyramid.serializedSize(size));
    // A released pyramid still has a size, 12 bytes without any level.
    EXPECT_EQ(size, 12u);
    EXPECT_FALSE(pyramid.build(src.data(), 64, 48, 0));
}

TEST(ScaledImagePyramid, BuildsFourLevelsOfEveryModelSize) {
    // Sides of 1 .. 15 reach levels of 0 or 1 pixels: every step must end and stay in bounds.
    for (int w = 1; w <= 17; ++w) {
        for (int h : {1, 2, 7, 8, 15, 25}) {
            auto src = randomBytes(size_t(w) * h, w * h);
            ScaledImagePyramid pyramid;
            ASSERT_TRUE(pyramid.build(src.data(), w, h, 4)) << w << "x" << h;
            for (int l = 1; l < 4; ++l) {
                // Sides are halved and rounded down: 15 gives 7, 3 and 1, while 7 gives 3, 1 and
                // 0.
                EXPECT_EQ(pyramid.level(l).width(), uint32_t(w >> l));
                EXPECT_EQ(pyramid.level(l).height(), uint32_t(h >> l));
            }
        }
    }
}

TEST(ScaledImagePyramid, ExhaustedMemoryAtAnyStepLeavesNothingHeld) {
    CountingAllocator counter;
    auto src = randomBytes(50 * 40, 4);
    // One pyramid goes through all the failures, so each failed build must also leave it fit for
    // the next attempt. It is declared after the counter and therefore destroyed before it.
    ScaledImagePyramid pyramid;
    for (uint64_t k = 1; k <= 7; ++k) {
        counter.failAllocation(k);
        EXPECT_FALSE(pyramid.build(src.data(), 50, 40, 4)) << k;
        EXPECT_EQ(pyramid.levels(), 0);
        EXPECT_EQ(counter.liveBlocks(), 0) << k;
    }
    counter.failAllocation(0);
    // The same object builds normally once allocations succeed again.
    EXPECT_TRUE(pyramid.build(src.data(), 50, 40, 4));
}

TEST(FramePyramid, HalvesEachLevelAndRebuildsWithoutAllocating) {
    CountingAllocator counter;
    auto frame = randomBytes(160 * 120, 5);
    FramePyramid pyramid;
    buildFramePyramid(pyramid, frame.data(), 160, 120, 4);
    ASSERT_EQ(pyramid.size(), 4u);
    EXPECT_EQ(pyramid[0]->pixels(), frame.data());
    std::vector<uint8_t> expected = frame;
    int w = 160, h = 120;
    for (int l = 1; l < 4; ++l) {
        std::vector<uint8_t> next(size_t(w / 2) * (h / 2));
        // The sides go from 160 x 120 to 80 x 60, 40 x 30 and 20 x 15, so each halving starts from
        // even sides.
        halveImageBox(expected.data(), next.data(), w, h, 1);
        w /= 2, h /= 2;
        expected = next;
        EXPECT_EQ(pixelsOf(*pyramid[size_t(l)]), expected) << l;
    }

    const uint64_t allocations = counter.allocations();
    // The pixels change while their address stays the same, so the rebuild has to compute the
    // levels again even though it sees the same pointer.
    frame[0] ^= 0xFF;
    buildFramePyramid(pyramid, frame.data(), 160, 120, 4);
    EXPECT_EQ(counter.allocations(), allocations);
    // The first pixel of level 1 is the rounded mean of the 2 x 2 block at offsets 0, 1, 160 and
    // 161; adding 2 before the shift rounds halves up.
    EXPECT_EQ(pyramid[1]->pixels()[0], (frame[0] + frame[1] + frame[160] + frame[161] + 2) >> 2);

    // Other pixels are viewed anew; another level count makes a new table.
    auto other = randomBytes(160 * 120, 6);
    buildFramePyramid(pyramid, other.data(), 160, 120, 4);
    EXPECT_EQ(pyramid[0]->pixels(), other.data());
    buildFramePyramid(pyramid, other.data(), 160, 120, 2);
    EXPECT_EQ(pyramid.size(), 2u);
    releaseFramePyramid(pyramid);
    // Release also empties the handle, which then tests as false.
    EXPECT_FALSE(pyramid);
    EXPECT_EQ(frame.size(), 160u * 120u);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(FramePyramid, ExhaustedMemoryIsReportedAndTheTableStaysReleasable) {
    CountingAllocator counter;
    auto frame = randomBytes(64 * 32, 7);
    for (uint64_t k = 1; k <= 8; ++k) {
        FramePyramid pyramid;
        counter.failAllocation(k);
        // This build reports exhausted memory by throwing, unlike the other two pyramids, whose
        // build returns false.
        EXPECT_THROW(buildFramePyramid(pyramid, frame.data(), 64, 32, 4), std::bad_alloc) << k;
        counter.failAllocation(0);
        // The throw can leave a partly filled table, and the caller's release has to free whatever
        // it holds.
        releaseFramePyramid(pyramid);
        EXPECT_EQ(counter.liveBlocks(), 0) << k;
    }
}

}  // namespace
}  // namespace tarvo
