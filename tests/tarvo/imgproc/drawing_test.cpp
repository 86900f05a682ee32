/*
 * Checks line, marker and border drawing on small zeroed buffers by comparing the pixels that
 * changed with the expected coordinates or their count. drawn() turns a buffer into a set of (x,
 * y) pairs and looks at the first channel alone, so the other channels are compared directly where
 * they matter. Cases that must draw nothing end with a buffer that still holds only zeros.
 */
#include "tarvo/imgproc/drawing.h"

#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using Pixels = std::set<std::pair<int, int>>;

// The first value must not be 0, since drawn() finds pixels by it. The mean of the three is 30,
// the value the one-channel marker test expects.
const uint8_t kColour[3] = {10, 20, 60};

// The pixels of an image of width w and c channels whose first channel is not 0.
Pixels drawn(const std::vector<uint8_t>& img, int w, int c) {
    Pixels set;
    // i is the offset of a pixel's first channel: with w = 8 and c = 3, offset 33 is pixel 11, so
    // x = 11 % 8 = 3 and y = 11 / 8 = 1.
    for (size_t i = 0; i < img.size(); i += size_t(c))
        if (img[i] != 0) set.insert({int(i / size_t(c)) % w, int(i / size_t(c)) / w});
    return set;
}

TEST(Drawing, LinesStepAlongTheLongerAxisAndRoundTheOther) {
    const int w = 8, h = 6;
    std::vector<uint8_t> img(w * h * 3, 0);
    drawLine(img.data(), w, h, 3, 0, 0, 3, 1, kColour);
    // y rises by 1/3 per column, so 0, 0.33, 0.67 and 1 round to 0, 0, 1 and 1.
    EXPECT_EQ(drawn(img, w, 3), (Pixels{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    EXPECT_EQ(img[0], 10);
    EXPECT_EQ(img[1], 20);
    EXPECT_EQ(img[2], 60);

    std::vector<uint8_t> reversed(w * h * 3, 0);
    drawLine(reversed.data(), w, h, 3, 3, 1, 0, 0, kColour);
    EXPECT_EQ(reversed, img);

    std::vector<uint8_t> steep(w * h * 3, 0);
    drawLine(steep.data(), w, h, 3, 2, 5, 1, 0, kColour);
    EXPECT_EQ(drawn(steep, w, 3).size(), 6u);
    // The set sorts by x and then by y, so its first element is the upper end of the line.
    EXPECT_EQ(*drawn(steep, w, 3).begin(), std::make_pair(1, 0));

    // Partly outside: only the pixels inside are set.
    std::vector<uint8_t> clipped(w * h * 3, 0);
    drawLine(clipped.data(), w, h, 3, -5, -5, 20, 20, kColour);
    EXPECT_EQ(drawn(clipped, w, 3), (Pixels{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}));
}

TEST(Drawing, StraightLinesAlongTheStepAxisDoNotDivideByZero) {
    const int w = 5, h = 5;
    std::vector<uint8_t> img(w * h * 3, 0);
    drawLineRgb(img.data(), w, h, 3, 2, 3, 2, 3, kColour);
    EXPECT_EQ(drawn(img, w, 3), (Pixels{{2, 3}}));
    std::vector<uint8_t> steep(w * h * 3, 0);
    // The steep form steps along y, where these ends do not differ, so only the first end is set
    // although x runs from 1 to 3.
    drawLineRgbSteep(steep.data(), w, h, 3, 1, 4, 3, 4, kColour);
    EXPECT_EQ(drawn(steep, w, 3), (Pixels{{1, 4}}));
}

TEST(Drawing, NothingIsDrawnOnOtherChannelCountsOrForEqualEnds) {
    std::vector<uint8_t> grey(16, 0);
    drawLine(grey.data(), 4, 4, 1, 0, 0, 3, 3, kColour);
    // drawLine skips equal ends, while drawLineRgb called directly sets one pixel for them.
    drawLine(grey.data(), 4, 4, 3, 1, 1, 1, 1, kColour);
    EXPECT_EQ(grey, std::vector<uint8_t>(16, 0));
}

TEST(Drawing, MarkersOmitThePositiveEnd) {
    const int w = 20, h = 20;
    std::vector<uint8_t> img(w * h, 0);
    drawMarker(img.data(), w, h, 1, 10, 10, 2, kColour);
    Pixels expected;
    // Size 2 around 10 covers 8 to 11, because 10 + 2 is left out.
    for (int i = 8; i <= 11; ++i) expected.insert({10, i}), expected.insert({i, 10});
    EXPECT_EQ(drawn(img, w, 1), expected);
    EXPECT_EQ(img[10 * w + 10], 30);

    std::vector<uint8_t> corner(w * h * 3, 0);
    drawMarker(corner.data(), w, h, 3, 0, 0, 1, kColour);
    EXPECT_EQ(drawn(corner, w, 3), (Pixels{{0, 0}}));
    std::vector<uint8_t> none(w * h * 3, 0);
    drawMarker(none.data(), w, h, 3, 0, 0, 0, kColour);
    // The arms would reach columns 17 to 19, but the centre at x = 20 is outside the width, so
    // nothing is drawn.
    drawMarker(none.data(), w, h, 3, 20, 5, 3, kColour);
    drawMarker(none.data(), w, h, 2, 5, 5, 3, kColour);
    EXPECT_EQ(drawn(none, w, 3).size(), 0u);
}

TEST(Drawing, BordersStayInsideTheImageAtAnyThickness) {
    std::vector<uint8_t> img(4 * 4 * 3, 0);
    drawBorder(img.data(), 4, 4, 3, 1, kColour);
    EXPECT_EQ(drawn(img, 4, 3).size(), 12u);
    // Bands thicker than the image (2t >= h, t > w) cover it and write nothing beyond it.
    for (int t : {2, 3, 4, 9, 1000}) {
        std::vector<uint8_t> thick(3 * 5, 0);
        drawBorder(thick.data(), 3, 5, 1, t, kColour);
        EXPECT_EQ(drawn(thick, 3, 1).size(), 15u) << t;
    }
    std::vector<uint8_t> wide(10 * 9, 0);
    drawBorder(wide.data(), 10, 9, 1, 4, kColour);
    EXPECT_EQ(drawn(wide, 10, 1).size(), 90u - 2u);  // rows 4 .. 4, columns 4 .. 5 stay
    std::vector<uint8_t> four(4 * 4 * 4, 0);
    drawBorder(four.data(), 4, 4, 4, 1, kColour);
    EXPECT_EQ(four, std::vector<uint8_t>(4 * 4 * 4, 0));
}

}  // namespace
}  // namespace tarvo
