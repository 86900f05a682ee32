// Sampling 8-bit grey images through homographies and affine maps: the trackers' patches around
// predicted points, and whole synthetic views for training.
//
// Homographies are nine floats h0 .. h8, row-major. The bilinear samplers take the integer part
// of a position by truncation toward zero and the fraction as the rest, and weigh the four
// neighbours (ix, iy), (ix+1, iy), (ix, iy+1), (ix+1, iy+1) by (1-ax)(1-ay), ax(1-ay),
// (1-ax)ay, ax ay. A position just left of or above the source (-1 < u < 0) truncates to 0 with
// a negative fraction and so extrapolates from the first column or row; its value is clamped to
// 0 .. 255. Samples are truncated to bytes, never rounded. The last source column and row are
// never sampled, since their right or lower neighbour would be missing. Positions are tested
// against the source in floating point before they become indices, so a zero divisor, a NaN or a
// huge coordinate simply counts as outside.
#pragma once

#include <cstdint>

namespace tarvo {

// Fills the packed pw x ph patch dst. Patch offsets run from -(n >> 1) to n >> 1 for an odd side
// n and from -((n - 1) >> 1) to ((n - 1) >> 1) + 1 for an even one. Offset (x, y) maps through H
// at (x + fx, y + fy) to (u, v); the sample is taken at (trunc(u) + ox, trunc(v) + oy) with the
// fractions of u and v, and is 128 where that leaves the sampled part of the source.
void warpPatch(const uint8_t* src, int srcW, int srcH, const float H[9], uint8_t* dst, int pw,
               int ph, int ox, int oy, float fx, float fy);

// H maps source points to destination points. Every destination pixel of the rectangle
// x0 <= x < x1, y0 <= y < y1 (clipped to the destination) is mapped back through the inverse of
// H and sampled; pixels that map outside, or whose projective divisor is 0, keep their value.
// With fill set the whole destination (dstH rows of dstStride bytes) is first set to 128.
void warpImageRect(const uint8_t* src, int srcW, int srcH, const float H[9], uint8_t* dst,
                   int dstStride, int dstH, int x0, int y0, int x1, int y1, bool fill);

// warpImageRect over the whole destination.
void warpImage(const uint8_t* src, int srcW, int srcH, const float H[9], uint8_t* dst, int dstW,
               int dstH, bool fill);

// warpImageRect restricted to the bounding box of the four mapped source corners (NaN
// coordinates ignored), rounded outward to the destination's pixel grid.
void warpImageBounded(const uint8_t* src, int srcW, int srcH, const float H[9], uint8_t* dst,
                      int dstW, int dstH, bool fill);

// Maps four interleaved (x, y) points through H.
void mapFourPoints(const float points[8], const float H[9], float out[8]);

// A = [a b c; d e f] maps source to destination. The destination is set to 128, then every pixel
// is sampled back through the inverse of A where the source allows.
void warpAffine(const uint8_t* src, int srcW, int srcH, const float A[6], uint8_t* dst, int dstW,
                int dstH);

// Cuts the w x h patch at the sub-pixel offset (fx, fy) out of a channels-channel image, each
// value the weighted sum of four neighbours rounded to nearest. False when fx or fy is negative
// (or NaN), or the patch would reach the last column or row (w + fx >= srcW, h + fy >= srcH).
bool samplePatchBilinear(const uint8_t* src, uint8_t* dst, int srcW, int srcH, int channels, int w,
                         int h, float fx, float fy);

}  // namespace tarvo
