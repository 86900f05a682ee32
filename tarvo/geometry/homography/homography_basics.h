// Plane-to-plane homographies as 9 floats, row-major h0 .. h8: (x, y) maps to
// ((h0·x + h1·y + h2)/w, (h3·x + h4·y + h5)/w) with w = h6·x + h7·y + h8, each sum formed left
// to right. Point arrays are interleaved x0, y0, x1, y1, ... A point whose w is exactly 0 (of
// either sign) cannot be mapped and is written as a NaN marker with fixed bits in both
// coordinates, which callers test for by the bits.
#pragma once

#include <bit>
#include <cstdint>

#include "tarvo/core/mat3.h"

namespace tarvo {

inline constexpr uint32_t kUnmappedBits = 0x7fa00000u;
inline constexpr uint64_t kUnmappedBitsDouble = 0x7ff4000000000000ull;
inline float unmappedMarker() {
    return std::bit_cast<float>(kUnmappedBits);
}
inline bool isUnmappedMarker(float value) {
    return std::bit_cast<uint32_t>(value) == kUnmappedBits;
}

// Maps n points (n < 1 does nothing) through H into out (2n floats); unmappable points get the
// marker.
void applyHomography(const float* points, int32_t n, const float* H, float* out);
void applyHomographyDouble(const double* points, int32_t n, const double* H, double* out);

// (u, v) of the homogeneous point (x, y, w) through H, without a zero test.
void projectPointHomography(const float* H, float* uOut, float* vOut, float x, float y, float w);

// Floats of scratch that homographyFromPoints needs for n pairs: the 2n x 9 system, the 2n x 2n
// left singular vectors and the SVD work area (176 for n = 4).
int32_t homographyFromPointsBufferSize(int32_t n);

// The homography that maps src[i] onto dst[i] for n >= 4 pairs, by the direct linear transform
// solved with an SVD. The points are always conditioned first (centred and scaled to a mean
// distance of sqrt 2), which keeps a single-precision fit of pixel coordinates within a small
// fraction of a pixel. Without `normalize` the result has H[8] = 1; with it H is returned as
// the conditioned fit transformed back, whose H[8] is in general not 1.
// buffer holds homographyFromPointsBufferSize(n) floats or is null (then allocated for the
// call). False, H untouched, for n < 4, a decomposition that fails, or points that are not
// finite.
bool homographyFromPoints(const float* src, const float* dst, int32_t n, float* H, float* buffer,
                          bool normalize);

// out = in⁻¹ by adjugate over determinant, without a zero test. in must not alias out.
void invert3x3(const float* in, float* out);

// out = H⁻¹ (from mat3InversePrecise) divided by its last element. False, out untouched, when H
// is exactly singular.
bool normalizedHomographyInverse(const Mat3& H, float* out);

// The same mapping between both images scaled by s: out = D·in·D⁻¹ with D = diag(s, s, 1).
void rescaleHomography(const float* in, float s, float* out);

}  // namespace tarvo
