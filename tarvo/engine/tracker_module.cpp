/*
 * Creates and destroys the tracker module, fills its slots, and sets a tracker's camera and output
 * maps. Creation publishes the global pointer, then makes the default tracker under the module
 * mutex, and withdraws the pointer if that fails. Destruction goes the other way: it first checks
 * that nothing is in use, removes the default tracker's handle, clears the pointer, and frees the
 * module once the mutex is unlocked.
 */
#include "tarvo/engine/tracker_module.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <utility>

#include "tarvo/engine/camera.h"

namespace tarvo {

TrackerModule* gTrackerModule = nullptr;

int32_t Tracker::setCamera(const TarvoCameraConfig* config) {
    if (started) return TARVO_ERROR_RUNNING;
    if (config == nullptr) return TARVO_ERROR_NULL_POINTER;
    if (!isValidCameraSize(*config)) return TARVO_ERROR_INVALID_ARGUMENT;
    // Images hold width * height bytes in 32 bits.
    if (uint64_t{config->width} * config->height >= (uint64_t{1} << 31)) {
        return TARVO_ERROR_INVALID_ARGUMENT;
    }
    const float halfHeight = 0.5f * static_cast<float>(config->height);
    // Pinhole focal length in pixels: a height of 480 and a vertical field of view of 90 degrees
    // give 240 / tan(45 degrees) = 240. The same f serves both axes of K, so pixels are taken as
    // square.
    const float f = halfHeight / std::tan(0.5f * config->verticalFov);
    // A field of view of 0, NaN or beyond a half turn gives no usable focal length.
    if (!(std::isfinite(f) && f > 0.0f)) return TARVO_ERROR_INVALID_ARGUMENT;
    // The fields change only after the last check, so a refused configuration leaves the earlier
    // camera whole.
    width = config->width;
    height = config->height;
    const float camera[9] = {
        f, 0.0f, 0.5f * static_cast<float>(width), 0.0f, f, halfHeight, 0.0f, 0.0f, 1.0f};
    std::copy(std::begin(camera), std::end(camera), K);
    return 0;
}

bool Tracker::setOutputMaps(const int32_t (&axes)[3], const int32_t (&quaternion)[4]) {
    for (int32_t m : axes) {
        // Negative entries are complements: -1 is ~0 and -3 is ~2, so [-3, 2] covers three
        // components with either sign. remapTranslation indexes with these values unchecked and
        // relies on this range.
        if (m < -3 || m > 2) return false;
    }
    for (int32_t m : quaternion) {
        if (m < -4 || m > 3) return false;
    }
    std::copy(std::begin(axes), std::end(axes), axisMap);
    std::copy(std::begin(quaternion), std::end(quaternion), quaternionMap);
    return true;
}

int32_t addTrackerInstance(TrackerModule& module, uint32_t* outSlot) {
    uint32_t index = 0;
    while (index < kTrackerSlotCount && module.slots[index].tracker) ++index;
    if (index == kTrackerSlotCount) return TARVO_ERROR_LIMIT;
    Owned<Tracker> tracker;
    try {
        tracker = makeOwned<Tracker>(module.engine);
    } catch (const std::bad_alloc&) {
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
    tracker->setOutputMaps(kDefaultAxisMap, kDefaultQuaternionMap);
    tracker->setCamera(&kDefaultCameraConfig);
    uint32_t id;
    const int32_t status = module.engine->registerModule(&id, tracker.get(), HandleType::kTracker);
    if (status != 0) return status;
    // The slot is filled only after registration succeeds; on failure it stays free and the local
    // owner destroys the tracker.
    module.slots[index] = {id, std::move(tracker)};
    if (outSlot != nullptr) *outSlot = index;
    return 0;
}

int32_t createTrackerModule(Engine* engine) {
    if (gTrackerModule != nullptr) return TARVO_ERROR_ALREADY_INITIALIZED;
    Owned<TrackerModule> module;
    try {
        module = makeOwned<TrackerModule>(engine);
    } catch (const std::bad_alloc&) {
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
    if (!module->mutex.create(kMutexName)) return TARVO_ERROR_OUT_OF_MEMORY;
    {
        ScopedLock lock(module->mutex);
        gTrackerModule = module.get();
        const int32_t status = addTrackerInstance(*module, nullptr);
        if (status != 0) {
            // Withdrawn while the mutex is still held. On return the lock is released before the
            // module's owner destroys the mutex along with the module.
            gTrackerModule = nullptr;
            return status;
        }
    }
    module.release();
    return 0;
}

int32_t destroyTrackerModule() {
    TrackerModule* module = gTrackerModule;
    if (module == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
    {
        ScopedLock lock(module->mutex);
        // Starts at 1 because slot 0 holds the default tracker, which is judged separately below.
        for (uint32_t index = 1; index < kTrackerSlotCount; ++index) {
            if (module->slots[index].tracker) return TARVO_ERROR_RESOURCES_LEFT;
        }
        TrackerSlot& slot = module->slots[0];
        if (slot.tracker) {
            const Tracker& tracker = *slot.tracker;
            if (tracker.jobsInFlight != 0) return TARVO_ERROR_BUSY;
            if (tracker.started) return TARVO_ERROR_RUNNING;
            if (!tracker.attached.empty()) return TARVO_ERROR_RESOURCES_LEFT;
            // The handle goes before the tracker, so the registry never refers to a destroyed one;
            // if removal is refused, the module stays as it was.
            const int32_t status = module->engine->removeModule(static_cast<int32_t>(slot.handleId),
                                                                HandleType::kTracker);
            if (status != 0) return status;
            slot.tracker.reset();
            slot.handleId = kNoHandleId;
        }
        gTrackerModule = nullptr;
    }
    // Done outside the lock's scope, since the mutex is a member of the module and must be
    // unlocked before it is destroyed.
    Owned<TrackerModule>::adopt(module).reset();
    return 0;
}

}  // namespace tarvo
