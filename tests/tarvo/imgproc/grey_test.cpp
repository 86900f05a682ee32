/*
 * Checks that interleaved and planar RGB input give the same grey bytes, first on single pixels
 * with fixed results and then on random images against the integer formula.
 */
#include "tarvo/imgproc/grey.h"

#include <vector>

#include <gtest/gtest.h>

#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

TEST(Grey, WeighsRedGreenAndBlueAndKeepsGreyColours) {
    struct Case {
        uint8_t r, g, b, grey;
    };
    const Case cases[] = {{255, 255, 255, 255}, {255, 0, 0, 76}, {0, 255, 0, 150},
                          {0, 0, 255, 29},      {0, 0, 0, 0},    {128, 128, 128, 128}};
    for (const Case& c : cases) {
        const uint8_t rgb[3] = {c.r, c.g, c.b};
        uint8_t grey = 0;
        convertRgbToGrey(rgb, &grey, 1, 1);
        EXPECT_EQ(grey, c.grey);
        convertPlanarRgbToGrey(&c.r, &c.g, &c.b, &grey, 1, 1);
        EXPECT_EQ(grey, c.grey);
    }
}

TEST(Grey, InterleavedAndPlanarFormsFollowTheFormula) {
    for (int w : testing::edgeSizes()) {
        const int h = 3;
        const size_t n = size_t(w) * h;
        const auto rgb = testing::randomBytes(3 * n, w);
        std::vector<uint8_t> r(n), g(n), b(n), expected(n);
        for (size_t i = 0; i < n; ++i) {
            r[i] = rgb[3 * i];
            g[i] = rgb[3 * i + 1];
            b[i] = rgb[3 * i + 2];
            // The weights add up to 1024, so equal channels keep their value and white stays 255
            // after the shift by 10. The 512 rounds to the nearest value: red 255 alone gives
            // (78030 + 512) >> 10 = 76.
            expected[i] = uint8_t((306 * r[i] + 601 * g[i] + 117 * b[i] + 512) >> 10);
        }
        std::vector<uint8_t> interleaved(n), planar(n);
        convertRgbToGrey(rgb.data(), interleaved.data(), w, h);
        convertPlanarRgbToGrey(r.data(), g.data(), b.data(), planar.data(), w, h);
        EXPECT_EQ(interleaved, expected) << w;
        EXPECT_EQ(planar, expected) << w;
    }
}

}  // namespace
}  // namespace tarvo
