// ModelTargetDetector: finds one loaded target model in one camera frame.
//
// The frame's keypoints are classified by the model's ferns; the best keypoint of each class is
// a correspondence for a robust pose from three-point samples, whose projected corners seed one
// frame-to-frame tracking step from the corners' homography: its pose is the detection. A model
// may ask for a last check that correlates a region of its image with the frame.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"
#include "tarvo/imgproc/pyramid/frame_pyramid.h"
#include "tarvo/imgproc/pyramid/image_pyramid.h"
#include "tarvo/tracking/detect/fern_classification.h"
#include "tarvo/tracking/follow/track_record.h"
#include "tarvo/tracking/follow/tracking_params.h"
#include "tarvo/tracking/follow/tracking_point_set.h"
#include "tarvo/tracking/follow/tracking_work.h"
#include "tarvo/tracking/model/model_data.h"

namespace tarvo {

class ModelTargetDetector {
public:
    // Throws std::bad_alloc.
    ModelTargetDetector();
    virtual ~ModelTargetDetector() = default;

    // False for a null model, a physical width that is not finite and positive, a point set the
    // step cannot use, a region rectangle outside the model image, or no memory.
    bool attachModel(int32_t localId, ModelData* model);

    // The pose (detection convention: R's columns are the camera axes, C the camera centre) and
    // the four target corners in level-0 frame pixels. False with fewer than 4 matched classes,
    // fewer inliers than a tenth of the classes (C and corners then 0), or a corner that cannot
    // be projected.
    bool detectPose(const Mat3& K, float C[3], Mat3* R, float corners[8],
                    const ImagePyramid& pyramid, ModelKeypoint* keypoints, int32_t count,
                    int32_t levels, float threshold, float minDistance);

    // One tracking step from the corners' homography; its pose (model-plane units) on true.
    bool refinePoseFromCorners(const Mat3& K, const float corners[8], const FramePyramid& frame,
                               int32_t frameLevels, float translation[3], Quaternion* rotation,
                               Mat3* homography);

    bool verifyRegion(const uint8_t* frame, int32_t width, int32_t height, const Mat3& homography);

    static bool regionCorrelation(const uint8_t* model, int32_t modelWidth, int32_t modelHeight,
                                  const uint8_t* frame, int32_t width, int32_t height, int32_t x0,
                                  int32_t y0, int32_t x1, int32_t y1, const float H[9],
                                  float* score, uint8_t* buffer);

    int32_t localId() const { return localId_; }
    const ModelData* model() const { return model_; }
    float regionScore() const { return regionScore_; }

private:
    Owned<TrackingParams> params_;
    Owned<TrackingPointSet> pointSet_;
    Owned<TrackingWork> work_;
    Owned<TrackRecord> currentRecord_;
    Owned<TrackRecord> previousRecord_;
    int32_t localId_ = -1;
    Matrix<float> planePoints_;  // K x 3, physical units
    float boxCorners_[4][3] = {};
    Matrix<float> imagePoints_;
    Matrix<float> objectPoints_;
    AllocArray<ClassMatch> matches_;
    int32_t numClasses_ = 0;
    float regionScore_ = 0.0f;
    AllocArray<uint8_t> regionBuffer_;
    ModelData* model_ = nullptr;
};

}  // namespace tarvo
