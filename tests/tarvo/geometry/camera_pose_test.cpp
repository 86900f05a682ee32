/*
 * Checks pose and projection code against small scenes whose answers can be worked out by hand or
 * come from the test scene in double precision. One test carries a pose through a homography and
 * back again, and the others probe single calls at their limits. Those limits are points behind
 * the camera, a zero matrix and a ray parallel to the plane.
 */
#include "tarvo/geometry/pose/camera_pose.h"

#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "tarvo/core/linalg.h"
#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

using testing::Mat3d;
using testing::Scene;

Mat3 diagonal(float a, float b, float c) {
    Mat3 m{};
    m.m[0][0] = a;
    m.m[1][1] = b;
    m.m[2][2] = c;
    return m;
}

TEST(PlaneHomography, DefaultCameraSeenByItselfIsTheIdentity) {
    const uint32_t w = 320, h = 240;
    Mat3 K0{};
    K0.m[0][0] = K0.m[1][1] = float(w);
    K0.m[0][2] = w / 2.0f;
    K0.m[1][2] = h / 2.0f;
    K0.m[2][2] = 1.0f;
    // The camera stands one unit above the plane and looks down, so pixel (0, 0) is plane point
    // (-0.5, 0.375, 0). In the camera that is (-0.5, -0.375, 1), and 320 · -0.5 + 160 = 0 brings
    // back the same pixel.
    const float C[3] = {0, 0, 1};
    Mat3 H;
    homographyFromPoseDefaultCamera(w, h, K0, diagonal(1, -1, -1), C, H);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(H.m[i][j], i == j ? 1.0f : 0.0f, 1e-6);
    }
}

// A target image of 400 x 300 pixels is the plane point ((u − 200)/400, −(v − 150)/400, 0); the
// homography of a tilted, off-centre camera must map each pixel where the camera sees it.
TEST(PlaneHomography, MapsTargetPixelsWhereATiltedCameraSeesThem) {
    const Scene scene;
    // The homography call takes the transpose of the scene's rotation, while the pose recovered
    // below is compared with scene.R itself.
    const Mat3d Rdet = testing::transpose(scene.R);
    const testing::Vec3d c = scene.centre();
    const float C[3] = {float(c[0]), float(c[1]), float(c[2])};
    Mat3 H;
    homographyFromPoseDefaultCamera(400, 300, scene.K(), testing::toMat3(Rdet), C, H);
    EXPECT_EQ(H.m[2][2], 1.0f);
    for (double u : {0.0, 130.0, 400.0}) {
        for (double v : {0.0, 222.0, 300.0}) {
            const auto expected = scene.project({(u - 200) / 400, -(v - 150) / 400, 0});
            const float w = H.m[2][0] * u + H.m[2][1] * v + H.m[2][2];
            EXPECT_NEAR((H.m[0][0] * u + H.m[0][1] * v + H.m[0][2]) / w, expected[0], 2e-3);
            EXPECT_NEAR((H.m[1][0] * u + H.m[1][1] * v + H.m[1][2]) / w, expected[1], 2e-3);
        }
    }

    // And the pose comes back from the homography and the default camera's inverse.
    Mat3 K0{}, B;
    K0.m[0][0] = K0.m[1][1] = 400.0f;
    K0.m[0][2] = 200.0f;
    K0.m[1][2] = 150.0f;
    K0.m[2][2] = 1.0f;
    ASSERT_TRUE(mat3InversePrecise(K0, B));
    Quaternion q;
    float recovered[3];
    ASSERT_TRUE(poseFromTargetHomography(H, B, scene.K(), q, recovered));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(recovered[i], c[i], 1e-4);
    EXPECT_LT(testing::rotationAngleDegrees(testing::rotationOf(q), scene.R), 0.01);
}

TEST(Projection, PointsBehindTheCameraAreMaskedAndLeftAlone) {
    const Mat3 K = Scene().K();
    const Mat3 R = diagonal(1, 1, 1);
    const float C[3] = {0, 0, 0};
    // The depths are 2, -1 and FLT_EPSILON, and the last still counts as in front. The first lands
    // at 320 + 520 · 0.1 / 2 = 346.
    const float points[9] = {0.1f, 0.2f, 2.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, FLT_EPSILON};
    // The fill values 9 and 7 match no expected result, so an entry that was left alone shows.
    float out[6] = {9, 9, 9, 9, 9, 9};
    uint8_t mask[3] = {7, 7, 7};
    projectPointsMasked(K, R, C, 3, points, out, mask);
    EXPECT_EQ(mask[0], 1);
    EXPECT_FLOAT_EQ(out[0], 320.0f + 520.0f * 0.05f);
    EXPECT_EQ(mask[1], 0);
    EXPECT_EQ(out[2], 9.0f);
    EXPECT_EQ(mask[2], 1);

    // The single-point form zeroes the pixel when it refuses a point, and its last argument lets a
    // point behind the camera through.
    float pixel[2] = {5, 5};
    const float behind[3] = {0, 0, -1};
    EXPECT_FALSE(projectPointPose(pixel, K, C, R, behind, false));
    EXPECT_EQ(pixel[0], 0.0f);
    EXPECT_TRUE(projectPointPose(pixel, K, C, R, behind, true));
    EXPECT_FLOAT_EQ(pixel[0], 320.0f);
}

TEST(PoseFromHomography, RecoversARotationAndTranslation) {
    const Mat3d R = testing::rotationFromAxisAngle({0.2, 1, -0.4}, 0.7);
    const float t[3] = {0.3f, -0.2f, 1.5f};
    Mat3 M{};
    for (int i = 0; i < 3; ++i) {
        M.m[i][0] = float(R[i][0]);
        M.m[i][1] = float(R[i][1]);
        // M takes (x, y, 1) to R · (x, y, 1) + t, so its third column mixes the rotation's third
        // column with t, and the call has to separate them.
        M.m[i][2] = float(R[i][2]) + t[i];
    }
    Mat3 out;
    float tOut[3];
    ASSERT_TRUE(poseFromHomography(M, out, tOut));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(tOut[i], t[i], 1e-5);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(out.m[i][j], R[i][j], 1e-5);
    }
    Mat3 zero{};
    EXPECT_FALSE(poseFromHomography(zero, out, tOut));
}

TEST(RayPlane, AParallelRayZeroesEveryDistance) {
    Matrix<float> rays;
    rays.resize(3, 3);
    // The rays meet the normal with products 1, 2 and 0, so the distances would be 4 / 1 and 4 /
    // 2, and the third ray never reaches the plane.
    const float values[9] = {0, 0, 1, 0, 0, 2, 1, 0, 0};
    for (int i = 0; i < 9; ++i) rays[i / 3][i % 3] = values[i];
    const float normal[3] = {0, 0, 1};
    Vector<float> t;
    EXPECT_FALSE(rayPlaneDistances(rays, normal, 4.0f, t));
    ASSERT_EQ(t.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(t[i], 0.0f);
    // Dropping the last row removes the parallel ray, and the two rows before it must keep their
    // values.
    rays.resize(2, 3);
    EXPECT_TRUE(rayPlaneDistances(rays, normal, 4.0f, t));
    EXPECT_EQ(t[1], 2.0f);
}

}  // namespace
}  // namespace tarvo
