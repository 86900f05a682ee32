// The frame-to-frame tracking step: moves one target from its previous record to the current one.
//
// Up to 25 tracking points expected in view are sampled (preferring the last frame's inliers),
// predicted into the new frame by the previous homography and a constant-velocity pose
// prediction, and each is searched for, coarse to fine, with an 8 x 8 template warped from the
// model image through the previous homography. The matches go to the pose update, which
// accepts a new pose or declares the frame failed; a failed frame keeps the last pose for up to
// maxLostFrames frames (coasting) before the target is lost.
//
// Coordinates: level-0 pixels of the frame and of the model image; level l divides by 2^l.
#pragma once

#include <cstdint>

#include "tarvo/core/mat3.h"
#include "tarvo/imgproc/pyramid/frame_pyramid.h"
#include "tarvo/tracking/follow/track_record.h"
#include "tarvo/tracking/follow/tracking_params.h"
#include "tarvo/tracking/follow/tracking_point_set.h"
#include "tarvo/tracking/follow/tracking_work.h"

namespace tarvo {

enum TrackResult : int32_t {
    kTrackLost = 0,
    kTrackCoasting = 1,
    kTrackTracked = 2,
    kTrackNoPreviousPose = 3,
};

// `levels` (1 to 4) levels of `pyramid`; `work` prepared for the point set and maxPoints.
int32_t trackTargetStep(const FramePyramid& pyramid, int32_t levels, const Mat3& K,
                        const TrackingParams& params, const TrackingPointSet& points,
                        const TrackRecord& previous, TrackRecord& current, TrackingWork& work);

// The matching half of the step; returns the number of matches that passed their threshold.
int32_t trackPoints(const FramePyramid& pyramid, int32_t levels, const Mat3& K,
                    const TrackingParams& params, const TrackingPointSet& points,
                    const TrackRecord& previous, TrackRecord& current, TrackingWork& work);

// Row k of `out` (4 x 9 floats) maps frame level k to model level: H halved k times, then its
// first two rows scaled by scales[k]. False for n > 4.
bool buildLevelHomographies(const float H[9], int32_t n, const float* scales, float* out, float s);
bool levelHomographiesFixedScale(const float H[9], int32_t n, float* out, float s);

// Warps an 8 x 8 template per level around the frame point (x, y) (level-0 pixels): level k
// from model level levelMap[k] (k itself for warpPatchesPerLevel).
bool warpPatchesWithLevelMap(const TrackingPointSet& points, int32_t n,
                             const float* levelHomographies, const int32_t* levelMap,
                             Image* const* patches, float x, float y);
bool warpPatchesPerLevel(const TrackingPointSet& points, int32_t n, const float* levelHomographies,
                         Image* const* patches, float x, float y);

// Coarse-to-fine search from startLevel down: the finest level that passes its threshold gives
// the position (level-0 pixels), score and level; with none passing, score 0 at startLevel.
bool searchTemplatesInWindow(int32_t startLevel, const FramePyramid& pyramid,
                             Image* const* levelTemplates, int32_t size, int32_t window,
                             const float* thresholds, float outPosition[2], float* outScore,
                             int32_t* outLevel, float x, float y);

// The search level for a target covering areaRatio of the model image's pixel count.
int32_t chooseSearchLevel(float areaRatio, int32_t levels);
int32_t searchWindowSize(int32_t lostCount, int32_t window);

}  // namespace tarvo
