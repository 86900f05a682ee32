/*
 * Copies and rewrites pixels in buffers that the caller owns and sizes, and keeps no state between
 * calls. Copies go row by row through memcpy, while the per-pixel operations run one flat loop
 * over pixelCount() entries. Offsets are widened before they are multiplied, so large images do
 * not overflow 32-bit arithmetic.
 */
#include "tarvo/core/image_buffers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tarvo {
namespace {

// A zero or negative side counts as no pixels; cast directly, a negative side would become a huge
// size_t.
size_t pixelCount(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return 0;
    return static_cast<size_t>(w) * static_cast<size_t>(h);
}

// Folds v at the edges of an extent n. For n = 10 the constants are 9, 7 and 10: -3 gives 3, 9
// gives 8, 9.5 gives 7.5, and 8.9 stays as it is.
void reflect(float& v, int32_t n) {
    const float far = static_cast<float>(n - 1);
    const float fold = static_cast<float>(n - 3);
    const float extent = static_cast<float>(n);
    if (v < 0.0f) {
        v = -v;
        // A point far to the left can land past the right edge once mirrored: with n = 10, -12
        // becomes 12 and then 5.
        if (v >= far) v = fold - (v - extent);
    }
    if (v >= far) {
        v = fold - (v - extent);
        // The opposite case: with n = 10, 20 folds to -3 and then to 3.
        if (v < 0.0f) v = -v;
    }
}

}  // namespace

bool cropImageRegion(uint8_t* dst, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     const uint8_t* src, int32_t srcWidth, int32_t srcHeight) {
    if (!(x0 < x1 && y0 < y1 && x0 >= 0 && y0 >= 0 && x1 <= srcWidth && y1 <= srcHeight)) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(x1 - x0);
    for (int32_t y = y0; y < y1; ++y) {
        std::memcpy(dst + static_cast<ptrdiff_t>(y - y0) * (x1 - x0),
                    src + static_cast<ptrdiff_t>(y) * srcWidth + x0, rowBytes);
    }
    return true;
}

bool cropImage(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int8_t channels,
               int32_t x, int32_t y, int32_t w, int32_t h) {
    // The sums are 64-bit, so x + w cannot wrap to a negative value and pass the test.
    if (x < 0 || y < 0 || w < 0 || h < 0 || int64_t{x} + w > width || int64_t{y} + h > height) {
        return false;
    }
    // channels is signed; a negative count would turn into a huge rowBytes.
    if (channels <= 0) return true;
    const size_t rowBytes = static_cast<size_t>(w) * channels;
    for (int32_t r = 0; r < h; ++r) {
        std::memcpy(dst + static_cast<ptrdiff_t>(r) * w * channels,
                    src + (static_cast<ptrdiff_t>(y + r) * width + x) * channels, rowBytes);
    }
    return true;
}

void copyImageStrided(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                      int32_t channels, int32_t srcStride, int32_t dstStride) {
    if (height <= 0 || width <= 0 || channels <= 0) return;
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    if (srcStride == width && dstStride == width) {
        std::memcpy(dst, src, rowBytes * static_cast<size_t>(height));
        return;
    }
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride * channels,
                    src + static_cast<ptrdiff_t>(y) * srcStride * channels, rowBytes);
    }
}

void fillImage(uint8_t* dst, int32_t w, int32_t h, int32_t value) {
    const size_t n = pixelCount(w, h);
    // Only the low byte counts: 300 fills with 44.
    if (n != 0) std::memset(dst, static_cast<uint8_t>(value), n);
}

bool thresholdImage(uint8_t* pixels, int32_t w, int32_t h, uint8_t threshold, uint8_t value) {
    if (pixels == nullptr) return false;
    const size_t n = pixelCount(w, h);
    for (size_t i = 0; i < n; ++i) pixels[i] = pixels[i] >= threshold ? value : 0;
    return true;
}

void extractChannel(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t k) {
    const size_t n = pixelCount(w, h);
    // Reads run at or ahead of writes, so dst may be src itself. k must be 0, 1 or 2.
    for (size_t i = 0; i < n; ++i) dst[i] = src[3 * i + k];
}

void expandGreyToRgb(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h) {
    const size_t n = pixelCount(w, h);
    // dst must not overlap src: the first pixel already writes bytes 0 to 2, which would destroy
    // src[1] and src[2] before they are read.
    for (size_t i = 0; i < n; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = src[i];
}

float largerAxisRatio(int32_t a, int32_t b, int32_t c, int32_t d) {
    return std::max(static_cast<float>(a) / static_cast<float>(c),
                    static_cast<float>(b) / static_cast<float>(d));
}

void reflectIntoImage(float& x, float& y, int32_t width, int32_t height) {
    reflect(x, width);
    reflect(y, height);
}

}  // namespace tarvo
