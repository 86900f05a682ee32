/*
 * Maps the four corners of a model image through a homography and measures the shape they enclose
 * by cutting it into triangles. The projection writes its corners in order around the outline, and
 * the area split relies on that order.
 */
#include "tarvo/tracking/follow/target_outline.h"

#include <cmath>

#include "tarvo/geometry/homography/homography_basics.h"

namespace tarvo {

namespace {

float cross(float ax, float ay, float bx, float by) {
    return ax * by - ay * bx;
}

// Half the absolute cross product of the two sides that leave corner a.
float triangleArea(const float* a, const float* b, const float* c) {
    return 0.5f * std::abs(cross(b[0] - a[0], b[1] - a[1], c[0] - a[0], c[1] - a[1]));
}

}  // namespace

void projectModelCorners(uint32_t width, uint32_t height, const float H[9], float out[8]) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float corners[8] = {0, 0, w, 0, w, h, 0, h};
    applyHomography(corners, 4, H, out);
}

// The cut runs along the diagonal p0 p2: (0, 0), (4, 0), (4, 2), (0, 2) gives 4 + 4 = 8. Both
// areas are unsigned, so the winding has no effect.
float polygonArea(const float* points, int32_t n) {
    if (n == 3) return triangleArea(points, points + 2, points + 4);
    if (n == 4) {
        return triangleArea(points, points + 2, points + 4) +
               triangleArea(points + 4, points + 6, points);
    }
    return 0.0f;
}

float projectedQuadArea(uint32_t width, uint32_t height, const float H[9]) {
    float corners[8];
    projectModelCorners(width, height, H, corners);
    return polygonArea(corners, 4);
}

}  // namespace tarvo
