// Brightness, contrast and noise changes of 8-bit grey images, for synthetic training views.
#pragma once

#include <cstdint>

namespace tarvo {

// Every pixel p becomes trunc(p * gain + bias + 0.5) in float, clamped to 0 .. 255.
void adjustImageGainBias(uint8_t* pixels, int w, int h, float gain, float bias);

// In raster order every pixel p becomes p - n + (r mod 2n), clamped to 0 .. 255, with one draw r
// of the library's random source per pixel, so a seeded source repeats the noise. n < 1 adds no
// noise and draws nothing.
void addImageNoise(uint8_t* pixels, int w, int h, int n);

}  // namespace tarvo
