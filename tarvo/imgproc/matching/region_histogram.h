// Histogram of the grey levels of a rectangle.
#pragma once

#include <cstdint>

namespace tarvo {

// Clears hist[0 .. 2^bits - 1], then counts every pixel p of the inclusive rectangle
// x0 .. x1, y0 .. y1 (starting at image + y0 * stride + x0) in bin p >> (8 - bits). An empty
// column or row range counts nothing. bits outside 0 .. 8 leaves hist untouched.
void histogramImage(const uint8_t* image, int x0, int y0, int x1, int y1, int stride, int bits,
                    uint32_t* hist);

}  // namespace tarvo
