// TrackingWork: the per-target scratch of the tracking step, prepared for T tracking points and
// P samples per frame before each step.
//
// The reuse test is strict: only capacities above both sizes keep the buffers, so preparing
// with unchanged sizes re-creates the pose buffer, the template grid and both workspaces
// (matrices and arrays of unchanged shape keep their storage).
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/array.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/vector.h"
#include "tarvo/geometry/l1/l1_homography.h"
#include "tarvo/geometry/pose/pose_refinement.h"
#include "tarvo/tracking/follow/patch_grid.h"

namespace tarvo {

inline constexpr int32_t kMaxSamples = 25;
inline constexpr uint32_t kTemplateSize = 8;

struct TrackingWork {
    Matrix<float> inverseHomography;   // 3 x 3
    Matrix<float> levelHomographies;   // 4 x 9: frame level k to its model level
    Matrix<float> projectedPoints;     // T x 2
    Matrix<float> predictionOffsets;   // T x 2
    Matrix<float> trackedModelPoints;  // P x 2
    Matrix<float> trackedImagePoints;  // P x 2; later the inliers' frame positions
    Matrix<float> reprojectedPoints;   // P x 2
    Vector<float> trackedScores;       // P
    Array<uint8_t> selectedFlags;      // T
    Array<uint8_t> visibleFlags;       // T
    float levelAreaRatio[4] = {};
    int32_t levelModelLevel[4] = {};
    float levelScale[4] = {};
    Matrix<float> matchPositions;     // P x 2, level-0 frame pixels
    Array<float> matchScores;         // P
    Array<int32_t> matchLevels;       // P
    Matrix<float> inlierPlanePoints;  // P x 3
    int32_t sampleCount = 0;
    int32_t sampleIndices[kMaxSamples] = {};
    Matrix<float> sampleModelPoints;  // P x 2
    int32_t pointCapacity = 0;
    int32_t sampleCapacity = 0;
    AllocArray<float> poseBuffer;  // for the planar pose solver
    Owned<HomographyWorkspace> homographyWorkspace;
    Owned<PatchGrid> templates;  // P rows x 4 levels of 8 x 8
    Owned<PoseRefineWorkspace> poseRefineWorkspace;

    // False on an allocation failure (the capacities then stay 0, so the next call prepares
    // again).
    static bool prepare(int32_t pointCount, int32_t sampleCount, TrackingWork* work);
    static bool releaseBuffers(TrackingWork* work);
};

}  // namespace tarvo
