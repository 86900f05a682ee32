#include <vector>

#include <gtest/gtest.h>

#include "vesk2/core/chunk.h"
#include "vesk2/core/params.h"

namespace vesk2 {
namespace {

// Chunk storage laid directly, without the rest of the library.
class ChunkLinks : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalsCreate();
        area_.resize(4096 / 8 * 16);
        ASSERT_EQ(Chunk::StorageInitialize(area_.data(), area_.size() * 8), QEL_VESK_OK);
    }
    void TearDown() override {
        Chunk::StorageTerminate();
        GlobalsDestroy();
    }
    uint16_t Make() NO_THREAD_SAFETY_ANALYSIS { return Chunk::AllocateType(CHUNK_FH_CLOSE); }
    std::vector<uint64_t> area_;
};

TEST_F(ChunkLinks, ChildListsKeepLinkingOrderAcrossLinkChunksAndShrinkBack)
NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock lock(g_chunkMutex);
    const uint32_t before = g_chunkStorage.pool.used.load();
    const uint16_t parent = Make();
    std::vector<uint16_t> children;
    for (int i = 0; i < 23; ++i) {
        children.push_back(Make());
        ASSERT_TRUE(Chunk::Link(parent, children.back()));
    }
    for (uint32_t n = 0; n < children.size(); ++n)
        EXPECT_EQ(Chunk::GetChild(parent, n), children[n]);
    EXPECT_EQ(Chunk::GetChild(parent, 23), CHUNKID_INVALID);
    for (uint16_t c : children) EXPECT_EQ(Chunk::GetParent(c, 0), parent);
    // Remove from the front, the middle and the end; order of the rest is kept.
    for (size_t pick : {size_t{0}, size_t{10}, size_t{19}}) {
        Chunk::Unlink(parent, children[pick]);
        Chunk::DeallocateTree(children[pick]);
        children.erase(children.begin() + static_cast<long>(pick));
        for (uint32_t n = 0; n < children.size(); ++n)
            EXPECT_EQ(Chunk::GetChild(parent, n), children[n]);
        EXPECT_EQ(Chunk::GetChild(parent, static_cast<uint32_t>(children.size())), CHUNKID_INVALID);
    }
    Chunk::DeallocateTree(parent);
    EXPECT_EQ(g_chunkStorage.pool.used.load(), before);
}

TEST_F(ChunkLinks, AWalkGivesTheChildrenInListOrderAtEveryLength) NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock lock(g_chunkMutex);
    const uint16_t parent = Make();
    std::vector<uint16_t> children;
    // Up to four link chunks, ending on each slot of the last one.
    for (int length = 0; length <= 40; ++length) {
        std::vector<uint16_t> walked;
        Chunk::ChildWalk walk(parent);
        for (uint16_t c = walk.Next(); c != CHUNKID_INVALID; c = walk.Next()) walked.push_back(c);
        EXPECT_EQ(walked, children) << length;
        EXPECT_EQ(walk.Next(), CHUNKID_INVALID);
        children.push_back(Make());
        ASSERT_TRUE(Chunk::Link(parent, children.back()));
    }
    Chunk::DeallocateTree(parent);
}

// A tree whose root has many children, one of them shared with another parent and one with a
// subtree of its own: freeing it frees everything but the shared child, which keeps its other
// parent and no longer lists the root.
TEST_F(ChunkLinks, FreeingAWideTreeKeepsOnlyWhatAnotherParentHolds) NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock lock(g_chunkMutex);
    const uint32_t before = g_chunkStorage.pool.used.load();
    const uint16_t other = Make();
    const uint16_t shared = Make();
    ASSERT_TRUE(Chunk::Link(other, shared));
    const uint32_t kept = g_chunkStorage.pool.used.load();
    const uint16_t root = Make();
    for (int i = 0; i < 100; ++i) {
        const uint16_t child = i == 37 ? shared : Make();
        ASSERT_TRUE(Chunk::Link(root, child));
        if (i == 50) {
            for (int k = 0; k < 12; ++k) ASSERT_TRUE(Chunk::Link(child, Make()));
        }
    }
    Chunk::DeallocateTree(root);
    EXPECT_EQ(g_chunkStorage.pool.used.load(), kept);
    EXPECT_EQ(Chunk::GetParent(shared, 0), other);
    EXPECT_EQ(Chunk::GetParent(shared, 1), CHUNKID_INVALID);
    Chunk::DeallocateTree(other);
    EXPECT_EQ(g_chunkStorage.pool.used.load(), before);
}

TEST_F(ChunkLinks, FiveParentsComeBackInLinkChunkOrder) NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock lock(g_chunkMutex);
    const uint16_t child = Make();
    uint16_t p[5];
    for (uint16_t& id : p) {
        id = Make();
        ASSERT_TRUE(Chunk::Link(id, child));
    }
    const uint16_t expected[5] = {p[1], p[2], p[3], p[0], p[4]};
    for (uint32_t n = 0; n < 5; ++n) EXPECT_EQ(Chunk::GetParent(child, n), expected[n]);
    Chunk::Unlink(p[2], child);
    Chunk::Unlink(p[0], child);
    // The second link chunk dissolved: its last parent moved into the first one's q0.
    EXPECT_EQ(Chunk::GetParent(child, 0), p[4]);
    EXPECT_EQ(Chunk::GetParent(child, 1), p[1]);
    EXPECT_EQ(Chunk::GetParent(child, 2), p[3]);
    EXPECT_EQ(Chunk::GetParent(child, 3), CHUNKID_INVALID);
    // A shared child survives the release of one parent's tree.
    Chunk::DeallocateTree(p[1]);
    EXPECT_EQ(Chunk::GetParent(child, 0), p[4]);
    EXPECT_EQ(Chunk::GetParent(child, 1), p[3]);
    Chunk::Unlink(p[3], child);
    Chunk::DeallocateTree(p[4]);  // last parent: the child goes with it
    for (uint16_t id : {p[0], p[2], p[3]}) Chunk::DeallocateTree(id);
    EXPECT_EQ(g_chunkStorage.pool.used.load(), 2u);  // the NULL chunk
}

TEST_F(ChunkLinks, ErrorsReachCallbacksAndAnyErrorReplacesAnEndOfFile) NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock lock(g_chunkMutex);
    const uint16_t callback = Chunk::AllocateType(CHUNK_CALLBACK);
    const uint16_t a = Make();
    const uint16_t b = Make();
    ASSERT_TRUE(Chunk::Link(callback, a));
    ASSERT_TRUE(Chunk::Link(callback, b));
    Chunk::Complete(a, QEL_VESK_ERROR_EOF);
    EXPECT_EQ(ChunkAs<CallbackChunk>(callback).err, QEL_VESK_ERROR_EOF);
    Chunk::Complete(b, QEL_VESK_ERROR_ACCESS);
    EXPECT_EQ(ChunkAs<CallbackChunk>(callback).err, QEL_VESK_ERROR_ACCESS);
    Chunk::PropagateError(a, QEL_VESK_ERROR_EOF, false);
    EXPECT_EQ(ChunkAs<CallbackChunk>(callback).err, QEL_VESK_ERROR_ACCESS);
    Chunk::DeallocateTree(callback);
}

TEST_F(ChunkLinks, ReplaceMovesEveryLinkAndAFailedLinkChangesNothingButReportsIt)
NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock lock(g_chunkMutex);
    const uint16_t callback = Chunk::AllocateType(CHUNK_CALLBACK);
    const uint16_t other = Make();
    const uint16_t old = Make();
    const uint16_t child = Make();
    ASSERT_TRUE(Chunk::Link(callback, old));
    ASSERT_TRUE(Chunk::Link(other, old));
    ASSERT_TRUE(Chunk::Link(old, child));
    const uint16_t fresh = Make();
    EXPECT_TRUE(Chunk::Replace(old, fresh));
    EXPECT_EQ(Chunk::GetParent(fresh, 0), callback);
    EXPECT_EQ(Chunk::GetParent(fresh, 1), other);
    EXPECT_EQ(Chunk::GetChild(fresh, 0), child);
    EXPECT_EQ(Chunk::GetParent(old, 0), CHUNKID_INVALID);
    EXPECT_EQ(Chunk::GetChild(old, 0), CHUNKID_INVALID);
    Chunk::Deallocate(old);

    // With storage exhausted a third child needs a link chunk that cannot be had.
    const uint16_t second = Make();
    const uint16_t third = Make();
    ASSERT_TRUE(Chunk::Link(fresh, second));
    std::vector<uint16_t> filler;
    for (uint16_t id = Make(); id != CHUNKID_INVALID; id = Make()) filler.push_back(id);
    EXPECT_FALSE(Chunk::Link(fresh, third));
    EXPECT_EQ(Chunk::GetChild(fresh, 2), CHUNKID_INVALID);
    EXPECT_EQ(Chunk::GetParent(third, 0), CHUNKID_INVALID);
    // Unlinking a pair that is not linked leaves both lists alone.
    Chunk::Unlink(fresh, third);
    EXPECT_EQ(Chunk::GetChild(fresh, 1), second);

    // A replacement that loses a child must not pass for a success: the ancestors hear of it.
    for (int i = 0; i < 2; ++i) {
        Chunk::Deallocate(filler.back());
        filler.pop_back();
    }
    const uint16_t replaced = Make();
    const uint16_t orphan = Make();
    ASSERT_TRUE(Chunk::Link(replaced, orphan));
    EXPECT_FALSE(Chunk::Replace(replaced, fresh));  // fresh has no room for a third child
    EXPECT_EQ(ChunkAs<CallbackChunk>(callback).err, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
    EXPECT_EQ(Chunk::GetChild(fresh, 2), CHUNKID_INVALID);
    EXPECT_EQ(Chunk::GetChild(replaced, 0), CHUNKID_INVALID);
    Chunk::Deallocate(replaced);  // the orphan went with the failed link

    for (uint16_t id : filler) Chunk::Deallocate(id);
    Chunk::DeallocateTree(callback);
    Chunk::DeallocateTree(other);
    Chunk::DeallocateTree(third);
    EXPECT_EQ(g_chunkStorage.pool.used.load(), 2u);  // the NULL chunk
}

}  // namespace
}  // namespace vesk2
