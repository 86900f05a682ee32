// ImageTargetDetector: finds an ImageTarget in one camera frame.
//
// The target's descriptor sets are matched against the frame's grid features, finest scale
// first; each scale with enough matches tries a robust pose from three-point samples, until one
// is accepted. The projected outline must be plausible (area and side ratios), and one
// frame-to-frame tracking step from the outline's homography refines the result, which is the
// detection.
#pragma once

#include <cstdint>

#include "tarvo/base/owned.h"
#include "tarvo/core/array.h"
#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"
#include "tarvo/imgproc/pyramid/frame_pyramid.h"
#include "tarvo/tracking/detect/grid_features.h"
#include "tarvo/tracking/follow/track_record.h"
#include "tarvo/tracking/follow/tracking_params.h"
#include "tarvo/tracking/follow/tracking_point_set.h"
#include "tarvo/tracking/follow/tracking_step.h"
#include "tarvo/tracking/follow/tracking_work.h"
#include "tarvo/tracking/model/image_target.h"

namespace tarvo {

struct ImageTargetEntry {
    uint32_t localId = 0;
    ImageTarget* target = nullptr;  // not owned

    void init() { target = nullptr; }
    bool set(uint32_t id, ImageTarget* t) {
        if (t == nullptr) return false;
        localId = id;
        target = t;
        return true;
    }
    void release() {}
};

inline bool compareMatchScore(const FeatureMatch& a, const FeatureMatch& b) {
    return a.score > b.score;
}

class ImageTargetDetector {
public:
    // Throws std::bad_alloc.
    ImageTargetDetector();
    ~ImageTargetDetector();

    // On true: the homography from tracking-image pixels to level-0 frame pixels, the camera
    // centre in units of the region width and the rotation, as the refining step left them.
    bool detect(const ImageTargetEntry& entry, const DescriptorSet& frameFeatures, const Mat3& K,
                const uint8_t* pixels, int32_t width, int32_t height, Mat3* homography,
                float translation[3], Quaternion* rotation);

    // The homography-only variant for drivers that need no pose: set k matched against the
    // frame (13 matches or more), then a progressive RANSAC homography from region pixels to
    // frame pixels; true when more than 12 matches agree with it within 5 pixels.
    // detectByHomography tries the scales finest first. Nothing in the tracking path calls them.
    bool detectByHomography(const ImageTargetEntry& entry, const DescriptorSet& frameFeatures);
    bool matchSetByHomography(const ImageTargetEntry& entry, int32_t k,
                              const DescriptorSet& frameFeatures);

    void prepareCorrespondences(const DescriptorSet& targetSet, const DescriptorSet& frameFeatures);
    bool estimatePose(const ImageTargetEntry& entry, const uint8_t* pixels, int32_t width,
                      int32_t height, Mat3* homography, float translation[3], Quaternion* rotation,
                      const Mat3& K);

private:
    FramePyramid frameLevels_;
    Owned<TrackingParams> params_;
    Owned<TrackingPointSet> pointSet_;
    Owned<TrackingWork> work_;
    Owned<TrackRecord> currentRecord_;
    Owned<TrackRecord> previousRecord_;
    Array<float> matchScores_;
    Matrix<float> framePoints_;  // n x 2
    Array<float> targetPoints_;  // 2n, region pixels
    Array<float> inlierBuffer_;  // 2n
    Array<FeatureMatch> matches_;
};

}  // namespace tarvo
