/*
 * Draws lines, crosses and frames straight into the caller's pixel buffer, with every pixel
 * written through setPixel. Since setPixel checks nothing, clipping happens beforehand: stepLine
 * clips both coordinates of a line, drawMarker clamps its arms and drawBorder its bands. drawLine
 * picks the stepping axis and orders the endpoints, then hands over to one of the two fixed-axis
 * line functions, which share stepLine.
 */
#include "tarvo/imgproc/drawing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tarvo {
namespace {

// The row offset is widened to ptrdiff_t before multiplying, so a large image does not overflow
// int.
void setPixel(uint8_t* img, int w, int c, int x, int y, const uint8_t* colour) {
    uint8_t* p = img + (static_cast<ptrdiff_t>(y) * w + x) * c;
    for (int k = 0; k < c; ++k) p[k] = colour[k];
}

// Steps `along` from max(a0, 0) to min(alongSize - 1, a1); the other coordinate is
// roundf(b + k * along) and is drawn where it falls inside 0 .. acrossSize - 1. `plot(a, b)`
// receives (along, across).
template <typename Plot>
void stepLine(int a0, int b0, int a1, int b1, int alongSize, int acrossSize, Plot plot) {
    // Differences are taken in 64 bits so far-apart endpoints cannot overflow. From (0, 0) to (4,
    // 2), k = 0.5 and b = 0, and the steps land on rows 0, 1, 1, 2, 2, since round takes halves
    // away from zero.
    const float k =
        a0 == a1 ? 0.0f
                 : static_cast<float>(int64_t{b0} - b1) / static_cast<float>(int64_t{a0} - a1);
    const float b = static_cast<float>(b0) - static_cast<float>(a0) * k;
    const int last = std::min(alongSize - 1, a1);
    for (int a = std::max(a0, 0); a <= last; ++a) {
        const float across = std::round(b + k * static_cast<float>(a));
        // Tested as a float, because casting a value outside int's range is undefined.
        if (across >= 0.0f && across < static_cast<float>(acrossSize)) {
            plot(a, static_cast<int>(across));
        }
    }
}

}  // namespace

// Needs x0 <= x1; in the other order the loop is empty.
void drawLineRgb(uint8_t* img, int w, int h, int c, int x0, int y0, int x1, int y1,
                 const uint8_t colour[3]) {
    if (c != 3) return;
    stepLine(x0, y0, x1, y1, w, h, [&](int x, int y) { setPixel(img, w, 3, x, y, colour); });
}

void drawLineRgbSteep(uint8_t* img, int w, int h, int c, int x0, int y0, int x1, int y1,
                      const uint8_t colour[3]) {
    if (c != 3) return;
    stepLine(y0, x0, y1, x1, h, w, [&](int y, int x) { setPixel(img, w, 3, x, y, colour); });
}

void drawLine(uint8_t* img, int w, int h, int c, int x0, int y0, int x1, int y1,
              const uint8_t colour[3]) {
    if (x0 == x1 && y0 == y1) return;
    const int64_t dx = int64_t{x0} - x1;
    const int64_t dy = int64_t{y0} - y1;
    // Stepping the longer axis keeps |k| at most 1, so the line has no gaps; ties step x.
    if ((dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy)) {
        if (x0 <= x1) {
            drawLineRgb(img, w, h, c, x0, y0, x1, y1, colour);
        } else {
            drawLineRgb(img, w, h, c, x1, y1, x0, y0, colour);
        }
    } else if (y0 <= y1) {
        drawLineRgbSteep(img, w, h, c, x0, y0, x1, y1, colour);
    } else {
        drawLineRgbSteep(img, w, h, c, x1, y1, x0, y0, colour);
    }
}

void drawMarker(uint8_t* img, int w, int h, int c, int x, int y, int s, const uint8_t colour[3]) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t grey[1] = {static_cast<uint8_t>((colour[0] + colour[1] + colour[2]) / 3)};
    const uint8_t* value;
    if (c == 1) {
        value = grey;
    } else if (c == 3) {
        value = colour;
    } else {
        return;
    }
    // The end is exclusive: s = 2 at y = 5 in a tall image sets rows 3 to 6, and s <= 0 sets none.
    const int64_t top = std::max<int64_t>(int64_t{y} - s, 0);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + s, h - 1);
    for (int64_t row = top; row < bottom; ++row) {
        setPixel(img, w, c, x, static_cast<int>(row), value);
    }
    const int64_t left = std::max<int64_t>(int64_t{x} - s, 0);
    const int64_t right = std::min<int64_t>(int64_t{x} + s, w - 1);
    for (int64_t col = left; col < right; ++col) {
        setPixel(img, w, c, static_cast<int>(col), y, value);
    }
}

void drawBorder(uint8_t* img, int w, int h, int c, int t, const uint8_t colour[3]) {
    if (c < 1 || c > 3 || t < 1 || w < 1 || h < 1) return;
    const int bandRows = std::min(t, h);
    for (int y = 0; y < bandRows; ++y) {
        for (int x = 0; x < w; ++x) {
            setPixel(img, w, c, x, y, colour);
            setPixel(img, w, c, x, h - 1 - y, colour);
        }
    }
    // The two bands already cover every row here, as with t = 3 and h = 5.
    if (2 * int64_t{t} >= h) return;
    const int bandColumns = std::min(t, w);
    for (int y = t; y < h - t; ++y) {
        for (int x = 0; x < bandColumns; ++x) {
            setPixel(img, w, c, x, y, colour);
            setPixel(img, w, c, w - 1 - x, y, colour);
        }
    }
}

}  // namespace tarvo
