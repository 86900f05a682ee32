// TargetTracker: follows one target from frame to frame once a detection has seeded it.
//
// It owns a tracking group (parameters, point set, work area, previous and current records) and
// reads its ModelData or ImageTarget, which must outlive it. Translations cross its boundary in
// the target's physical unit and are kept in model-plane units inside.
#pragma once

#include <cstdint>

#include "tarvo/base/owned.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"
#include "tarvo/tracking/follow/track_record.h"
#include "tarvo/tracking/follow/tracking_params.h"
#include "tarvo/tracking/follow/tracking_point_set.h"
#include "tarvo/tracking/follow/tracking_step.h"
#include "tarvo/tracking/follow/tracking_work.h"
#include "tarvo/tracking/model/image_target.h"
#include "tarvo/tracking/model/model_data.h"

namespace tarvo {

class TargetTracker {
public:
    // Throws std::bad_alloc.
    TargetTracker();
    virtual ~TargetTracker() = default;

    // Bind once. False for a null input, a point set the step cannot use, or no memory.
    bool initFromModel(int32_t localId, ModelData* model);
    bool initFromImageTarget(int32_t localId, ImageTarget* target);

    // One step on the frame pyramid: 2 tracked, 1 coasting on the previous pose, 0 lost (or
    // not seeded). The translation is physical; the rotation is written only for 1 and 2.
    int32_t update(const FramePyramid& frame, int32_t levels, const Mat3& K, float translation[3],
                   Quaternion* rotation);

    // Seeds both records from a detection: homography model-image pixels to level-0 frame
    // pixels (three rows of four floats), physical translation, rotation.
    void startFromDetection(const float homography[3][4], const float translation[3],
                            const Quaternion* rotation);
    // Seeds both records from a homography alone; the next step computes the pose afresh.
    void restartFromHomography(const float homography[3][4]);
    void resetRecords();
    bool setMaxPoints(int32_t n);
    void previousHomography(Matrix<float>* out) const;

    int32_t localId() const { return localId_; }
    const ModelData* model() const { return imageTarget_ == nullptr ? model_ : nullptr; }
    const TrackRecord& current() const { return *currentRecord_; }

private:
    float physicalWidth() const { return model_->header_->physicalWidth_; }
    void seed(TrackRecord& record, const float homography[3][4]);

    int32_t localId_ = -1;
    ModelData* model_ = nullptr;  // the bound model, or ownModel_ for an image target
    ImageTarget* imageTarget_ = nullptr;
    Owned<ModelData> ownModel_;  // header of an image target
    Owned<TrackingParams> params_;
    Owned<TrackingPointSet> pointSet_;
    Owned<TrackingWork> work_;
    Owned<TrackRecord> previousRecord_;
    Owned<TrackRecord> currentRecord_;
};

}  // namespace tarvo
