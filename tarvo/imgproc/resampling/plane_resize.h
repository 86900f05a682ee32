// The recognition pipeline's bilinear resize: no half-pixel shift, float steps, double weights.
#pragma once

#include <cstdint>

namespace tarvo {

// Clears dst (dstW x dstH x planes bytes), then for each of the planes (each w x h, one after
// the other) samples destination pixel (i, j) at (i sx, j sy) with sx = srcW / dstW and
// sy = srcH / dstH in float; the four neighbours are weighed by the fractions in double and the
// result truncated to a byte. On the last source column or row the next neighbour is the pixel
// itself.
void resizeBilinearPlanes(uint8_t* dst, int32_t dstW, int32_t dstH, const uint8_t* src,
                          int32_t srcW, int32_t srcH, int32_t planes);

}  // namespace tarvo
