/*
 * Draws the grey test pictures in memory. makePicture paints random shapes one after another over
 * mid grey, so a later shape hides what lies under it. flatPicture and quarterTurn make plain and
 * turned pictures in the same row-major layout.
 */
#include "support/tarvo/picture.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace tarvo::testing {

Picture makePicture(int32_t width, int32_t height, uint32_t seed) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * size_t(height), 128)};
    // All randomness comes from this one generator, so the order and number of draws are part of
    // the picture: one more draw per shape changes every shape after it.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // For 320 x 240 the largest size is 80 and 232 shapes are drawn; a draw of 0.5 gives size 80 *
    // 0.25 = 20.
    const double largest = std::min(width, height) / 3.0;
    const int shapes = 40 + (width * height) / 400;
    for (int i = 0; i < shapes; ++i) {
        // Sizes fall off geometrically, so that small shapes outnumber large ones.
        const double size = std::max(2.0, largest * std::pow(unit(rng), 2.0));
        const double cx = unit(rng) * width;
        const double cy = unit(rng) * height;
        const uint8_t grey = static_cast<uint8_t>(unit(rng) * 255.0);
        const int kind = static_cast<int>(unit(rng) * 3.0);
        const double angle = unit(rng) * 6.283185307179586;
        const double ca = std::cos(angle);
        const double sa = std::sin(angle);
        const double aspect = 0.4 + unit(rng);
        // Twice the size covers every kind at any angle: the farthest point is a rectangle's
        // corner, at most about 1.72 sizes from the centre when aspect is near 1.4.
        const int x0 = std::max(0, static_cast<int>(cx - 2 * size));
        const int x1 = std::min(width - 1, static_cast<int>(cx + 2 * size));
        const int y0 = std::max(0, static_cast<int>(cy - 2 * size));
        const int y1 = std::min(height - 1, static_cast<int>(cy + 2 * size));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double dx = x + 0.5 - cx;
                const double dy = y + 0.5 - cy;
                const double u = (ca * dx + sa * dy) / size;
                const double v = (-sa * dx + ca * dy) / (size * aspect);
                bool inside = false;
                if (kind == 0) inside = u * u + v * v < 1.0;
                if (kind == 1) inside = std::abs(u) < 1.0 && std::abs(v) < 1.0;
                // The half width shrinks from 0.9 at v = -0.5 to nothing at v = 1.
                if (kind == 2) inside = v > -0.5 && v < 1.0 && std::abs(u) < (1.0 - v) * 0.6;
                if (inside) p.pixels[size_t(y) * size_t(width) + size_t(x)] = grey;
            }
        }
    }
    return p;
}

Picture flatPicture(int32_t width, int32_t height, uint8_t value) {
    return Picture{width, height, std::vector<uint8_t>(size_t(width) * size_t(height), value)};
}

Picture quarterTurn(const Picture& source) {
    Picture p{source.height, source.width, std::vector<uint8_t>(source.pixels.size())};
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            p.pixels[size_t(y) * size_t(p.width) + size_t(x)] = source.at(y, source.height - 1 - x);
        }
    }
    return p;
}

}  // namespace tarvo::testing
