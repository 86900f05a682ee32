/*
 * Turns one frame's point matches into a new pose, or counts the frame as lost. A homography
 * fitted to the tracked points selects inliers among all samples, the pose is computed from those
 * inliers, and the homography stored is derived from that pose. The result is 2 for a new pose, 1
 * for a failed frame within the allowed losses and 0 once the target is given up. The failure
 * exits of the update all go through failFrame.
 */
#include "tarvo/tracking/follow/pose_update.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "tarvo/core/linalg.h"
#include "tarvo/geometry/homography/homography_basics.h"
#include "tarvo/geometry/l1/l1_homography.h"
#include "tarvo/geometry/pose/camera_pose.h"
#include "tarvo/geometry/pose/planar_epnp.h"
#include "tarvo/geometry/pose/pose_refinement.h"

namespace tarvo {

namespace {

constexpr double kMinInlierRatio = 0.3;
constexpr int32_t kMinInliers = 4;

// With maxLostFrames = 3, the first three failures in a row return 1 and the fourth clears valid
// and hasPose and returns 0. Within the limit, those two fields are left as they stand in
// `current`.
int32_t failFrame(const TrackingParams& params, const TrackRecord& previous, TrackRecord& current) {
    current.lostCount = previous.lostCount + 1;
    current.historyCount = 0;
    if (current.lostCount > params.maxLostFrames) {
        current.valid = 0;
        current.hasPose = 0;
        return 0;
    }
    return 1;
}

}  // namespace

int32_t failedTrackingFrame(const TrackingParams& params, const TrackRecord& previous,
                            TrackRecord& current) {
    return failFrame(params, previous, current);
}

// A plane seen from C looks much the same from the point mirrored about its normal, so a
// refinement can settle in the wrong one of two minima. This builds the other start. For C = (3,
// 0, 4): r = 5, c = 0.8, s = 0.6, a turn of twice 36.9 degrees about y, which leads to (-3, 0, 4).
bool mirroredPoseStart(const float C[3], const Quaternion& q, float outC[3], Quaternion& outQ) {
    outC[0] = -C[0];
    outC[1] = -C[1];
    outC[2] = C[2];
    // On the normal the mirrored pose is the pose itself, and rho would be a zero divisor. outC is
    // already written at this point, outQ is not.
    if (C[0] == 0.0f && C[1] == 0.0f) return false;
    const float r = std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]);
    if (r == 0.0f) return false;
    const float rho = std::sqrt(C[0] * C[0] + C[1] * C[1]);
    const float c = C[2] / r;
    // Rounding can push c * c slightly above 1; the guard keeps the root from becoming NaN.
    const float s = 1.0f - c * c > 0.0f ? std::sqrt(1.0f - c * c) : 0.0f;
    const Quaternion qa(c, -s * C[1] / rho, s * C[0] / rho, -0.0f * s);
    // quatMultiply(a, b) is b ⊗ a: the turn is applied in the target's frame, after q.
    outQ = quatMultiply(qa, q);
    return true;
}

int32_t updatePoseFromPoints(int32_t n, const Mat3& K, const TrackingParams& params,
                             const TrackingPointSet& points, const TrackRecord& previous,
                             TrackRecord& current, TrackingWork& work) {
    float H[9];
    const bool fitted =
        estimateHomographyL1(work.trackedModelPoints.data(), work.trackedImagePoints.data(), n, H,
                             previous.homography.data(), work.homographyWorkspace.get());
    if (!fitted) return failFrame(params, previous, current);

    // The fit used n tracked points, but its test covers all sampleCount samples, so a sample left
    // out of the fit can still become an inlier.
    applyHomography(work.sampleModelPoints.data(), work.sampleCount, H,
                    work.reprojectedPoints.data());
    const uint32_t statusSize = current.pointStatus.size();
    if (statusSize > 0) std::memset(current.pointStatus.data(), 0, statusSize);
    int32_t inliers = 0;
    for (int32_t s = 0; s < work.sampleCount; ++s) {
        const int32_t i = work.sampleIndices[s];
        const int32_t level = work.matchLevels[static_cast<uint32_t>(s)];
        // The negated comparisons here and below also reject NaN.
        if (!(work.matchScores[static_cast<uint32_t>(s)] > params.levelScoreThreshold[level])) {
            continue;
        }
        const float dx = work.reprojectedPoints[s][0] - work.matchPositions[s][0];
        const float dy = work.reprojectedPoints[s][1] - work.matchPositions[s][1];
        // Both sides are squared: with a limit of 9, an offset of (2, 2) gives 8 and passes, (3,
        // 0) gives 9 and does not.
        if (!(dx * dx + dy * dy < params.inlierDistanceSq)) continue;
        std::memcpy(work.inlierPlanePoints[inliers], points.planePoints[i], 3 * sizeof(float));
        // This overwrites the input of the homography fit with the packed inliers, so the fit has
        // to be finished before the loop.
        std::memcpy(work.trackedImagePoints[inliers], work.matchPositions[s], 2 * sizeof(float));
        if (static_cast<uint32_t>(i) < statusSize)
            current.pointStatus[static_cast<uint32_t>(i)] = 1;
        ++inliers;
    }
    const float ratio = static_cast<float>(inliers) / static_cast<float>(params.maxPoints);
    // The ratio is taken of maxPoints, not of the samples tried. The absolute minimum covers small
    // settings: 3 of 10 reaches the ratio but is still too few.
    if (!(static_cast<double>(ratio) >= kMinInlierRatio) || inliers < kMinInliers) {
        return failFrame(params, previous, current);
    }

    const uint32_t c = static_cast<uint32_t>(inliers);
    const Matrix<float> X = Matrix<float>::view(work.inlierPlanePoints.rowPointers(),
                                                work.inlierPlanePoints.data(), c, 3);
    const Matrix<float> x = Matrix<float>::view(work.trackedImagePoints.rowPointers(),
                                                work.trackedImagePoints.data(), c, 2);
    Quaternion q(1.0f, 0.0f, 0.0f, 0.0f);
    float C[3] = {0.0f, 0.0f, 0.0f};
    float err;
    if (previous.hasPose == 0) {
        err = estimatePlanarPose(X, x, K, q, C, work.poseBuffer.data());
    } else {
        err = refinePlanarPose(X, x, K, previous.rotation, previous.translation, q,
                               params.translationDamping, params.rotationDamping, C,
                               *work.poseRefineWorkspace);
        float startC[3];
        Quaternion startQ;
        if (mirroredPoseStart(previous.translation, previous.rotation, startC, startQ)) {
            Quaternion q2;
            float C2[3];
            const float err2 =
                refinePlanarPose(X, x, K, startQ, startC, q2, params.translationDamping,
                                 params.rotationDamping, C2, *work.poseRefineWorkspace);
            // The mirrored pose must win clearly, or the result would flip between two near-equal
            // poses from frame to frame. With a margin of 0.5 and err = 2.0, 1.6 keeps the first
            // pose and 1.4 switches.
            if (err - err2 > params.poseSwitchMargin) {
                q = q2;
                std::memcpy(C, C2, sizeof(C));
                err = err2;
                current.historyCount = 0;
            }
        }
    }
    // Until this test passes, the pose and homography in `current` have not been written.
    if (!(err < params.maxReprojectionError)) return failFrame(params, previous, current);

    std::memcpy(current.translation, C, sizeof(C));
    current.rotation = q;
    current.hasPose = 1;
    Mat3 R;
    quatToMat3Transposed(R, q);
    Mat3 poseH;
    const Image& model = *points.levelImages[0];
    // Deriving the homography from the pose, instead of storing H, keeps the two consistent for
    // the next frame, which reads both from this record.
    homographyFromPoseDefaultCamera(model.width(), model.height(), K, R, C, poseH);
    current.homography.resize(3, 3);
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) current.homography[r][col] = poseH.m[r][col];
    }
    current.lostCount = 0;
    return 2;
}

}  // namespace tarvo
