// Structure-tensor corners: the response R = det / (trace + eps) of the 5-tap smoothed tensor,
// a strict 5 x 5 non-maximum suppression and a sort, over a whole image or cell by cell over a
// grid (at most perCell corners per cell).
//
// Work planes: four int16 planes A, B, C, D of width * height, then (for the grid form) the float
// response plane. The tensor is A = Ix Ix, B = Ix Iy, C = Iy Iy.
#pragma once

#include <cstdint>

#include "tarvo/core/image.h"
#include "tarvo/tracking/detect/corner_point.h"

namespace tarvo {

inline constexpr int32_t kCornerMargin = 5;

// R = (xx * yy - xy^2) / (xx + yy + 1.1920929e-7) per pixel, products in 32-bit integers.
void cornerResponse(float* response, const int16_t* ixx, const int16_t* iyy, const int16_t* ixy,
                    int32_t width, int32_t height);

// Corners R > threshold that beat all 24 other values of their 5 x 5 window, in scan order,
// for margin <= x < width - margin (margin >= 2) and the same for y.
int32_t suppressNonMaxima5x5(CornerPoint* out, int32_t maxCount, const float* response,
                             int32_t width, int32_t height, const float* threshold, int32_t margin);

// Stage 0 runs everything and returns the corners written (unsorted); 1 to 4 stop after that
// step with -1; 5 runs only the suppression on an existing response. `work` holds four planes.
int32_t detectCornersStaged(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                            const float* threshold, CornerPoint* out, int32_t maxCount,
                            int16_t* work, float* response, int32_t stage);

// All stages, then the corners sorted by response, strongest first.
int32_t detectCorners(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                      const float* threshold, CornerPoint* out, int32_t maxCount, int16_t* work,
                      float* response);

// Bytes of work that detectCornersAlloc needs for cells of this size: 12 per tile pixel.
uint64_t cornerGridWorkBytes(int32_t cellWidth, int32_t cellHeight);

// Grid detection: cells of cellWidth x cellHeight from (margin, margin), each searched in a tile
// 10 pixels larger (cut at the image), keeping the perCell strongest. With a mask only corners
// on mask value 255 are kept; with a cell mask cells whose byte is 0 are skipped. `work` may be
// null (the tile planes are then allocated for the call; none is found if they cannot be had).
int32_t detectCornersAlloc(const uint8_t* pixels, int32_t width, int32_t height,
                           const float* threshold, int32_t cellWidth, int32_t cellHeight,
                           int32_t cellsX, int32_t cellsY, int32_t perCell, CornerPoint* out,
                           int32_t maxCount, uint8_t* work, int32_t margin, const Image* mask,
                           const uint8_t* cellMask);

}  // namespace tarvo
