// The second starting pose of the refinement: the camera moved to the other side of the target's
// normal, still looking at the target.
#include "tarvo/tracking/follow/pose_update.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tarvo/core/linalg.h"
#include "tarvo/geometry/pose/camera_pose.h"
#include "tarvo/geometry/rotation/quaternion_conversion.h"

namespace tarvo {
namespace {

Mat3 intrinsics() {
    Mat3 K{};
    K.m[0][0] = K.m[1][1] = 800.0f;
    K.m[0][2] = 640.0f;
    K.m[1][2] = 400.0f;
    K.m[2][2] = 1.0f;
    return K;
}

// The pose of a camera at C looking at the target's centre, worked out in double precision:
// camera axes as rows (target to camera), y pointing down the image.
Quaternion lookingAtCentre(const double C[3]) {
    const double r = std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]);
    const double z[3] = {-C[0] / r, -C[1] / r, -C[2] / r};
    const double up[3] = {0.0, 1.0, 0.0};
    double x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2],
                   up[0] * z[1] - up[1] * z[0]};
    const double n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double& v : x) v /= n;
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2],
                         z[0] * x[1] - z[1] * x[0]};
    // R(q) is the target-to-camera matrix whose rows are x, y, z.
    Mat3 Rt{};
    for (int i = 0; i < 3; ++i) {
        Rt.m[0][i] = static_cast<float>(x[i]);
        Rt.m[1][i] = static_cast<float>(y[i]);
        Rt.m[2][i] = static_cast<float>(z[i]);
    }
    Quaternion q;
    quaternionFromRotation(q, Rt);
    return q;
}

// Where the target's centre is seen, and whether it lies in front of the camera.
bool seesCentre(const Mat3& K, const Quaternion& q, const float C[3], float out[2]) {
    Mat3 R;
    quatToMat3Transposed(R, q);
    const float centre[3] = {0.0f, 0.0f, 0.0f};
    uint8_t inFront = 0;
    projectPointsMasked(K, R, C, 1, centre, out, &inFront);
    return inFront != 0;
}

TEST(MirroredPoseStart, MovesTheCameraAcrossTheNormalAndKeepsTheTargetInView) {
    const Mat3 K = intrinsics();
    struct Case {
        double tiltDegrees, azimuthDegrees;
    };
    const Case cases[] = {{30, 0}, {30, 90}, {45, 210}, {55, 300}, {10, 135}};
    for (const Case& c : cases) {
        const double tilt = c.tiltDegrees * M_PI / 180, azimuth = c.azimuthDegrees * M_PI / 180;
        const double C[3] = {1.5 * std::sin(tilt) * std::cos(azimuth),
                             1.5 * std::sin(tilt) * std::sin(azimuth), 1.5 * std::cos(tilt)};
        const float Cf[3] = {float(C[0]), float(C[1]), float(C[2])};
        const Quaternion q = lookingAtCentre(C);
        float seen[2];
        ASSERT_TRUE(seesCentre(K, q, Cf, seen)) << c.tiltDegrees;
        ASSERT_NEAR(seen[0], 640.0f, 0.05f);
        ASSERT_NEAR(seen[1], 400.0f, 0.05f);

        float mirroredC[3];
        Quaternion mirroredQ;
        ASSERT_TRUE(mirroredPoseStart(Cf, q, mirroredC, mirroredQ));
        EXPECT_FLOAT_EQ(mirroredC[0], -Cf[0]);
        EXPECT_FLOAT_EQ(mirroredC[1], -Cf[1]);
        EXPECT_FLOAT_EQ(mirroredC[2], Cf[2]);
        EXPECT_TRUE(seesCentre(K, mirroredQ, mirroredC, seen))
            << c.tiltDegrees << " " << c.azimuthDegrees;
        EXPECT_NEAR(seen[0], 640.0f, 0.1f) << c.tiltDegrees << " " << c.azimuthDegrees;
        EXPECT_NEAR(seen[1], 400.0f, 0.1f) << c.tiltDegrees << " " << c.azimuthDegrees;
    }
}

TEST(MirroredPoseStart, GivesNoStartOnTheNormalButWritesTheCentreFirst) {
    const float C[3] = {0.0f, 0.0f, 2.0f};
    const Quaternion q;
    float out[3] = {9.0f, 9.0f, 9.0f};
    Quaternion outQ(0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_FALSE(mirroredPoseStart(C, q, out, outQ));
    EXPECT_EQ(out[0], -0.0f);
    EXPECT_EQ(out[2], 2.0f);
    EXPECT_EQ(outQ[0], 0.5f);
}

}  // namespace
}  // namespace tarvo
