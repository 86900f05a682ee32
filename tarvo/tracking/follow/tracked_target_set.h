// TrackedTargetSet: the frame-to-frame trackers of one job record of the tracking session,
// each known by the local id its caller gave it. In practice a set carries one tracker.
#pragma once

#include <cstdint>
#include <span>

#include "tarvo/base/alloc_list.h"
#include "tarvo/base/owned.h"
#include "tarvo/imgproc/pyramid/frame_pyramid.h"
#include "tarvo/tracking/follow/target_tracker.h"
#include "tarvo/tracking/follow/tracking_results.h"

namespace tarvo {

class TrackedTargetSet {
public:
    static constexpr int32_t kLevelCount = 4;

    TrackedTargetSet() = default;
    virtual ~TrackedTargetSet();

    // False for a null target, for a target already tracked under another local id, or when
    // the tracker cannot be made or bound (nothing is then added).
    bool addModelTarget(ModelData* model, int32_t localId);
    bool addImageTarget(ImageTarget* target, int32_t localId);
    bool removeTarget(int32_t localId);
    bool findTarget(const ModelData* model, int32_t* localId);
    bool empty() const { return trackers_.empty(); }

    // Seeds the trackers of the found detections from their pose (or only their homography).
    void startTracking(std::span<const DetectionResult> detections);
    void restartFromDetections(std::span<const DetectionResult> detections);
    void resetAll();
    void setMaxPoints(int32_t n);

    // One step for each local id that has a tracker, in the order given.
    void trackAll(const FramePyramid& frame, int32_t levels, std::span<const uint32_t> localIds,
                  const Mat3& K, AllocList<PoseResult>& out);
    // The same on grey pixels, through the set's own pyramid.
    void trackImage(const uint8_t* pixels, int32_t width, int32_t height,
                    std::span<const uint32_t> localIds, const Mat3& K, AllocList<PoseResult>& out);

    int32_t levelCount() const { return kLevelCount; }

private:
    TargetTracker* find(int32_t localId);

    AllocList<Owned<TargetTracker>> trackers_;
    FramePyramid levelImages_;
    int32_t maxPoints_ = 25;
};

}  // namespace tarvo
