/*
 * Runs the clock and the mutex from four threads at once. In the clock case each thread records
 * into a vector of its own, so no lock disturbs the reads, and order and uniqueness are checked
 * after the joins. In the mutex case every round throws out of an unlocked stretch, and two
 * guarded totals would fall short if the lock were not held again.
 */
#include <algorithm>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo/base/clock.h"
#include "tarvo/base/mutex.h"

namespace tarvo {
namespace {

TEST(Clock, EveryReadIsNonZeroAndLaterThanTheOneBeforeAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kReads = 20000;
    // Sized before the threads start, so the outer vector never moves while they append to their
    // own entries.
    std::vector<std::vector<uint64_t>> stamps(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&stamps, t] {
            for (int i = 0; i < kReads; ++i) stamps[t].push_back(monotonicNanoseconds());
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<uint64_t> all;
    for (const auto& own : stamps) {
        EXPECT_NE(own.front(), 0u);
        for (size_t i = 1; i < own.size(); ++i) ASSERT_GT(own[i], own[i - 1]);
        all.insert(all.end(), own.begin(), own.end());
    }
    // Sorting brings equal stamps from different threads next to each other, where adjacent_find
    // can see them.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());  // no stamp twice
}

struct Counter {
    Mutex mutex;
    int value GUARDED_BY(mutex) = 0;
    int stretches GUARDED_BY(mutex) = 0;
};

// Adds under the lock, then gives the lock up for a stretch that throws.
void addThenThrowUnlocked(Counter& counter) REQUIRES(counter.mutex) {
    ++counter.value;
    // Its destructor retakes the mutex while the exception unwinds, so the caller's handler runs
    // locked and its ScopedLock has a held lock to release.
    UnlockedStretch unlocked(counter.mutex);
    throw std::bad_alloc();
}

TEST(Mutex, AStretchThatThrowsStillGivesTheLockBack) {
    Counter counter;
    ASSERT_TRUE(counter.mutex.create(kMutexName));
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < kRounds; ++i) {
                ScopedLock lock(counter.mutex);
                try {
                    addThenThrowUnlocked(counter);
                } catch (const std::bad_alloc&) {
                    ++counter.stretches;  // written under the retaken lock
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ScopedLock lock(counter.mutex);
    EXPECT_EQ(counter.value, kThreads * kRounds);
    EXPECT_EQ(counter.stretches, kThreads * kRounds);
}

}  // namespace
}  // namespace tarvo
