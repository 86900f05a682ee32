// Generated grey pictures for tests: overlapping random shapes (discs, rectangles, triangles) of
// every size from a third of the picture down to a few pixels, so that there is detail at every
// scale, no symmetry and no repetition. The same seed gives the same picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo::testing {

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // row-major, width * height

    uint8_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

Picture makePicture(int32_t width, int32_t height, uint32_t seed);

// A picture of one grey value.
Picture flatPicture(int32_t width, int32_t height, uint8_t value);

// The picture turned a quarter turn clockwise (width and height swap): pixel (x, y) of the
// result is pixel (y, height - 1 - x) of the source.
Picture quarterTurn(const Picture& source);

}  // namespace tarvo::testing
