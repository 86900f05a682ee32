/*
 * Exercises the storage rules of the containers through a counting allocator: when a resize keeps
 * its block, when it takes a fresh one, and what is left after a refusal. Vector and Matrix can
 * also sit on caller memory, and a view that outgrows it moves to blocks of its own. Refusals
 * differ by type: Vector, Matrix and Volume throw and keep their old shape, while Array ends up
 * empty without throwing.
 */
#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/core/array.h"
#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"
#include "tarvo/core/vector.h"
#include "tarvo/core/volume.h"

namespace tarvo {
namespace {

using testing::CountingAllocator;

TEST(Vector, GrowsIntoAFreshBlockAndKeepsItsBlockWithinCapacity) {
    CountingAllocator counter;
    {
        Vector<float> v(3);
        v[0] = 5.0f;
        // Shrinking to 2 keeps the capacity of 3, so the way back up fits the same block and the
        // count stays at one allocation.
        v.resize(2);
        v.resize(3);
        EXPECT_EQ(v[0], 5.0f);
        EXPECT_EQ(counter.allocations(), 1u);
        // Six exceeds the capacity of 3, so a block of exactly 16 + 6 * 4 = 40 bytes is taken. It
        // starts zeroed: the 5.0 is not carried over.
        v.resize(6);
        EXPECT_EQ(counter.lastSize(), 16u + 6 * sizeof(float));
        EXPECT_EQ(v.capacity(), 6u);
        for (float x : v.span()) EXPECT_EQ(x, 0.0f);
    }
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(Vector, AssignmentAllocatesOnlyWhenTheSourceIsLarger) {
    CountingAllocator counter;
    Vector<double> a(4);
    Vector<double> b(4);
    a[3] = 2.5;
    // Counted from here, since building a and b has already allocated.
    const uint64_t before = counter.allocations();
    b = a;
    EXPECT_EQ(counter.allocations(), before);
    EXPECT_EQ(b[3], 2.5);
    Vector<double> big(9);
    big[8] = 1.0;
    const uint64_t beforeGrowth = counter.allocations();
    b = big;
    EXPECT_EQ(counter.allocations(), beforeGrowth + 1);
    EXPECT_EQ(counter.lastSize(), 16u + 9 * sizeof(double));
    EXPECT_EQ(b[8], 1.0);
}

TEST(Vector, AGrowingViewTakesABlockOfItsOwnAndLeavesTheCallerMemory) {
    CountingAllocator counter;
    float memory[2] = {1.0f, 2.0f};
    {
        Vector<float> view(memory, 2);
        EXPECT_TRUE(view.external());
        view.resize(5);
        EXPECT_FALSE(view.external());
        // Leaving the scope destroys the view while memory is still alive, so the checks below can
        // tell whether the caller's array was touched.
        EXPECT_NE(view.data(), memory);
    }
    EXPECT_EQ(memory[0], 1.0f);
    EXPECT_EQ(counter.liveBlocks(), 0);  // the grown block was freed
}

TEST(Vector, AFailedGrowthLeavesTheVectorAsItWas) {
    CountingAllocator counter;
    Vector<int> v(2);
    v[1] = 7;
    counter.failAllocation(1);
    // The old block must survive until the new one is had, which the size and the 7 read back
    // below confirm.
    EXPECT_THROW(v.resize(10), std::bad_alloc);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1], 7);
}

TEST(Quaternion, IsTheIdentityAndCopiesPointAtTheirOwnStorage) {
    CountingAllocator counter;
    Quaternion q;
    EXPECT_EQ(q.size(), 4u);
    // external() is true although no caller memory is involved: the four elements live inside the
    // object, hence the zero allocations at the end.
    EXPECT_TRUE(q.external());
    EXPECT_EQ(q.w(), 1.0f);
    EXPECT_EQ(q.z(), 0.0f);
    Quaternion r(0.5f, 1.0f, 2.0f, 3.0f);
    Quaternion copy(r);
    EXPECT_NE(copy.data(), r.data());
    q = r;
    EXPECT_NE(q.data(), r.data());
    // Changing r after both copies were made separates own storage from a shared pointer: z is
    // element 3, and both copies must still hold 3.0 there.
    r[3] = 9.0f;
    EXPECT_EQ(copy.z(), 3.0f);
    EXPECT_EQ(q.z(), 3.0f);
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST(Array, GrowsByPowersOfTwoAndKeepsItsBlockWithinCapacity) {
    CountingAllocator counter;
    Array<uint32_t> a;
    a.resize(0);
    EXPECT_EQ(counter.allocations(), 0u);
    // Five rounds up to 8 slots, so the block is 16 + 8 * 4 = 48 bytes. Resizing to 8 then fits,
    // and 9 goes on to 16.
    a.resize(5);
    EXPECT_EQ(a.capacity(), 8u);
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(counter.lastSize(), 16u + 8 * 4);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(a[i], 0u);
    a[4] = 44;
    a.resize(8);
    EXPECT_EQ(a[4], 44u);
    EXPECT_EQ(counter.allocations(), 1u);
    a.resize(9);
    EXPECT_EQ(a.capacity(), 16u);
    // The slots past the size of 9 are zero too, and the 44 at index 4 is gone: growth does not
    // carry elements over.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(a[i], 0u);
    EXPECT_EQ(counter.liveBlocks(), 1);
}

TEST(Array, IsLeftEmptyWhenTheBlockCannotBeHad) {
    CountingAllocator counter;
    Array<uint8_t> a;
    a.resize(3);
    counter.failAllocation(1);
    // Nothing is thrown here, so a caller learns of the refusal only from the size, the capacity
    // or the null data pointer. The old block is freed as well.
    a.resize(100);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(Matrix, PadsItsBlockAndReusesItForShapesThatFit) {
    CountingAllocator counter;
    Matrix<float> m;
    m.resize(3, 3);
    // The element block holds the next multiple of four above the count: 9 gives 12, and 16 gives
    // 20, not 16. The row table is not padded.
    EXPECT_EQ(m.rowCapacity(), 3u);
    EXPECT_EQ(m.dataCapacity(), 12u);
    m.resize(4, 4);
    EXPECT_EQ(m.dataCapacity(), 20u);
    EXPECT_EQ(m.rowCapacity(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t j = 0; j < 4; ++j) m[i][j] = float(i * 4 + j);
    }
    const uint64_t allocations = counter.allocations();
    m.resize(2, 2);
    EXPECT_EQ(counter.allocations(), allocations);
    // The rows are laid out afresh, two elements apart, over the same block. So m[1][0] is now
    // element 2, which was m[0][2] in the 4x4 shape.
    EXPECT_EQ(m[1], m[0] + 2);
    EXPECT_EQ(m[1][0], 2.0f);  // stale contents stay
    // An empty shape gives up no capacity, so 4 rows and 20 elements still fit afterwards.
    m.resize(0, 0);
    EXPECT_EQ(m.rows(), 0u);
    m.resize(4, 5);
    EXPECT_EQ(counter.allocations(), allocations);
}

TEST(Matrix, PadsDoubleBlocksToAnEvenCount) {
    struct Case {
        uint32_t rows, cols, capacity;
    };
    // Doubles go to the next even number above the count: 4 gives 6, 3 gives 4 and 1 gives 2.
    for (const Case& c : {Case{2, 2, 6}, Case{3, 1, 4}, Case{1, 1, 2}}) {
        Matrix<double> m;
        m.resize(c.rows, c.cols);
        EXPECT_EQ(m.dataCapacity(), c.capacity) << c.rows << "x" << c.cols;
    }
}

TEST(Matrix, CopiesRowByRowIntoItsOwnBlocks) {
    CountingAllocator counter;
    {
        Matrix<int> m;
        m.resize(2, 3);
        m[1][2] = 12;
        Matrix<int> copy(m);
        EXPECT_EQ(copy.rows(), 2u);
        EXPECT_NE(copy.data(), m.data());
        EXPECT_EQ(copy[1][2], 12);
        // The extra parentheses make this an object; without them the line would declare a
        // function.
        Matrix<int> none((Matrix<int>()));
        EXPECT_EQ(none.data(), nullptr);
    }
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(Matrix, AViewNeverFreesCallerMemoryAndGrowsIntoOwnedBlocks) {
    CountingAllocator counter;
    float elements[6] = {1, 2, 3, 4, 5, 6};
    // Left unset, as view() points the entries into elements: with three columns, row 1 starts at
    // the fourth value.
    float* rows[2];
    {
        Matrix<float> view = Matrix<float>::view(rows, elements, 2, 3);
        EXPECT_TRUE(view.external());
        EXPECT_EQ(view[1][0], 4.0f);
        view.resize(1, 6);  // fits: stays a view
        EXPECT_TRUE(view.external());
        EXPECT_EQ(counter.allocations(), 0u);
        // Four rows exceed the table of two and 16 elements exceed the six, so both parts of the
        // view are replaced.
        view.resize(4, 4);
        EXPECT_FALSE(view.external());
        EXPECT_NE(view.data(), elements);
        EXPECT_NE(view.rowPointers(), rows);
    }
    EXPECT_EQ(elements[5], 6.0f);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(Matrix, AFailedGrowthKeepsTheOldShapeUsable) {
    CountingAllocator counter;
    Matrix<float> m;
    m.resize(2, 2);
    m[1][1] = 3.0f;
    counter.failAllocation(2);  // the row table is had, the element block is not
    EXPECT_THROW(m.resize(8, 8), std::bad_alloc);
    EXPECT_EQ(m.rows(), 2u);
    EXPECT_EQ(m[1][1], 3.0f);
}

TEST(Mat3, HoldsThreeRowsOfFourFloats) {
    Mat3 k = {};
    k(2, 2) = 1.0f;
    // Element (2, 2) is float 2 * 4 + 2 = 10; rows packed in threes would put it at 8.
    EXPECT_EQ(reinterpret_cast<float*>(&k)[10], 1.0f);
}

TEST(Volume, KeepsItsBlockForTheSameElementCount) {
    CountingAllocator counter;
    Volume<uint8_t> v(8, 2, 2);
    EXPECT_EQ(v.planeOffset(1), 16u);
    v.data()[31] = 9;
    const uint64_t allocations = counter.allocations();
    // 4 * 4 * 2 is 32 elements, as 8 * 2 * 2 was, so the block and its contents stay. The later 48
    // elements need a new, zeroed block.
    v.resize(4, 4, 2);
    EXPECT_EQ(counter.allocations(), allocations);
    EXPECT_EQ(v.data()[31], 9);
    EXPECT_EQ(v.planeOffset(0), 0u);
    EXPECT_EQ(v.planeOffset(1), 16u);
    v.resize(4, 4, 3);
    EXPECT_EQ(v.planeOffset(2), 32u);
    for (uint32_t i = 0; i < 48; ++i) ASSERT_EQ(v.data()[i], 0);
}

TEST(Volume, ZeroPlanesGiveAnEmptyButPresentBlock) {
    Volume<float> v(3, 3, 1);
    // The pointer stays non-null, so a null check does not detect an empty volume; planes() does.
    v.resize(3, 3, 0);
    EXPECT_EQ(v.planes(), 0u);
    EXPECT_NE(v.data(), nullptr);
}

TEST(Volume, RefusesSizesOfTwoToTheThirtyOneElements) {
    CountingAllocator counter;
    Volume<uint8_t> v(2, 2, 1);
    EXPECT_THROW(v.resize(1u << 16, 1u << 15, 1), std::bad_alloc);
    // The first request is exactly 2^31 elements. This one is 2^48, which wraps to 0 in 32 bits
    // and could pass for an empty volume.
    EXPECT_THROW(v.resize(1u << 16, 1u << 16, 1u << 16), std::bad_alloc);
    EXPECT_EQ(v.width(), 2u);
}

}  // namespace
}  // namespace tarvo
