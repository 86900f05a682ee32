// The conditioning of a point set for a homography fit: moved to its centroid and scaled so
// that the mean distance from the origin is sqrt 2, which keeps the fit's linear system well
// conditioned at pixel scale in single precision.
#pragma once

#include <cmath>
#include <cstdint>

#include "tarvo/core/mat3.h"

namespace tarvo {

// s·(p - (cx, cy)) conditions a point p of the set.
struct PointConditioning {
    float cx = 0.0f;
    float cy = 0.0f;
    float s = 1.0f;
};

// Of n interleaved points, n > 0.
inline PointConditioning conditioningOf(const float* points, int32_t n) {
    PointConditioning c;
    for (int32_t i = 0; i < n; ++i) {
        c.cx += points[2 * i];
        c.cy += points[2 * i + 1];
    }
    c.cx /= float(n);
    c.cy /= float(n);
    float distance = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        distance += std::hypot(points[2 * i] - c.cx, points[2 * i + 1] - c.cy);
    }
    c.s = 1.4142135f / (distance / float(n));
    return c;
}

// The matrix that applies the conditioning to homogeneous points.
inline Mat3 conditioningMatrix(const PointConditioning& c) {
    Mat3 T{};
    T.m[0][0] = c.s;
    T.m[0][2] = -c.s * c.cx;
    T.m[1][1] = c.s;
    T.m[1][2] = -c.s * c.cy;
    T.m[2][2] = 1.0f;
    return T;
}

}  // namespace tarvo
