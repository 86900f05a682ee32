// First and second derivatives of images for keypoint detection and recognition: gradient
// magnitude and orientation by central differences, a 3 x 3 Sobel pair, radius-r four-neighbour
// Laplacians and the three structure-tensor products.
//
// Inputs are packed (row stride w) unless a stride is given; outputs are planes w wide. Every
// kernel writes only the interior pixels whose neighbours all exist and leaves the rest of its
// output planes as they were. None allocates. The sign conventions differ on purpose and the
// keypoint code relies on them: computeGradients takes dy as the row above minus the row below,
// sobel3x3 takes down minus up, the structure tensor takes left minus right.
#pragma once

#include <cstdint>

namespace tarvo {

// For 1 <= x <= w - 2, 1 <= y <= h - 2: dx = I(x+1, y) - I(x-1, y), dy = I(x, y-1) - I(x, y+1);
// magnitude = sqrt(dx^2 + dy^2) and orientation = atan2(dy, dx) in (-pi, pi], each the value of
// a 256 x 256 table correctly rounded from double (made once, on first use, by whichever thread
// comes first); eight pixels at a time take the magnitude as the single-precision square root,
// which is the same value. Always true.
bool computeGradients(const uint8_t* image, int w, int h, float* orientation, float* magnitude);

// The same differences on a float image, magnitude by sqrtf and orientation by atan2f.
bool computeGradientsFloat(const float* image, int w, int h, float* orientation, float* magnitude);

// 32-bit Sobel responses for 1 <= x <= w - 2, 1 <= y <= h - 2; gy is down minus up. True.
bool sobel3x3(const uint8_t* src, int w, int h, int32_t* gx, int32_t* gy);

// For r <= x < w - r, r <= y < h - r: I(x-r, y) + I(x+r, y) + I(x, y-r) + I(x, y+r) - 4 I(x, y),
// in 16 bits (-1020 .. 1020). Nothing is done when h <= 2r or r < 0.
void laplacian16(const uint8_t* src, int16_t* dst, int w, int h, int r);

// The same sum, (sum + 4) >> 3, saturated to -128 .. 127.
void laplacian8(const uint8_t* src, int8_t* dst, int w, int h, int r);

// For 1 <= x <= w - 2, 1 <= y <= h - 2 with source rows srcStride bytes apart:
// gx = (I(x-1, y) - I(x+1, y) + 1) >> 1, gy = (I(x, y-1) - I(x, y+1) + 1) >> 1 (-127 .. 128),
// and xx = gx^2, yy = gy^2, xy = gx gy in 16 bits. Nothing is done when h < 3.
void structureTensorProducts(const uint8_t* src, int16_t* xx, int16_t* yy, int16_t* xy,
                             int srcStride, int w, int h);

}  // namespace tarvo
