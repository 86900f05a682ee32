// Ground truth for the geometry tests: a camera and a tilted, off-centre planar target, and
// everything the tests compare against, computed in double precision independently of the
// library's single-precision code.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"

namespace tarvo::testing {

using Vec3d = std::array<double, 3>;
using Mat3d = std::array<std::array<double, 3>, 3>;

inline Mat3d rotationFromAxisAngle(Vec3d axis, double angle) {
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (double& a : axis) a /= n;
    const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    return {{{c + x * x * v, x * y * v - z * s, x * z * v + y * s},
             {y * x * v + z * s, c + y * y * v, y * z * v - x * s},
             {z * x * v - y * s, z * y * v + x * s, c + z * z * v}}};
}

inline Mat3d multiply(const Mat3d& a, const Mat3d& b) {
    Mat3d out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
        }
    }
    return out;
}

inline Mat3d transpose(const Mat3d& a) {
    Mat3d out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[i][j] = a[j][i];
    }
    return out;
}

inline Mat3 toMat3(const Mat3d& a) {
    Mat3 out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out.m[i][j] = float(a[i][j]);
    }
    return out;
}

inline Mat3d toMat3d(const Mat3& a) {
    Mat3d out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[i][j] = a.m[i][j];
    }
    return out;
}

// The rotation of a quaternion (w, x, y, z), normalised, in double.
inline Mat3d rotationOf(const Quaternion& q) {
    const double n = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] +
                               double(q[3]) * q[3]);
    const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
    return {{{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}}};
}

// The angle in degrees of the rotation that takes a to b.
inline double rotationAngleDegrees(const Mat3d& a, const Mat3d& b) {
    const Mat3d r = multiply(transpose(a), b);
    const double c = std::clamp((r[0][0] + r[1][1] + r[2][2] - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c) * 180.0 / M_PI;
}

// A camera of 640 x 480 pixels and a target seen tilted and off-centre: R is target to camera,
// t the translation, so that a target point X is seen at K·(R·X + t).
struct Scene {
    double f = 520.0, cx = 320.0, cy = 240.0;
    Mat3d R = rotationFromAxisAngle({0.35, -0.8, 0.25}, 0.45);
    Vec3d t = {0.13, -0.07, 2.3};

    Mat3 K() const {
        Mat3 k{};
        k.m[0][0] = float(f);
        k.m[0][2] = float(cx);
        k.m[1][1] = float(f);
        k.m[1][2] = float(cy);
        k.m[2][2] = 1.0f;
        return k;
    }
    // Camera centre in target coordinates, −Rᵀ·t.
    Vec3d centre() const {
        Vec3d c{};
        for (int i = 0; i < 3; ++i) c[i] = -(R[0][i] * t[0] + R[1][i] * t[1] + R[2][i] * t[2]);
        return c;
    }
    std::array<double, 2> project(const Vec3d& X) const {
        Vec3d c{};
        for (int i = 0; i < 3; ++i) c[i] = R[i][0] * X[0] + R[i][1] * X[1] + R[i][2] * X[2] + t[i];
        return {f * c[0] / c[2] + cx, f * c[1] / c[2] + cy};
    }
};

// Plane points (Z = 0) on a jittered grid over [−0.5, 0.5] x [−0.4, 0.4].
inline std::vector<Vec3d> planePoints(int count, uint32_t seed) {
    std::vector<Vec3d> points;
    uint32_t state = seed;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    };
    for (int i = 0; i < count; ++i) points.push_back({next() - 0.5, 0.8 * next() - 0.4, 0.0});
    return points;
}

inline Matrix<float> rowsOf(const std::vector<std::array<double, 3>>& points) {
    Matrix<float> m;
    m.resize(uint32_t(points.size()), 3);
    for (uint32_t i = 0; i < points.size(); ++i) {
        for (uint32_t j = 0; j < 3; ++j) m[i][j] = float(points[i][j]);
    }
    return m;
}

inline Matrix<float> rowsOf(const std::vector<std::array<double, 2>>& points) {
    Matrix<float> m;
    m.resize(uint32_t(points.size()), 2);
    for (uint32_t i = 0; i < points.size(); ++i) {
        for (uint32_t j = 0; j < 2; ++j) m[i][j] = float(points[i][j]);
    }
    return m;
}

// The homography mapping four points exactly onto four others, in double (8 x 8 solve by
// Gaussian elimination with partial pivoting); h8 = 1.
inline std::array<double, 9> exactHomography(const double* src, const double* dst) {
    double a[8][9] = {};
    for (int i = 0; i < 4; ++i) {
        const double x = src[2 * i], y = src[2 * i + 1], u = dst[2 * i], v = dst[2 * i + 1];
        const double r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        const double r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        for (int j = 0; j < 9; ++j) {
            a[2 * i][j] = r0[j];
            a[2 * i + 1][j] = r1[j];
        }
    }
    for (int c = 0; c < 8; ++c) {
        int p = c;
        for (int r = c + 1; r < 8; ++r) {
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        }
        for (int j = 0; j < 9; ++j) std::swap(a[c][j], a[p][j]);
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double factor = a[r][c] / a[c][c];
            for (int j = c; j < 9; ++j) a[r][j] -= factor * a[c][j];
        }
    }
    std::array<double, 9> h{};
    for (int i = 0; i < 8; ++i) h[i] = a[i][8] / a[i][i];
    h[8] = 1.0;
    return h;
}

template <typename H>
std::array<double, 2> mapThrough(const H& h, double x, double y) {
    const double w = double(h[6]) * x + double(h[7]) * y + double(h[8]);
    return {(double(h[0]) * x + double(h[1]) * y + double(h[2])) / w,
            (double(h[3]) * x + double(h[4]) * y + double(h[5])) / w};
}

// The largest distance in pixels between the mappings of a and b over a grid of the w x h
// image, corners included.
template <typename A, typename B>
double worstMappingDistance(const A& a, const B& b, double w, double h) {
    double worst = 0.0;
    for (int i = 0; i <= 4; ++i) {
        for (int j = 0; j <= 4; ++j) {
            const double x = w * i / 4.0, y = h * j / 4.0;
            const auto p = mapThrough(a, x, y);
            const auto q = mapThrough(b, x, y);
            worst = std::max(worst, std::hypot(p[0] - q[0], p[1] - q[1]));
        }
    }
    return worst;
}

}  // namespace tarvo::testing
