/*
 * Registers a recording callback in various filter slots and checks which events reach it, in what
 * order, and how its answers change an operation. Each registration gets its own Seen record as
 * context, so one Filter function can play several filters. The tests cover slot checks and cache
 * queries, then a filter that completes or drops the chunk tree of an op, then trees handed only
 * to the filters in later slots. Slots are removed before the records they point to go out of
 * scope.
 */
#include "vesk2/core/filter_registry.h"

#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"
#include "vesk2/core/chunk.h"

namespace vesk2 {
namespace {

// Context of one registration: the events received so far, and switches the test flips between
// calls to choose how Filter reacts.
struct Seen {
    std::vector<uint32_t> events;
    // Used for the CONTAINS event alone; the default makes a query pass on to the next slot.
    uint32_t answer = QEL_VESK_ERROR_EVENT_NOT_HANDLED;
    bool completeTree = false;
    bool dropRoot = false;
};

// The argument of a FILTER_CHUNKS event points to the root id, so writing through it replaces the
// tree for the caller. The two switches are not meant to be on together: dropRoot would make the
// root CHUNKID_INVALID before the child loop reads it.
uint32_t Filter(void* context, uint32_t event, void* argument) NO_THREAD_SAFETY_ANALYSIS {
    auto* seen = static_cast<Seen*>(context);
    seen->events.push_back(event);
    if (event == QEL_VESK_IOFILTER_EVENT_FILTER_CHUNKS) {
        auto* root = static_cast<uint16_t*>(argument);
        if (seen->dropRoot) *root = CHUNKID_INVALID;
        if (seen->completeTree) {
            // Chunk links and flags are touched under g_chunkMutex. The loop flags the direct
            // children of the root, ending at the first index that has no child.
            ScopedLock lock(g_chunkMutex);
            for (uint32_t n = 0; Chunk::GetChild(*root, n) != CHUNKID_INVALID; ++n) {
                Chunk::SetFlag(Chunk::GetChild(*root, n), kChunkCompleted);
            }
        }
        return QEL_VESK_OK;
    }
    return event == QEL_VESK_IOFILTER_EVENT_CONTAINS ? seen->answer
                                                     : QEL_VESK_ERROR_EVENT_NOT_HANDLED;
}

TEST(FilterRegistry, SlotsAreCheckedAndEventsGoInSlotOrder) {
    vesk2test::Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    Seen a, b;
    // 256 is one past the last slot, and negative slots are refused with the same code.
    EXPECT_EQ(qelVeskIOFilterAdd(256, Filter, &a), QEL_VESK_ERROR_BAD_INDEX);
    EXPECT_EQ(qelVeskIOFilterAdd(-1, Filter, &a), QEL_VESK_ERROR_BAD_INDEX);
    EXPECT_EQ(qelVeskIOFilterAdd(2, nullptr, &a), QEL_VESK_ERROR_BAD_PTR);
    // The result is either a slot number or a negative status, so with no filter registered the
    // error arrives cast to int32_t.
    EXPECT_EQ(qelVeskCacheContainsFileRangeSync("/x", 0, 1),
              static_cast<int32_t>(QEL_VESK_ERROR_BAD_INDEX));
    ASSERT_EQ(qelVeskIOFilterAdd(2, Filter, &a), QEL_VESK_OK);
    ASSERT_EQ(qelVeskIOFilterAdd(5, Filter, &b), QEL_VESK_OK);
    EXPECT_EQ(qelVeskIOFilterAdd(5, Filter, &a), QEL_VESK_ERROR_BAD_INDEX);
    b.answer = QEL_VESK_OK;
    // Slot 2 answers that it did not handle the event, so the query goes on to slot 5, whose
    // number is the result.
    EXPECT_EQ(qelVeskCacheContainsFileRangeSync("/x", 0, 1), 5);
    QelVeskIOFilterCallback callback = nullptr;
    void* context = nullptr;
    EXPECT_EQ(qelVeskIOFilterGetInfo(5, &callback, &context), QEL_VESK_OK);
    EXPECT_EQ(context, &b);
    EXPECT_EQ(qelVeskIOFilterRemove(5), QEL_VESK_OK);
    EXPECT_EQ(qelVeskIOFilterRemove(5), QEL_VESK_ERROR_BAD_INDEX);
    EXPECT_EQ(b.events.front(), QEL_VESK_IOFILTER_EVENT_INITIALIZE);
    EXPECT_EQ(b.events.back(), QEL_VESK_IOFILTER_EVENT_TERMINATE);
    EXPECT_EQ(qelVeskIOFilterRemove(2), QEL_VESK_OK);
}

TEST(FilterRegistry, AFilterThatCompletesATreeCompletesTheOpOnTheCallersThread) {
    vesk2test::Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    vesk2test::ScratchDir dir;
    Seen seen;
    seen.completeTree = true;
    ASSERT_EQ(qelVeskIOFilterAdd(0, Filter, &seen), QEL_VESK_OK);
    // Starts as true for a path that was never created, so a step that did run would be noticed.
    bool exists = true;
    const QelVeskOp op = qelVeskExists(nullptr, dir.file("nowhere").c_str(), &exists);
    EXPECT_TRUE(qelVeskOpIsComplete(op));  // before any scheduler thread could run it
    EXPECT_EQ(qelVeskOpSyncWait(op), QEL_VESK_OK);
    EXPECT_TRUE(exists);  // the step never ran
    // Turned off before dropRoot goes on, so that Filter does not walk the children of an invalid
    // root.
    seen.completeTree = false;
    seen.dropRoot = true;
    EXPECT_EQ(qelVeskOpSyncWait(qelVeskExists(nullptr, dir.path().c_str(), &exists)),
              QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
    EXPECT_EQ(vesk2test::ChunkUnitsInUse(2), 2);
    EXPECT_EQ(qelVeskIOFilterRemove(0), QEL_VESK_OK);
}

TEST(FilterRegistry, TreesBuiltByAFilterGoOnlyThroughTheFiltersAfterIt) {
    vesk2test::Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    Seen before, self, after;
    ASSERT_EQ(qelVeskIOFilterAdd(1, Filter, &before), QEL_VESK_OK);
    ASSERT_EQ(qelVeskIOFilterAdd(3, Filter, &self), QEL_VESK_OK);
    ASSERT_EQ(qelVeskIOFilterAdd(7, Filter, &after), QEL_VESK_OK);
    const uint16_t id = Chunk::AllocateType(CHUNK_NULL);
    ASSERT_NE(id, CHUNKID_INVALID);
    // Registration has already recorded events here, so the check below compares counts instead of
    // expecting an empty list.
    const size_t seenBefore = before.events.size();
    QelVeskStatus status = QEL_VESK_ERROR_BAD_PTR;
    // The caller is found by callback and context together; all three slots share Filter, so only
    // &self tells slot 3 from the others.
    EXPECT_EQ(IOFilterRegistry::FilterChunkTreeAfter(Filter, &self, id, status), id);
    EXPECT_EQ(status, QEL_VESK_OK);
    EXPECT_EQ(before.events.size(), seenBefore);
    EXPECT_EQ(self.events.back(), QEL_VESK_IOFILTER_EVENT_INITIALIZE);
    EXPECT_EQ(after.events.back(), QEL_VESK_IOFILTER_EVENT_FILTER_CHUNKS);
    after.dropRoot = true;
    // Dropping the root changes only the returned id. The chunk itself remains allocated, which is
    // why the test deallocates it below.
    EXPECT_EQ(IOFilterRegistry::FilterChunkTreeAfter(Filter, &self, id, status), CHUNKID_INVALID);
    Seen stranger;
    const size_t seenAfter = after.events.size();
    // No slot has this context, so the tree comes back unchanged and no filter is called.
    EXPECT_EQ(IOFilterRegistry::FilterChunkTreeAfter(Filter, &stranger, id, status), id);
    EXPECT_EQ(after.events.size(), seenAfter);
    Chunk::Deallocate(id);
    for (int32_t slot : {1, 3, 7}) EXPECT_EQ(qelVeskIOFilterRemove(slot), QEL_VESK_OK);
}

}  // namespace
}  // namespace vesk2
