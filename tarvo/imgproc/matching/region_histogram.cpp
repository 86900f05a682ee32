/*
 * Each pixel's top bits pick its bin, in one pass over the rectangle.
 */
#include "tarvo/imgproc/matching/region_histogram.h"

#include <cstddef>
#include <cstring>

namespace tarvo {

void histogramImage(const uint8_t* image, int x0, int y0, int x1, int y1, int stride, int bits,
                    uint32_t* hist) {
    if (bits < 0 || bits > 8) return;
    std::memset(hist, 0, sizeof(uint32_t) << bits);
    // With bits = 3 the shift is 5, so grey 200 lands in bin 6.
    const int shift = 8 - bits;
    for (int y = y0; y <= y1; ++y) {
        const uint8_t* row = image + static_cast<ptrdiff_t>(y) * stride;
        for (int x = x0; x <= x1; ++x) ++hist[row[x] >> shift];
    }
}

}  // namespace tarvo
