// The two per-pair loops of robust homography estimation: mapping every source point through a
// candidate homography, and counting the pairs whose mapped point lands near its destination.
// Both run four points at a time in single-precision vectors, with each point's products, sums
// and division in the order of the scalar formula, so every output float is the one the plain
// loop gives; the plain loops are kept beside them as the reference. Point arrays are
// interleaved x0, y0, x1, y1, ...
#pragma once

#include <cstdint>

namespace tarvo {

// out[i] = H applied to src[i] (the formula of homography_basics.h); a point with w exactly 0
// gets the NaN marker in both coordinates and makes the result false. True for n < 1. H must
// not lie in out.
bool mapPointsThrough(const float* H, const float* src, int32_t n, float* out);
bool mapPointsThroughPlain(const float* H, const float* src, int32_t n, float* out);

// mask[i] = 1 when dx² + dy² < maxSquaredError for (dx, dy) = dst[i] − projected[i], else 0
// (a NaN in either difference is never an inlier); returns the number of ones.
int32_t countInliers(const float* dst, const float* projected, int32_t n, float maxSquaredError,
                     int32_t* mask);
int32_t countInliersPlain(const float* dst, const float* projected, int32_t n,
                          float maxSquaredError, int32_t* mask);

}  // namespace tarvo
