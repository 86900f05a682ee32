/*
 * Tests corner detection at three depths: the whole detector on a drawn rectangle, the 5x5
 * suppression on a hand-written response map, and the gridded detector on textured pictures. The
 * gridded results are checked against the plain detector, run on the same tile through a pointer
 * into the picture. Both therefore have to agree on tile origin, tile size and order of strength.
 */
#include "tarvo/tracking/detect/corner_detector.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/picture.h"

namespace tarvo {
namespace {

using testing::Picture;

// Runs the detector with buffers sized from the picture: the work plane needs four int16 values
// per pixel, the response one float per pixel. The output starts at its capacity of 10000 and is
// then cut to the returned count.
std::vector<CornerPoint> corners(const Picture& p, float threshold) {
    std::vector<int16_t> work(4 * p.pixels.size());
    std::vector<float> response(p.pixels.size());
    std::vector<CornerPoint> out(10000);
    const int32_t n = detectCorners(p.pixels.data(), p.width, p.width, p.height, &threshold,
                                    out.data(), 10000, work.data(), response.data());
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(Corners, ARectangleGivesItsFourCornersStrongestFirst) {
    Picture p = testing::flatPicture(80, 60, 30);
    for (int32_t y = 20; y < 40; ++y) {
        for (int32_t x = 25; x < 55; ++x) p.pixels[y * 80 + x] = 220;
    }
    const std::vector<CornerPoint> found = corners(p, 10.0f);
    ASSERT_EQ(found.size(), 4u);
    for (size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].score, found[i].score);
    // The bright pixels cover x 25 to 54 and y 20 to 39, so the true edges lie half a pixel
    // outside, at 24.5, 54.5, 19.5 and 39.5. Each corner may be up to two pixels off in either
    // direction.
    for (const CornerPoint& c : found) {
        const bool nearX = std::abs(c.x - 24.5f) < 2.0f || std::abs(c.x - 54.5f) < 2.0f;
        const bool nearY = std::abs(c.y - 19.5f) < 2.0f || std::abs(c.y - 39.5f) < 2.0f;
        EXPECT_TRUE(nearX && nearY) << c.x << ", " << c.y;
    }
    EXPECT_TRUE(corners(testing::flatPicture(80, 60, 30), 0.0f).empty());
}

TEST(Corners, SuppressionIsStrictAndAboveTheThreshold) {
    const int32_t w = 20, h = 12;
    std::vector<float> response(w * h, 0.0f);
    response[6 * w + 10] = 5.0f;                         // a lone peak
    // Neither of the equal peaks is strictly greater than its neighbour, so both drop out. A rule
    // using >= would keep one or both and change the count below.
    response[6 * w + 15] = response[6 * w + 16] = 7.0f;  // two equal peaks side by side
    response[3 * w + 6] = 2.0f;                          // on the threshold
    CornerPoint out[8];
    const float threshold = 2.0f;
    const int32_t n = suppressNonMaxima5x5(out, 8, response.data(), w, h, &threshold, 2);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0].x, 10.0f);
    EXPECT_EQ(out[0].y, 6.0f);
    EXPECT_EQ(out[0].score, 5.0f);
}

TEST(Corners, TheGridKeepsAtMostPerCellTheStrongestOfEachCell) {
    const Picture p = testing::makePicture(260, 200, 3);
    const float threshold = 10.0f;
    const int32_t cellsX = 4, cellsY = 3, cw = 60, ch = 60;
    std::vector<CornerPoint> out(1000);
    const int32_t n =
        detectCornersAlloc(p.pixels.data(), p.width, p.height, &threshold, cw, ch, cellsX, cellsY,
                           2, out.data(), 1000, nullptr, 10, nullptr, nullptr);
    // More corners than cells means that at least one cell kept two, so the limit of two per cell
    // is really exercised.
    ASSERT_GT(n, cellsX * cellsY);
    EXPECT_LE(n, 2 * cellsX * cellsY);
    // Cell by cell (a cell mask with one cell set), the kept corners are the two strongest of
    // that cell's tile, moved to image coordinates.
    std::vector<int16_t> work(4 * 70 * 70);
    std::vector<float> response(70 * 70);
    std::vector<CornerPoint> tile(5000);
    for (int32_t cell = 0; cell < cellsX * cellsY; ++cell) {
        std::vector<uint8_t> only(cellsX * cellsY, 0);
        only[cell] = 1;
        const int32_t kept =
            detectCornersAlloc(p.pixels.data(), p.width, p.height, &threshold, cw, ch, cellsX,
                               cellsY, 2, out.data(), 1000, nullptr, 10, nullptr, only.data());
        // Tiles start 60 pixels apart after the margin of 10 but are up to 70 wide, so neighbours
        // overlap by 10. Cell 5 is column 1, row 1 and starts at (70, 70). Cell 3 starts at x =
        // 190 and is cut to 260 - 10 - 190 = 60 pixels.
        const int32_t x0 = (cell % cellsX) * cw + 10, y0 = (cell / cellsX) * ch + 10;
        const int32_t tw = std::min(70, p.width - 10 - x0), th = std::min(70, p.height - 10 - y0);
        const int32_t m =
            detectCorners(p.pixels.data() + y0 * p.width + x0, p.width, tw, th, &threshold,
                          tile.data(), 5000, work.data(), response.data());
        // A tile with fewer than two corners gives what it has. The comparison by index below
        // works because the plain detector returns its strongest corners first.
        ASSERT_EQ(kept, std::min(m, 2)) << cell;
        for (int32_t i = 0; i < kept; ++i) {
            EXPECT_EQ(out[i].score, tile[i].score);
            EXPECT_EQ(out[i].x, tile[i].x + x0);
            EXPECT_EQ(out[i].y, tile[i].y + y0);
        }
    }
    // A cell mask skips cells.
    std::vector<uint8_t> cellMask(cellsX * cellsY, 0);
    cellMask[0] = 1;
    const int32_t one =
        detectCornersAlloc(p.pixels.data(), p.width, p.height, &threshold, cw, ch, cellsX, cellsY,
                           2, out.data(), 1000, nullptr, 10, nullptr, cellMask.data());
    EXPECT_LE(one, 2);
    for (int32_t i = 0; i < one; ++i) EXPECT_LT(out[i].x, 10 + 70);
}

TEST(Corners, TilesCutToNothingAtTheEdgeAreSkipped) {
    // A 25-pixel side with ten cells of one pixel and margin 10: the last tiles would be
    // zero or negative wide.
    const Picture p = testing::makePicture(25, 300, 5);
    const float threshold = 1.0f;
    std::vector<CornerPoint> out(100);
    const int32_t n = detectCornersAlloc(p.pixels.data(), p.width, p.height, &threshold, 1, 28, 10,
                                         10, 1, out.data(), 100, nullptr, 10, nullptr, nullptr);
    // With the margin of 10 on both sides of 25 pixels, only x from 10 up to but not including 15
    // can hold a corner.
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_GE(out[i].x, 10.0f);
        EXPECT_LT(out[i].x, 15.0f);
    }
}

}  // namespace
}  // namespace tarvo
