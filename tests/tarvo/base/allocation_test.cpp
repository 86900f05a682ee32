/*
 * Checks the replaceable allocator hook and the two owners built on it, the counted array and the
 * single-object pointer. Most cases first put a CountingAllocator on the stack, let the owners
 * die, and then expect zero live blocks, so a missed free shows as a leftover count. Tracked logs
 * to gEvents and is steered by static members, so a case must clear the log and reset the index
 * before it makes any.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"

namespace tarvo {
namespace {

using testing::CountingAllocator;

TEST(Allocator, RefusesRecordsWithoutBothFunctions) {
    // A copy of the record in force, to show that the three refused calls leave both function
    // pointers as they were.
    const TarvoAllocator before = gAllocator;
    const TarvoAllocator noAlloc = {nullptr, nullptr, defaultFree};
    const TarvoAllocator noFree = {nullptr, defaultAlloc, nullptr};
    EXPECT_FALSE(setAllocator(nullptr));
    EXPECT_FALSE(setAllocator(&noAlloc));
    EXPECT_FALSE(setAllocator(&noFree));
    EXPECT_EQ(gAllocator.alloc, before.alloc);
    EXPECT_EQ(gAllocator.free, before.free);
}

TEST(AllocArray, CountsItsElementsInTheHeaderAndZeroFillsThem) {
    CountingAllocator counter;
    {
        AllocArray<float> values(5);
        // Five floats take 16 + 5 * 4 = 36 bytes. The count lies in the header ahead of the
        // elements, so the read below steps back 16 bytes from data().
        EXPECT_EQ(counter.lastSize(), 16u + 5 * sizeof(float));
        uint64_t count;
        std::memcpy(&count, reinterpret_cast<char*>(values.data()) - 16, sizeof(count));
        EXPECT_EQ(count, 5u);
        EXPECT_EQ(values.size(), 5u);
        for (float v : values) EXPECT_EQ(v, 0.0f);
    }
    EXPECT_EQ(counter.liveBlocks(), 0);
}

// Records the order in which elements are made and unmade.
std::vector<int> gEvents;
struct Tracked {
    Tracked() : index(next++) {
        // Throwing before the push leaves no event for the failed element, and since its
        // constructor never finished, its destructor does not run either.
        if (index == throwAt) throw std::bad_alloc();
        gEvents.push_back(index);
    }
    // The extra -1 keeps element 0 readable: it is made as 0 and unmade as -1, where plain
    // negation would log 0 twice.
    ~Tracked() { gEvents.push_back(-1 - index); }
    int index;
    static inline int next = 0;
    static inline int throwAt = -1;
};

TEST(AllocArray, ConstructsInIndexOrderAndDestroysLastFirst) {
    CountingAllocator counter;
    gEvents.clear();
    Tracked::next = 0;
    { AllocArray<Tracked> objects(3); }
    EXPECT_EQ(gEvents, (std::vector<int>{0, 1, 2, -3, -2, -1}));
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(AllocArray, AThrowingElementUndoesTheOnesMadeAndTheBlock) {
    CountingAllocator counter;
    gEvents.clear();
    Tracked::next = 0;
    Tracked::throwAt = 2;
    EXPECT_THROW(AllocArray<Tracked>(4), std::bad_alloc);
    // The static outlives this case, so it goes back to -1, which no index equals, or a later
    // Tracked could throw.
    Tracked::throwAt = -1;
    EXPECT_EQ(gEvents, (std::vector<int>{0, 1, -2, -1}));
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(AllocArray, ThrowsWhenTheHookRefusesOrTheSizeOverflows) {
    CountingAllocator counter;
    counter.failAllocation(1);
    EXPECT_THROW(AllocArray<double>(4), std::bad_alloc);
    // UINT64_MAX / 4 is 2^62 - 1. Times 8 bytes plus the 16-byte header, that wraps to just 8 in
    // 64 bits, a size the hook could well grant.
    EXPECT_THROW(AllocArray<double>(UINT64_MAX / 4), std::bad_alloc);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

struct Base {
    virtual ~Base() { ++destroyed; }
    static inline int destroyed = 0;
};
struct Other {
    virtual ~Other() = default;
    double pad = 0;
};
// Base sits after Other inside Derived, so a Base* is not the block's address.
struct Derived : Other, Base {
    ~Derived() override { ++derivedDestroyed; }
    static inline int derivedDestroyed = 0;
};
struct Refuses {
    Refuses() { throw std::bad_alloc(); }
};

TEST(Owned, DestroysThroughTheBaseAndFreesTheBlockItAllocated) {
    CountingAllocator counter;
    Base::destroyed = Derived::derivedDestroyed = 0;
    {
        Owned<Derived> derived = makeOwned<Derived>();
        Owned<Base> base = std::move(derived);
        // Moving empties the source, so only one owner is left to destroy the object.
        EXPECT_FALSE(derived);
        Derived* object = static_cast<Derived*>(base.get());
        EXPECT_NE(static_cast<void*>(base.get()), static_cast<void*>(object));
    }
    EXPECT_EQ(Derived::derivedDestroyed, 1);
    EXPECT_EQ(Base::destroyed, 1);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(Owned, AThrowingConstructorLeavesNothingAllocated) {
    CountingAllocator counter;
    EXPECT_THROW(makeOwned<Refuses>(), std::bad_alloc);
    // The other way to fail: here the hook refuses the block, whereas Refuses throws once its
    // constructor runs.
    counter.failAllocation(1);
    EXPECT_THROW(makeOwned<Base>(), std::bad_alloc);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

}  // namespace
}  // namespace tarvo
