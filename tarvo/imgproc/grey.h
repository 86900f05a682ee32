// Colour to grey: grey = (306 R + 601 G + 117 B + 512) >> 10. The weights sum to 1024, so every
// result lies in 0 .. 255 and a grey colour stays itself.
#pragma once

#include <cstdint>

namespace tarvo {

// src holds h rows of w interleaved R, G, B triples; dst receives w * h grey bytes. Nothing
// happens when h < 1.
void convertRgbToGrey(const uint8_t* src, uint8_t* dst, int w, int h);

// The same on three separate planes of w * h bytes each.
void convertPlanarRgbToGrey(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dst,
                            int w, int h);

}  // namespace tarvo
