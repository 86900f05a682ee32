// The exported tracker functions: check, take the tracker module mutex, find the tracker (the
// default one in slot 0, or one by its handle id), forward.
#include <qel/tarvo.h>

#include "tarvo/api/detection_slots.h"
#include "tarvo/base/clock.h"
#include "tarvo/base/guarded_call.h"
#include "tarvo/engine/camera.h"
#include "tarvo/engine/tracker_module.h"

namespace tarvo {
namespace {

Tracker* findTracker(TrackerModule& module, uint32_t id) REQUIRES(module.mutex) {
    for (TrackerSlot& slot : module.slots) {
        if (slot.tracker && slot.handleId == id) return slot.tracker.get();
    }
    return nullptr;
}

// Runs op(tracker, module mutex) under the module mutex: the default tracker when id is null.
template <typename Op>
int32_t onTracker(const uint32_t* id, Op op) {
    TrackerModule* module = gTrackerModule;
    if (module == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
    return guardedCall([&] {
        ScopedLock lock(module->mutex);
        Tracker* tracker =
            id != nullptr ? findTracker(*module, *id) : module->slots[0].tracker.get();
        if (tracker == nullptr) {
            return id != nullptr ? TARVO_ERROR_INVALID_ARGUMENT : TARVO_ERROR_NOT_INITIALIZED;
        }
        return op(*tracker, module->mutex);
    });
}

int32_t processImage(Tracker& t, Mutex& m, const uint8_t* image) {
    if (image == nullptr) return TARVO_ERROR_NULL_POINTER;
    if (!t.started) return TARVO_ERROR_NOT_STARTED;
    if (t.jobsInFlight != 0) return TARVO_ERROR_BUSY;
    const TarvoFrame frame = {0, 0, 0, monotonicNanoseconds(), image};
    return t.processFrame(m, &frame);
}

int32_t setCamera(const uint32_t* id, const TarvoCameraConfig* config) {
    if (gTrackerModule == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
    if (config == nullptr) return TARVO_ERROR_NULL_POINTER;
    if (config->intrinsics != nullptr) return TARVO_ERROR_INVALID_ARGUMENT;
    return onTracker(id, [&](Tracker& t, Mutex&) { return t.setCamera(config); });
}

}  // namespace
}  // namespace tarvo

using tarvo::Mutex;
using tarvo::onTracker;
using tarvo::Tracker;

#define TARVO_TRACKER_PAIR(name, params, instanceParams, call)    \
    TARVO_API int32_t tarvoTracker##name params {                 \
        const uint32_t* const id = nullptr;                       \
        return onTracker(id, [&](Tracker& t, Mutex& m) {          \
            (void)m;                                              \
            return call;                                          \
        });                                                       \
    }                                                             \
    TARVO_API int32_t tarvoTrackerInstance##name instanceParams { \
        const uint32_t* const id = &instanceId;                   \
        return onTracker(id, [&](Tracker& t, Mutex& m) {          \
            (void)m;                                              \
            return call;                                          \
        });                                                       \
    }

TARVO_TRACKER_PAIR(Start, (uint32_t maxTargets), (uint32_t instanceId, uint32_t maxTargets),
                   t.start(maxTargets))
TARVO_TRACKER_PAIR(Stop, (void), (uint32_t instanceId), t.stop())
TARVO_TRACKER_PAIR(AddTarget, (uint32_t targetId), (uint32_t instanceId, uint32_t targetId),
                   t.addTarget(static_cast<int32_t>(targetId)))
TARVO_TRACKER_PAIR(RemoveTarget, (uint32_t targetId), (uint32_t instanceId, uint32_t targetId),
                   t.removeTarget(static_cast<int32_t>(targetId)))
TARVO_TRACKER_PAIR(ProcessImage, (const uint8_t* image),
                   (uint32_t instanceId, const uint8_t* image), tarvo::processImage(t, m, image))
TARVO_TRACKER_PAIR(ProcessFrame, (const TarvoFrame* frame),
                   (uint32_t instanceId, const TarvoFrame* frame), t.processFrame(m, frame))
TARVO_TRACKER_PAIR(SubmitFrame, (const TarvoFrame* frame),
                   (uint32_t instanceId, const TarvoFrame* frame), t.submitFrame(m, frame))
TARVO_TRACKER_PAIR(RunJob, (void), (uint32_t instanceId), t.runJob(m))
TARVO_TRACKER_PAIR(GetResults, (TarvoTrackingResult * out, int32_t max),
                   (uint32_t instanceId, TarvoTrackingResult* out, int32_t max),
                   t.getResults(out, max))
TARVO_TRACKER_PAIR(GetResult, (TarvoTrackingResult * out, uint32_t targetId),
                   (uint32_t instanceId, TarvoTrackingResult* out, uint32_t targetId),
                   t.getResult(out, nullptr, static_cast<int32_t>(targetId)))
TARVO_TRACKER_PAIR(GetResultWithTime,
                   (TarvoTrackingResult * out, uint64_t* time, uint32_t targetId),
                   (uint32_t instanceId, TarvoTrackingResult* out, uint64_t* time,
                    uint32_t targetId),
                   t.getResult(out, time, static_cast<int32_t>(targetId)))
TARVO_TRACKER_PAIR(Reset, (void), (uint32_t instanceId), t.reset())
TARVO_TRACKER_PAIR(SetFullResolutionDetection, (uint32_t on), (uint32_t instanceId, uint32_t on),
                   t.setFullResolutionDetection(on))

TARVO_API int32_t tarvoTrackerSetCameraConfig(const TarvoCameraConfig* config) {
    return tarvo::setCamera(nullptr, config);
}

TARVO_API int32_t tarvoTrackerInstanceSetCameraConfig(uint32_t instanceId,
                                                      const TarvoCameraConfig* config) {
    return tarvo::setCamera(&instanceId, config);
}

TARVO_API int32_t tarvoTrackerGetDefaultId(uint32_t* outId) {
    tarvo::TrackerModule* module = tarvo::gTrackerModule;
    if (module == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
    if (outId == nullptr) return TARVO_ERROR_NULL_POINTER;
    *outId = 0;
    // Read without the lock: slot 0 holds the default tracker for the module's whole life.
    const tarvo::TrackerSlot& slot = module->slots[0];
    if (!slot.tracker) return TARVO_ERROR_NOT_INITIALIZED;
    *outId = slot.handleId;
    return 0;
}

TARVO_API int32_t tarvoTrackerCreate(uint32_t* outId) {
    tarvo::TrackerModule* module = tarvo::gTrackerModule;
    if (module == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
    if (outId == nullptr) return TARVO_ERROR_NULL_POINTER;
    *outId = 0;
    return tarvo::guardedCall([&] {
        tarvo::ScopedLock lock(module->mutex);
        uint32_t slot = 0;
        const int32_t status = tarvo::addTrackerInstance(*module, &slot);
        if (status == 0) *outId = module->slots[slot].handleId;
        return status;
    });
}

TARVO_API int32_t tarvoTrackerDestroy(uint32_t id) {
    tarvo::TrackerModule* module = tarvo::gTrackerModule;
    if (module == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
    return tarvo::guardedCall([&] {
        tarvo::ScopedLock lock(module->mutex);
        for (uint32_t index = 1; index < tarvo::kTrackerSlotCount; ++index) {
            tarvo::TrackerSlot& slot = module->slots[index];
            if (!slot.tracker || slot.handleId != id) continue;
            const Tracker& tracker = *slot.tracker;
            if (tracker.jobsInFlight != 0) return TARVO_ERROR_BUSY;
            if (tracker.started) return TARVO_ERROR_RUNNING;
            if (!tracker.attached.empty()) return TARVO_ERROR_RESOURCES_LEFT;
            const int32_t status =
                module->engine->removeModule(static_cast<int32_t>(id), tarvo::HandleType::kTracker);
            if (status != 0) return status;
            slot.tracker.reset();
            slot.handleId = tarvo::kNoHandleId;
            return 0;
        }
        return TARVO_ERROR_INVALID_ARGUMENT;
    });
}

// Not exported: without TARVO_API the symbol keeps the library's hidden visibility.
int32_t tarvoTrackerSetDetectionSlotCount(uint32_t count) {
    const uint32_t* const id = nullptr;
    return onTracker(id, [&](Tracker& t, Mutex&) {
        if (t.started) return TARVO_ERROR_RUNNING;
        if (count > 1) return TARVO_ERROR_INVALID_ARGUMENT;
        t.detectionSlotCount = count;
        return 0;
    });
}
