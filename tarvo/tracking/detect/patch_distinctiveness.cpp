/*
 * A patch is copied out of the image, tested for contrast, then compared with its shifted
 * neighbours. The variance test comes first because it needs one pass over the patch, while the
 * ring needs up to twelve correlations. Both steps read the same packed copy, and the image itself
 * is never changed.
 */
#include "tarvo/tracking/detect/patch_distinctiveness.h"

#include <new>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/float_to_int.h"
#include "tarvo/imgproc/matching/template_matching.h"

namespace tarvo {

namespace {

constexpr int32_t kRing[12][2] = {{-1, -2}, {0, -2}, {1, -2}, {-2, -1}, {2, -1}, {-2, 0},
                                  {2, 0},   {-2, 1}, {2, 1},  {-1, 2},  {0, 2},  {1, 2}};

}  // namespace

// Both sides are scaled by the pixel count, which keeps the test in integers. For the 2 x 2 patch
// 0, 0, 10, 10 the sum is 20 and the squares 200, so 200 - 400 / 4 = 100: a minVariance of 24 (96)
// passes, 25 (100) does not.
bool patchVarianceExceeds(int32_t n, uint64_t minVariance, const uint8_t* patch) {
    const uint64_t count = n < 1 ? 0 : uint64_t(n) * uint64_t(n);
    if (count == 0) return false;
    uint64_t sum = 0;
    uint64_t sumSq = 0;
    for (uint64_t i = 0; i < count; ++i) {
        sum += patch[i];
        sumSq += uint64_t{patch[i]} * patch[i];
    }
    // The unsigned difference cannot wrap, as the squared sum over the count never exceeds the sum
    // of squares.
    return sumSq - sum * sum / count > minVariance * count;
}

bool isPatchUniqueInRing(const uint8_t* image, int32_t width, int32_t height, const float* x,
                         const float* y, int32_t n, const uint8_t* patch,
                         const float* correlationThreshold) {
    const int32_t a = (n - 1) / 2;
    // An even patch has one more pixel right and below: n = 8 reaches 3 back and 4 forward, n = 7
    // reaches 3 both ways.
    const int32_t b = n % 2 == 1 ? a : a + 1;
    for (const auto& offset : kRing) {
        const float cx = *x + static_cast<float>(offset[0]);
        const float cy = *y + static_cast<float>(offset[1]);
        const int32_t left = truncToInt(cx - static_cast<float>(a));
        const int32_t top = truncToInt(cy - static_cast<float>(a));
        const int32_t right = truncToInt(cx + static_cast<float>(b));
        const int32_t bottom = truncToInt(cy + static_cast<float>(b));
        // The second pair of tests matters because truncation goes toward zero: with n = 8, width
        // 7 and cx - a = -0.5, left is 0 and right is 6, yet eight columns do not fit.
        if (left < 0 || top < 0 || right >= width || bottom >= height ||
            int64_t{left} + n > width || int64_t{top} + n > height) {
            // A window outside the image is no evidence against the patch, so with none inside the
            // result is true.
            continue;
        }
        const uint8_t* window = image + static_cast<size_t>(top) * width + left;
        if (correlatePatch(window, patch, width, n) >= *correlationThreshold) return false;
    }
    return true;
}

bool isPatchDistinctive(const uint8_t* image, int32_t width, int32_t height, const float* x,
                        const float* y, int32_t n, const float* correlationThreshold,
                        uint64_t minVariance, uint8_t* patchScratch) {
    // Equals the reach `a` in isPatchUniqueInRing, which keeps the ring offsets relative to this
    // copy.
    const int32_t half = n % 2 == 1 ? (n - 1) / 2 : n / 2 - 1;
    const int32_t left = truncToInt(*x - static_cast<float>(half));
    const int32_t top = truncToInt(*y - static_cast<float>(half));
    // In 64 bits: a saturated origin from a far-off mapped point must not wrap inside.
    if (left < 0 || top < 0 || int64_t{left} + n > width || int64_t{top} + n > height) return false;
    AllocArray<uint8_t> ownScratch;
    if (patchScratch == nullptr) {
        try {
            ownScratch = AllocArray<uint8_t>(uint64_t(n) * uint64_t(n));
        } catch (const std::bad_alloc&) {
            return false;
        }
        patchScratch = ownScratch.data();
    }
    for (int32_t row = 0; row < n; ++row) {
        const uint8_t* src = image + static_cast<size_t>(top + row) * width + left;
        for (int32_t col = 0; col < n; ++col) patchScratch[row * n + col] = src[col];
    }
    if (!patchVarianceExceeds(n, minVariance, patchScratch)) return false;
    return isPatchUniqueInRing(image, width, height, x, y, n, patchScratch, correlationThreshold);
}

}  // namespace tarvo
