// The outline of a target's model image in a frame: its four corners mapped through the
// homography from model-image pixels to frame pixels, and the area they enclose. The tracking
// step picks its coarsest search level from that area.
#pragma once

#include <cstdint>

namespace tarvo {

// The model-image corners (0, 0), (w, 0), (w, h), (0, h) mapped through H, as x, y pairs. A
// corner that maps to infinity comes out as NaN.
void projectModelCorners(uint32_t width, uint32_t height, const float H[9], float out[8]);

// The area of a triangle (n = 3), or of the quadrilateral p0 p1 p2 p3 as the sum of the
// triangles p0 p1 p2 and p2 p3 p0 (n = 4); 0 for any other n. Points are x, y pairs.
float polygonArea(const float* points, int32_t n);

// The area, in frame pixels squared, that the w x h model image covers under H.
float projectedQuadArea(uint32_t width, uint32_t height, const float H[9]);

}  // namespace tarvo
