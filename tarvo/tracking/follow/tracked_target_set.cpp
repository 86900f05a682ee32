/*
 * Keeps a list of target trackers and routes detections and frames to them by local id. Targets
 * are added first, detections then seed the matching trackers, and each frame is passed to the
 * trackers whose ids the caller lists. Raw pixels are first turned into a pyramid owned by the
 * set, which then goes through the same path as a pyramid supplied by the caller.
 */
#include "tarvo/tracking/follow/tracked_target_set.h"

#include <new>

namespace tarvo {

TrackedTargetSet::~TrackedTargetSet() {
    // The trackers are freed by their owning list, while the pyramid levels are released
    // explicitly.
    releaseFramePyramid(levelImages_);
}

TargetTracker* TrackedTargetSet::find(int32_t localId) {
    auto it =
        trackers_.findFirst([&](const Owned<TargetTracker>& t) { return t->localId() == localId; });
    return it == trackers_.end() ? nullptr : it->get();
}

bool TrackedTargetSet::addModelTarget(ModelData* model, int32_t localId) {
    if (model == nullptr) return false;
    // Trackers of image targets report a null model, so they cannot match the non-null pointer
    // here. Adding the same model again under its own id succeeds without a second tracker.
    auto bound =
        trackers_.findFirst([&](const Owned<TargetTracker>& t) { return t->model() == model; });
    if (bound != trackers_.end()) return (*bound)->localId() == localId;
    try {
        Owned<TargetTracker> tracker = makeOwned<TargetTracker>();
        // A tracker whose binding failed would follow nothing: it is not added.
        if (!tracker->initFromModel(localId, model)) return false;
        // The append comes after a successful binding, so a failure on the way destroys the local
        // tracker and leaves the list as it was.
        trackers_.append(std::move(tracker));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool TrackedTargetSet::addImageTarget(ImageTarget* target, int32_t localId) {
    if (target == nullptr) return false;
    // An image target is bound only while the set is empty. Otherwise the call merely tells
    // whether the first tracker has this id, and the new target is not bound.
    if (!trackers_.empty()) return (*trackers_.begin())->localId() == localId;
    try {
        Owned<TargetTracker> tracker = makeOwned<TargetTracker>();
        if (!tracker->initFromImageTarget(localId, target)) return false;
        trackers_.append(std::move(tracker));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool TrackedTargetSet::removeTarget(int32_t localId) {
    auto it =
        trackers_.findFirst([&](const Owned<TargetTracker>& t) { return t->localId() == localId; });
    if (it == trackers_.end()) return false;
    trackers_.erase(it);
    return true;
}

bool TrackedTargetSet::findTarget(const ModelData* model, int32_t* localId) {
    auto it =
        trackers_.findFirst([&](const Owned<TargetTracker>& t) { return t->model() == model; });
    if (it == trackers_.end()) return false;
    *localId = (*it)->localId();
    return true;
}

void TrackedTargetSet::startTracking(std::span<const DetectionResult> detections) {
    for (const DetectionResult& d : detections) {
        // Trackers of detections that were not found keep their present state.
        if (d.found != 1) continue;
        TargetTracker* tracker = find(static_cast<int32_t>(d.localId));
        if (tracker != nullptr)
            tracker->startFromDetection(d.homography.m, d.translation, &d.rotation);
    }
}

// Unlike startTracking, this drops any earlier pose, since the records are reset and given a
// homography alone.
void TrackedTargetSet::restartFromDetections(std::span<const DetectionResult> detections) {
    for (const DetectionResult& d : detections) {
        if (d.found != 1) continue;
        TargetTracker* tracker = find(static_cast<int32_t>(d.localId));
        if (tracker != nullptr) tracker->restartFromHomography(d.homography.m);
    }
}

void TrackedTargetSet::resetAll() {
    for (Owned<TargetTracker>& t : trackers_) t->resetRecords();
}

void TrackedTargetSet::setMaxPoints(int32_t n) {
    maxPoints_ = n;
    for (Owned<TargetTracker>& t : trackers_) t->setMaxPoints(n);
}

void TrackedTargetSet::trackAll(const FramePyramid& frame, int32_t levels,
                                std::span<const uint32_t> localIds, const Mat3& K,
                                AllocList<PoseResult>& out) {
    // Results of an earlier frame are dropped even when there is nothing to track.
    out.clear();
    if (trackers_.empty()) return;
    // An id listed twice advances its tracker twice on the same frame, so ids should be unique.
    for (uint32_t id : localIds) {
        TargetTracker* tracker = find(static_cast<int32_t>(id));
        // Ids without a tracker add no entry, so the output can be shorter than the id list. Match
        // results by localId, not by position.
        if (tracker == nullptr) continue;
        PoseResult& result = out.append();
        result.localId = id;
        // update does not write the rotation of a lost target, so the zero quaternion set here is
        // what the caller then sees.
        result.rotation = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
        result.state = static_cast<uint32_t>(
            tracker->update(frame, levels, K, result.translation, &result.rotation));
    }
}

void TrackedTargetSet::trackImage(const uint8_t* pixels, int32_t width, int32_t height,
                                  std::span<const uint32_t> localIds, const Mat3& K,
                                  AllocList<PoseResult>& out) {
    // The pyramid is rebuilt in the member on each call, so two calls on one set must not overlap.
    buildFramePyramid(levelImages_, const_cast<uint8_t*>(pixels), width, height, kLevelCount);
    trackAll(levelImages_, kLevelCount, localIds, K, out);
    // This must stay after trackAll, which reads the pyramid levels. The check covers a pyramid
    // with no levels or an empty first one.
    if (levelImages_.size() > 0 && levelImages_[0]) levelImages_[0]->init();
}

}  // namespace tarvo
