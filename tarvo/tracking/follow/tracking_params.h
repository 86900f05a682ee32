// TrackingParams: the thresholds of the frame-to-frame tracking step, twelve 4-byte words.
// Every detector and tracker that follows a target holds one with these defaults; only the
// number of sampled points is ever changed (TargetTracker::setMaxPoints).
#pragma once

#include <cstdint>

namespace tarvo {

struct TrackingParams {
    // A target whose step fails keeps its last pose while its lost count is at most this.
    int32_t maxLostFrames = 5;
    // Side in pixels of each template's search window at the coarsest level (widened to 13
    // after a failed frame).
    int32_t searchWindow = 9;
    // A match at pyramid level l counts when its signed squared correlation exceeds entry l
    // (0.36 is a correlation of 0.6).
    float levelScoreThreshold[4] = {0.36f, 0.36f, 0.36f, 0.36f};
    // Squared pixel distance below which a match is an inlier of the new homography.
    float inlierDistanceSq = 16.0f;
    // A pose is accepted when its mean reprojection error in pixels is below this.
    float maxReprojectionError = 5.0f;
    // Points sampled per frame; also the denominator of the inlier ratio (0.3 is needed).
    int32_t maxPoints = 25;
    // Pixels by which the pose refined from the mirrored start must beat the other.
    float poseSwitchMargin = 0.5f;
    // Damping of the pose refinement's normal equations: translation, then rotation entries.
    float translationDamping = 0.004f;
    float rotationDamping = 0.004f;
};

static_assert(sizeof(TrackingParams) == 48);

}  // namespace tarvo
