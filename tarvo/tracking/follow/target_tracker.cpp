/*
 * Wraps the per-frame tracking step with the state it needs from one frame to the next. Binding
 * sizes the point set and both records, a detection then seeds the records, and each update runs
 * the step from the previous record into the current one, publishes the outcome and copies current
 * over previous. Stored translations are in units of the model width, so they are divided by the
 * physical width on the way in and multiplied by it on the way out.
 */
#include "tarvo/tracking/follow/target_tracker.h"

#include <cstring>
#include <new>

namespace tarvo {

TargetTracker::TargetTracker()
    : params_(makeOwned<TrackingParams>()),
      pointSet_(makeOwned<TrackingPointSet>()),
      work_(makeOwned<TrackingWork>()),
      previousRecord_(makeOwned<TrackRecord>()),
      currentRecord_(makeOwned<TrackRecord>()) {}

bool TargetTracker::initFromModel(int32_t localId, ModelData* model) {
    if (model == nullptr || !model->header_ || !model->modelPyramid_) return false;
    localId_ = localId;
    model_ = model;
    const ModelHeader& h = *model->header_;
    try {
        if (!TrackingPointSet::build(*model->modelPyramid_, model->trackingPositions_.data(),
                                     h.numTrackingPoints_, static_cast<int32_t>(h.numGridLevels_),
                                     model->gridLevelCounts_.data(), pointSet_.get(), false)) {
            return false;
        }
        // Both records need one flag per tracking point of the same set, so a failure on either
        // one fails the binding.
        return TrackRecord::reset(h.numTrackingPoints_, currentRecord_.get()) &&
               TrackRecord::reset(h.numTrackingPoints_, previousRecord_.get());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool TargetTracker::initFromImageTarget(int32_t localId, ImageTarget* target) {
    if (target == nullptr || !target->trackingImage || !target->trackingPyramid) return false;
    imageTarget_ = target;
    localId_ = localId;
    try {
        // An image target brings no ModelData, so a header is filled in here from its sizes.
        // physicalWidth() then reads model_ the same way for both kinds of target.
        Owned<ModelData> model = makeOwned<ModelData>();
        model->header_ = makeOwned<ModelHeader>();
        ModelHeader::init(model->header_.get());
        ModelHeader& h = *model->header_;
        h.modelImageWidth_ = target->trackingImage->width();
        h.modelImageHeight_ = target->trackingImage->height();
        h.detModelWidth_ = target->regionWidth;
        h.detModelHeight_ = target->regionHeight;
        h.physicalWidth_ = target->physicalWidth;
        // The raw pointer is taken from ownModel_ after the move, because the local owner is empty
        // by then.
        ownModel_ = std::move(model);
        model_ = ownModel_.get();
        if (!TrackingPointSet::build(*target->trackingPyramid, target->trackingPositions.data(),
                                     target->trackingPointCount, kMaxGridLevels,
                                     target->gridLevelCounts.data(), pointSet_.get(), false)) {
            return false;
        }
        return TrackRecord::reset(target->trackingPointCount, currentRecord_.get()) &&
               TrackRecord::reset(target->trackingPointCount, previousRecord_.get());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int32_t TargetTracker::update(const FramePyramid& frame, int32_t levels, const Mat3& K,
                              float translation[3], Quaternion* rotation) {
    TrackRecord& current = *currentRecord_;
    TrackRecord& previous = *previousRecord_;
    // Starting from lost means that an unbound tracker, or one whose work area cannot be prepared,
    // takes the last branch below.
    int32_t r = kTrackLost;
    // Without its work area the step cannot run: the frame counts as lost.
    if (model_ != nullptr && TrackingWork::prepare(static_cast<int32_t>(pointSet_->pointCount()),
                                                   params_->maxPoints, work_.get())) {
        r = trackTargetStep(frame, levels, K, *params_, *pointSet_, previous, current, *work_);
    }
    // A stored translation of 0.5 with a physical width of 0.2 is published as 0.1. The zero
    // covers the unbound case, where there is no header to read.
    const float width = model_ != nullptr ? physicalWidth() : 0.0f;
    if (r == kTrackCoasting) {
        for (int a = 0; a < 3; ++a) translation[a] = width * previous.translation[a];
        *rotation = previous.rotation;
        current.state = 1;
    } else if (r == kTrackTracked) {
        for (int a = 0; a < 3; ++a) translation[a] = width * current.translation[a];
        *rotation = current.rotation;
        current.state = 2;
    } else {
        // The rotation is left as the caller had it, so a caller that wants a defined value must
        // set it before the call.
        translation[0] = translation[1] = translation[2] = 0.0f;
        current.state = 0;
    }
    // The copy is made for lost frames too, so the next step starts from whatever this one left in
    // current, including its validity. It must follow the branches above, because coasting still
    // reads the older pose from previous.
    previous = current;
    return current.state;
}

// The reset must come first, since it clears the homography and valid, which are then set here.
// Passing the array's own size keeps the number of point flags. The fourth float of each input row
// is not read.
void TargetTracker::seed(TrackRecord& record, const float homography[3][4]) {
    TrackRecord::reset(record.pointStatus.size(), &record);
    record.homography.resize(3, 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) record.homography[r][c] = homography[r][c];
    }
    record.valid = 1;
}

void TargetTracker::startFromDetection(const float homography[3][4], const float translation[3],
                                       const Quaternion* rotation) {
    for (TrackRecord* record : {currentRecord_.get(), previousRecord_.get()}) {
        seed(*record, homography);
        // The inverse of the scaling in update: 0.1 with a width of 0.2 is stored as 0.5. It reads
        // the bound header, so the tracker must be bound before it is seeded.
        for (int a = 0; a < 3; ++a) record->translation[a] = translation[a] / physicalWidth();
        record->rotation = *rotation;
        record->hasPose = 1;
    }
}

// The reset inside seed leaves hasPose at 0 while valid becomes 1, which marks a record with a
// usable homography but no pose.
void TargetTracker::restartFromHomography(const float homography[3][4]) {
    for (TrackRecord* record : {currentRecord_.get(), previousRecord_.get()}) {
        seed(*record, homography);
    }
}

// The point count survives, so the tracker stays bound, but valid is 0 until a detection seeds the
// records again.
void TargetTracker::resetRecords() {
    for (TrackRecord* record : {currentRecord_.get(), previousRecord_.get()}) {
        TrackRecord::reset(record->pointStatus.size(), record);
    }
}

bool TargetTracker::setMaxPoints(int32_t n) {
    params_->maxPoints = n;
    return true;
}

void TargetTracker::previousHomography(Matrix<float>* out) const {
    const Matrix<float>& h = previousRecord_->homography;
    out->resize(h.rows(), h.cols());
    for (uint32_t r = 0; r < h.rows(); ++r) {
        std::memcpy((*out)[r], h[r], h.cols() * sizeof(float));
    }
}

}  // namespace tarvo
