/*
 * Finds a quaternion for a rotation matrix through a symmetric 4 x 4 eigenproblem, and blends two
 * orientations in two independent ways. Both matrix overloads feed the same template, which builds
 * the matrix, solves it in place and reorders one eigenvector. One interpolator scales the angle
 * of the relative rotation and applies it to the first orientation; the other weights the two
 * endpoints directly. No state is kept between calls.
 */
#include "tarvo/geometry/rotation/quaternion_conversion.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tarvo/core/linalg.h"
#include "tarvo/geometry/lapack_wrappers.h"

namespace tarvo {
namespace {

Quaternion conjugate(const Quaternion& q) {
    return Quaternion(q[0], -q[1], -q[2], -q[3]);
}

// The rows are read through an accessor so that Mat3 and Matrix<float> share one formula.
template <typename Element>
void quaternionFromElements(Quaternion& q, Element r) {
    // K is symmetric; element (i, j) with i < j lives at 4·j + i, the upper triangle as LAPACK
    // reads the column-major buffer.
    float K[16] = {};
    K[0] = r(0, 0) - r(1, 1) - r(2, 2);
    K[5] = r(1, 1) - r(0, 0) - r(2, 2);
    K[10] = r(2, 2) - r(0, 0) - r(1, 1);
    K[15] = r(0, 0) + r(1, 1) + r(2, 2);
    K[4 * 1 + 0] = r(1, 0) + r(0, 1);
    K[4 * 2 + 0] = r(2, 0) + r(0, 2);
    K[4 * 3 + 0] = r(1, 2) - r(2, 1);
    K[4 * 2 + 1] = r(2, 1) + r(1, 2);
    K[4 * 3 + 1] = r(2, 0) - r(0, 2);
    K[4 * 3 + 2] = r(0, 1) - r(1, 0);
    float eigenvalues[4];
    eigenSymmetric4(K, eigenvalues);
    const float* v = K + 12;
    q[0] = v[3];
    q[1] = -v[0];
    q[2] = -v[1];
    q[3] = -v[2];
}

}  // namespace

void quaternionFromRotation(Quaternion& q, const Mat3& R) {
    quaternionFromElements(q, [&R](int i, int j) { return R.m[i][j]; });
}

void quaternionFromRotationMatrix(Quaternion& q, const Matrix<float>& R) {
    quaternionFromElements(q, [&R](int i, int j) { return R[i][j]; });
}

Quaternion interpolateQuaternion(const Quaternion& q0, const Quaternion& q1, float t) {
    const Quaternion rel = quatMultiply(conjugate(q0), q1);
    if (t == 1.0f) return quatMultiply(q0, rel);
    if (t == 2.0f) return quatMultiply(q0, quatMultiply(rel, rel));
    const float n = std::sqrt(rel[1] * rel[1] + rel[2] * rel[2] + rel[3] * rel[3]);
    // n is not negative, so theta lies in [0, 2π] and exceeds π when rel[0] is negative: rel[0] =
    // -0.5 with n = 0.866 gives 240 degrees, not 120.
    const float theta = 2.0f * std::atan2(n, rel[0]);
    float axis[3] = {1.0f, 0.0f, 0.0f};
    // Written as a negated test so that a NaN n takes the division and shows in the result instead
    // of being hidden by the default axis.
    if (!(std::fabs(n) < FLT_MIN)) {
        axis[0] = rel[1] / n;
        axis[1] = rel[2] / n;
        axis[2] = rel[3] / n;
    }
    const float phi = theta * t * 0.5f;
    const float s = std::sin(phi);
    const Quaternion relT(std::cos(phi), s * axis[0], s * axis[1], s * axis[2]);
    return quatMultiply(q0, relT);
}

void slerpQuaternion(Quaternion& out, const Quaternion& q0, const Quaternion& q1, double t) {
    float d = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    float sign = 1.0f;
    // q1 and -q1 are one rotation; using the nearer one means that t = 1 yields -q1 when the dot
    // product was negative.
    if (d < 0.0f) {
        sign = -1.0f;
        d = -d;
    }
    const float c = std::min(1.0f, d);
    // 1 - c² is the squared sine that both weights are divided by. A NaN dot product also ends
    // here, because std::min then returns 1.
    if (std::fabs(1.0f - c * c) < FLT_EPSILON) {
        out = q0;
        return;
    }
    const float s = std::sqrt(1.0f - c * c);
    const float theta = std::acos(c);
    const float tau = float(t);
    const float w0 = std::sin(theta - tau * theta) / s;
    const float w1 = std::sin(tau * theta) / s;
    // Each component reads only its own index, so out may be the same object as q0 or q1.
    for (uint32_t i = 0; i < 4; ++i) out[i] = w0 * q0[i] + w1 * (sign * q1[i]);
}

}  // namespace tarvo
