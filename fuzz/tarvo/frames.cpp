/*
 * Renders the fuzzers' shared camera frame on first use and keeps it for later calls, and ends the
 * process when a check fails.
 */
#include "tarvo/frames.h"

#include <cstdio>
#include <cstdlib>

#include "support/tarvo/recognition_scene.h"

namespace fuzz {

const std::vector<uint8_t>& seedPictureFrame() {
    static const std::vector<uint8_t> frame = [] {
        const fixture::Picture picture = fixture::syntheticPictures(1, 1)[0];
        fixture::View view;
        // Scales the picture to 400 pixels high, half of kFrameHeight.
        view.scale = 400.0f / float(picture.height);
        view.rotation = 0.2f;
        return fixture::renderFrame(kFrameWidth, kFrameHeight, 128, {&picture},
                                    {fixture::viewHomography(picture, view)});
    }();
    return frame;
}

void fail(const char* what, int64_t value) {
    std::fprintf(stderr, "fuzz check failed: %s (%lld)\n", what, static_cast<long long>(value));
    std::abort();
}

}  // namespace fuzz
