// Re-expressing the destination side of a homography on the pixel grid of a half or double
// resolution image, whose pixel centres relate by x_half = x / 2 - 0.25.
#pragma once

namespace tarvo {

// out = [[0.5, 0, -0.25], [0, 0.5, -0.25], [0, 0, 1]] H.
void halveHomography(const float H[9], float out[9]);

// out = [[2, 0, 0.5], [0, 2, 0.5], [0, 0, 1]] H, the inverse rescaling.
void doubleHomography(const float H[9], float out[9]);

}  // namespace tarvo
