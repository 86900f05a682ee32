/*
 * Checks starting and stopping the library by the return codes and by the globals behind them:
 * gEngine, gAllocator and the two module pointers. These are shared by the whole process, so each
 * test ends with the library stopped; otherwise the next tarvoInitialize would be refused.
 * CountingAllocator shows whether the hooks are used and whether the blocks come back.
 */
#include <gtest/gtest.h>
#include <qel/tarvo.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/base/allocator.h"
#include "tarvo/engine/engine.h"
#include "tarvo/engine/recognizer_module.h"
#include "tarvo/engine/tracker_module.h"

namespace tarvo {
namespace {

using testing::CountingAllocator;

TEST(Library, StartsOnceAndStopsOnce) {
    ASSERT_EQ(tarvoInitialize(nullptr), 0);
    EXPECT_EQ(gAllocator.alloc, &defaultAlloc);
    EXPECT_NE(gTrackerModule, nullptr);
    EXPECT_NE(gRecognizerModule, nullptr);
    // A complete allocator, so the refusal can only come from the library already running.
    const TarvoAllocator other = {nullptr, defaultAlloc, defaultFree};
    EXPECT_EQ(tarvoInitialize(&other), TARVO_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(tarvoTerminate(), 0);
    EXPECT_EQ(gEngine, nullptr);
    EXPECT_EQ(gTrackerModule, nullptr);
    EXPECT_EQ(gRecognizerModule, nullptr);
    EXPECT_EQ(tarvoTerminate(), TARVO_ERROR_NOT_INITIALIZED);
}

TEST(Library, RefusesAnAllocatorWithoutBothHooksAndChangesNothing) {
    CountingAllocator counter;
    const TarvoAllocator before = gAllocator;
    // Each of the two lacks one hook, so each check is met alone.
    const TarvoAllocator noFree = {nullptr, defaultAlloc, nullptr};
    const TarvoAllocator noAlloc = {nullptr, nullptr, defaultFree};
    EXPECT_EQ(tarvoInitialize(&noFree), TARVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(tarvoInitialize(&noAlloc), TARVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(gEngine, nullptr);
    EXPECT_EQ(gAllocator.context, before.context);
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST(Library, AllocatesThroughTheGivenHooksAndGivesEverythingBack) {
    CountingAllocator counter;
    ASSERT_EQ(tarvoInitialize(&counter.hooks()), 0);
    // Live blocks prove that start-up went through the hooks; without this the zero below would
    // prove nothing.
    EXPECT_GT(counter.liveBlocks(), 0);
    EXPECT_EQ(tarvoTerminate(), 0);
    EXPECT_EQ(counter.liveBlocks(), 0);
    EXPECT_EQ(gAllocator.alloc, &defaultAlloc);  // the defaults are back
}

TEST(Library, ARefusedStopLeavesTheModulesGoneUntilTheLoadedHandleIsRemoved) {
    CountingAllocator counter;
    ASSERT_EQ(tarvoInitialize(&counter.hooks()), 0);
    // Stands in for a loaded target: a registered handle the application has not unloaded.
    uint32_t id = 0;
    ASSERT_EQ(gEngine->registerModule(&id, nullptr, HandleType::kTargetModel), 0);
    // The refused stop still drops both modules but keeps the engine. The library therefore counts
    // as initialized, and a second stop is needed once the handle is gone.
    EXPECT_EQ(tarvoTerminate(), TARVO_ERROR_RESOURCES_LEFT);
    EXPECT_NE(gEngine, nullptr);
    EXPECT_EQ(gTrackerModule, nullptr);
    EXPECT_EQ(gRecognizerModule, nullptr);
    EXPECT_EQ(tarvoInitialize(&counter.hooks()), TARVO_ERROR_ALREADY_INITIALIZED);
    ASSERT_EQ(gEngine->removeModule(static_cast<int32_t>(id), HandleType::kTargetModel), 0);
    EXPECT_EQ(tarvoTerminate(), 0);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

}  // namespace
}  // namespace tarvo
