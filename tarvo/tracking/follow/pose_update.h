// The pose update of the tracking step: from the matched points to a new homography (L1 fit
// from the previous one), its inliers, and a pose refined from the previous pose (or computed
// from scratch), with a second start mirrored about the plane normal to escape the flip
// ambiguity of a planar target seen nearly frontally.
#pragma once

#include <cstdint>

#include "tarvo/core/mat3.h"
#include "tarvo/core/quaternion.h"
#include "tarvo/tracking/follow/track_record.h"
#include "tarvo/tracking/follow/tracking_params.h"
#include "tarvo/tracking/follow/tracking_point_set.h"
#include "tarvo/tracking/follow/tracking_work.h"

namespace tarvo {

// n passed matches in work.trackedModelPoints / trackedImagePoints. Returns 0 lost,
// 1 coasting or 2 tracked.
int32_t updatePoseFromPoints(int32_t n, const Mat3& K, const TrackingParams& params,
                             const TrackingPointSet& points, const TrackRecord& previous,
                             TrackRecord& current, TrackingWork& work);

// The camera centre mirrored across the plane normal, and the rotation turned by the angle
// between C and the normal about the axis (-C.y, C.x, 0). False (outC still written) for a
// centre on the normal or at the origin.
bool mirroredPoseStart(const float C[3], const Quaternion& q, float outC[3], Quaternion& outQ);

// Counts a failed frame: coasting (1) while the lost count stays within maxLostFrames, else
// lost (0) with the record no longer valid.
int32_t failedTrackingFrame(const TrackingParams& params, const TrackRecord& previous,
                            TrackRecord& current);

}  // namespace tarvo
