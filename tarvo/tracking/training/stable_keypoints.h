// The stable keypoint search of the offline builder: the keypoint detector runs on many random
// views of the model image, every detection is carried back into the model image, detections of
// the same place and level merge, and the places found in the most views are kept with a quota
// per level. When too few qualify the detector's threshold is lowered and the search repeated.
#pragma once

#include <cstdint>

#include "tarvo/core/image.h"
#include "tarvo/tracking/model/model_keypoint.h"

namespace tarvo {

struct KeypointCluster {
    float x;  // at the cluster's level, in model-image coordinates of that level
    float y;
    float score;  // 0
    float level;
    int32_t idx;    // -1
    int32_t count;  // views that found it
};
static_assert(sizeof(KeypointCluster) == 24);

inline bool compareClusterCount(const KeypointCluster& a, const KeypointCluster& b) {
    return a.count > b.count;
}

// Writes at most N keypoints (score = the share of views that found them, scl = level, idx =
// output index) of the blurred W x H image; `mask` (255 = allowed) may be null. *outThreshold:
// the detector's top threshold of the last attempt. Throws std::bad_alloc.
int32_t selectStableKeypoints(const uint8_t* image, int32_t width, int32_t height, int32_t count,
                              int32_t views, int32_t levels, ModelKeypoint* out,
                              int32_t* outThreshold, const Image* mask);

// Up to N clusters (sorted by count) with at least minCount views, first within a quota of
// N / levels per level (a level may take quota + 1), then the rest.
int32_t selectKeypointsPerLevel(ModelKeypoint* out, const KeypointCluster* clusters,
                                int32_t clusterCount, int32_t count, int32_t levels,
                                int32_t minCount);

}  // namespace tarvo
