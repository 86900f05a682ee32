/*
 * Builds small chunk trees by hand and checks how they are split, prepared for scheduling, judged
 * ready to run and released when they never run. The fixture lays chunk storage and a four-entry
 * handle table in its own vectors, and each test hangs chunks under a CHUNK_ROOT, applies the step
 * under test and reads the links and fields back. No transfer is executed, so buffers and counters
 * serve only as pointers to compare. Chunk access happens under g_chunkMutex, and each test must
 * return its chunks because teardown compares the pool count with the one taken at setup.
 */
#include "vesk2/core/chunker.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "vesk2/core/chunk.h"
#include "vesk2/core/params.h"

namespace vesk2 {
namespace {

// Bytes for the units themselves plus one bit per unit, with the bits rounded up to whole 8-byte
// words. Exact(4, 160) is 640 + 8 = 648, or 81 words of handles_.
uint64_t Exact(uint64_t units, uint64_t unit) {
    return units * unit + (((units + 7) / 8 + 7) & ~7ull);
}

// Chunk storage and a file-handle table laid directly, without the rest of the library.
class ChunkTrees : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalsCreate();
        g_VeskParams.pathMax = 64;
        chunks_.resize(8192 / 8 * 16);
        ASSERT_EQ(Chunk::StorageInitialize(chunks_.data(), chunks_.size() * 8), QEL_VESK_OK);
        handles_.resize(Exact(4, 160) / 8);
        ASSERT_EQ(HandleOps::Initialize(g_fhTable, handles_.data(), Exact(4, 160), 8, 160),
                  QEL_VESK_OK);
        // Taken after initialization, so chunks that the storage holds for itself are not counted
        // as leaks.
        baseline_ = g_chunkStorage.pool.used.load();
    }
    // The leak check has to read the pool before StorageTerminate. The parameters go back to zero
    // so that one test's piece size does not reach the next.
    void TearDown() override {
        EXPECT_EQ(g_chunkStorage.pool.used.load(), baseline_);
        HandleOps::Terminate(g_fhTable);
        Chunk::StorageTerminate();
        StoreRelaxed(g_VeskParams.maxChunkSize, 0u);
        g_VeskParams.pathMax = 0;
        GlobalsDestroy();
    }
    // The type must be one whose chunk is laid out as a TransferChunk, since the fields are
    // written through that cast. The caller holds g_chunkMutex.
    static uint16_t Transfer(uint16_t parent, uint8_t type, int64_t offset, int64_t length,
                             int64_t* actCount, uint8_t* buffer) NO_THREAD_SAFETY_ANALYSIS {
        const uint16_t id = Chunk::AllocateChild(parent, type);
        auto& t = ChunkAs<TransferChunk>(id);
        t.offset = offset;
        t.length = length;
        t.actCount = actCount;
        t.buffer = buffer;
        return id;
    }
    // Copies the child list in link order by probing indexes until CHUNKID_INVALID, so the result
    // stays valid when the tree changes later.
    static std::vector<uint16_t> Children(uint16_t id) NO_THREAD_SAFETY_ANALYSIS {
        std::vector<uint16_t> out;
        for (uint32_t n = 0; Chunk::GetChild(id, n) != CHUNKID_INVALID; ++n) {
            out.push_back(Chunk::GetChild(id, n));
        }
        return out;
    }
    // Backing memory for the storage and the handle table. It must outlive both terminate calls in
    // TearDown, and uint64_t elements keep it 8-byte aligned.
    std::vector<uint64_t> chunks_, handles_;
    uint32_t baseline_ = 0;
};

TEST_F(ChunkTrees, LongTransfersSplitIntoPiecesOfTheMaximumInOffsetOrder)
NO_THREAD_SAFETY_ANALYSIS {
    struct Case {
        uint8_t type;
        uint32_t maxChunkSize;
        int64_t offset;
        int64_t length;
        std::vector<int64_t> lengths;
    } cases[] = {
        {CHUNK_FH_READ, 0, 0, 2 << 20, {1 << 19, 1 << 19, 1 << 19, 1 << 19}},
        {CHUNK_FH_WRITE, 300000, 7, 1000000, {300000, 300000, 300000, 100000}},
        {CHUNK_FH_READ, 300000, 0, 300000, {300000}},
    };
    static uint8_t buffer[2 << 20];
    for (const Case& c : cases) {
        StoreRelaxed(g_VeskParams.maxChunkSize, c.maxChunkSize);
        ScopedLock lock(g_chunkMutex);
        int64_t actCount = 0;
        const uint16_t root = Chunk::AllocateType(CHUNK_ROOT);
        Transfer(root, c.type, c.offset, c.length, &actCount, buffer);
        ASSERT_EQ(ChunkTree(root), QEL_VESK_OK);
        const std::vector<uint16_t> pieces = Children(root);
        ASSERT_EQ(pieces.size(), c.lengths.size()) << c.length;
        int64_t at = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const auto& t = ChunkAs<TransferChunk>(pieces[i]);
            EXPECT_EQ(t.type, c.type);
            EXPECT_EQ(t.offset, c.offset + at) << i;
            EXPECT_EQ(t.length, c.lengths[i]) << i;
            EXPECT_EQ(t.buffer, buffer + at) << i;
            EXPECT_EQ(t.actCount, &actCount);
            EXPECT_EQ(t.locationKey, kNoLocation);
            at += c.lengths[i];
        }
        Chunk::DeallocateTree(root);
    }
}

TEST_F(ChunkTrees, PiecesOfAPathReadHangUnderTheCloseAndOverTheOneOpen)
NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock lock(g_chunkMutex);
    int64_t actCount = 0;
    const uint16_t root = Chunk::AllocateType(CHUNK_ROOT);
    const uint16_t close = Chunk::AllocateChild(root, CHUNK_FH_CLOSE);
    const uint16_t read = Transfer(close, CHUNK_FH_READ, 0, 3 << 20, &actCount, nullptr);
    const uint16_t open = Chunk::AllocateChild(read, CHUNK_FH_OPEN);
    const uint16_t whole = Transfer(root, CHUNK_FH_READ, 0, 3 << 20, &actCount, nullptr);
    // Same length as the read that is split, so the flag alone accounts for this one staying
    // whole.
    ChunkAt(whole)->flags |= kChunkNeverSplit;
    ASSERT_EQ(ChunkTree(root), QEL_VESK_OK);
    EXPECT_EQ(Children(root), (std::vector<uint16_t>{close, whole}));
    EXPECT_EQ(Children(whole), std::vector<uint16_t>{});
    const std::vector<uint16_t> pieces = Children(close);
    // 3 << 20 bytes at the default of 1 << 19 make six pieces.
    ASSERT_EQ(pieces.size(), 6u);
    std::vector<uint16_t> parents;
    for (uint32_t n = 0; Chunk::GetParent(open, n) != CHUNKID_INVALID; ++n) {
        parents.push_back(Chunk::GetParent(open, n));
    }
    // Parents are not listed in the order they were linked, so both sides are sorted and compared
    // as sets.
    std::sort(parents.begin(), parents.end());
    std::vector<uint16_t> sorted = pieces;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(parents, sorted);
    for (uint16_t piece : pieces) {
        EXPECT_EQ(Children(piece), std::vector<uint16_t>{open});
        EXPECT_EQ(Chunk::GetParent(piece, 1), CHUNKID_INVALID);
    }
    Chunk::DeallocateTree(root);
}

TEST_F(ChunkTrees, PreparationCountsEachTransferOnceAndACloseWaitsForThem)
NO_THREAD_SAFETY_ANALYSIS {
    const uint32_t fh = HandleOps::AllocateHandle(g_fhTable);
    FHRecord& record = *LookupFH(fh);
    ScopedLock lock(g_chunkMutex);
    const uint16_t reads = Chunk::AllocateType(CHUNK_ROOT);
    const uint16_t first = Transfer(reads, CHUNK_FH_READ, 0, 200000, nullptr, nullptr);
    const uint16_t second = Transfer(reads, CHUNK_FH_READ, 200000, 10, nullptr, nullptr);
    const uint16_t closes = Chunk::AllocateType(CHUNK_ROOT);
    const uint16_t close = Chunk::AllocateChild(closes, CHUNK_FH_CLOSE);
    for (uint16_t id : {first, second, close}) ChunkAs<HandleChunk>(id).fh = fh;
    Chunk::AddPendingIO(reads, 3, 1234);
    // Repeating the call must not count the reads again: pendingIO stays at 2, and the close adds
    // nothing to it.
    Chunk::AddPendingIO(reads, 3, 1234);
    Chunk::AddPendingIO(closes, 3, 1234);
    EXPECT_EQ(record.pendingIO, 2);
    EXPECT_EQ(ChunkAt(first)->weight, 4);
    EXPECT_EQ(ChunkAt(second)->weight, 1);
    EXPECT_EQ(ChunkAt(close)->weight, 1);
    EXPECT_TRUE(Chunk::HasFlag(first, kChunkWantsLocation));
    EXPECT_FALSE(Chunk::HasFlag(close, kChunkWantsLocation));
    EXPECT_EQ(ChunkAt(second)->deadline, 1234);

    // second is left out on purpose, to show that an unscheduled chunk is not eligible.
    for (uint16_t id : {first, close}) Chunk::SetFlag(id, kChunkScheduled);
    EXPECT_FALSE(Chunk::IsEligible(second, false));  // not handed to a scheduler
    EXPECT_FALSE(Chunk::IsEligible(first, false));   // the file is not open yet
    record.openDone = 1;
    EXPECT_TRUE(Chunk::IsEligible(first, false));
    EXPECT_FALSE(Chunk::IsEligible(close, false));  // two reads pending
    record.pendingIO = 0;
    EXPECT_TRUE(Chunk::IsEligible(close, false));
    HandleOps::FreeHandle(g_fhTable, fh);
    EXPECT_TRUE(Chunk::IsEligible(close, false));  // its executor reports the bad handle
    Chunk::DeallocateTree(reads);
    Chunk::DeallocateTree(closes);
}

// File-level because the callback signature has no room for a context pointer.
std::vector<uint16_t> g_told;

QelVeskStatus Remember(ChunkHeader* chunk, uint32_t event) {
    if (event == 1) g_told.push_back(ChunkIdOf(chunk));
    return QEL_VESK_OK;
}

TEST_F(ChunkTrees, ATreeThatNeverRunsTellsItsOwnCallbacksButNotALiveTreesShared)
NO_THREAD_SAFETY_ANALYSIS {
    g_told.clear();
    uint16_t liveRoot, live, own;
    uint16_t root;
    {
        ScopedLock lock(g_chunkMutex);
        liveRoot = Chunk::AllocateType(CHUNK_ROOT);
        ASSERT_TRUE(Chunk::Link(g_chunkStorage.nullChunk, liveRoot));
        live = Chunk::AllocateChild(liveRoot, CHUNK_CALLBACK);
        root = Chunk::AllocateType(CHUNK_ROOT);
        own = Chunk::AllocateChild(root, CHUNK_CALLBACK);
        // Both callbacks record themselves, so a wrong notification of the live one would show up
        // in g_told.
        for (uint16_t id : {live, own}) ChunkAs<CallbackChunk>(id).callback = Remember;
        ChunkAs<CallbackChunk>(live).err = 0;
        // The new tree waits for a fill that the live tree already runs.
        ASSERT_TRUE(Chunk::Link(own, live));
        // live now has three parents: liveRoot, own and root. Releasing the new tree must drop the
        // last two and leave liveRoot at index 0.
        ASSERT_TRUE(Chunk::Link(root, live));
    }
    ReleaseUnrunTree(root, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
    ScopedLock lock(g_chunkMutex);
    EXPECT_EQ(g_told, std::vector<uint16_t>{own});
    EXPECT_EQ(Chunk::Flags(live) & (kChunkCompleted | kChunkCancelled), 0);
    EXPECT_EQ(ChunkAs<CallbackChunk>(live).err, 0u);
    EXPECT_EQ(Chunk::GetParent(live, 0), liveRoot);
    EXPECT_EQ(Chunk::GetParent(live, 1), CHUNKID_INVALID);
    // Undoes the link to the null chunk first, so that freeing liveRoot brings the pool back to
    // its baseline.
    Chunk::Unlink(g_chunkStorage.nullChunk, liveRoot);
    Chunk::DeallocateTree(liveRoot);
}

}  // namespace
}  // namespace vesk2
