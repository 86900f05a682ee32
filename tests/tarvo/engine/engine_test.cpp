/*
 * Exercises the engine's handle registry: registering a payload yields an id, acquiring by id
 * counts a user, and removal succeeds once nothing holds the handle and the type matches. The
 * fixture starts an initialised engine for each test and watches its memory through a counting
 * allocator. An empty registry is expected to own no live blocks.
 */
#include "tarvo/engine/engine.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/base/random.h"

namespace tarvo {
namespace {

using testing::CountingAllocator;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(engine.init(), 0); }

    // Uses EXPECT because ASSERT needs a void function. The cast keeps the id positive, since ids
    // stay within 30 bits.
    int32_t registerOne(HandleType type = HandleType::kTracker) {
        uint32_t id = 0;
        EXPECT_EQ(engine.registerModule(&id, &payload, type), 0);
        return static_cast<int32_t>(id);
    }

    // Declared before engine, so it is constructed first and destroyed last and outlives
    // everything the engine allocates.
    CountingAllocator counter;
    Engine engine;
    int payload = 0;
};

TEST_F(EngineTest, IdsAreNonZeroThirtyBitAndDistinctWhileRegistered) {
    std::set<int32_t> ids;
    for (int i = 0; i < 3000; ++i) {
        const int32_t id = registerOne();
        ASSERT_GT(id, 0);
        ASSERT_LE(id, 0x3FFFFFFF);
        // All 3000 handles stay registered during the loop, so an id drawn twice has to be
        // rejected by the registry itself. insert().second is false for a repeat.
        ASSERT_TRUE(ids.insert(id).second) << "id " << id << " given twice";
    }
    for (int32_t id : ids) ASSERT_EQ(engine.removeModule(id, HandleType::kTracker), 0);
    EXPECT_TRUE(engine.empty());
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST_F(EngineTest, SeedingFromARepeatedSourceGivesTheSameIds) {
    auto idsAfterSeed = [](uint32_t seed) {
        // Seeding comes before the local engine exists, so random draws in init and in
        // registerModule both start from the same state.
        randomSeed(seed);
        Engine engine;
        EXPECT_EQ(engine.init(), 0);
        std::vector<uint32_t> ids;
        int payload = 0;
        for (int i = 0; i < 5; ++i) {
            uint32_t id;
            EXPECT_EQ(engine.registerModule(&id, &payload, HandleType::kTracker), 0);
            ids.push_back(id);
            // Removing each id before the next registration keeps the sequence independent of
            // collisions with live ids.
            EXPECT_EQ(engine.removeModule(static_cast<int32_t>(id), HandleType::kTracker), 0);
        }
        return ids;
    };
    EXPECT_EQ(idsAfterSeed(11), idsAfterSeed(11));
    EXPECT_NE(idsAfterSeed(11), idsAfterSeed(12));
}

TEST_F(EngineTest, RemovalChecksBusyThenUsersThenType) {
    const int32_t id = registerOne(HandleType::kTargetModel);
    Handle* handle = engine.acquireHandle(id);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->users, 1u);
    handle->busy.fetch_add(1);
    // All three reasons to refuse hold here: busy is 1, users is 1 and the type is wrong. Clearing
    // them one at a time shows which error wins.
    EXPECT_EQ(engine.removeModule(id, HandleType::kTracker), TARVO_ERROR_BUSY);
    handle->busy.fetch_sub(1);
    EXPECT_EQ(engine.removeModule(id, HandleType::kTracker), TARVO_ERROR_IN_USE);
    engine.releaseHandle(handle);
    EXPECT_EQ(engine.removeModule(id, HandleType::kTracker), TARVO_ERROR_INVALID_ARGUMENT);
    EXPECT_FALSE(engine.empty());
    EXPECT_EQ(engine.removeModule(id, HandleType::kTargetModel), 0);
    EXPECT_TRUE(engine.empty());
}

TEST_F(EngineTest, RefusesUnknownAndNonPositiveIds) {
    const int32_t id = registerOne();
    // Ids are drawn at random, so 1 might be the registered one; 2 is then used instead.
    const int32_t unknown = id == 1 ? 2 : 1;
    EXPECT_EQ(engine.removeModule(0, HandleType::kTracker), TARVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(engine.removeModule(-5, HandleType::kTracker), TARVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(engine.removeModule(unknown, HandleType::kTracker), TARVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(engine.acquireHandle(unknown), nullptr);
    EXPECT_EQ(engine.registerModule(nullptr, &payload, HandleType::kTracker),
              TARVO_ERROR_NULL_POINTER);
    EXPECT_EQ(engine.removeModule(id, HandleType::kTracker), 0);
}

TEST_F(EngineTest, AFailedRegistrationLeavesTheRegistryUnchanged) {
    for (uint64_t k = 1; k <= 2; ++k) {  // the handle, then its list node
        counter.failAllocation(k);
        uint32_t id = 0;
        EXPECT_EQ(engine.registerModule(&id, &payload, HandleType::kTracker),
                  TARVO_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(id, kNoHandleId);
        EXPECT_TRUE(engine.empty());
        // When the second allocation fails, the handle from the first must already have been
        // freed.
        EXPECT_EQ(counter.liveBlocks(), 0);
    }
}

}  // namespace
}  // namespace tarvo
