/*
 * Changes grey pixels in place, one by one, computing in a wider type and clamping before the
 * value returns to a byte.
 */
#include "tarvo/imgproc/warp/photometric.h"

#include <algorithm>
#include <cstddef>

#include "tarvo/base/random.h"

namespace tarvo {

void adjustImageGainBias(uint8_t* pixels, int w, int h, float gain, float bias) {
    if (w <= 0 || h <= 0) return;
    const ptrdiff_t n = static_cast<ptrdiff_t>(w) * h;
    for (ptrdiff_t i = 0; i < n; ++i) {
        const float v = static_cast<float>(pixels[i]) * gain + bias + 0.5f;
        // The negated test also sends NaN to 0, ahead of the cast.
        pixels[i] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(v);
    }
}

void addImageNoise(uint8_t* pixels, int w, int h, int n) {
    if (n < 1 || w <= 0 || h <= 0) return;
    const ptrdiff_t count = static_cast<ptrdiff_t>(w) * h;
    const int64_t span = 2 * int64_t{n};
    for (ptrdiff_t i = 0; i < count; ++i) {
        // For n = 3 and a non-negative draw the change runs from -3 to 2.
        const int64_t v = pixels[i] - int64_t{n} + int64_t{randomDraw()} % span;
        pixels[i] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
    }
}

}  // namespace tarvo
