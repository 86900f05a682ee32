// Exhaustive template search by normalised cross-correlation around a predicted position.
//
// An n x n template centred at (x, y) covers x - a .. x + b with a = b = n / 2 for odd n and
// a = (n - 1) / 2, b = a + 1 for even n (an 8 x 8 template: x - 3 .. x + 4). Only centres whose
// whole template lies in the image are tried. The score is the signed squared correlation.
#pragma once

#include <cstdint>

#include "tarvo/core/image.h"

namespace tarvo {

// Searches the window x side centres around `predicted` (rounded), rows from the middle one
// down, then upward from the one above it, left to right in a row; the first of equal scores
// wins. False for an empty window, with the position NaN and the scores -1. outSecond, when
// given, receives the best score before the last improvement.
bool searchTemplateNcc(const Image& image, const Image& templ, const float predicted[2],
                       int32_t size, int32_t window, float outPosition[2], float* outBest,
                       float* outSecond);

// The same on a raw buffer, rows in plain order; an empty window leaves the position alone.
bool searchTemplateNccInBuffer(const uint8_t* pixels, int32_t width, int32_t height,
                               const uint8_t* templPixels, const float predicted[2], int32_t size,
                               int32_t window, float outPosition[2], float* outBest,
                               float* outSecond);

}  // namespace tarvo
