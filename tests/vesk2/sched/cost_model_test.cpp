// The I/O schedulers' cost model on chunks laid in chunk storage, without threads.
#include <vector>

#include <gtest/gtest.h>

#include "vesk2/core/chunk.h"
#include "vesk2/core/params.h"
#include "vesk2/sched/scheduler.h"

namespace vesk2 {
namespace {

Scheduler g_model;

class CostModel : public ::testing::Test {
protected:
    void SetUp() override NO_THREAD_SAFETY_ANALYSIS {
        GlobalsCreate();
        area_.resize(4096 / 8 * 16);
        ASSERT_EQ(Chunk::StorageInitialize(area_.data(), area_.size() * 8), QEL_VESK_OK);
        g_model.ResetModel();
        g_model.m_queuePosition = 0;
        g_model.m_queueCount.store(0);
    }
    void TearDown() override NO_THREAD_SAFETY_ANALYSIS {
        while (g_model.QueueCount() > 0) g_model.Take(0);
        Chunk::StorageTerminate();
        GlobalsDestroy();
    }
    // A read of `length` bytes at `offset` of handle 7, keyed by `key` when it is given.
    static uint16_t Read(int64_t offset, int64_t length, uint64_t key = kNoLocation,
                         int64_t deadline = 0, int8_t priority = 0) NO_THREAD_SAFETY_ANALYSIS {
        const uint16_t id = Chunk::AllocateType(CHUNK_FH_READ);
        auto& read = ChunkAs<TransferChunk>(id);
        read.flags |= kChunkWantsLocation;
        read.fh = 7;
        read.offset = offset;
        read.length = length;
        read.locationKey = key;
        read.deadline = deadline;
        read.priority = priority;
        read.weight = 1;
        return id;
    }
    std::vector<uint64_t> area_;
};

TEST_F(CostModel, TypeCostsFollowTheirSamplesAndNeverStall) NO_THREAD_SAFETY_ANALYSIS {
    const PredictedPosition at{7, 0};
    struct Case {
        uint8_t type;
        bool wantsLocation;
        int64_t elapsed;  // per 64 KiB unit
        int64_t expected;
    } cases[] = {
        // 1 MiB (16 units) in 32 ms, starting where the device was.
        {CHUNK_FH_READ, true, 2000000, 6037500},
        // A sample of 100 us or less teaches nothing about a sequential read.
        {CHUNK_FH_READ, true, 100000, 6250000},
        // The step lost to rounding still moves the cost by one.
        {CHUNK_FH_OPEN, false, 100001, 100001},
        {CHUNK_FH_OPEN, false, 99999, 99999},
        {CHUNK_FH_OPEN, false, 100000, 100000},
    };
    for (const Case& c : cases) {
        g_model.ResetModel();
        g_model.UpdateModel(c.type, c.wantsLocation, at, at, c.elapsed);
        EXPECT_EQ(g_model.m_typeCost[c.type], c.expected) << c.elapsed;
    }
}

TEST_F(CostModel, SeekSamplesGoToTheirCostOnlyAboveTenMicroseconds) NO_THREAD_SAFETY_ANALYSIS {
    const int64_t est = 6250000;
    // Another file: the whole excess is a seek sample.
    g_model.UpdateModel(CHUNK_FH_READ, true, {8, 0}, {7, 0}, est + 2000000);
    EXPECT_EQ(g_model.m_seekCost, (1000000 * 19 + 2000000) / 20);
    EXPECT_EQ(g_model.m_typeCost[CHUNK_FH_READ], est);
    g_model.ResetModel();
    g_model.UpdateModel(CHUNK_FH_READ, true, {8, 0}, {7, 0}, est + 10000);
    EXPECT_EQ(g_model.m_seekCost, 1000000);
    // 4 MiB further in the same file: the excess per 64 KiB of distance.
    g_model.UpdateModel(CHUNK_FH_READ, true, {7, 4 << 20}, {7, 0}, est + 6400000);
    EXPECT_EQ(g_model.m_seekCostPer64K, (50000 * 19 + 100000) / 20);
    // Closer than 32 KiB: no sample at all.
    g_model.ResetModel();
    g_model.UpdateModel(CHUNK_FH_READ, true, {7, 1000}, {7, 0}, est + 6400000);
    EXPECT_EQ(g_model.m_seekCostPer64K, 50000);
    EXPECT_EQ(g_model.m_seekCost, 1000000);
}

TEST_F(CostModel, TheSeekEstimateIsCappedAtOneSecondHoweverFarTheKeys) NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock lock(g_chunkMutex);
    struct Case {
        uint64_t from;
        uint64_t to;
        int64_t costPer64K;
        int64_t seek;
    } cases[] = {
        {0, 64 << 16, 50000, 64 * 50000},
        {0, 0x4000000000000000ull, 50000, 1000000000},
        {0x7000000000000000ull, 0, 1 << 30, 1000000000},  // the product overflows
        {0, 0x7FFFFFFFFFFFFFF0ull, 50000, 1000000000},
        {5, 5, 50000, 0},
    };
    for (const Case& c : cases) {
        g_model.ResetModel();
        g_model.m_seekCostPer64K = c.costPer64K;
        const uint16_t id = Read(0, 0, c.to, INT64_MAX);
        int32_t effective = 0, higher = 0, equal = 0, misses = 0;
        int64_t time = 0;
        PredictedPosition position{-2, c.from};
        g_model.Estimate(id, effective, 0, higher, equal, misses, time, position);
        EXPECT_EQ(time, c.seek) << c.to;
        EXPECT_EQ(effective, -129);
        Chunk::Deallocate(id);
    }
}

TEST_F(CostModel, AReadThatContinuesTheLastOneIsAppendedWithoutSimulation)
NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock lock(g_chunkMutex);
    const int64_t now = qelVeskTimeNow();
    const uint16_t first = Read(0, 65536, kNoLocation, now + 1000000000);
    EXPECT_EQ(g_model.FindInsertPosition(first), 0u);
    g_model.Insert(0, first);
    // Far away and overdue with a high priority: it goes first.
    const uint16_t urgent = Read(50 << 20, 4096, kNoLocation, now - 1, 100);
    EXPECT_EQ(g_model.FindInsertPosition(urgent), 0u);
    // Within 32 KiB of the end of the last queued read, same priority, later deadline.
    const uint16_t next = Read(65536 + 1000, 65536);
    EXPECT_EQ(g_model.FindInsertPosition(next), 1u);
    EXPECT_GT(ChunkAt(next)->deadline, now + 299000000000ll);  // a zero deadline: now + 300 s
}

}  // namespace
}  // namespace vesk2
