// A tracker's life: start and stop with its frame pool and session, targets attached and
// detached, frames stored and handed to the session, jobs run with the module mutex released,
// and results converted for output through the tracker's axis and quaternion maps.
#include <algorithm>
#include <cstring>
#include <new>

#include "tarvo/engine/tracker_module.h"

namespace tarvo {

namespace {

constexpr uint32_t kMaxTrackedTargets = 100;
constexpr int32_t kPoolSlots = 4;
constexpr int32_t kPoolLevels = 4;
// Sizes the stack array in getResults; it equals kMaxTrackedTargets, so one call has room for a
// result from each tracked target.
constexpr int32_t kMaxResults = 100;

bool isTarget(const Handle& handle) {
    return handle.type == HandleType::kTargetModel || handle.type == HandleType::kImageTarget;
}

// Runs a job: jobsInFlight is raised and the mutex released around it.
struct JobFlight {
    // Refers to the tracker's own counter, which is not atomic. Declare a JobFlight before the
    // UnlockedStretch: destruction runs in reverse, so the mutex is held again when the count
    // drops.
    uint32_t& count;
    explicit JobFlight(uint32_t& c) : count(c) { ++count; }
    ~JobFlight() { --count; }
};

}  // namespace

int32_t Tracker::start(uint32_t maxTargetCount) {
    if (started) return TARVO_ERROR_ALREADY_STARTED;
    if (maxTargetCount > kMaxTrackedTargets) return TARVO_ERROR_INVALID_ARGUMENT;
    // Both are set by setCamera; a zero size means that no camera was ever accepted.
    if (width == 0 || height == 0) return TARVO_ERROR_NOT_INITIALIZED;
    try {
        Owned<FramePool> made = makeOwned<FramePool>();
        made->init(width, height, kPoolSlots, kPoolLevels);
        // Assigned only once init has finished, so an allocation failure leaves the tracker
        // stopped and without a pool.
        pool = std::move(made);
    } catch (const std::bad_alloc&) {
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
    // Set before createSession because stop, which undoes a failed start, refuses to work on a
    // tracker that is not started.
    started = true;
    maxTargets = maxTargetCount;
    const int32_t status = createSession();
    if (status != 0) stop();
    return status;
}

int32_t Tracker::stop() {
    if (!started) return TARVO_ERROR_NOT_STARTED;
    if (jobsInFlight != 0) return TARVO_ERROR_BUSY;
    session.reset();  // gives back the frames and busy counts of planned jobs
    // Comes after the session, which refers to frames in this pool.
    pool.reset();
    started = false;
    return 0;
}

// A started tracker may have no session: with no attached targets or a limit of 0 this returns 0
// and leaves it null, so callers have to test the pointer. The new session is built in a local
// owner and installed only when all targets are in it.
int32_t Tracker::createSession() {
    if (maxTargets == 0 || attached.empty()) return 0;
    try {
        Owned<TrackingSession> made = makeOwned<TrackingSession>();
        if (!made->init(static_cast<int32_t>(maxTargets), static_cast<int32_t>(detectionSlotCount),
                        width, height, K)) {
            return TARVO_ERROR_OUT_OF_MEMORY;
        }
        for (Handle* handle : attached) {
            if (handle->type == HandleType::kImageTarget) {
                made->addImageTarget(handle, static_cast<ImageTarget*>(handle->payload));
            } else {
                // attach lets in only the two target types, so whatever is not an image target is
                // a model.
                made->addModelTarget(handle, static_cast<ModelData*>(handle->payload));
            }
        }
        made->setHalfResolution(halfResolutionDetection);
        session = std::move(made);
    } catch (const std::bad_alloc&) {
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
    return 0;
}

int32_t Tracker::attach(Handle* handle) {
    if (!isTarget(*handle)) return TARVO_ERROR_INVALID_ARGUMENT;
    for (Handle* h : attached) {
        // Duplicates are recognised by handle id, and a second attachment is refused before any
        // reference is taken.
        if (h->id == handle->id) return TARVO_ERROR_IN_USE;
    }
    engine->acquireHandle(static_cast<int32_t>(handle->id));  // users + 1 for the attachment
    try {
        attached.append(handle);
    } catch (const std::bad_alloc&) {
        // Gives back the attachment's reference, as no list entry exists that detach could later
        // release.
        engine->releaseHandle(handle);
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
    if (session) {
        try {
            if (handle->type == HandleType::kImageTarget) {
                session->addImageTarget(handle, static_cast<ImageTarget*>(handle->payload));
            } else {
                session->addModelTarget(handle, static_cast<ModelData*>(handle->payload));
            }
        } catch (const std::bad_alloc&) {
            return TARVO_ERROR_OUT_OF_MEMORY;  // attached, but not yet looked for
        }
        return 0;
    }
    // The first target attached after start with an empty list brings the session into being;
    // before start, the target just waits in the list.
    return started ? createSession() : 0;
}

int32_t Tracker::detach(Handle* handle) {
    auto it = attached.findFirst([&](Handle* h) { return h->id == handle->id; });
    if (it == attached.end()) {
        // The handle is not in the list, so its type decides the error: a target is merely not
        // attached, while anything else was never a valid argument.
        return isTarget(*handle) ? TARVO_ERROR_NOT_ATTACHED : TARVO_ERROR_INVALID_ARGUMENT;
    }
    // The session drops the target while the attachment's reference still holds the payload; the
    // reference is released last.
    if (session) session->removeTarget(handle->id);
    attached.erase(it);
    engine->releaseHandle(handle);
    return 0;
}

int32_t Tracker::addTarget(int32_t targetId) {
    if (targetId <= 0) return TARVO_ERROR_INVALID_ARGUMENT;
    // This temporary reference keeps the handle alive during attach. On success the user count
    // goes +1 here, +1 in attach and -1 below, leaving one for the attachment; if attach refuses
    // the handle, it ends where it began.
    Handle* handle = engine->acquireHandle(targetId);
    if (handle == nullptr) return TARVO_ERROR_INVALID_ARGUMENT;
    const int32_t status = attach(handle);
    engine->releaseHandle(handle);
    return status;
}

int32_t Tracker::removeTarget(int32_t targetId) {
    if (targetId <= 0) return TARVO_ERROR_INVALID_ARGUMENT;
    Handle* handle = engine->acquireHandle(targetId);
    if (handle == nullptr) return TARVO_ERROR_INVALID_ARGUMENT;
    // Releases the attachment's reference while the one taken above keeps the handle valid, so a
    // successful removal leaves the count one lower than before the call.
    const int32_t status = detach(handle);
    engine->releaseHandle(handle);
    return status;
}

// The exported functions hold the module mutex around every tracker operation; the analysis
// cannot follow it through the tracker's slot, so these two state it here.
void Tracker::storeFrame(Mutex& mutex, const TarvoFrame& frame) NO_THREAD_SAFETY_ANALYSIS {
    // With no slot free, the copy is skipped and the session is given the newest frame already
    // stored.
    FrameSlot* slot = pool->chooseSlot();
    if (slot != nullptr) {
        {
            // The raised count makes stop answer TARVO_ERROR_BUSY while the mutex is free, so the
            // pool cannot vanish under the copy.
            JobFlight flight(jobsInFlight);
            UnlockedStretch unlocked(mutex);
            // Copies one byte per pixel with no row padding: a 640 x 480 camera reads 307200
            // bytes, so the image must match the size given to setCamera.
            std::memcpy(slot->mutablePixels(), frame.image, size_t{width} * height);
        }
        // Runs with the mutex held again and only after the copy, so a partly written frame is not
        // stored as the newest.
        pool->storeChosen(slot, frame.timestamp);
    }
    FrameSlot* newest = pool->newest();
    // Our own reference holds the frame through the hand-over; the session has to take its own if
    // it keeps it.
    newest->addRef();
    if (session) session->frameSubmitted(newest);
    newest->release();
}

int32_t Tracker::runJob(Mutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
    if (!started) return TARVO_ERROR_NOT_STARTED;
    if (!session) return TARVO_ERROR_NO_JOB;
    JobTicket ticket{nullptr, 0xFFFFFFFF};
    // Planning happens under the mutex, and only the job itself runs without it, so several
    // threads may work on different tickets.
    if (!session->nextJob(&ticket)) return TARVO_ERROR_NO_JOB;
    {
        JobFlight flight(jobsInFlight);
        UnlockedStretch unlocked(mutex);
        ticket.session->runJob(&ticket);
    }
    // The session is still there after the unlocked stretch, because stop and reset are refused
    // while jobsInFlight is raised.
    return session->completeJob(&ticket) ? 1 : 0;
}

int32_t Tracker::processFrame(Mutex& mutex, const TarvoFrame* frame) {
    if (frame == nullptr) return TARVO_ERROR_NULL_POINTER;
    if (frame->image == nullptr) return TARVO_ERROR_INVALID_ARGUMENT;
    if (!started) return TARVO_ERROR_NOT_STARTED;
    // Unlike submitFrame, which accepts frames while other threads run jobs, this call works alone
    // and needs all earlier jobs finished.
    if (jobsInFlight != 0) return TARVO_ERROR_BUSY;
    storeFrame(mutex, *frame);
    // Drains the jobs on the calling thread. Both 0 and 1 mean that a job ran, so the loop relies
    // on error codes being negative, TARVO_ERROR_NO_JOB being the usual end.
    while (runJob(mutex) >= 0) {
    }
    if (!session) return 0;
    session->publishResults();
    return session->foundCount();
}

int32_t Tracker::submitFrame(Mutex& mutex, const TarvoFrame* frame) {
    if (frame == nullptr) return TARVO_ERROR_NULL_POINTER;
    if (frame->image == nullptr) return TARVO_ERROR_INVALID_ARGUMENT;
    if (!started) return TARVO_ERROR_NOT_STARTED;
    storeFrame(mutex, *frame);
    if (!session) return 0;
    session->publishResults();
    return session->foundCount();
}

void Tracker::remapTranslation(const float (&translation)[3], float (&position)[3]) const {
    for (int k = 0; k < 3; ++k) {
        const int32_t m = axisMap[k];
        // A negative entry selects component ~m with its sign flipped: -2 gives -translation[1].
        position[k] = m >= 0 ? translation[m] : -translation[~m];
    }
}

void Tracker::remapQuaternion(const Quaternion& q, float (&orientation)[4]) const {
    for (int k = 0; k < 4; ++k) {
        const int32_t m = quaternionMap[k];
        // With the default map, entry 1 is ~3 = -4, so orientation[1] becomes -q[3].
        orientation[k] = m >= 0 ? q[uint32_t(m)] : -q[uint32_t(~m)];
    }
}

void Tracker::convert(const TargetResult& record, TarvoTrackingResult* out) const {
    std::memset(out, 0, sizeof(*out));
    out->targetId = record.targetId;
    // Only states 1 and 2 reach the caller; any other internal state is reported as 0.
    out->status = record.state == 1 || record.state == 2 ? record.state : 0;
    remapTranslation(record.translation, out->position);
    remapQuaternion(record.rotation, out->orientation);
}

int32_t Tracker::getResults(TarvoTrackingResult* out, int32_t max) {
    if (out == nullptr) return TARVO_ERROR_NULL_POINTER;
    if (max < 0) return TARVO_ERROR_INVALID_ARGUMENT;
    if (!started) return TARVO_ERROR_NOT_STARTED;
    if (!session) return 0;
    TargetResult records[kMaxResults];
    // The smaller limit guards both arrays: max = 500 still asks for 100 records, and max = 5
    // writes no more than the caller's five.
    const int32_t n = session->getResults(records, std::min(max, kMaxResults));
    for (int32_t i = 0; i < n; ++i) convert(records[i], &out[i]);
    return n;
}

int32_t Tracker::getResult(TarvoTrackingResult* out, uint64_t* time, int32_t targetId) {
    if (out == nullptr && time == nullptr) return TARVO_ERROR_NULL_POINTER;
    if (time != nullptr) *time = 0;
    if (out != nullptr) {
        // Cleared before the remaining checks, so on an error the caller finds kNoHandleId and
        // zeros instead of old values.
        std::memset(out, 0, sizeof(*out));
        out->targetId = kNoHandleId;
    }
    if (!started) return TARVO_ERROR_NOT_STARTED;
    TargetResult record;
    if (session && session->getResult(&record, static_cast<uint32_t>(targetId))) {
        if (out != nullptr) convert(record, out);
        if (time != nullptr) *time = record.timestamp;
        return 0;
    }
    // The session has no result for this id, so the lookup serves only to choose the error: a live
    // target handle gives TARVO_ERROR_NOT_ATTACHED, and the rest are invalid.
    Handle* handle = engine->acquireHandle(targetId);
    if (handle == nullptr) return TARVO_ERROR_INVALID_ARGUMENT;
    const bool target = isTarget(*handle);
    engine->releaseHandle(handle);
    return target ? TARVO_ERROR_NOT_ATTACHED : TARVO_ERROR_INVALID_ARGUMENT;
}

int32_t Tracker::reset() {
    if (!started) return TARVO_ERROR_NOT_STARTED;
    if (jobsInFlight != 0) return TARVO_ERROR_BUSY;
    // The session can refuse as well, even with no job in flight here.
    if (session && !session->reset()) return TARVO_ERROR_BUSY;
    return 0;
}

int32_t Tracker::setFullResolutionDetection(uint32_t on) {
    if (jobsInFlight != 0) return TARVO_ERROR_BUSY;
    if (on > 1) return TARVO_ERROR_INVALID_ARGUMENT;
    // The stored flag is the inverse of the argument, so on = 1 turns half resolution off. It is
    // kept without a session too, and createSession applies it later.
    halfResolutionDetection = on == 0;
    if (session) session->setHalfResolution(halfResolutionDetection);
    return 0;
}

}  // namespace tarvo
