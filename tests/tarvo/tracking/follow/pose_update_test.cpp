// The second starting pose of the refinement: the camera moved to the other side of the target's
// normal, still looking at the target.
#include "tarvo/tracking/follow/pose_update.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/pinhole_renderer.h"
#include "tarvo/core/linalg.h"
#include "tarvo/geometry/pose/camera_pose.h"
#include "tarvo/geometry/pose/pose_refinement.h"
#include "tarvo/geometry/rotation/quaternion_conversion.h"
#include "tarvo/imgproc/pyramid/scaled_image_pyramid.h"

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

namespace tarvo {
namespace {

using testing::Mat3d;

// The pose update fed by hand: 25 tracking points on a 320 x 240 model, their matches placed
// exactly where a known camera sees them (or nudged), and the step's thresholds at their edges.
class PoseUpdateRules : public ::testing::Test {
protected:
    static constexpr int32_t kW = 320, kH = 240, kPoints = 25;

    void SetUp() override {
        model.assign(size_t(kW) * kH, 128);
        ASSERT_TRUE(pyramid.build(model.data(), kW, kH, 1));
        std::vector<int32_t> positions;
        // A 5 x 5 grid, visited seven cells at a time, so that any first four points span it.
        for (int32_t i = 0; i < kPoints; ++i) {
            const int32_t cell = (7 * i) % kPoints;
            positions.push_back(20 + 70 * (cell % 5) + 3 * (cell / 5));
            positions.push_back(15 + 50 * (cell / 5) + 2 * (cell % 5));
        }
        const uint32_t counts[1] = {kPoints};
        ASSERT_TRUE(
            TrackingPointSet::build(pyramid, positions.data(), kPoints, 1, counts, &points, false));
        ASSERT_TRUE(TrackingWork::prepare(kPoints, kPoints, &work));
        ASSERT_TRUE(TrackRecord::reset(kPoints, &previous));
        ASSERT_TRUE(TrackRecord::reset(kPoints, &current));
        K = intrinsics();
        truth = testing::lookAt(1.6, 10, 4, 3);
        H = testing::pictureToFrame(testing::Camera{1280, 800, 800.0}, truth, kW, kH);
    }

    void TearDown() override { TrackingPointSet::release(&points); }

    // Samples 0 .. samples-1; the first `passed` pass their score, and those below `exact` sit
    // where the camera sees them (shifted by `nudge` px, alternately left and right), the others
    // 20 px away. The tracked pairs are the passed samples, or the first `tracked` when given.
    void match(int32_t samples, int32_t passed, int32_t exact, float nudge = 0.0f,
               int32_t tracked = -1) {
        work.sampleCount = samples;
        int32_t n = 0;
        for (int32_t s = 0; s < samples; ++s) {
            work.sampleIndices[s] = s;
            const float x = points.positions[uint32_t(s)][0], y = points.positions[uint32_t(s)][1];
            work.sampleModelPoints[uint32_t(s)][0] = x;
            work.sampleModelPoints[uint32_t(s)][1] = y;
            const auto seen = testing::project(H, x, y);
            const float off = s < exact ? (s % 2 == 0 ? nudge : -nudge) : 20.0f;
            work.matchPositions[uint32_t(s)][0] = float(seen[0]) + off;
            work.matchPositions[uint32_t(s)][1] = float(seen[1]);
            work.matchScores[uint32_t(s)] = s < passed ? 0.9f : 0.1f;
            work.matchLevels[uint32_t(s)] = 0;
            if (s < (tracked < 0 ? passed : tracked)) {
                work.trackedModelPoints[uint32_t(n)][0] = x;
                work.trackedModelPoints[uint32_t(n)][1] = y;
                work.trackedImagePoints[uint32_t(n)][0] = work.matchPositions[uint32_t(s)][0];
                work.trackedImagePoints[uint32_t(n)][1] = work.matchPositions[uint32_t(s)][1];
                ++n;
            }
        }
        trackedCount = n;
        previous.homography.resize(3, 3);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) previous.homography[r][c] = float(H[r][c] / H[2][2]);
        }
        previous.valid = 1;
        current = previous;
    }

    // The previous record holds the true pose, or its mirrored twin.
    void previousPose(bool mirrored) {
        const auto q = testing::quaternionOf(truth.R);
        const auto c = truth.centre();
        const float C[3] = {float(c[0]), float(c[1]), float(c[2])};
        const Quaternion rotation(q[0], q[1], q[2], q[3]);
        if (mirrored) {
            ASSERT_TRUE(mirroredPoseStart(C, rotation, previous.translation, previous.rotation));
        } else {
            std::copy_n(C, 3, previous.translation);
            previous.rotation = rotation;
        }
        previous.hasPose = 1;
        previous.historyCount = 3;
        current = previous;
    }

    int32_t update() {
        return updatePoseFromPoints(trackedCount, K, params, points, previous, current, work);
    }

    // The error of one refinement of the inliers' pose from a start, as the update computes it.
    float refinedError(const Quaternion& q, const float C[3], int32_t inliers, Quaternion& outQ,
                       float outC[3]) {
        Matrix<float> X, x;
        X.resize(uint32_t(inliers), 3);
        x.resize(uint32_t(inliers), 2);
        for (uint32_t i = 0; i < uint32_t(inliers); ++i) {
            for (uint32_t a = 0; a < 3; ++a) X[i][a] = points.planePoints[i][a];
            for (uint32_t a = 0; a < 2; ++a) x[i][a] = work.matchPositions[i][a];
        }
        Owned<PoseRefineWorkspace> ws = createPoseRefineWorkspace();
        return refinePlanarPose(X, x, K, q, C, outQ, params.translationDamping,
                                params.rotationDamping, outC, *ws);
    }

    std::vector<uint8_t> model;
    ScaledImagePyramid pyramid;
    TrackingPointSet points;
    TrackingWork work;
    TrackRecord previous, current;
    TrackingParams params;
    Mat3 K;
    testing::Pose truth;
    Mat3d H;
    int32_t trackedCount = 0;
};

TEST_F(PoseUpdateRules, NeedsThreeTenthsOfTheSampledPointsAndAtLeastFourInliers) {
    struct Case {
        int32_t maxPoints, samples, passed, exact, tracked, result;
    };
    // A sample is an inlier when it passed its score and lies where the camera sees it.
    const Case cases[] = {
        {25, 25, 7, 7, -1, 1},  // 7 / 25 = 0.28
        {25, 25, 8, 8, -1, 2},  // 8 / 25 = 0.32
        {10, 10, 4, 4, -1, 2},  // 4 / 10 = 0.4
        {10, 10, 3, 4, 4, 1},   // 3 / 10 reaches 0.3, but 3 inliers never do
    };
    for (const Case& c : cases) {
        params.maxPoints = c.maxPoints;
        match(c.samples, c.passed, c.exact, 0.0f, c.tracked);
        previous.lostCount = 0;
        previous.hasPose = 0;
        current = previous;
        const int32_t inliers = std::min(c.passed, c.exact);
        EXPECT_EQ(update(), c.result) << c.maxPoints << " " << inliers;
        int32_t flagged = 0;
        for (uint32_t i = 0; i < kPoints; ++i) flagged += current.pointStatus[i];
        EXPECT_EQ(flagged, inliers) << c.maxPoints;
        if (c.result == 2) {
            // Without a previous pose it is computed afresh, and the camera centre is right.
            EXPECT_EQ(current.hasPose, 1);
            EXPECT_EQ(current.lostCount, 0);
            const auto centre = truth.centre();
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(current.translation[a], centre[a], 2e-3);
        } else {
            EXPECT_EQ(current.lostCount, 1);
            EXPECT_EQ(current.valid, 1);
        }
    }
}

TEST_F(PoseUpdateRules, TakesTheMirroredStartOnlyWhenItGainsMoreThanTheMargin) {
    match(25, 25, 25);
    previousPose(true);
    // What each start gives, computed apart: the mirrored one starts from the true pose.
    Quaternion q1, q2, mirroredQ;
    float C1[3], C2[3], mirroredC[3];
    const float err1 = refinedError(previous.rotation, previous.translation, 25, q1, C1);
    ASSERT_TRUE(mirroredPoseStart(previous.translation, previous.rotation, mirroredC, mirroredQ));
    const float err2 = refinedError(mirroredQ, mirroredC, 25, q2, C2);
    ASSERT_LT(err1, params.maxReprojectionError);
    ASSERT_LT(err2, 0.1f);
    ASSERT_GT(err1 - err2, 0.1f);

    struct Case {
        float margin;
        bool switches;
    };
    const float gain = err1 - err2;
    const Case cases[] = {{params.poseSwitchMargin, gain > params.poseSwitchMargin},
                          {gain, false},
                          {std::nextafter(gain, 0.0f), true}};
    for (const Case& c : cases) {
        params.poseSwitchMargin = c.margin;
        current = previous;
        ASSERT_EQ(update(), 2) << c.margin;
        const float* expected = c.switches ? C2 : C1;
        for (int a = 0; a < 3; ++a) EXPECT_EQ(current.translation[a], expected[a]) << c.margin;
        // Taking the mirrored pose restarts the motion predictor.
        EXPECT_EQ(current.historyCount, c.switches ? 0 : 3) << c.margin;
    }
}

TEST_F(PoseUpdateRules, RejectsAPoseWhoseErrorReachesTheLimit) {
    // Matches a pixel off, alternately: the refined pose has a small error of its own.
    match(25, 25, 25, 1.0f);
    previousPose(false);
    Quaternion q;
    float C[3];
    const float err = refinedError(previous.rotation, previous.translation, 25, q, C);
    ASSERT_GT(err, 0.1f);
    struct Case {
        float limit;
        int32_t result;
    };
    const Case cases[] = {{err, 1}, {std::nextafter(err, 10.0f), 2}, {0.0f, 1}};
    for (const Case& c : cases) {
        params.maxReprojectionError = c.limit;
        current = previous;
        EXPECT_EQ(update(), c.result) << c.limit;
        EXPECT_EQ(current.hasPose, 1);
        EXPECT_EQ(current.lostCount, c.result == 2 ? 0 : 1);
    }
    // A sixth failure in a row loses the target.
    params.maxReprojectionError = err;
    previous.lostCount = params.maxLostFrames;
    current = previous;
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(current.valid, 0);
    EXPECT_EQ(current.hasPose, 0);
    EXPECT_EQ(current.historyCount, 0);
}

}  // namespace
}  // namespace tarvo
