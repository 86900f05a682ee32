// The tracker module: up to 16 trackers in slots, the default tracker in slot 0 for as long as the
// module exists. Every tracker operation runs with the module mutex held; the module mutex is
// taken before the engine mutex, never after.
#pragma once

#include <cstdint>

#include <qel/tarvo.h>

#include "tarvo/base/alloc_list.h"
#include "tarvo/base/handle.h"
#include "tarvo/base/mutex.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/quaternion.h"
#include "tarvo/engine/engine.h"
#include "tarvo/engine/frame_pool.h"
#include "tarvo/tracking/session/tracking_session.h"

namespace tarvo {

inline constexpr uint32_t kTrackerSlotCount = 16;
inline constexpr int32_t kDefaultAxisMap[3] = {0, 1, 2};
// Entry ~m takes component m negated: the output quaternion is {q0, -q3, q2, q1}.
inline constexpr int32_t kDefaultQuaternionMap[4] = {0, ~3, 2, 1};

// One tracker: its camera, its attached targets and how its results are mapped for output.
// Its fields are guarded by the tracker module's mutex.
class Tracker {
public:
    explicit Tracker(Engine* engine) : engine(engine) {}
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;
    virtual ~Tracker() = default;

    // Takes the camera's size and computes K. TARVO_ERROR_RUNNING while started,
    // TARVO_ERROR_NULL_POINTER, TARVO_ERROR_INVALID_ARGUMENT for a size that breaks the rules.
    int32_t setCamera(const TarvoCameraConfig* config);

    // Installs output maps: axis entries in [-3, 2], quaternion entries in [-4, 3], where ~m
    // stands for component m negated. False, with the maps unchanged, for any other entry.
    bool setOutputMaps(const int32_t (&axisMap)[3], const int32_t (&quaternionMap)[4]);

    // The tracking operations (tracker_operations.cpp). Those given the module mutex release it
    // around the frame copy and each job, with jobsInFlight raised meanwhile.
    int32_t start(uint32_t maxTargets);
    int32_t stop();
    int32_t createSession();
    int32_t addTarget(int32_t targetId);
    int32_t attach(Handle* handle);
    int32_t removeTarget(int32_t targetId);
    int32_t detach(Handle* handle);
    // `mutex` is the module mutex, held by the caller.
    int32_t processFrame(Mutex& mutex, const TarvoFrame* frame);
    int32_t submitFrame(Mutex& mutex, const TarvoFrame* frame);
    int32_t runJob(Mutex& mutex);
    int32_t getResults(TarvoTrackingResult* out, int32_t max);
    int32_t getResult(TarvoTrackingResult* out, uint64_t* time, int32_t targetId);
    int32_t reset();
    int32_t setFullResolutionDetection(uint32_t on);

    Engine* engine;
    uint32_t jobsInFlight = 0;
    uint32_t detectionSlotCount = 1;
    uint32_t maxTargets = 0;
    AllocList<Handle*> attached;  // in attach order
    bool halfResolutionDetection = true;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t axisMap[3] = {0, 1, 2};
    int32_t quaternionMap[4] = {0, ~3, 2, 1};
    bool started = false;
    float K[9] = {};                 // camera intrinsics, row-major
    Owned<FramePool> pool;           // while started; declared before the session that refers to it
    Owned<TrackingSession> session;  // while started with targets and maxTargets > 0

private:
    // Stores the frame in the pool (dropped when no buffer is free) and hands the newest buffer
    // to the session.
    void storeFrame(Mutex& mutex, const TarvoFrame& frame);
    // The result record as the caller sees it, through the output maps.
    void convert(const TargetResult& record, TarvoTrackingResult* out) const;
    void remapTranslation(const float (&translation)[3], float (&position)[3]) const;
    void remapQuaternion(const Quaternion& q, float (&orientation)[4]) const;
};

struct TrackerSlot {
    uint32_t handleId = 0;
    Owned<Tracker> tracker;  // null: the slot is free
};

struct TrackerModule {
    explicit TrackerModule(Engine* engine) : engine(engine) {}

    Engine* engine;
    Mutex mutex;
    TrackerSlot slots[kTrackerSlotCount] GUARDED_BY(mutex);
};

extern TrackerModule* gTrackerModule;

// Makes the module and its default tracker. TARVO_ERROR_ALREADY_INITIALIZED when it exists,
// TARVO_ERROR_OUT_OF_MEMORY, or the default tracker's failure; nothing is left on failure.
int32_t createTrackerModule(Engine* engine);

// Destroys the module and its default tracker. TARVO_ERROR_NOT_INITIALIZED without one;
// TARVO_ERROR_RESOURCES_LEFT while another tracker exists; for the default tracker
// TARVO_ERROR_BUSY with jobs in flight, TARVO_ERROR_RUNNING while started,
// TARVO_ERROR_RESOURCES_LEFT with targets attached; or the handle's removal failure.
int32_t destroyTrackerModule();

// Makes a tracker in the first free slot with the default camera and maps and registers it.
// TARVO_ERROR_LIMIT when all 16 slots are taken, TARVO_ERROR_OUT_OF_MEMORY.
int32_t addTrackerInstance(TrackerModule& module, uint32_t* outSlot) REQUIRES(module.mutex);

}  // namespace tarvo
