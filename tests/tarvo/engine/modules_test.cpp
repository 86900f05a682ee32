/*
 * Checks tracker settings first, then the life of the tracker and recognizer modules, which are
 * reached through the globals gTrackerModule and gRecognizerModule. A module is created on an
 * initialised engine, refuses a second creation, and can be destroyed only when idle and with
 * nothing attached. Because the globals outlive a test, each test that creates a module has to
 * destroy it again. Allocation failures are injected one by one to show that a half-finished
 * creation is undone.
 */
#include <algorithm>
#include <cmath>
#include <iterator>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/engine/camera.h"
#include "tarvo/engine/engine.h"
#include "tarvo/engine/recognizer_module.h"
#include "tarvo/engine/tracker_module.h"

namespace tarvo {
namespace {

using testing::CountingAllocator;

TEST(Tracker, TakesOnlyCameraSizesThatKeepTheRules) {
    struct Case {
        uint32_t width, height, reserved;
        int32_t expected;
    };
    // 1280, 720, 160 and 128 are multiples of 16, while 1288 leaves 8 over. 160 x 112 divides
    // evenly too but is refused where 160 x 128 passes, so there is also a lower bound. The last
    // row has the default size, leaving the non-zero reserved field as the reason for refusal.
    const Case cases[] = {
        {1280, 720, 0, 0},
        {160, 128, 0, 0},
        {1288, 720, 0, TARVO_ERROR_INVALID_ARGUMENT},
        {144, 120, 0, TARVO_ERROR_INVALID_ARGUMENT},
        {160, 112, 0, TARVO_ERROR_INVALID_ARGUMENT},
        {0, 800, 0, TARVO_ERROR_INVALID_ARGUMENT},
        {1280, 0, 0, TARVO_ERROR_INVALID_ARGUMENT},
        {1280, 800, 1, TARVO_ERROR_INVALID_ARGUMENT},
    };
    Tracker tracker(nullptr);
    for (const Case& c : cases) {
        const TarvoCameraConfig config = {c.width, c.height, 0.9f, c.reserved, nullptr};
        EXPECT_EQ(tracker.setCamera(&config), c.expected) << c.width << "x" << c.height;
    }
    EXPECT_EQ(tracker.setCamera(nullptr), TARVO_ERROR_NULL_POINTER);
    tracker.started = true;
    EXPECT_EQ(tracker.setCamera(nullptr), TARVO_ERROR_RUNNING);  // checked first
}

TEST(Tracker, ComputesIntrinsicsFromTheVerticalFieldOfView) {
    Tracker tracker(nullptr);
    ASSERT_EQ(tracker.setCamera(&kDefaultCameraConfig), 0);
    // Focal length in pixels is half the height over the tangent of half the angle in radians,
    // here with height 800. The literal 823.63 below checks the formula itself.
    const double f = 400.0 / std::tan(0.5 * 0.904211);
    EXPECT_NEAR(tracker.K[0], f, 1e-3);
    EXPECT_NEAR(tracker.K[0], 823.63, 0.005);
    // K is row-major: one focal length serves both axes, and the principal point is the image
    // centre, 1280 / 2 and 800 / 2.
    EXPECT_EQ(tracker.K[4], tracker.K[0]);
    EXPECT_EQ(tracker.K[2], 640.0f);
    EXPECT_EQ(tracker.K[5], 400.0f);
    EXPECT_EQ(tracker.K[8], 1.0f);
    EXPECT_EQ(tracker.K[1], 0.0f);
    EXPECT_EQ(tracker.K[6], 0.0f);
}

TEST(Tracker, RefusesOutputMapsWithEntriesOutOfRange) {
    Tracker tracker(nullptr);
    // An entry is n or ~n, which equals -n - 1, so ~2 is -3. Axis entries may run from -3 to 2 and
    // quaternion entries from -4 to 3; here 3 and then ~4 = -5 fall outside. One bad map refuses
    // the call, and both stored maps must keep their defaults.
    EXPECT_FALSE(tracker.setOutputMaps({0, 1, 3}, {0, 1, 2, 3}));
    EXPECT_FALSE(tracker.setOutputMaps({0, 1, 2}, {0, 1, 2, ~4}));
    EXPECT_TRUE(std::equal(std::begin(tracker.axisMap), std::end(tracker.axisMap),
                           std::begin(kDefaultAxisMap)));
    EXPECT_TRUE(std::equal(std::begin(tracker.quaternionMap), std::end(tracker.quaternionMap),
                           std::begin(kDefaultQuaternionMap)));
    EXPECT_TRUE(tracker.setOutputMaps({~2, 1, 0}, {~3, 2, 1, 0}));
    EXPECT_EQ(tracker.axisMap[0], -3);
}

class TrackerModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(engine.init(), 0);
        ASSERT_EQ(createTrackerModule(&engine), 0);
        module = gTrackerModule;
    }
    // destroyTrackerModule refuses while extra trackers exist, so slots 1 and up are emptied here.
    // Slot 0 holds the default tracker and is left to the module.
    void TearDown() override {
        if (gTrackerModule != nullptr) {
            // The lock must end before destroyTrackerModule runs, because the mutex is part of the
            // module being destroyed.
            ScopedLock lock(module->mutex);
            for (uint32_t i = 1; i < kTrackerSlotCount; ++i) {
                TrackerSlot& slot = module->slots[i];
                if (!slot.tracker) continue;
                // The registration goes first, so the engine never holds a handle whose payload
                // has been deleted.
                engine.removeModule(static_cast<int32_t>(slot.handleId), HandleType::kTracker);
                slot.tracker.reset();
            }
        }
        if (gTrackerModule != nullptr) {
            EXPECT_EQ(destroyTrackerModule(), 0);
        }
        EXPECT_TRUE(engine.empty());
    }

    // Reads the slot without taking the mutex, so the compile-time lock check is switched off for
    // this one accessor.
    Tracker& defaultTracker() NO_THREAD_SAFETY_ANALYSIS { return *module->slots[0].tracker; }

    CountingAllocator counter;
    Engine engine;
    TrackerModule* module = nullptr;
};

TEST_F(TrackerModuleTest, MakesTheDefaultTrackerRegisteredWithTheDefaultCamera) {
    EXPECT_EQ(createTrackerModule(&engine), TARVO_ERROR_ALREADY_INITIALIZED);
    uint32_t id;
    {
        ScopedLock lock(module->mutex);
        id = module->slots[0].handleId;
        // Zero marks an unused slot, which works because the engine never issues 0 as an id.
        EXPECT_EQ(module->slots[1].handleId, 0u);
    }
    Handle* handle = engine.acquireHandle(static_cast<int32_t>(id));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->type, HandleType::kTracker);
    EXPECT_EQ(handle->payload, &defaultTracker());
    engine.releaseHandle(handle);
    const Tracker& tracker = defaultTracker();
    EXPECT_EQ(tracker.width, 1280u);
    EXPECT_EQ(tracker.height, 800u);
    EXPECT_EQ(tracker.detectionSlotCount, 1u);
    EXPECT_TRUE(tracker.halfResolutionDetection);
    EXPECT_FALSE(tracker.started);
    const int32_t axes[3] = {0, 1, 2};
    // -4 is ~3, the same encoding that setOutputMaps takes.
    const int32_t quaternion[4] = {0, -4, 2, 1};
    EXPECT_TRUE(std::equal(axes, axes + 3, tracker.axisMap));
    EXPECT_TRUE(std::equal(quaternion, quaternion + 4, tracker.quaternionMap));
}

TEST_F(TrackerModuleTest, FillsSixteenSlotsThenReachesTheLimit) {
    ScopedLock lock(module->mutex);
    // The default tracker already has slot 0, so additions start at 1 and fill the slots in order.
    // The caller holds the mutex across addTrackerInstance.
    for (uint32_t expected = 1; expected < kTrackerSlotCount; ++expected) {
        uint32_t slot = 0;
        ASSERT_EQ(addTrackerInstance(*module, &slot), 0);
        EXPECT_EQ(slot, expected);
    }
    EXPECT_EQ(addTrackerInstance(*module, nullptr), TARVO_ERROR_LIMIT);
}

TEST_F(TrackerModuleTest, IsNotDestroyedWhileItsTrackersAreInUse) {
    Tracker& tracker = defaultTracker();
    // The blocking states are set by hand and cleared in turn, so each refusal has a single cause.
    tracker.jobsInFlight = 1;
    EXPECT_EQ(destroyTrackerModule(), TARVO_ERROR_BUSY);
    tracker.jobsInFlight = 0;
    tracker.started = true;
    EXPECT_EQ(destroyTrackerModule(), TARVO_ERROR_RUNNING);
    tracker.started = false;
    int target = 0;
    // The entry is the address of a local int, not a real Handle. It only makes the list non-empty
    // and must be cleared before anything follows the pointer.
    tracker.attached.append(reinterpret_cast<Handle*>(&target));
    EXPECT_EQ(destroyTrackerModule(), TARVO_ERROR_RESOURCES_LEFT);
    tracker.attached.clear();
    {
        ScopedLock lock(module->mutex);
        // An extra tracker alone also keeps the module alive, even when it is idle. TearDown
        // removes it later.
        ASSERT_EQ(addTrackerInstance(*module, nullptr), 0);
    }
    EXPECT_EQ(destroyTrackerModule(), TARVO_ERROR_RESOURCES_LEFT);
    EXPECT_EQ(gTrackerModule, module);
}

TEST(TrackerModule, LeavesNothingWhenAnyAllocationFails) {
    CountingAllocator counter;
    Engine engine;
    ASSERT_EQ(engine.init(), 0);
    // Each round fails a later allocation, and the loop ends at the first k that creation no
    // longer reaches. That way each allocation in createTrackerModule gets its turn at failing
    // without the test knowing how many there are.
    for (uint64_t k = 1;; ++k) {
        counter.failAllocation(k);
        const int32_t status = createTrackerModule(&engine);
        // Zero switches the injected failure off, so it cannot hit the calls that follow.
        counter.failAllocation(0);
        if (status == 0) break;
        ASSERT_EQ(status, TARVO_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(gTrackerModule, nullptr);
        EXPECT_TRUE(engine.empty());
        EXPECT_EQ(counter.liveBlocks(), 0) << "failing allocation " << k;
    }
    EXPECT_EQ(destroyTrackerModule(), 0);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(RecognizerModule, MakesTheRecognizerAtTheDefaultFrameSizeAndLeavesNothingOnFailure) {
    CountingAllocator counter;
    Engine engine;
    ASSERT_EQ(engine.init(), 0);
    // Same sweep as for the tracker module. The module from the successful last round is used by
    // the rest of the test.
    for (uint64_t k = 1;; ++k) {
        counter.failAllocation(k);
        const int32_t status = createRecognizerModule(&engine);
        counter.failAllocation(0);
        if (status == 0) break;
        ASSERT_EQ(status, TARVO_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(gRecognizerModule, nullptr);
        EXPECT_EQ(counter.liveBlocks(), 0) << "failing allocation " << k;
    }
    EXPECT_EQ(createRecognizerModule(&engine), TARVO_ERROR_ALREADY_INITIALIZED);
    RecognizerModule* module = gRecognizerModule;
    {
        ScopedLock lock(module->mutex);
        EXPECT_EQ(module->recognizer->width, 1280u);
        EXPECT_EQ(module->recognizer->height, 800u);
        // Set by hand to imitate a running job. The lock's scope closes before
        // destroyRecognizerModule is called.
        module->recognizer->processing = true;
    }
    EXPECT_EQ(destroyRecognizerModule(), TARVO_ERROR_BUSY);
    {
        ScopedLock lock(module->mutex);
        module->recognizer->processing = false;
        int dictionary = 0;
        module->recognizer->attached.append(reinterpret_cast<Handle*>(&dictionary));
    }
    EXPECT_EQ(destroyRecognizerModule(), TARVO_ERROR_RESOURCES_LEFT);
    {
        ScopedLock lock(module->mutex);
        module->recognizer->attached.clear();
    }
    EXPECT_EQ(destroyRecognizerModule(), 0);
    // The first destroy cleared the module, so a repeat reports an error instead of touching freed
    // memory.
    EXPECT_EQ(destroyRecognizerModule(), TARVO_ERROR_NOT_INITIALIZED);
    EXPECT_TRUE(engine.empty());
    EXPECT_EQ(counter.liveBlocks(), 0);
}

}  // namespace
}  // namespace tarvo
