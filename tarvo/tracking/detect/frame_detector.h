// FrameDetector: finds the targets of one detection job in one camera frame.
//
// Targets are bound per job and get a local id (never reused). Models are found on keypoints of
// a smoothed pyramid of the (by default half-size) frame, image targets on grid features of the
// full frame. One detector belongs to one detector slot and serves one job at a time.
#pragma once

#include <cstdint>
#include <span>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/alloc_list.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/image.h"
#include "tarvo/core/mat3.h"
#include "tarvo/imgproc/pyramid/frame_pyramid.h"
#include "tarvo/imgproc/pyramid/image_pyramid.h"
#include "tarvo/tracking/detect/gradient_histogram_descriptor.h"
#include "tarvo/tracking/detect/grid_features.h"
#include "tarvo/tracking/detect/image_target_detector.h"
#include "tarvo/tracking/detect/keypoint_detector.h"
#include "tarvo/tracking/detect/model_target_detector.h"
#include "tarvo/tracking/follow/tracking_results.h"

namespace tarvo {

class FrameDetector {
public:
    // Throws std::bad_alloc.
    FrameDetector();
    virtual ~FrameDetector();

    // The local id of the bound target (the existing one when it is bound already). Throws
    // std::bad_alloc; kNoLocalId when the target cannot be bound (a model that cannot be
    // attached is never searched for).
    uint32_t attachModelTarget(ModelData* model);
    uint32_t attachImageTarget(ImageTarget* target);
    bool detachTarget(uint32_t localId);
    bool findModelTarget(const ModelData* model, uint32_t* localId);
    bool findImageTarget(const ImageTarget* target, uint32_t* localId);
    bool getRegionScore(uint32_t localId, float* out);

    void setHalfResolution(bool half) { halfResolution_ = half; }
    void setMaxKeypoints(uint32_t full, uint32_t half);
    void getMaxKeypoints(uint32_t* full, uint32_t* half) const;
    bool setThresholds(int32_t maxThreshold, int32_t minThreshold, int32_t steps);
    void getThresholds(int32_t* maxThreshold, int32_t* minThreshold, int32_t* steps) const;

    // One record per requested local id that has a bound target, model targets first. Throws
    // std::bad_alloc.
    void detect(const uint8_t* pixels, int32_t width, int32_t height,
                std::span<const uint32_t> localIds, const Mat3& K, AllocList<DetectionResult>& out);

private:
    struct ModelEntry {
        uint32_t localId;
        Owned<ModelTargetDetector> detector;
    };

    void detectModels(const uint8_t* pixels, int32_t width, int32_t height,
                      std::span<const uint32_t> localIds, const Mat3& K,
                      AllocList<DetectionResult>& out);
    void detectImages(const uint8_t* pixels, int32_t width, int32_t height,
                      std::span<const uint32_t> localIds, const Mat3& K,
                      AllocList<DetectionResult>& out);

    KeypointDetector keypointDetector_;
    AllocArray<ModelKeypoint> keypoints_;
    uint32_t nextLocalId_ = 0;
    AllocList<ModelEntry> modelTargets_;
    Mat3 modelK_{};
    Image halfImage_;
    ImagePyramid pyramid_;
    uint32_t framePyramidLevels_ = 4;
    FramePyramid framePyramid_;
    bool halfResolution_ = true;
    uint32_t maxKeypointsFull_ = 4096;
    uint32_t maxKeypointsHalf_ = 4096;
    AllocList<ImageTargetEntry> imageTargets_;
    DescriptorSet frameFeatures_;
    GridFeatureWork featureWork_;
    Owned<ImageTargetDetector> imageDetector_;
    Owned<GradientHistogramDescriptor> descriptor_;
};

// Pyramid levels for keypoint detection on a w x h image.
uint32_t levelCountForResolution(int32_t width, int32_t height);

}  // namespace tarvo
