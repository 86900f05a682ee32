// The I/O schedulers' cost model on chunks laid in chunk storage, without threads.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "vesk2/core/chunk.h"
#include "vesk2/core/params.h"
#include "vesk2/sched/scheduler.h"

namespace vesk2 {
namespace {

Scheduler g_model;
InsertSearch g_modelSearch;

class CostModel : public ::testing::Test {
protected:
    void SetUp() override NO_THREAD_SAFETY_ANALYSIS {
        GlobalsCreate();
        area_.resize(4096 / 8 * 16);
        ASSERT_EQ(Chunk::StorageInitialize(area_.data(), area_.size() * 8), QEL_VESK_OK);
        g_model.m_search = &g_modelSearch;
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
        g_model.EstimateChunk(id, effective, 0, higher, equal, misses, time, position);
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

// The insertion search as a plain simulation of the whole queue for every candidate position:
// the reference that the scheduler's search must agree with.
uint64_t PlainInsertPosition(Scheduler& s, uint16_t id) NO_THREAD_SAFETY_ANALYSIS {
    ChunkHeader* c = ChunkAt(id);
    const uint64_t count = s.QueueCount();
    const bool isTransfer = (c->flags & kChunkWantsLocation) != 0;
    if (count == 0) return 0;
    const uint16_t lastId = s.At(count - 1);
    const ChunkHeader* last = ChunkAt(lastId);
    auto isReadOrWrite = [](const ChunkHeader* chunk) {
        return (chunk->flags & kChunkWantsLocation) != 0 &&
               (chunk->type == CHUNK_FH_READ || chunk->type == CHUNK_FH_WRITE);
    };
    if (isReadOrWrite(c) && isReadOrWrite(last)) {
        const PredictedPosition cp = ChunkPosition(id);
        const PredictedPosition lp = ChunkPosition(lastId);
        const uint64_t lastEnd =
            lp.location + static_cast<uint64_t>(static_cast<const TransferChunk*>(last)->length);
        const uint64_t gap = cp.location > lastEnd ? cp.location - lastEnd : lastEnd - cp.location;
        if (cp.handle == lp.handle && c->priority == last->priority &&
            last->deadline <= c->deadline && gap < 32768) {
            return count;
        }
    }
    int64_t prefixTime = s.m_predictedTime;
    PredictedPosition prefixPosition = s.m_predictedPosition;
    int32_t prefixMisses = 0;
    int32_t previousEffective = 128;
    uint32_t bestMisses = 0xFFFFFFFFu;
    int64_t bestEnd = INT64_MAX;
    uint64_t best = count;
    for (uint64_t p = 0; p <= count; ++p) {
        int64_t time = prefixTime;
        PredictedPosition position = prefixPosition;
        int32_t misses = prefixMisses;
        int32_t effective = 0, higher = 0, equal = 0;
        s.EstimateChunk(id, effective, 0, higher, equal, misses, time, position);
        const int64_t duration = time - prefixTime;
        bool rejected = false;
        bool equalAfter = false;
        for (uint64_t q = p; q < count; ++q) {
            int32_t e = 0, h = 0, eq = 0;
            s.EstimateChunk(s.At(q), e, effective, h, eq, misses, time, position);
            if (e > effective) {
                rejected = true;
                break;
            }
            if (e == effective) equalAfter = true;
        }
        if (!rejected && (p == 0 || previousEffective >= effective || equalAfter)) {
            const auto total = static_cast<uint32_t>(misses);
            bool wins = total < bestMisses || (total == bestMisses && time < bestEnd);
            if (!wins && total == bestMisses && time == bestEnd) wins = isTransfer || duration > 0;
            if (wins) {
                bestMisses = total;
                bestEnd = time;
                best = p;
            }
        }
        if (p < count) {
            int32_t h = 0, eq = 0;
            s.EstimateChunk(s.At(p), previousEffective, 0, h, eq, prefixMisses, prefixTime,
                            prefixPosition);
        }
    }
    return best;
}

// Random queues of reads and writes of a few files (keyed by digest, by a plain key or by
// handle and offset) mixed with chunks that have no location, with deadlines around the
// queue's predicted span so that some chunks miss, and priorities drawn from a few values so
// that ties occur. In every other trial costs and deadlines lie on a coarse grid, so that
// chunks end exactly at their deadlines and candidates tie on their end. Every arrival is
// placed where the plain simulation puts it.
TEST_F(CostModel, TheInsertionSearchAgreesWithThePlainSimulationOnRandomQueues)
NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock lock(g_chunkMutex);
    std::mt19937_64 random(126);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(random);
    };
    const int64_t base = 1000000000000ll;
    const int8_t priorities[] = {-128, -3, 0, 0, 5, 127};
    uint64_t searches = 0, differences = 0, misplaced = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const bool coarse = trial % 2 == 1;
        // A transfer costs length / 65536 times its type cost, with lengths in 16 KiB steps.
        auto onGrid = [&](int64_t value, int64_t step) {
            return coarse ? value / step * step : value;
        };
        g_model.ResetModel();
        g_model.m_typeCost[CHUNK_FH_READ] = onGrid(pick(100000, 3000000), 400000);
        g_model.m_typeCost[CHUNK_FH_WRITE] = onGrid(pick(100000, 3000000), 400000);
        g_model.m_typeCost[CHUNK_FH_OPEN] = onGrid(pick(0, 2000000), 100000);
        g_model.m_seekCost = onGrid(pick(0, 3000000), 100000);
        g_model.m_seekCostPer64K = onGrid(pick(0, 200000), 100000);
        g_model.m_predictedTime = base;
        g_model.m_predictedPosition = {static_cast<int32_t>(pick(-2, 8)),
                                       static_cast<uint64_t>(pick(0, 1 << 22))};
        const int arrivals = static_cast<int>(pick(1, 70));
        const int64_t span = pick(1, 150) * 1000000;
        for (int a = 0; a < arrivals; ++a) {
            uint16_t id;
            const int64_t deadline = base + onGrid(pick(-span / 10, span), 100000);
            const int8_t priority = priorities[pick(0, 5)];
            const int kind = static_cast<int>(pick(0, 4));
            if (kind == 4) {
                id = Chunk::AllocateType(CHUNK_FH_OPEN);
                ChunkAt(id)->deadline = deadline;
                ChunkAt(id)->priority = priority;
            } else {
                const int64_t offset = pick(0, 64) * 16384 + pick(0, 1) * pick(0, 4095);
                const uint64_t file = static_cast<uint64_t>(pick(0, 2));
                const uint64_t key = kind == 0 ? (0x8000000000000000ull | (file << 40)) +
                                                     static_cast<uint64_t>(offset)
                                     : kind == 1 ? static_cast<uint64_t>(offset)
                                                 : kNoLocation;
                id = Read(offset, pick(1, 16) * 16384, key, deadline, priority);
                auto& t = ChunkAs<TransferChunk>(id);
                t.fh = 7 + static_cast<uint32_t>(file);
                if (pick(0, 3) == 0) t.type = CHUNK_FH_WRITE;
            }
            const uint64_t plain = PlainInsertPosition(g_model, id);
            const uint64_t found = g_model.FindInsertPosition(id);
            ++searches;
            if (found != plain) {
                ++misplaced;
                ADD_FAILURE() << "trial " << trial << " arrival " << a << ": " << found
                              << " where the plain simulation gives " << plain;
            }
            if (plain != g_model.QueueCount()) ++differences;
            g_model.Insert(plain, id);
        }
        while (g_model.QueueCount() > 0) Chunk::Deallocate(g_model.Take(0));
    }
    EXPECT_EQ(misplaced, 0u);
    // The queues are varied enough that arrivals land inside them, not only at the end.
    EXPECT_GT(differences, searches / 4);
}

}  // namespace
}  // namespace vesk2
