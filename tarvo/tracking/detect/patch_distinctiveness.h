// Tests of whether the n x n patch around a point is usable for tracking: it must have enough
// variance and must not match itself at any position two pixels away, where a tracker could
// slide onto the wrong place.
#pragma once

#include <cstdint>

namespace tarvo {

// The patch at (x, y) lies in the image, its variance exceeds minVariance, and no window of the
// ring correlates with it at correlationThreshold or more. `patchScratch` holds n * n bytes or
// is null (a buffer is then allocated for the call; false if it cannot be had).
bool isPatchDistinctive(const uint8_t* image, int32_t width, int32_t height, const float* x,
                        const float* y, int32_t n, const float* correlationThreshold,
                        uint64_t minVariance, uint8_t* patchScratch);

// No window centred at one of the 12 ring offsets (dx, dy with max(|dx|, |dy|) = 2, corners
// excluded) that lies in the image correlates with the patch at the threshold or more.
bool isPatchUniqueInRing(const uint8_t* image, int32_t width, int32_t height, const float* x,
                         const float* y, int32_t n, const uint8_t* patch,
                         const float* correlationThreshold);

// Q - S^2 / N > minVariance * N over the n x n patch (N = n^2, S the sum, Q the sum of squares).
bool patchVarianceExceeds(int32_t n, uint64_t minVariance, const uint8_t* patch);

}  // namespace tarvo
