#include "vesk2/platform/hox_lock.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "vesk2/platform/hox_thread.h"
#include "vesk2/platform/hox_time.h"

namespace vesk2 {
namespace {

bool TakenByAnotherThread(HoxMutex& mutex) {
    bool taken = false;
    std::thread other([&] {
        if (HoxMutexTryLock(mutex)) {
            taken = true;
            HoxMutexUnlock(mutex);
        }
    });
    other.join();
    return taken;
}

// Nested locking of one mutex is outside what the static analysis models. The mutex stays
// the holder's, for other threads too, until the outermost unlock.
void LockTwiceAndUnlockStepwise(HoxMutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
    HoxMutexLock(mutex);
    HoxMutexLock(mutex);
    EXPECT_TRUE(HoxMutexTryLock(mutex));
    EXPECT_EQ(mutex.recursion, 3);
    HoxMutexUnlock(mutex);
    HoxMutexUnlock(mutex);
    EXPECT_TRUE(HoxThreadEqual(HoxMutexOwner(mutex), HoxThreadSelf()));
    EXPECT_FALSE(TakenByAnotherThread(mutex));
    HoxMutexUnlock(mutex);
    EXPECT_TRUE(TakenByAnotherThread(mutex));
}

TEST(HoxMutex, RecursiveMutexKeepsItsOwnerUntilTheLastUnlock) {
    HoxMutex mutex;
    HoxMutexInit(mutex, kHoxMutexRecursive, "test");
    LockTwiceAndUnlockStepwise(mutex);
    EXPECT_EQ(HoxMutexOwner(mutex), 0u);
    EXPECT_EQ(mutex.recursion, 0);
    HoxMutexDestroy(mutex);
}

// A plain mutex cannot be taken twice by its holder either.
bool TryLockAgain(HoxMutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
    const bool taken = HoxMutexTryLock(mutex);
    if (taken) HoxMutexUnlock(mutex);
    return taken;
}

TEST(HoxMutex, TryLockFailsWhileAnotherThreadHoldsIt) {
    HoxMutex mutex;
    HoxMutexInitDefault(mutex, kHoxMutexPlain);
    EXPECT_EQ(mutex.recursion, -1);
    HoxMutexLock(mutex);
    EXPECT_FALSE(TakenByAnotherThread(mutex));
    EXPECT_FALSE(TryLockAgain(mutex));
    HoxMutexUnlock(mutex);
    EXPECT_TRUE(TryLockAgain(mutex));
    EXPECT_TRUE(HoxMutexTryDestroy(mutex));
}

// The recursive kind is taken twice for each update, so that an inner unlock that gave the
// mutex away would lose updates.
void CountUnderLock(HoxMutex& mutex, int32_t kind, int64_t& counter) NO_THREAD_SAFETY_ANALYSIS {
    HoxMutexLock(mutex);
    if (kind == kHoxMutexRecursive) HoxMutexLock(mutex);
    const int64_t seen = counter;
    if (kind == kHoxMutexRecursive) HoxMutexUnlock(mutex);
    counter = seen + 1;
    HoxMutexUnlock(mutex);
}

TEST(HoxMutex, CountsWithoutLostUpdatesUnderContention) {
    for (const int32_t kind : {kHoxMutexPlain, kHoxMutexRecursive}) {
        HoxMutex mutex;
        HoxMutexInitDefault(mutex, kind);
        int64_t counter = 0;
        auto work = [&] {
            for (int i = 0; i < 20000; ++i) CountUnderLock(mutex, kind, counter);
        };
        std::thread a(work), b(work), c(work);
        a.join();
        b.join();
        c.join();
        EXPECT_EQ(counter, 60000) << "kind " << kind;
        HoxMutexDestroy(mutex);
    }
}

// Each of these breaks a locking rule on purpose, which the static analysis would refuse.
void UnlockWithoutHolding() NO_THREAD_SAFETY_ANALYSIS {
    HoxMutex mutex;
    HoxMutexInitDefault(mutex, kHoxMutexPlain);
    HoxMutexUnlock(mutex);
}

void DestroyWhileHeld() NO_THREAD_SAFETY_ANALYSIS {
    HoxMutex mutex;
    HoxMutexInitDefault(mutex, kHoxMutexPlain);
    HoxMutexLock(mutex);
    HoxMutexDestroy(mutex);
}

void LockAPlainMutexTwice() NO_THREAD_SAFETY_ANALYSIS {
    HoxMutex mutex;
    HoxMutexInitDefault(mutex, kHoxMutexPlain);
    HoxMutexLock(mutex);
    HoxMutexLock(mutex);
}

void SignalWithoutTheMutex() {
    HoxMutex mutex;
    HoxCond cond;
    HoxMutexInitDefault(mutex, kHoxMutexPlain);
    HoxCondInitDefault(cond, mutex);
    HoxCondSignal(cond);
}

// A wait would give the mutex away under the outer hold.
void WaitOnARecursiveMutexHeldTwice() NO_THREAD_SAFETY_ANALYSIS {
    HoxMutex mutex;
    HoxCond cond;
    HoxMutexInitDefault(mutex, kHoxMutexRecursive);
    HoxCondInitDefault(cond, mutex);
    HoxMutexLock(mutex);
    HoxMutexLock(mutex);
    HoxCondWaitUntil(cond, HoxTimeNowUs() - 1000000);
}

void LockAndKeep(HoxMutex* mutex) NO_THREAD_SAFETY_ANALYSIS {
    HoxMutexLock(*mutex);
}

void UnlockAnotherThreadsMutex() NO_THREAD_SAFETY_ANALYSIS {
    HoxMutex mutex;
    HoxMutexInitDefault(mutex, kHoxMutexPlain);
    std::thread holder(LockAndKeep, &mutex);
    holder.join();
    HoxMutexUnlock(mutex);
}

TEST(HoxLockDeathTest, BrokenPreconditionsTrap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(UnlockWithoutHolding(), "");
    EXPECT_DEATH(DestroyWhileHeld(), "");
    EXPECT_DEATH(LockAPlainMutexTwice(), "");
    EXPECT_DEATH(SignalWithoutTheMutex(), "");
    EXPECT_DEATH(UnlockAnotherThreadsMutex(), "");
    EXPECT_DEATH(WaitOnARecursiveMutexHeldTwice(), "");
    EXPECT_DEATH(HoxSleepMs(-1), "");
}

struct CondFixture : ::testing::Test {
    void SetUp() override {
        HoxMutexInitDefault(mutex, kHoxMutexPlain);
        HoxCondInitDefault(cond, mutex);
    }
    void TearDown() override {
        HoxCondDestroy(cond);
        HoxMutexDestroy(mutex);
    }
    HoxMutex mutex;
    HoxCond cond;
};

TEST_F(CondFixture, WaitHandsTheMutexOverAndTakesItBack) {
    bool ready = false;
    uint64_t ownerSeenByWaker = 1;
    std::thread waker([&] {
        ScopedLock lock(mutex);
        ownerSeenByWaker = HoxMutexOwner(mutex);
        ready = true;
        HoxCondSignal(cond);
    });
    {
        ScopedLock lock(mutex);
        while (!ready) HoxCondWait(cond);
        EXPECT_TRUE(HoxThreadEqual(HoxMutexOwner(mutex), HoxThreadSelf()));
    }
    waker.join();
    EXPECT_NE(ownerSeenByWaker, 0u);
    EXPECT_FALSE(HoxThreadEqual(ownerSeenByWaker, HoxThreadSelf()));
}

TEST_F(CondFixture, TimedWaitTimesOutAtItsTargetAndAtOnceForAPastOne) {
    ScopedLock lock(mutex);
    EXPECT_FALSE(HoxCondWaitUntil(cond, HoxTimeNowUs() - 1000000));
    const int64_t before = HostMonotonicNs();
    EXPECT_FALSE(HoxCondWaitUntil(cond, HoxTimeNowUs() + 20000));
    EXPECT_GE(HostMonotonicNs() - before, 19000000);
    EXPECT_TRUE(HoxThreadEqual(HoxMutexOwner(mutex), HoxThreadSelf()));
}

TEST_F(CondFixture, TimedWaitWithTheFarthestTargetIsWokenBySignal) {
    std::atomic<bool> waiting{false};
    bool woken = false;
    std::thread waiter([&] {
        ScopedLock lock(mutex);
        waiting = true;
        woken = HoxCondWaitUntil(cond, INT64_MAX);
    });
    while (!waiting) std::this_thread::yield();
    {
        ScopedLock lock(mutex);
        HoxCondBroadcast(cond);
    }
    waiter.join();
    EXPECT_TRUE(woken);
}

// A waiter on a recursive mutex held once gives it away whole: a thread that takes and returns
// it meanwhile leaves it free, and the waiter has it back at its own depth. The threads report
// through `finished`, so that a mutex left held fails the test by time-out instead of hanging
// it; on that failure they and their state are left behind.
TEST(HoxCond, AWaitOnARecursiveMutexHandsItOverWhole) {
    struct Shared {
        HoxMutex mutex;
        HoxCond cond;
        std::atomic<bool> waiting{false};
        bool ready = false;
        int32_t depthAfterWait = -2;
        bool ownerAfterWait = false;
        std::atomic<int> finished{0};
    };
    auto* shared = new Shared;
    HoxMutexInit(shared->mutex, kHoxMutexRecursive, "test");
    HoxCondInitDefault(shared->cond, shared->mutex);
    std::thread waiter([shared] {
        {
            ScopedLock lock(shared->mutex);
            shared->waiting = true;
            while (!shared->ready) HoxCondWait(shared->cond);
            shared->depthAfterWait = shared->mutex.recursion;
            shared->ownerAfterWait = HoxThreadEqual(HoxMutexOwner(shared->mutex), HoxThreadSelf());
        }
        ++shared->finished;
    });
    std::thread waker([shared] {
        while (!shared->waiting) std::this_thread::yield();
        {
            ScopedLock lock(shared->mutex);
            shared->ready = true;
            HoxCondSignal(shared->cond);
        }
        ++shared->finished;
    });
    const int64_t deadline = HostMonotonicNs() + 10000000000;
    while (shared->finished < 2 && HostMonotonicNs() < deadline) std::this_thread::yield();
    if (shared->finished < 2) {
        waiter.detach();
        waker.detach();
        FAIL() << "the mutex was not given back after the wait";
    }
    waiter.join();
    waker.join();
    EXPECT_EQ(shared->depthAfterWait, 1);
    EXPECT_TRUE(shared->ownerAfterWait);
    EXPECT_EQ(shared->mutex.recursion, 0);
    EXPECT_EQ(HoxMutexOwner(shared->mutex), 0u);
    EXPECT_TRUE(TakenByAnotherThread(shared->mutex));
    HoxCondDestroy(shared->cond);
    HoxMutexDestroy(shared->mutex);
    delete shared;
}

// Nested reads and try-locks checked through EXPECT are outside what the analysis models.
void ExerciseSharingAndExclusion(HoxRwlock& lock) NO_THREAD_SAFETY_ANALYSIS {
    HoxRwlockReadLock(lock);
    EXPECT_TRUE(HoxRwlockTryReadLock(lock));  // Nested read on the same thread.
    bool writerGot = false;
    std::thread writer([&] {
        if (HoxRwlockTryWriteLock(lock)) {
            writerGot = true;
            HoxRwlockWriteUnlock(lock);
        }
    });
    writer.join();
    EXPECT_FALSE(writerGot);
    HoxRwlockReadUnlock(lock);
    HoxRwlockReadUnlock(lock);
    ASSERT_TRUE(HoxRwlockTryWriteLock(lock));
    bool readerGot = false;
    std::thread reader([&] {
        if (HoxRwlockTryReadLock(lock)) {
            readerGot = true;
            HoxRwlockReadUnlock(lock);
        }
    });
    reader.join();
    EXPECT_FALSE(readerGot);
    HoxRwlockWriteUnlock(lock);
}

TEST(HoxRwlock, ReadersShareAndNestWhileWritersExclude) {
    HoxRwlock lock;
    HoxRwlockInitDefault(lock);
    ExerciseSharingAndExclusion(lock);
    HoxRwlockDestroy(lock);
}

// Nested overlay resolution reads the lock again while a writer may be waiting for it: a lock
// that let the writer go first would hang here.
void ReadAgainWhileAWriterWaits(HoxRwlock& lock) NO_THREAD_SAFETY_ANALYSIS {
    HoxRwlockReadLock(lock);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        HoxRwlockWriteLock(lock);
        written = true;
        HoxRwlockWriteUnlock(lock);
    });
    HoxSleepMs(20);  // time for the writer to start waiting
    HoxRwlockReadLock(lock);
    EXPECT_FALSE(written.load());
    HoxRwlockReadUnlock(lock);
    HoxRwlockReadUnlock(lock);
    writer.join();
    EXPECT_TRUE(written.load());
}

TEST(HoxRwlock, ANestedReadPassesAWaitingWriter) {
    HoxRwlock lock;
    HoxRwlockInitDefault(lock);
    ReadAgainWhileAWriterWaits(lock);
    HoxRwlockDestroy(lock);
}

}  // namespace
}  // namespace vesk2
