/*
 * Checks conversions between quaternions, axis-angle, Euler angles, rotation vectors and matrices,
 * together with their derivatives. Expected rotations are built in double precision by the scene
 * helpers, and derivatives are held against finite differences or values known in closed form.
 * Quaternions are stored w first and angles are in radians; the helper that compares two rotations
 * reports degrees.
 */
#include "tarvo/geometry/rotation/rotation_kit.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tarvo/core/linalg.h"
#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

const float kX[3] = {1, 0, 0};
const float kY[3] = {0, 1, 0};
const float kZ[3] = {0, 0, 1};

testing::Mat3d matrixOf(const Quaternion& q) {
    Mat3 R;
    quatToMat3(R, q);
    return testing::toMat3d(R);
}

TEST(RotationKit, AnglesBetweenOrientations) {
    const float u[3] = {0.6f, 0.0f, 0.8f};
    const Quaternion one;
    const Quaternion turned = quaternionFromAxisAngle(u, 5.0f);
    // A turn of 5 radians equals one of 2π - 5 = 1.2831853 the other way, and the shorter one is
    // reported. The axis u has unit length: 0.36 + 0.64 = 1.
    EXPECT_NEAR(quaternionAngleBetween(one, turned), 1.2831853f, 1e-5);
    EXPECT_NEAR(quaternionAngleBetweenAbs(one, turned), 1.2831853f, 1e-5);
    // q and −q are one rotation; rounding puts the relative w just below −1.
    const Quaternion q(-0.93929708f, -0.094142437f, 0.0255932417f, -0.328942746f);
    const Quaternion minus(-q[0], -q[1], -q[2], -q[3]);
    // acos of a value below -1 is NaN, so a result of 0 requires the relative w to be kept in
    // range first.
    EXPECT_EQ(quaternionAngleBetween(q, minus), 0.0f);
    EXPECT_EQ(quaternionAngleBetween(q, q), 0.0f);

    float axis[3];
    float theta = -1.0f;
    // A zero turn has no axis of its own; the x axis is handed out instead.
    quaternionToAxisAngle(one, axis, theta);
    EXPECT_EQ(axis[0], 1.0f);
    EXPECT_EQ(theta, 0.0f);
}

TEST(RotationKit, EulerAnglesRotationVectorsAndMatrices) {
    const testing::Mat3d R =
        testing::multiply(testing::multiply(testing::rotationFromAxisAngle({1, 0, 0}, 0.3),
                                            testing::rotationFromAxisAngle({0, 1, 0}, -0.4)),
                          testing::rotationFromAxisAngle({0, 0, 1}, 0.9));
    Matrix<float> M;
    M.resize(3, 3);
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t j = 0; j < 3; ++j) M[i][j] = float(R[i][j]);
    }
    float a, b, c;
    // The angles belong to the product Rx(0.3) · Ry(-0.4) · Rz(0.9); the same three turns in
    // another order give a different rotation.
    eulerFromRotation(M, a, b, c);
    EXPECT_NEAR(a, 0.3f, 1e-6);
    EXPECT_NEAR(b, -0.4f, 1e-6);
    EXPECT_NEAR(c, 0.9f, 1e-6);

    Quaternion q;
    quaternionFromEuler(q, 0.3f, -0.4f, 0.9f);
    EXPECT_LT(testing::rotationAngleDegrees(matrixOf(q), R), 1e-4);
    eulerFromQuaternion(q, a, b, c);
    EXPECT_NEAR(c, 0.9f, 1e-5);

    Mat3 Rz;
    const float r[3] = {0, 0, float(M_PI / 2)};
    // The direction is the axis and the length the angle: a quarter turn about z sends x to y,
    // hence -1 at [0][1] and 1 at [1][0].
    rotationFromRotationVector(Rz, r);
    EXPECT_NEAR(Rz.m[0][1], -1.0f, 1e-6);
    EXPECT_NEAR(Rz.m[1][0], 1.0f, 1e-6);
    EXPECT_NEAR(Rz.m[0][0], 0.0f, 1e-6);
    const float zero[3] = {0, 0, 0};
    // A zero vector has no direction, and dividing by its length would give NaN; the identity is
    // expected instead.
    rotationFromRotationVector(Rz, zero);
    EXPECT_EQ(Rz.m[1][1], 1.0f);
    EXPECT_EQ(Rz.m[0][1], 0.0f);

    float M4[16];
    quaternionToMat4(M4, q);
    EXPECT_EQ(M4[15], 1.0f);
    EXPECT_EQ(M4[3], 0.0f);
    Matrix<float> Rt;
    ASSERT_TRUE(quaternionToTransposedMatrix(Rt, q));
    // M4 holds rows of four, so M4[4] is row 1, column 0, which the transposed matrix has at
    // [0][1].
    EXPECT_FLOAT_EQ(Rt[0][1], M4[4]);
}

TEST(RotationKit, RotationFromThreeVectorPairs) {
    const testing::Mat3d R = testing::rotationFromAxisAngle({0.2, -0.5, 1.0}, 1.1);
    // The three vectors are neither of unit length nor perpendicular, but they are independent
    // (determinant 0.77), which is enough to fix the rotation.
    const float a[3][3] = {{1, 0.2f, 0}, {0, 1, 0.5f}, {-0.3f, 0.4f, 1}};
    Vector<float> as[3] = {Vector<float>(3), Vector<float>(3), Vector<float>(3)};
    Vector<float> bs[3] = {Vector<float>(3), Vector<float>(3), Vector<float>(3)};
    for (int k = 0; k < 3; ++k) {
        for (uint32_t i = 0; i < 3; ++i) {
            as[k][i] = a[k][i];
            bs[k][i] = float(R[i][0] * a[k][0] + R[i][1] * a[k][1] + R[i][2] * a[k][2]);
        }
    }
    Quaternion q;
    ASSERT_TRUE(quaternionFromVectorPairs(as[0], as[1], as[2], bs[0], bs[1], bs[2], q));
    EXPECT_LT(testing::rotationAngleDegrees(matrixOf(q), R), 0.01);
}

// Each derivative against a central difference of the function it differentiates.
TEST(RotationKit, DerivativesMatchFiniteDifferences) {
    const Quaternion q(0.7f, -0.2f, 0.5f, 0.3f);
    // A step of 0.01 balances two errors: float rounding near 6e-8 grows to about 3e-6 when
    // divided by 2h, while the error of the central difference itself shrinks with the square of
    // h.
    const float h = 1e-2f;
    for (int32_t k = 0; k < 4; ++k) {
        Mat3 D, Dt;
        rotationDerivativeByIndexMat3(k, D, q);
        transposedRotationDerivativeByIndexMat3(k, Dt, q);
        Quaternion plus = q, minus = q;
        // One component moves and the quaternion is not renormalised, as the derivative treats the
        // four as independent.
        plus[uint32_t(k)] += h;
        minus[uint32_t(k)] -= h;
        Mat3 Rp, Rm;
        quatToMat3(Rp, plus);
        quatToMat3(Rm, minus);
        Matrix<float> Dm;
        rotationDerivativeByIndex(k, Dm, q);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(D.m[i][j], (Rp.m[i][j] - Rm.m[i][j]) / (2 * h), 1e-3) << k;
                EXPECT_EQ(Dt.m[j][i], D.m[i][j]);
                EXPECT_EQ(Dm[uint32_t(i)][uint32_t(j)], D.m[i][j]);
            }
        }
    }
    Matrix<float> M;
    M.resize(3, 3);
    rotationZDerivative(M, 0.4f);
    EXPECT_FLOAT_EQ(M[0][1], -std::cos(0.4f));

    const float angles[3] = {0.3f, -0.2f, 0.8f};
    for (int32_t k = 0; k < 3; ++k) {
        // d, qp and qm start from the same values, so the comparison stays like for like even if a
        // function reads the quaternion it is given.
        Quaternion d(0.9f, 0.1f, 0.2f, -0.3f);
        eulerQuaternionDerivative(k, d, angles);
        float plus[3] = {angles[0], angles[1], angles[2]};
        float minus[3] = {angles[0], angles[1], angles[2]};
        plus[k] += h;
        minus[k] -= h;
        Quaternion qp(0.9f, 0.1f, 0.2f, -0.3f), qm(0.9f, 0.1f, 0.2f, -0.3f);
        quaternionFromEulerArray(qp, plus);
        quaternionFromEulerArray(qm, minus);
        for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(d[i], (qp[i] - qm[i]) / (2 * h), 1e-4) << k;
    }
    Quaternion r(1, 0, 0, 0);
    // At angle 0 the z component, sin(θ/2), has slope cos(0) / 2 = 0.5.
    rotateQuaternionDerivative(r, kZ, 0.0f);
    EXPECT_FLOAT_EQ(r[3], 0.5f);
    Quaternion half;
    halfQuaternionBasisProductX(half, kY, 0.0f);
    EXPECT_FLOAT_EQ(half[1], 0.5f);
    // Angle 0 gives the identity whatever the axis, and half of its w is 0.5.
    halfAxisAngleQuaternion(half, kX, 0.0f);
    EXPECT_FLOAT_EQ(half[0], 0.5f);
    Quaternion partial(5, 5, 5, 5);
    eulerQuaternionPartialSum(0, partial, angles);
    EXPECT_TRUE(std::isfinite(partial[0]));
}

}  // namespace
}  // namespace tarvo
