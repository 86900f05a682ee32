/*
 * Tests a pool that carves fixed-size units and an allocation bitmap out of memory supplied by the
 * caller, and the handle table built on top of it. The pool tests cover the size limits,
 * round-robin allocation and the bitmap search. The handle tests show how a serial that changes
 * when the cursor wraps lets a lookup reject old handles, also with several threads allocating at
 * once. Each area must outlive its pool, and each pool or table is terminated at the end.
 */
#include "vesk2/core/storage_pool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/capture.h"
#include "vesk2/core/handle_table.h"

namespace vesk2 {
namespace {

// Bytes for the units plus a bitmap with one bit per unit, rounded up to whole 8-byte words. Ten
// units of 16 bytes need 160 + 8 = 168.
uint64_t Exact(uint64_t units, uint64_t unit) {
    return units * unit + (((units + 7) / 8 + 7) & ~7ull);
}

TEST(StoragePool, RefusesBadAreasAndSizesItsMaximumExactly) {
    // The two spare words give the misaligned and oversized cases memory that really exists.
    std::vector<uint64_t> area(Exact(16384, 40) / 8 + 2);
    // An area for exactly the maximum number of units is the largest one accepted; a single byte
    // more is refused. 40 bytes would hold one unit but leave no room for its bitmap. The last
    // case has an odd length, 657371 bytes, and must still get an aligned bitmap.
    struct Case {
        void* storage;
        uint64_t length;
        QelVeskStatus expected;
    } cases[] = {
        {reinterpret_cast<uint8_t*>(area.data()) + 1, 4096, QEL_VESK_ERROR_BAD_ALIGNMENT},
        {nullptr, 4096, QEL_VESK_ERROR_BAD_PTR},
        {area.data(), 40, QEL_VESK_ERROR_BAD_SIZE},
        {area.data(), Exact(16384, 40), QEL_VESK_OK},
        {area.data(), Exact(16384, 40) + 1, QEL_VESK_ERROR_BAD_SIZE},
        {area.data(), Exact(16384, 40) + 8, QEL_VESK_ERROR_BAD_SIZE},
        {area.data(), Exact(16383, 40) + 3, QEL_VESK_OK},
    };
    for (const Case& c : cases) {
        StoragePool pool;
        EXPECT_EQ(PoolOps::Initialize(pool, c.storage, c.length, 16384, 40, 8), c.expected)
            << c.length;
        // Its words are swapped whole by compare-and-swap, so they stay aligned.
        if (c.expected == QEL_VESK_OK) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.bitmap) % 8, 0u) << c.length;
        }
        // Called after a refused Initialize as well, so it has to accept a pool that never
        // started.
        PoolOps::Terminate(pool);
    }
}

TEST(StoragePool, HandsOutUnitsRoundRobinAndFreesOnlyWhatWasTaken) {
    std::vector<uint64_t> area(Exact(10, 16) / 8);
    StoragePool pool;
    ASSERT_EQ(PoolOps::Initialize(pool, area.data(), Exact(10, 16), 100, 16, 8), QEL_VESK_OK);
    // The area decides the count here: 168 bytes hold ten units although up to 100 are allowed.
    EXPECT_EQ(pool.count, 10u);
    EXPECT_EQ(PoolOps::Allocate(pool, 3), 0u);
    EXPECT_EQ(PoolOps::Allocate(pool, 5), 3u);
    // Units 0 to 7 are taken, so only 8 and 9 remain, too few for a run of three.
    EXPECT_EQ(PoolOps::Allocate(pool, 3), kPoolNoUnit);  // two left
    PoolOps::Free(pool, 0, 3);
    EXPECT_EQ(pool.used.load(), 5u);
    PoolOps::Free(pool, 0, 3);  // not allocated any more: nothing changes
    EXPECT_EQ(pool.used.load(), 5u);
    // Units 0 to 2 are free again, but the search goes on from the cursor at 8 before it returns
    // to the start.
    EXPECT_EQ(PoolOps::Allocate(pool, 2), 8u);  // onwards from the cursor
    EXPECT_EQ(PoolOps::Allocate(pool, 3), 0u);  // wraps
    EXPECT_EQ(pool.highWater.load(), 10u);
    PoolOps::Terminate(pool);
}

// The bitmap's word masks and search against the plain bit-by-bit forms: every range that
// touches two words, and the first allocated unit of every range over random bitmaps.
TEST(StoragePool, BitmapWordsMatchTheBitByBitForms) {
    // word is the index of the first bit in a 64-bit word, and unit bits run from the most
    // significant end. For word 64 and the range 60 to 66, only bits 64 and 65 fall inside, giving
    // the top two bits. Ranges that are empty or miss the word must give zero.
    for (uint64_t word : {uint64_t{0}, uint64_t{64}}) {
        for (uint64_t first = 0; first <= 192; ++first) {
            for (uint64_t end = first; end <= 192; ++end) {
                uint64_t plain = 0;
                for (uint64_t bit = std::max(first, word); bit < std::min(end, word + 64); ++bit) {
                    plain |= uint64_t{1} << (63 - (bit - word));
                }
                ASSERT_EQ(PoolOps::RangeMask(word, first, end), plain)
                    << word << " " << first << " " << end;
            }
        }
    }
    constexpr uint64_t kUnits = 200;
    std::vector<uint64_t> area(Exact(kUnits, 16) / 8);
    StoragePool pool;
    ASSERT_EQ(PoolOps::Initialize(pool, area.data(), Exact(kUnits, 16), kUnits, 16, 8),
              QEL_VESK_OK);
    // A fixed seed makes the bitmaps the same on every run. The bytes come from bit 16 upwards
    // because the low bits of such a generator repeat after short periods.
    uint32_t seed = 12345;
    for (int round = 0; round < 40; ++round) {
        for (uint64_t b = 0; b < (kUnits + 7) / 8; ++b) {
            seed = seed * 1103515245 + 12345;
            // Sparse bitmaps too, so that long ranges find nothing.
            pool.bitmap[b] =
                static_cast<uint8_t>(round % 2 == 0 ? seed >> 16 : (seed >> 16) & 0x11);
        }
        for (uint64_t first = 0; first < kUnits; first += 3) {
            for (uint64_t n = 1; first + n <= kUnits; n += 7) {
                // kUnits is one past the last unit and stands for nothing found.
                uint64_t expected = kUnits;
                for (uint64_t i = first; i < first + n && expected == kUnits; ++i) {
                    if (PoolOps::IsUnitAllocated(pool, static_cast<uint32_t>(i))) expected = i;
                }
                uint64_t found = kUnits;
                const bool any = PoolOps::FirstAllocated(pool, first, n, found);
                ASSERT_EQ(any, expected != kUnits) << first << " " << n;
                if (any) {
                    ASSERT_EQ(found, expected) << first << " " << n;
                }
            }
        }
    }
    // Clears the bits set by hand, so that the bitmap agrees again with a pool from which nothing
    // was allocated.
    std::memset(pool.bitmap, 0, (kUnits + 7) / 8);
    PoolOps::Terminate(pool);
}

TEST(HandleTable, HandlesCarryKindAndSerialAndStaleOnesLookUpToNothing) {
    std::vector<uint64_t> area(Exact(4, 256) / 8);
    HandleTable table{{.name = "op"}, kHandleKindOp};
    ASSERT_EQ(HandleOps::Initialize(table, area.data(), Exact(4, 256), 8, 256), QEL_VESK_OK);
    const uint32_t first = HandleOps::AllocateHandle(table);
    // The serial sits from bit 16 upwards, here 1, above the kind bits, with the unit index
    // lowest, here 0.
    EXPECT_EQ(first, 0x00014000u);
    uint32_t handles[3];
    for (uint32_t& h : handles) h = HandleOps::AllocateHandle(table);
    // All four units are taken; zero is never a valid handle and reports this.
    EXPECT_EQ(HandleOps::AllocateHandle(table), 0u);
    HandleOps::FreeHandle(table, first);
    const uint32_t reused = HandleOps::AllocateHandle(table);
    EXPECT_EQ(reused, 0x00024000u);  // index 0 again, after the cursor wrapped: serial 2
    // In turn: the null handle, one with an old serial, one with the top bit set, one with other
    // kind bits, and one whose index 5 lies beyond the four units.
    for (uint32_t stale : {0u, first, 0x80014000u, 0x00018000u, 0x00014005u}) {
        EXPECT_EQ(HandleOps::Lookup(table, stale), nullptr) << std::hex << stale;
    }
    EXPECT_NE(HandleOps::Lookup(table, reused), nullptr);
    uint32_t listed[2] = {};
    // The return value is the number of live handles, even when the array has room for only two of
    // them.
    EXPECT_EQ(HandleOps::GetAll(table, listed, 2), 4u);
    EXPECT_NE(listed[1], 0u);
    vesk2test::PrintCapture capture;
    HandleOps::FreeHandle(table, reused);
    // The first call set the stored handle to zero, which is the pHandle->h value in the message.
    HandleOps::FreeHandle(table, reused);  // reported, changes nothing
    EXPECT_EQ(table.pool.used.load(), 3u);
    char expected[160];
    std::snprintf(expected, sizeof(expected),
                  "VESK: Unexpected error while deallocating a handle\n"
                  "VESK: pHandle->h 0x00000000, h 0x%08x\n"
                  "VESK: could not find a handle matching h\n",
                  reused);
    EXPECT_EQ(capture.take(), expected);
    HandleOps::FreeHandle(table, handles[0]);
    HandleOps::Terminate(table);
    // Of four units two have been freed, leaving 2 * 256 = 512 bytes to report.
    EXPECT_EQ(capture.take(),
              "vesk2 warning: terminated with 512 bytes (2 units) of ops still allocated\n");
}

// The serial changes on every wrap of the allocation cursor, so until it has gone round all
// its values no handle may be handed out twice, however the allocating threads interleave.
TEST(HandleTable, ThreadsRacingOverAFewUnitsNeverGetAHandleTwice) {
    std::vector<uint64_t> area(Exact(3, 64) / 8);
    HandleTable table{{.name = "FH"}, kHandleKindFH};
    ASSERT_EQ(HandleOps::Initialize(table, area.data(), Exact(3, 64), 8, 64), QEL_VESK_OK);
    constexpr int kThreads = 6;
    constexpr int kRounds = 3000;  // far fewer wraps than the serial has values
    std::vector<std::vector<uint32_t>> issued(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread appends to its own vector, so recording needs no lock. issued has its full
        // size before the threads start, which keeps these references valid.
        threads.emplace_back([&table, &mine = issued[t]] {
            for (int i = 0; i < kRounds; ++i) {
                const uint32_t h = HandleOps::AllocateHandle(table);
                // With six threads and three units an allocation can find nothing free; that round
                // is skipped.
                if (h == 0) continue;
                mine.push_back(h);
                HandleOps::FreeHandle(table, h);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<uint32_t> all;
    for (const auto& mine : issued) all.insert(all.end(), mine.begin(), mine.end());
    // Sorting puts equal handles next to each other, where adjacent_find detects them.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // One thread can record at most 3000 handles, so a larger total shows that several threads
    // took part.
    EXPECT_GT(all.size(), static_cast<size_t>(kRounds));
    EXPECT_EQ(table.pool.used.load(), 0u);
    HandleOps::Terminate(table);
}

}  // namespace
}  // namespace vesk2
