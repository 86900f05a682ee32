/*
 * Checks the steps that turn a grey image into described keypoints: the corner test on a circle of
 * pixels, the thinning of corners, detection over scale layers, and orientations and descriptors.
 * The corner scan and the orientation histogram are compared with slow versions written out here
 * from their definitions. The descriptor test is chained: a detector runs first, and its corners
 * and layers are then handed to several describers, so that detector has to outlive their calls.
 * Comparing describers on the same corners leaves the way gradients are computed or histograms
 * normalised as the only difference.
 */
#include "tarvo/recognition/pipeline/scale_space_detector.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/recognition_scene.h"
#include "tarvo/recognition/pipeline/keypoint_describer.h"

namespace tarvo {
namespace {

// Offsets {dx, dy} of the circle of radius 3, in order around it. Consecutive entries touch, and
// so do entries 15 and 0, so a run of indices modulo 16 is a contiguous arc. ringPatch and
// plainCorner both depend on this order.
constexpr int kRing[16][2] = {{0, 3},  {1, 3},  {2, 2},  {3, 1},   {3, 0},   {3, -1},
                              {2, -2}, {1, -3}, {0, -3}, {-1, -3}, {-2, -2}, {-3, -1},
                              {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};

// A 16 x 16 patch of 100 whose centre's circle holds `value` at `run` positions from `start`.
std::vector<uint8_t> ringPatch(int start, int run, uint8_t value) {
    std::vector<uint8_t> p(16 * 16, 100);
    for (int k = 0; k < run; ++k) {
        // The modulo lets a run pass the end of the table: start 11 with run 10 covers positions
        // 11 to 15 and 0 to 4.
        const int* d = kRing[(start + k) % 16];
        p[size_t((8 + d[1]) * 16 + 8 + d[0])] = value;
    }
    return p;
}

// The tile is the single pixel (8, 8), the centre of the patch, so the count is 0 or 1. The circle
// spans 5 to 11 and stays inside the 16 x 16 patch.
int cornersOf(const std::vector<uint8_t>& patch, float t) {
    DetectorWorkRecord work;
    std::vector<DetectedKeypoint> out(16);
    int32_t count = 0;
    fastDetect(work, patch.data(), 8, 8, 16, 16, 1, 1, out.data(), count, 16, t);
    return count;
}

TEST(SegmentTest, NeedsTenContiguousPixelsBeyondTheThreshold) {
    for (int start : {0, 5, 11}) {  // 11 wraps past position 15
        EXPECT_EQ(cornersOf(ringPatch(start, 9, 200), 10.0f), 0) << start;
        EXPECT_EQ(cornersOf(ringPatch(start, 10, 200), 10.0f), 1) << start;
        // The dark side: 20 lies below 100 - 10.
        EXPECT_EQ(cornersOf(ringPatch(start, 10, 20), 10.0f), 1) << start;
    }
    EXPECT_EQ(cornersOf(ringPatch(3, 12, 110), 10.0f), 0);  // p + t is not brighter
    EXPECT_EQ(cornersOf(ringPatch(3, 12, 111), 10.0f), 1);
}

// The segment test from its definition, one pixel at a time: at least ten contiguous circle
// pixels (cyclically) brighter than p + t or darker than p - t.
bool plainCorner(const std::vector<uint8_t>& image, int width, int x, int y, float t) {
    // There is no bounds check, so the caller must keep x and y at least 3 pixels from each
    // border.
    const float p = image[size_t(y) * width + x];
    // Bright and dark are scanned separately, so that a bright arc followed by a dark one cannot
    // add up to ten.
    for (const int sign : {1, -1}) {
        int best = 0, run = 0;
        // Two laps around the circle catch an arc that crosses from position 15 to 0: positions 11
        // to 15 and 0 to 4 appear as the unbroken steps 11 to 20.
        for (int k = 0; k < 32; ++k) {
            const int* d = kRing[k % 16];
            const float c = image[size_t(y + d[1]) * width + x + d[0]];
            run = (sign > 0 ? c > p + t : c < p - t) ? run + 1 : 0;
            best = std::max(best, run);
        }
        if (best >= 10) return true;
    }
    return false;
}

// Whole images and tiles of any width and offset, fractional, zero, negative and rounding
// thresholds and a capacity that ends the scan: the corners and their order are those of the
// plain test, row by row.
TEST(SegmentTest, FindsTheCornersOfThePlainTestInScanOrder) {
    const fixture::Picture p = fixture::syntheticPicture(9, 203, 61);
    struct Tile {
        int x0, y0, w, h, capacity;
        float t;
    };
    // Some tiles overlap the 3 pixel border: the third keeps only columns 3 to 6, and the fifth
    // ends at column 199 and row 57. With t = -0.5 a pixel equal to the centre counts as brighter
    // (100 > 99.5), so even flat areas give corners.
    const Tile tiles[] = {{0, 0, 203, 61, 100000, 6.0f},
                          {5, 2, 97, 40, 100000, 6.5f},
                          {1, 7, 6, 30, 100000, 3.25f},
                          {0, 0, 203, 61, 17, 6.0f},
                          {190, 50, 13, 11, 100000, 2.0f},
                          {0, 0, 203, 61, 100000, 6.3f},
                          {0, 0, 203, 61, 100000, 0.0f},
                          {2, 3, 150, 50, 100000, -0.5f},
                          // 1 + t rounds up to 2 while 0 + t stays below 1: the bounds move
                          // with the pixel value.
                          {0, 0, 203, 61, 100000, 0.99999994f}};
    for (const Tile& tile : tiles) {
        std::vector<DetectedKeypoint> expected;
        for (int y = std::max(tile.y0, 3); y < std::min(tile.y0 + tile.h, p.height - 3); ++y) {
            for (int x = std::max(tile.x0, 3); x < std::min(tile.x0 + tile.w, p.width - 3); ++x) {
                // Once the capacity is reached nothing more is added, so the list holds the first
                // corners in scan order, as a scan that stops early would give.
                if (int(expected.size()) < tile.capacity &&
                    plainCorner(p.pixels, p.width, x, y, tile.t)) {
                    DetectedKeypoint k;
                    k.x = float(x);
                    k.y = float(y);
                    expected.push_back(k);
                }
            }
        }
        // Without any expected corner the comparison below would prove nothing.
        ASSERT_FALSE(expected.empty()) << tile.x0 << "," << tile.y0;
        DetectorWorkRecord work;
        // One slot per pixel is enough even where the tile's capacity of 100000 is larger, since a
        // pixel yields at most one corner.
        std::vector<DetectedKeypoint> out(size_t(p.width) * p.height);
        int32_t count = 0;
        fastDetect(work, p.pixels.data(), tile.x0, tile.y0, p.width, p.height, tile.w, tile.h,
                   out.data(), count, tile.capacity, tile.t);
        ASSERT_EQ(count, int32_t(expected.size())) << tile.x0 << "," << tile.y0;
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(out[size_t(i)].x, expected[size_t(i)].x) << i;
            EXPECT_EQ(out[size_t(i)].y, expected[size_t(i)].y) << i;
        }
    }
}

TEST(SegmentTest, ThinningKeepsTiesAndNeedsFiveCorners) {
    std::vector<uint8_t> image(32 * 32, 0);
    std::vector<DetectedKeypoint> corners(6), out(6);
    for (int i = 0; i < 6; ++i) {
        // Six corners side by side in one row, so each has a direct neighbour that could suppress
        // it.
        corners[size_t(i)].x = float(10 + i);
        corners[size_t(i)].y = 10.0f;
    }
    DetectorWorkRecord work;
    // Starts at -1 so that the check fails if the count is never written.
    int32_t count = -1;
    // A flat image scores every corner 0: equal neighbours suppress nothing.
    ASSERT_TRUE(fastScoreSuppress(work, image.data(), 32, 32, corners.data(), 6, 10.0f, out.data(),
                                  count, 6));
    EXPECT_EQ(count, 6);
    // Four corners are too few: the call still succeeds but returns none, overwriting the earlier
    // 6.
    ASSERT_TRUE(fastScoreSuppress(work, image.data(), 32, 32, corners.data(), 4, 10.0f, out.data(),
                                  count, 6));
    EXPECT_EQ(count, 0);
}

TEST(ScaleSpaceDetector, SpreadsStrongestCornersOverCellsAndLayers) {
    const fixture::Picture p = fixture::syntheticPicture(5, 640, 480);
    ScaleSpaceDetector detector;
    detector.threshold = 6.0f;
    // A zero side is refused with 0; the valid size after it returns 1.
    ASSERT_EQ(detector.setCellSize(0, 100), 0);
    ASSERT_EQ(detector.setCellSize(100, 100), 1);
    std::vector<DetectedKeypoint> out(400);
    int32_t n = 0;
    ASSERT_TRUE(detector.detect(p.pixels.data(), p.width, p.height, 1, out.data(), n, 400));
    ASSERT_GT(n, 50);
    EXPECT_LE(n, 400);
    // Indexed by layer number. Layers start at 1, so entry 0 stays unused.
    int perLayer[7] = {};
    for (int32_t i = 0; i < n; ++i) {
        const DetectedKeypoint& k = out[size_t(i)];
        // Scores fall over the whole list, not just within a layer.
        if (i > 0) {
            EXPECT_LE(k.score, out[size_t(i - 1)].score);
        }
        ASSERT_GE(k.layer, 1);
        ++perLayer[k.layer];
        // Positions are in pixels of the input image, also for corners found on the smaller
        // layers.
        EXPECT_TRUE(k.x >= 0 && k.x < 640 && k.y >= 0 && k.y < 480);
    }
    // No layer may take more than half of the 400 places, so strong fine detail cannot crowd out
    // the coarser layers.
    for (int l = 1; l < 7; ++l) EXPECT_LE(perLayer[l], 200) << l;

    // A frame too small for the upper layers still detects on what it has.
    std::vector<uint8_t> tiny(20 * 20, 7);
    ASSERT_TRUE(detector.detect(tiny.data(), 20, 20, 1, out.data(), n, 400));
    EXPECT_EQ(n, 0);
}

TEST(KeypointDescriber, OrientationHistogramWeighsEachPixelByItsGaussian) {
    // Gradient planes of a random layer, then windows of radius 4 to 17 (layer scales 0.8 to 4),
    // inside the layer and cut by each border.
    const fixture::Picture p = fixture::syntheticPicture(4, 90, 70);
    // Only layer 1 is filled, and the keypoints below name that layer.
    Volume<uint8_t> layers[2];
    layers[1].resize(90, 70, 1);
    std::copy(p.pixels.begin(), p.pixels.end(), layers[1].data());
    KeypointDescriber describer(8);
    // Has to run before orientationHistogram, which works on the angle and magnitude planes
    // computed here.
    describer.computeGradientPlanes(layers, 2, true);
    const Volume<float>& angle = describer.orientationPlanes[1];
    const Volume<float>& magnitude = describer.magnitudePlanes[1];
    for (const float scale : {0.8f, 1.0f, 1.33f, 1.5f, 2.2f, 3.2f, 3.4f, 4.0f}) {
        // One point in the middle, one near each border and one in the corner, so that windows are
        // cut on every side.
        for (const auto& [x, y] : {std::pair{45, 35}, {2, 35}, {88, 3}, {40, 68}, {0, 0}}) {
            DetectedKeypoint k;
            k.layer = 1;
            k.layerX = x;
            k.layerY = y;
            k.layerScale = scale;
            describer.orientationHistogram(k);
            float bins[36] = {};
            const float sigma = 1.5f * scale;
            // The radius is three sigma, 3 x 1.5 x scale, rounded to the nearest pixel: scale 1.0
            // gives floor(5.0) = 5 and scale 2.2 gives floor(10.4) = 10.
            const auto r = int32_t(std::floor(4.5f * scale + 0.5f));
            for (int32_t dy = -r; dy <= r; ++dy) {
                for (int32_t dx = -r; dx <= r; ++dx) {
                    const int32_t px = x + dx, py = y + dy;
                    // Only columns 2 to 87 and rows 2 to 67 contribute; the pixels nearest the
                    // border are left out.
                    if (!(1 < px && px < 90 - 2 && 1 < py && py < 70 - 2)) continue;
                    const size_t at = size_t(py) * 90 + size_t(px);
                    // Maps -pi to pi onto 36 bins of ten degrees, since 36 / (2 pi) is 5.729578.
                    // Angle 0 falls into bin 18, while pi rounds to 36 and is wrapped to bin 0,
                    // the same direction as -pi.
                    auto bin =
                        int32_t(std::floor((angle.data()[at] + float(M_PI)) * 5.729578f + 0.5f));
                    if (bin > 35) bin = 0;
                    const float g = -float(dx * dx + dy * dy);
                    bins[bin] += magnitude.data()[at] * std::exp(g / (2.0f * sigma * sigma));
                }
            }
            for (int b = 0; b < 36; ++b) {
                // Compared for exact equality. Float sums depend on the order of the additions, so
                // the reference has to add pixels row by row, and a describer that sums in another
                // order can fail here.
                ASSERT_EQ(describer.orientationBins[b], bins[b]) << scale << " " << x << "," << y;
            }
        }
    }
}

TEST(KeypointDescriber, GivesUnitDescriptorsAndCentrePolarCoordinates) {
    const fixture::Picture p = fixture::syntheticPicture(9, 400, 300);
    ScaleSpaceDetector detector;
    detector.threshold = 6.0f;
    detector.setCellSize(100, 100);
    std::vector<DetectedKeypoint> corners(4096);
    int32_t n = 0;
    ASSERT_TRUE(detector.detect(p.pixels.data(), p.width, p.height, 1, corners.data(), n, 4096));
    KeypointDescriber describer(64);
    ASSERT_TRUE(describer.describeKeypointsTabled(corners.data(), n, detector.scaleLayers(),
                                                  detector.builtLayers(), p.width, p.height, 0));
    ASSERT_EQ(describer.recordCount, 64);  // capacity ends the orientations
    for (int32_t j = 0; j < describer.recordCount; ++j) {
        const KeypointRecord& r = describer.records[size_t(j)];
        float norm = 0.0f;
        for (int i = 0; i < 128; ++i) norm += r.descriptor[i] * r.descriptor[i];
        // norm is the squared length; for a unit vector that is 1 as well.
        EXPECT_NEAR(norm, 1.0f, 1e-4f);
        // The range is half open: pi itself has to be reported as -pi, so each direction has one
        // value.
        EXPECT_GE(r.geometry.m_ori, -float(M_PI));
        EXPECT_LT(r.geometry.m_ori, float(M_PI));
        // (200, 150) is the middle of the 400 x 300 picture. dy is negated for the angle because
        // image rows grow downwards: for a keypoint at (200, 200) dy is -50 and the centre lies at
        // +pi/2, upwards.
        const float dx = 200.0f - r.geometry.m_srcX, dy = 150.0f - r.geometry.m_srcY;
        EXPECT_NEAR(r.geometry.m_center_offset, std::hypot(dx, dy), 1e-3f);
        EXPECT_NEAR(r.geometry.m_center_ori, std::atan2(-dy, dx), 1e-5f);
    }

    // Gradients by square root and atan2 instead of the tables: the same keypoints.
    KeypointDescriber direct(64);
    ASSERT_TRUE(direct.describeKeypoints(corners.data(), n, detector.scaleLayers(),
                                         detector.builtLayers(), p.width, p.height, 0));
    ASSERT_EQ(direct.recordCount, 64);
    float largest = 0.0f;
    for (int32_t j = 0; j < 64; ++j) {
        const KeypointRecord& a = describer.records[size_t(j)];
        const KeypointRecord& b = direct.records[size_t(j)];
        // Record j must be the same keypoint in both describers; otherwise the descriptor
        // differences below would compare unrelated points.
        ASSERT_EQ(a.geometry.m_srcX, b.geometry.m_srcX) << j;
        EXPECT_NEAR(a.geometry.m_ori, b.geometry.m_ori, 1e-3f) << j;
        for (int i = 0; i < 128; ++i) {
            largest = std::max(largest, std::fabs(a.descriptor[i] - b.descriptor[i]));
        }
    }
    EXPECT_LT(largest, 1e-3f);

    // Root mode: square roots of an L1-normalised histogram, so the squares sum to 1.
    KeypointDescriber rooted(64);
    // Differs from the first describer's call only in the last argument, which selects root mode.
    ASSERT_TRUE(rooted.describeKeypointsTabled(corners.data(), n, detector.scaleLayers(),
                                               detector.builtLayers(), p.width, p.height, 1));
    for (int32_t j = 0; j < rooted.recordCount; ++j) {
        float squares = 0.0f;
        for (int i = 0; i < 128; ++i)
            squares +=
                rooted.records[size_t(j)].descriptor[i] * rooted.records[size_t(j)].descriptor[i];
        EXPECT_NEAR(squares, 1.0f, 1e-4f) << j;
    }
}

}  // namespace
}  // namespace tarvo
