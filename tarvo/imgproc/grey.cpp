/*
 * Converts interleaved or planar colour to grey with one shared integer formula.
 */
#include "tarvo/imgproc/grey.h"

#include <cstddef>

namespace tarvo {
namespace {

// Adding 512 rounds to nearest: pure red 255 gives 78542 >> 10 = 76.
inline uint8_t grey(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>((306 * r + 601 * g + 117 * b + 512) >> 10);
}

// Both signs are tested, since two negative sizes would multiply to a positive count.
ptrdiff_t pixelCount(int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    return static_cast<ptrdiff_t>(w) * h;
}

}  // namespace

void convertRgbToGrey(const uint8_t* src, uint8_t* dst, int w, int h) {
    const ptrdiff_t n = pixelCount(w, h);
    for (ptrdiff_t i = 0; i < n; ++i) dst[i] = grey(src[3 * i], src[3 * i + 1], src[3 * i + 2]);
}

void convertPlanarRgbToGrey(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dst,
                            int w, int h) {
    const ptrdiff_t n = pixelCount(w, h);
    for (ptrdiff_t i = 0; i < n; ++i) dst[i] = grey(r[i], g[i], b[i]);
}

}  // namespace tarvo
