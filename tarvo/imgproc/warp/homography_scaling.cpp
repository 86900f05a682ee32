/*
 * Rescales a homography's destination side by mixing its third row into the first two; the
 * projective denominator stays unchanged.
 */
#include "tarvo/imgproc/warp/homography_scaling.h"

namespace tarvo {

void halveHomography(const float H[9], float out[9]) {
    for (int j = 0; j < 3; ++j) {
        out[j] = 0.5f * H[j] - 0.25f * H[6 + j];
        out[3 + j] = 0.5f * H[3 + j] - 0.25f * H[6 + j];
        // Row three is only copied, so out may be H itself.
        out[6 + j] = H[6 + j];
    }
}

void doubleHomography(const float H[9], float out[9]) {
    for (int j = 0; j < 3; ++j) {
        out[j] = 2.0f * H[j] + 0.5f * H[6 + j];
        out[3 + j] = 2.0f * H[3 + j] + 0.5f * H[6 + j];
        out[6 + j] = H[6 + j];
    }
}

}  // namespace tarvo
