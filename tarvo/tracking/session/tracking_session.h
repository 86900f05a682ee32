// TrackingSession: decides, frame by frame, which detection and tracking jobs a started tracker
// runs for its attached targets, and keeps the per-target results.
//
// Each attached target owns at most one job record. Targets not yet found wait as detection
// requests (a target that tracking lost goes to the front); each new frame is planned once: a
// detection job per free detector slot for the first requests not made at this frame, then a
// tracking job for every target tracked in an older frame. Jobs are planned and completed under
// the tracker module mutex and run without it (runJob), so several can run on several threads.
//
// A planned or running job holds a reference on its frame and raises its target handle's busy
// count, which keeps the payload alive even when the target is detached meanwhile. Every path
// that ends a job (completion, reset, release) gives both back.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/alloc_list.h"
#include "tarvo/base/handle.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/mat3.h"
#include "tarvo/core/quaternion.h"
#include "tarvo/tracking/detect/frame_detector.h"
#include "tarvo/tracking/follow/tracked_target_set.h"
#include "tarvo/tracking/follow/tracking_results.h"
#include "tarvo/tracking/model/image_target.h"
#include "tarvo/tracking/model/model_data.h"
#include "tarvo/tracking/session/image_frame.h"

namespace tarvo {

struct AttachedTarget {
    uint32_t targetId = 0;
    Handle* handle = nullptr;
    ModelData* model = nullptr;    // null for an image target
    ImageTarget* image = nullptr;  // null for a model target
};

// The record handed to the tracker: state 0 no result, 1 not found, 2 found.
struct TargetResult {
    uint64_t timestamp = 0;
    uint32_t targetId = 0;
    uint32_t state = 0;
    float translation[3] = {0.0f, 0.0f, 0.0f};
    Quaternion rotation;
};

struct SessionResult {
    uint32_t targetId = 0;
    uint64_t frameTime = 0;
    uint32_t localId = kNoLocalId;
    uint32_t state = kPoseLost;
    float translation[3] = {0.0f, 0.0f, 0.0f};
    Quaternion rotation;

    // State 0 becomes 1 (not found); 1 and 2 become 2 (found).
    TargetResult toTargetResult() const;
};

class TrackingSession;

struct JobTicket {
    TrackingSession* session = nullptr;
    uint32_t jobIndex = 0;
};

class TrackingSession {
public:
    enum class JobState : uint32_t { kFree = 0, kDetection = 1, kTracked = 2, kTracking = 3 };

    TrackingSession() = default;
    virtual ~TrackingSession();

    // False on an allocation failure (everything made is released).
    bool init(int32_t maxTargets, int32_t detectionSlotCount, uint32_t width, uint32_t height,
              const float K[9]);
    // Gives back every frame reference and busy count the session holds and frees everything.
    void release();

    // False when the target is already attached. Throw std::bad_alloc.
    bool addModelTarget(Handle* handle, ModelData* model);
    bool addImageTarget(Handle* handle, ImageTarget* image);
    bool removeTarget(uint32_t targetId);

    void frameSubmitted(ImageFrame* frame);
    // Plans when there is nothing queued and a new frame; takes the first queued job.
    bool nextJob(JobTicket* ticket);
    bool hasJob();
    // Without the mutex. Never throws: a job that runs out of memory ends as not found or lost.
    void runJob(const JobTicket* ticket);
    // True when another job is queued.
    bool completeJob(const JobTicket* ticket);

    void publishResults();
    int32_t foundCount();
    int32_t getResults(TargetResult* out, int32_t max);
    bool getResult(TargetResult* out, uint32_t targetId);

    // Drops results and queued jobs and requeues every target; false (nothing changed) while a
    // job is running.
    bool reset();
    void setHalfResolution(bool half);

    uint32_t trackingLevels() const { return trackingLevels_; }
    uint64_t currentTime() const { return currentTime_; }

private:
    struct DetectionRequest {
        uint32_t targetId;
        uint64_t frameTime;
        int64_t order;  // requests are served lowest first
    };

    struct DetectorSlot {
        bool busy = false;
        Owned<FrameDetector> detector;
    };

    struct TrackingJob {
        JobState state = JobState::kFree;
        bool running = false;  // taken by nextJob, not yet completed
        ImageFrame* frame = nullptr;
        int32_t detectorSlot = -1;
        uint64_t frameTime = 0;
        Owned<TrackedTargetSet> trackedSet;
        uint32_t targetId = 0;
        AttachedTarget target;
        uint32_t localId = kNoLocalId;
        bool hasLocalId = false;
        AllocList<DetectionResult> detections;
        AllocList<PoseResult> poses;
    };

    AttachedTarget* findAttached(uint32_t targetId);
    bool hasActiveRecord(uint32_t targetId) const;
    void addRequest(uint32_t targetId, uint64_t frameTime, bool front);
    bool plan();
    void planDetections();
    void planTracking();
    // Put a free record (detection) or a tracked one (tracking) to work on `frame`, taking a
    // reference on it. Planning raises the busy count, marks the slot and queues the job.
    void startDetectionJob(int32_t job, ImageFrame* frame, int32_t detectorSlot,
                           const AttachedTarget& target);
    void startTrackingJob(int32_t job, ImageFrame* frame);
    void runDetection(TrackingJob& job);
    // One pose per detection: tracked at the detection's pose when found, else lost.
    void makeDetectionResults(TrackingJob& job);
    void runTracking(TrackingJob& job);
    void resetJobResults(TrackingJob& job);
    // Gives back a planned job's frame reference, detector slot and busy count.
    void undoPlannedJob(TrackingJob& job);
    void clearJob(TrackingJob& job);
    void updateResult(TrackingJob& job);

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    Mat3 K_{};
    AllocList<AttachedTarget> attached_;
    uint32_t trackingLevels_ = TrackedTargetSet::kLevelCount;
    ImageFrame* currentFrame_ = nullptr;
    uint64_t currentTime_ = 0;
    int32_t detectionSlotCount_ = 0;
    int32_t maxTargets_ = 0;
    AllocArray<DetectorSlot> detectorSlots_;
    AllocArray<TrackingJob> jobs_;
    uint64_t plannedTime_ = 0;
    AllocList<uint32_t> queue_;
    AllocList<DetectionRequest> requests_;
    int64_t firstOrder_ = 0;
    int64_t lastOrder_ = 0;
    AllocList<SessionResult> current_;
    AllocList<SessionResult> published_;
};

}  // namespace tarvo
