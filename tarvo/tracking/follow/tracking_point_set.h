// TrackingPointSet: the tracking points of one target and the model images they are cut from.
//
// Positions are level-0 model-image pixels; plane points are the same points on the model plane,
// X = (x - W/2) / W, Y = (H/2 - y) / W, Z = 0 (integer halves): one plane unit is the model image
// width, and so is every translation of a track record. Points come in up to three grid levels
// stored one after another.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/image.h"
#include "tarvo/core/matrix.h"
#include "tarvo/imgproc/pyramid/scaled_image_pyramid.h"

namespace tarvo {

inline constexpr int32_t kMaxTrackingLevels = 4;
inline constexpr int32_t kMaxGridLevels = 3;

struct TrackingPointSet {
    AllocArray<Owned<Image>> levelImages;  // level l: the model image reduced by 2^l
    int32_t levelCount = 0;
    Matrix<float> positions;                        // T x 2
    Matrix<float> planePoints;                      // T x 3
    float levelAreaScale[kMaxTrackingLevels] = {};  // 1 / 4^l for the levels present
    int32_t gridLevelCount = 0;
    int32_t gridCount[kMaxGridLevels] = {};
    int32_t gridStart[kMaxGridLevels] = {};

    // Views (copyImages false) or copies the pyramid's levels and takes T positions in grid
    // levels. False for more than 4 pyramid levels or more than 3 grid levels. Throws
    // std::bad_alloc. With views the pyramid must outlive the set.
    static bool build(const ScaledImagePyramid& pyramid, const int32_t* positions, uint32_t count,
                      int32_t gridLevelCount, const uint32_t* gridCounts, TrackingPointSet* set,
                      bool copyImages);
    static void release(TrackingPointSet* set);

    uint32_t pointCount() const { return positions.rows(); }
};

// n (x, y) pixel pairs of a W x H model image to plane points (x, y, 0).
void trackingPointsToPlane(uint32_t width, uint32_t height, uint32_t n, const int32_t* positions,
                           float* out);

}  // namespace tarvo
