/*
 * Checks the conversions between rotation matrices and quaternions, then quaternion interpolation.
 * Each rotation is built in double from an axis and angle, converted by two routes, and turned
 * back into a matrix for comparison. The interpolation checks use fixed quaternions whose results
 * follow from the algebra.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "tarvo/core/linalg.h"
#include "tarvo/geometry/rotation/quaternion_conversion.h"
#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

using testing::Mat3d;

// q and −q describe the same rotation, so unit quaternions agree when the absolute value of their
// dot product is 1.
float absDot(const Quaternion& a, const Quaternion& b) {
    return std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
}

TEST(QuaternionFromRotation, GivesTheQuaternionWhoseMatrixIsTheRotation) {
    struct Case {
        testing::Vec3d axis;
        double angle;
    };
    // The angles 0 and near or at π are the extremes: at π the trace is −1 and w is 0, so a
    // conversion that divides by w alone would fail.
    const Case cases[] = {{{1, 0, 0}, 0.0}, {{1, 0, 0}, M_PI},   {{0.3, -0.8, 0.2}, 0.45},
                          {{0, 0, 1}, 2.9}, {{-1, 2, 0.5}, 3.1}, {{0.2, 0.1, -1}, 1.0}};
    for (const Case& c : cases) {
        const Mat3d R = testing::rotationFromAxisAngle(c.axis, c.angle);
        Quaternion q;
        quaternionFromRotation(q, testing::toMat3(R));
        const float norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        EXPECT_NEAR(norm, 1.0f, 1e-5);
        Mat3 back;
        quatToMat3(back, q);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.m[i][j], R[i][j], 2e-6) << c.angle;
        }
        Matrix<float> general;
        general.resize(3, 3);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) general[i][j] = float(R[i][j]);
        }
        Quaternion p;
        quaternionFromRotationMatrix(p, general);
        EXPECT_NEAR(absDot(p, q), 1.0f, 1e-6);
    }
}

TEST(QuaternionInterpolation, ProductsAtOneAndTwoAndTheGeodesicElsewhere) {
    const Quaternion q0(0.9f, 0.1f, -0.3f, 0.3f);
    const Quaternion q1(0.8f, 0.3f, -0.2f, 0.45f);
    const float n0 = q0[0] * q0[0] + q0[1] * q0[1] + q0[2] * q0[2] + q0[3] * q0[3];
    const Quaternion at1 = interpolateQuaternion(q0, q1, 1.0f);
    // The product q0·conj(q0)·q1 gives q1 times q0's squared norm. Since q1 has squared norm
    // 0.9725, a normalised result would fail here.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(at1[i], q1[i] * n0, 1e-6);
    const Quaternion at0 = interpolateQuaternion(q0, q1, 0.0f);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(at0[i], q0[i], 1e-6);
    // For unit quaternions, t = 2 by products equals the trigonometric form just beside it.
    const float s0 = 1.0f / std::sqrt(n0);
    const Quaternion u0(q0[0] * s0, q0[1] * s0, q0[2] * s0, q0[3] * s0);
    const Quaternion u1(0.8f, 0.36f, -0.48f, 0.0f);
    const Quaternion at2 = interpolateQuaternion(u0, u1, 2.0f);
    const Quaternion near2 = interpolateQuaternion(u0, u1, 2.0001f);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(at2[i], near2[i], 1e-3);

    Quaternion out;
    slerpQuaternion(out, q0, Quaternion(-q0[0], -q0[1], -q0[2], -q0[3]), 0.3);
    // The two inputs are the same rotation with opposite signs, so the first must come back
    // exactly, with no division by a vanishing sine.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], q0[i]);
    const Quaternion a(1, 0, 0, 0);
    const Quaternion b(std::cos(0.5f), 0, 0, std::sin(0.5f));
    slerpQuaternion(out, a, b, 0.5);
    EXPECT_NEAR(out[0], std::cos(0.25f), 1e-6);
    EXPECT_NEAR(out[3], std::sin(0.25f), 1e-6);
}

}  // namespace
}  // namespace tarvo
