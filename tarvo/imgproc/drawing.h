// Debug drawing into packed 8-bit images of w x h pixels with c interleaved channels: lines,
// a cross-shaped marker and a frame around the border. A colour is three bytes written to
// channels 0, 1 and 2. Nothing here allocates or writes outside the image. Offered for marking
// results in a copy of a frame; the library itself draws nothing.
#pragma once

#include <cstdint>

namespace tarvo {

// Steps x from max(x0, 0) to min(w - 1, x1) inclusive and sets (x, roundf(b + k x)) where that
// lies inside, with k = (y0 - y1) / (x0 - x1) (0 when x0 = x1) and b = y0 - x0 k in float.
// Draws only when c is 3.
void drawLineRgb(uint8_t* img, int w, int h, int c, int x0, int y0, int x1, int y1,
                 const uint8_t colour[3]);
// The same with the roles of x and y exchanged.
void drawLineRgbSteep(uint8_t* img, int w, int h, int c, int x0, int y0, int x1, int y1,
                      const uint8_t colour[3]);

// A line between two points, stepped along the longer axis from the end with the smaller
// coordinate on it. Nothing when the points are equal or c is not 3.
void drawLine(uint8_t* img, int w, int h, int c, int x0, int y0, int x1, int y1,
              const uint8_t colour[3]);

// A cross of half-size s at (x, y) inside the image: column x over rows max(y - s, 0) up to but
// not including min(y + s, h - 1), row y over the columns likewise. The grey of a 1-channel
// image is the integer mean of the colour; other channel counts but 3 draw nothing.
void drawMarker(uint8_t* img, int w, int h, int c, int x, int y, int s, const uint8_t colour[3]);

// A frame t pixels thick (clamped to the image) in the first c colour bytes: the top and bottom
// t rows, then, when 2t < h, the first and last t pixels of the rows between. Nothing for c
// outside 1 .. 3 or t < 1.
void drawBorder(uint8_t* img, int w, int h, int c, int t, const uint8_t colour[3]);

}  // namespace tarvo
