/*
 * Plans detection and tracking work for attached targets one frame at a time, then turns the
 * finished jobs into per-target results. A target starts as a detection request; planning moves it
 * into a job record, and the record stays with the target while it is found and tracked. nextJob,
 * runJob and completeJob are called in that order for each job, and completeJob either keeps the
 * record for the next frame or turns the target back into a request. Results collect in current_
 * and reach readers only through publishResults.
 */
#include "tarvo/tracking/session/tracking_session.h"

#include <new>

namespace tarvo {

namespace {

// Detaches a detection job's target from its detector on every path.
struct DetachGuard {
    FrameDetector& detector;
    uint32_t localId;
    ~DetachGuard() { detector.detachTarget(localId); }
};

void zeroPose(float translation[3], Quaternion& rotation) {
    translation[0] = translation[1] = translation[2] = 0.0f;
    rotation = Quaternion();
}

}  // namespace

TargetResult SessionResult::toTargetResult() const {
    TargetResult r;
    r.timestamp = frameTime;
    r.targetId = targetId;
    // Only a lost pose maps to 1; any other pose state counts as found. State 0 is never made
    // here: it comes from getResult, for an attached target that has no published result.
    r.state = state == kPoseLost ? 1 : 2;
    for (int a = 0; a < 3; ++a) r.translation[a] = translation[a];
    r.rotation = rotation;
    return r;
}

TrackingSession::~TrackingSession() {
    release();
}

bool TrackingSession::init(int32_t maxTargets, int32_t detectionSlotCount, uint32_t width,
                           uint32_t height, const float K[9]) {
    // Calling init again is allowed: what the previous setup still holds is given back first.
    release();
    if (maxTargets < 0 || detectionSlotCount < 0) return false;
    maxTargets_ = maxTargets;
    detectionSlotCount_ = detectionSlotCount;
    width_ = width;
    height_ = height;
    try {
        detectorSlots_ = AllocArray<DetectorSlot>(static_cast<uint64_t>(detectionSlotCount));
        for (DetectorSlot& slot : detectorSlots_) slot.detector = makeOwned<FrameDetector>();
        jobs_ = AllocArray<TrackingJob>(static_cast<uint64_t>(maxTargets));
        for (TrackingJob& job : jobs_) job.trackedSet = makeOwned<TrackedTargetSet>();
    } catch (const std::bad_alloc&) {
        release();
        return false;
    }
    // The first set's level count is taken for all jobs. With no jobs there is no set to ask, so
    // the class constant stands in.
    trackingLevels_ = jobs_.size() > 0 ? static_cast<uint32_t>(jobs_[0].trackedSet->levelCount())
                                       : static_cast<uint32_t>(TrackedTargetSet::kLevelCount);
    plannedTime_ = 0;
    currentTime_ = 0;
    currentFrame_ = nullptr;
    for (int r = 0; r < 3; ++r) {
        // K is read row by row: K[5] lands in row 1, column 2.
        for (int c = 0; c < 3; ++c) K_.m[r][c] = K[3 * r + c];
    }
    return true;
}

void TrackingSession::release() {
    // Planned jobs hold a frame reference and a busy count: both go back, or the target could
    // never be unloaded after the tracker stops.
    for (TrackingJob& job : jobs_) {
        // A kTracked record holds neither a frame reference nor a busy count, because completeJob
        // gave both back. Undoing it as well would release them twice.
        if (job.state == JobState::kDetection || job.state == JobState::kTracking) {
            undoPlannedJob(job);
        }
    }
    current_.clear();
    published_.clear();
    requests_.clear();
    attached_.clear();
    queue_.clear();
    if (currentFrame_ != nullptr) currentFrame_->release();
    currentFrame_ = nullptr;
    // The arrays go last: undoPlannedJob above still writes to the records and to the detector
    // slots.
    jobs_.reset();
    detectorSlots_.reset();
}

AttachedTarget* TrackingSession::findAttached(uint32_t targetId) {
    auto it = attached_.findFirst([&](const AttachedTarget& t) { return t.targetId == targetId; });
    return it == attached_.end() ? nullptr : &*it;
}

// A record in any state but kFree counts, including kTracked, which waits for the next frame with
// no job queued. Callers use this to keep a target from having a request and a record at the same
// time.
bool TrackingSession::hasActiveRecord(uint32_t targetId) const {
    for (const TrackingJob& job : jobs_) {
        if (job.state != JobState::kFree && job.targetId == targetId) return true;
    }
    return false;
}

void TrackingSession::addRequest(uint32_t targetId, uint64_t frameTime, bool front) {
    // Orders grow outwards from 0 and may be negative. With orders 0 to 2 waiting, a front request
    // gets -1 and a back request 3. Erasing a request leaves the two bounds as they are, which is
    // harmless since they only need to enclose the orders in use; an empty list starts again at 0.
    const int64_t order = requests_.empty() ? 0 : front ? firstOrder_ - 1 : lastOrder_ + 1;
    requests_.append(DetectionRequest{targetId, frameTime, order});
    if (requests_.size() == 1) {
        firstOrder_ = lastOrder_ = order;
    } else if (front) {
        firstOrder_ = order;
    } else {
        lastOrder_ = order;
    }
}

bool TrackingSession::addModelTarget(Handle* handle, ModelData* model) {
    if (findAttached(handle->id) != nullptr) return false;
    attached_.append(AttachedTarget{handle->id, handle, model, nullptr});
    // A target removed and attached again while its old record is still active gets no second
    // request. The request carries the current time, so a target attached while frame 100 is
    // current is skipped when 100 is planned and first tried on the next frame.
    if (!hasActiveRecord(handle->id)) addRequest(handle->id, currentTime_, false);
    return true;
}

bool TrackingSession::addImageTarget(Handle* handle, ImageTarget* image) {
    if (findAttached(handle->id) != nullptr) return false;
    attached_.append(AttachedTarget{handle->id, handle, nullptr, image});
    if (!hasActiveRecord(handle->id)) addRequest(handle->id, currentTime_, false);
    return true;
}

// Drops the target's request and results but leaves its job record alone, since a job may be
// running on it. The record is freed later, by completeJob or planTracking, when they no longer
// find the target attached.
bool TrackingSession::removeTarget(uint32_t targetId) {
    auto target =
        attached_.findFirst([&](const AttachedTarget& t) { return t.targetId == targetId; });
    if (target == attached_.end()) return false;
    auto request =
        requests_.findFirst([&](const DetectionRequest& r) { return r.targetId == targetId; });
    if (request != requests_.end()) requests_.erase(request);
    auto result =
        current_.findFirst([&](const SessionResult& r) { return r.targetId == targetId; });
    if (result != current_.end()) current_.erase(result);
    auto shown =
        published_.findFirst([&](const SessionResult& r) { return r.targetId == targetId; });
    if (shown != published_.end()) published_.erase(shown);
    attached_.erase(target);
    return true;
}

void TrackingSession::frameSubmitted(ImageFrame* frame) {
    // Frames are told apart by timestamp alone, and a repeated one is ignored. reset keeps
    // currentTime_, so after it too a frame needs a new timestamp to be taken.
    if (frame->timestamp() == currentTime_) return;
    if (currentFrame_ != nullptr) currentFrame_->release();
    currentFrame_ = frame;
    currentTime_ = frame->timestamp();
    frame->addRef();
}

void TrackingSession::startDetectionJob(int32_t job, ImageFrame* frame, int32_t detectorSlot,
                                        const AttachedTarget& target) {
    TrackingJob& record = jobs_[static_cast<size_t>(job)];
    record.state = JobState::kDetection;
    record.detectorSlot = detectorSlot;
    record.targetId = target.targetId;
    // The target is copied into the record, so the job keeps its handle and payload pointers even
    // if the entry in attached_ is erased while it runs.
    record.target = target;
    record.frame = frame;
    frame->addRef();
    record.frameTime = frame->timestamp();
}

void TrackingSession::startTrackingJob(int32_t job, ImageFrame* frame) {
    TrackingJob& record = jobs_[static_cast<size_t>(job)];
    record.state = JobState::kTracking;
    record.frame = frame;
    frame->addRef();
    record.frameTime = frame->timestamp();
}

void TrackingSession::planDetections() {
    for (;;) {
        auto request = requests_.end();
        for (auto it = requests_.begin(); it != requests_.end(); ++it) {
            // A request made at this frame has already failed on it or came too late for it.
            // Skipping it also lets the loop end, as the remaining requests run out.
            if (it->frameTime == plannedTime_) continue;
            if (request == requests_.end() || it->order < request->order) request = it;
        }
        if (request == requests_.end()) return;
        int32_t slot = -1;
        for (int32_t s = 0; s < detectionSlotCount_; ++s) {
            if (!detectorSlots_[static_cast<size_t>(s)].busy) {
                slot = s;
                break;
            }
        }
        // Without a free slot or record the remaining requests keep their order and wait for a
        // later frame.
        if (slot < 0) return;
        int32_t index = -1;
        for (int32_t j = 0; j < maxTargets_; ++j) {
            if (jobs_[static_cast<size_t>(j)].state == JobState::kFree) {
                index = j;
                break;
            }
        }
        if (index < 0) return;
        const AttachedTarget* target = findAttached(request->targetId);
        // A request whose target is gone would be taken again and again: it is dropped.
        if (target == nullptr) {
            requests_.erase(request);
            continue;
        }
        // The count is raised while the target is known to be attached and before the job is
        // queued; completeJob or undoPlannedJob lowers it again.
        target->handle->busy.fetch_add(1);
        detectorSlots_[static_cast<size_t>(slot)].busy = true;
        startDetectionJob(index, currentFrame_, slot, *target);
        requests_.erase(request);
        queue_.append(static_cast<uint32_t>(index));
    }
}

void TrackingSession::planTracking() {
    for (uint32_t j = 0; j < static_cast<uint32_t>(maxTargets_); ++j) {
        TrackingJob& job = jobs_[j];
        // The time check leaves out targets already handled at this frame, so each is tracked at
        // most once per frame.
        if (job.state != JobState::kTracked || job.frameTime == plannedTime_) continue;
        // The target was removed after its last job ended. Nothing is queued for this record, so
        // it can be freed on the spot.
        if (findAttached(job.targetId) == nullptr) {
            clearJob(job);
            continue;
        }
        // The pyramid is built here, before the job is queued, so that jobs sharing the frame only
        // read it. The return value is not needed: runTracking checks the level count itself.
        currentFrame_->ensurePyramid(static_cast<int32_t>(trackingLevels_));
        job.target.handle->busy.fetch_add(1);
        startTrackingJob(static_cast<int32_t>(j), currentFrame_);
        queue_.append(j);
    }
}

bool TrackingSession::plan() {
    // Jobs still queued from an earlier plan are handed out before a newer frame is looked at.
    if (!queue_.empty()) return true;
    // After a reset there is no frame to plan for until the next one arrives.
    if (plannedTime_ == currentTime_ || currentFrame_ == nullptr) return false;
    // Set before planning, because both planning steps compare request and record times with it.
    // It also makes later calls for the same frame return false once the queue is empty, so a slot
    // freed during a frame is filled at the next one.
    plannedTime_ = currentTime_;
    planDetections();
    planTracking();
    return !queue_.empty();
}

bool TrackingSession::nextJob(JobTicket* ticket) {
    if (!plan()) return false;
    auto front = queue_.begin();
    ticket->session = this;
    ticket->jobIndex = *front;
    queue_.erase(front);
    // The mark stays until completeJob and makes reset refuse to touch the records.
    jobs_[ticket->jobIndex].running = true;
    return true;
}

// Not a plain query: it may plan the current frame, take references and fill the queue, so it
// needs the same locking as nextJob.
bool TrackingSession::hasJob() {
    return plan();
}

void TrackingSession::resetJobResults(TrackingJob& job) {
    job.detections.clear();
    job.poses.clear();
    job.detections.append();
    job.poses.append();
}

void TrackingSession::runDetection(TrackingJob& job) {
    FrameDetector& detector = *detectorSlots_[static_cast<size_t>(job.detectorSlot)].detector;
    job.detections.clear();
    job.poses.clear();
    uint32_t localId = kNoLocalId;
    if (job.target.model != nullptr) {
        localId = detector.attachModelTarget(job.target.model);
    } else if (job.target.image != nullptr) {
        localId = detector.attachImageTarget(job.target.image);
    }
    // The id is kept after the guard has detached the target from the detector, because
    // runTracking uses it as the target's id in the record's own tracked set.
    job.localId = localId;
    job.hasLocalId = localId != kNoLocalId;
    // No payload or a failed bind: not found.
    if (!job.hasLocalId) return;
    DetachGuard guard{detector, localId};
    const uint32_t ids[1] = {localId};
    detector.detect(job.frame->pixels(), static_cast<int32_t>(width_),
                    static_cast<int32_t>(height_), ids, K_, job.detections);
    makeDetectionResults(job);
}

void TrackingSession::makeDetectionResults(TrackingJob& job) {
    job.poses.clear();
    const bool hasPayload = job.target.model != nullptr || job.target.image != nullptr;
    for (const DetectionResult& d : job.detections) {
        PoseResult& pose = job.poses.append();
        pose.localId = d.localId;
        // A detection that was not found keeps the default values of the appended pose, so
        // detections and poses stay paired one to one.
        if (d.found == 1 && hasPayload) {
            pose.state = kPoseTracked;
            for (int a = 0; a < 3; ++a) pose.translation[a] = d.translation[a];
            pose.rotation = d.rotation;
        }
    }
}

// Every early return leaves poses empty, which completeJob reads as a lost target.
void TrackingSession::runTracking(TrackingJob& job) {
    job.poses.clear();
    if (!job.hasLocalId) return;
    TrackedTargetSet& set = *job.trackedSet;
    const int32_t localId = static_cast<int32_t>(job.localId);
    // The set is empty on the first tracking job after a detection. It is then filled with the
    // target and started from the detected pose; later frames continue from the state the set
    // holds.
    if (set.empty()) {
        const bool added = job.target.model != nullptr
                               ? set.addModelTarget(job.target.model, localId)
                               : set.addImageTarget(job.target.image, localId);
        if (!added) return;
        // startTracking takes a contiguous span, so the list is copied into an array first.
        AllocArray<DetectionResult> detections(job.detections.size());
        size_t i = 0;
        for (const DetectionResult& d : job.detections) detections[i++] = d;
        set.startTracking(detections.span());
    }
    const FramePyramid& pyramid = job.frame->pyramid();
    if (pyramid.size() < trackingLevels_) return;  // its pyramid could not be built
    const uint32_t ids[1] = {job.localId};
    set.trackAll(pyramid, static_cast<int32_t>(trackingLevels_), ids, K_, job.poses);
    // A lost target leaves the set at once. After the early returns above it may still be in
    // there, and clearJob removes it.
    if (job.poses.empty() || job.poses.begin()->state == kPoseLost) set.removeTarget(localId);
}

void TrackingSession::runJob(const JobTicket* ticket) {
    TrackingJob& job = jobs_[ticket->jobIndex];
    try {
        if (job.state == JobState::kDetection) {
            runDetection(job);
        } else if (job.state == JobState::kTracking) {
            runTracking(job);
        } else {
            resetJobResults(job);
        }
    } catch (const std::bad_alloc&) {
        // Empty results complete as not found or lost.
        job.detections.clear();
        job.poses.clear();
    }
}

// Leaves the state unchanged, so the caller must free the record with clearJob or drop it
// altogether.
void TrackingSession::undoPlannedJob(TrackingJob& job) {
    if (job.frame != nullptr) job.frame->release();
    job.frame = nullptr;
    if (job.target.handle != nullptr) job.target.handle->busy.fetch_sub(1);
    // A tracking job still carries the slot number of its earlier detection. That slot may be
    // serving another target by now, so only a detection job may free it.
    if (job.state == JobState::kDetection && job.detectorSlot >= 0 &&
        static_cast<uint64_t>(job.detectorSlot) < detectorSlots_.size()) {
        detectorSlots_[static_cast<size_t>(job.detectorSlot)].busy = false;
    }
    job.running = false;
}

// Keeps targetId and frameTime, which completeJob still needs for the result it writes after this
// call.
void TrackingSession::clearJob(TrackingJob& job) {
    if (job.hasLocalId && !job.trackedSet->empty()) {
        job.trackedSet->removeTarget(static_cast<int32_t>(job.localId));
    }
    job.hasLocalId = false;
    job.localId = kNoLocalId;
    // The pose is zeroed rather than removed, so the result of a lost target carries no stale
    // position.
    if (!job.poses.empty()) {
        PoseResult& first = *job.poses.begin();
        zeroPose(first.translation, first.rotation);
    }
    job.state = JobState::kFree;
}

void TrackingSession::updateResult(TrackingJob& job) {
    // Stands in when the job left no pose, after a failed bind or lack of memory for example, so
    // the result reads as lost.
    PoseResult lost;
    const PoseResult& pose = job.poses.empty() ? lost : *job.poses.begin();
    auto it =
        current_.findFirst([&](const SessionResult& r) { return r.targetId == job.targetId; });
    SessionResult& result = it != current_.end() ? *it : current_.append();
    result.targetId = job.targetId;
    result.frameTime = job.frameTime;
    result.localId = pose.localId;
    result.state = pose.state;
    for (int a = 0; a < 3; ++a) result.translation[a] = pose.translation[a];
    result.rotation = pose.rotation;
}

bool TrackingSession::completeJob(const JobTicket* ticket) {
    TrackingJob& job = jobs_[ticket->jobIndex];
    job.running = false;
    // The target may have been removed while the job ran. In that case the record is freed and
    // neither a request nor a result is written for it.
    const bool attached = findAttached(job.targetId) != nullptr;
    if (job.frame != nullptr) job.frame->release();
    job.frame = nullptr;
    job.target.handle->busy.fetch_sub(1);

    if (job.state == JobState::kTracking) {
        const bool kept = !job.poses.empty() && job.poses.begin()->state != kPoseLost;
        if (kept && attached) {
            job.state = JobState::kTracked;
        } else {
            // A target that was being tracked goes to the front of the requests, one that
            // detection missed goes to the back. Both carry this job's frame time, so neither is
            // tried again on the same frame.
            if (attached) addRequest(job.targetId, job.frameTime, true);
            clearJob(job);
        }
    } else if (job.state == JobState::kDetection) {
        const bool found = !job.detections.empty() && job.detections.begin()->found == 1;
        if (found && attached) {
            job.state = JobState::kTracked;
        } else {
            if (attached) addRequest(job.targetId, job.frameTime, false);
            clearJob(job);
        }
        // Freed before the plan call below, which may need the slot for a newer frame.
        detectorSlots_[static_cast<size_t>(job.detectorSlot)].busy = false;
    }
    // Comes after clearJob so that a lost target is recorded with its zeroed pose.
    if (attached) updateResult(job);
    if (!queue_.empty()) return true;
    return plan();
}

// Copies the results, so readers see one consistent set while later jobs go on changing current_.
void TrackingSession::publishResults() {
    published_.clear();
    for (const SessionResult& r : current_) published_.append(r);
}

int32_t TrackingSession::foundCount() {
    int32_t n = 0;
    for (const SessionResult& r : published_) {
        n += r.state != kPoseLost;
    }
    return n;
}

int32_t TrackingSession::getResults(TargetResult* out, int32_t max) {
    int32_t n = 0;
    for (const SessionResult& r : published_) {
        if (n >= max) break;
        // Lost targets are skipped and do not use up room in the output. getResult does report
        // them, with state 1.
        if (r.state == kPoseLost) continue;
        out[n++] = r.toTargetResult();
    }
    return n;
}

bool TrackingSession::getResult(TargetResult* out, uint32_t targetId) {
    auto& self = *this;
    if (self.findAttached(targetId) == nullptr) return false;
    auto it =
        self.published_.findFirst([&](const SessionResult& r) { return r.targetId == targetId; });
    // False is kept for targets that are not attached; one with nothing published yet gives true
    // and a record of state 0.
    if (it != self.published_.end()) {
        *out = it->toTargetResult();
    } else {
        *out = TargetResult{};
        out->targetId = targetId;
    }
    return true;
}

bool TrackingSession::reset() {
    // A running job owns its record until it completes.
    for (const TrackingJob& job : jobs_) {
        if (job.running) return false;
    }
    current_.clear();
    published_.clear();
    // Queued jobs give back their references first, while their state still tells which of them
    // hold a detector slot.
    for (uint32_t index : queue_) undoPlannedJob(jobs_[index]);
    queue_.clear();
    for (TrackingJob& job : jobs_) {
        if (job.state == JobState::kFree) continue;
        // A target with an active record has no waiting request, so this adds no duplicate.
        // Requests that were already waiting stay and are served first.
        if (findAttached(job.targetId) != nullptr) addRequest(job.targetId, job.frameTime, false);
        clearJob(job);
    }
    if (currentFrame_ != nullptr) currentFrame_->release();
    currentFrame_ = nullptr;
    return true;
}

void TrackingSession::setHalfResolution(bool half) {
    for (DetectorSlot& slot : detectorSlots_) slot.detector->setHalfResolution(half);
}

}  // namespace tarvo
