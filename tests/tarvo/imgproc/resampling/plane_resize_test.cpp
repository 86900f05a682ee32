#include "tarvo/imgproc/resampling/plane_resize.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo/imgproc/resampling/image_resampler.h"
#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

TEST(PlaneResize, SamplesWithoutHalfPixelShiftAndRepeatsTheLastColumnAndRow) {
    struct Case {
        int sw, sh, dw, dh, planes;
    };
    // Columns go four at a time with a byte-wise tail, so the widths cover every remainder;
    // the wide cases span several blocks of columns, growing and shrinking, down to a source
    // column wider than a block. Layer 0 of a 1280 x 800 frame is the shape that matters most.
    const Case cases[] = {{10, 8, 13, 10, 1},     {16, 12, 10, 8, 2},   {1, 1, 3, 2, 1},
                          {7, 5, 7, 5, 1},        {2, 3, 5, 4, 1},      {1, 4, 6, 3, 1},
                          {5, 6, 4, 3, 1},        {9, 4, 11, 5, 1},     {13, 3, 6, 7, 1},
                          {640, 30, 1283, 61, 1}, {1100, 9, 530, 5, 2}, {3000, 4, 7, 3, 1},
                          {1280, 24, 1706, 32, 1}};
    const ImageResampler resampler;
    for (const Case& c : cases) {
        auto src = testing::randomBytes(size_t(c.sw) * c.sh * c.planes, c.sw);
        // A bright corner: where the weights sum to a little less or more than 1, a value of
        // 255 truncates to 254 or stays 255, and both forms must agree.
        for (int y = 0; y < c.sh / 2; ++y) std::fill_n(src.begin() + y * c.sw, c.sw / 2, 255);
        std::vector<uint8_t> dst(size_t(c.dw) * c.dh * c.planes, 1);
        resampler.resizeBilinearPlanes(dst.data(), c.dw, c.dh, src.data(), c.sw, c.sh, c.planes);
        const float sx = float(c.sw) / float(c.dw), sy = float(c.sh) / float(c.dh);
        for (int p = 0; p < c.planes; ++p) {
            const uint8_t* s = src.data() + size_t(p) * c.sw * c.sh;
            for (int j = 0; j < c.dh; ++j) {
                for (int i = 0; i < c.dw; ++i) {
                    const float x = float(i) * sx, y = float(j) * sy;
                    const int xi = int(x), yi = int(y);
                    const int x1 = std::min(xi + 1, c.sw - 1), y1 = std::min(yi + 1, c.sh - 1);
                    const double fx = x - xi, fy = y - yi;
                    const double v = (1 - fx) * (1 - fy) * s[yi * c.sw + xi] +
                                     fx * (1 - fy) * s[yi * c.sw + x1] +
                                     (1 - fx) * fy * s[y1 * c.sw + xi] +
                                     fx * fy * s[y1 * c.sw + x1];
                    ASSERT_EQ(dst[size_t(p) * c.dw * c.dh + size_t(j) * c.dw + i], uint8_t(v))
                        << c.sw << "x" << c.sh << " at " << i << "," << j;
                }
            }
        }
    }
    std::vector<uint8_t> cropped(4, 0);
    const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(resampler.cropImageRegion(cropped.data(), 1, 0, 3, 2, src.data(), 3, 2));
    EXPECT_EQ(cropped, (std::vector<uint8_t>{2, 3, 5, 6}));
}

}  // namespace
}  // namespace tarvo
