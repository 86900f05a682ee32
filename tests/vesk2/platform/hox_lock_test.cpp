#include "vesk2/platform/hox_lock.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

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

// Runs each body on its own thread and joins them all. False once the time is up with one of
// them still running, which is how a lost wake-up shows instead of hanging the test; the
// threads are then left behind, and with them whatever they share, which the caller must not
// free.
bool AllReturnWithin(int64_t seconds, const std::vector<std::function<void()>>& bodies) {
    auto* finished = new std::atomic<size_t>(0);
    std::vector<std::thread> threads;
    for (const auto& body : bodies) {
        threads.emplace_back([body, finished] {
            body();
            ++*finished;
        });
    }
    const int64_t deadline = HostMonotonicNs() + seconds * 1000000000;
    while (*finished < bodies.size() && HostMonotonicNs() < deadline) HoxSleepUs(200);
    if (*finished < bodies.size()) {
        for (auto& thread : threads) thread.detach();
        return false;
    }
    for (auto& thread : threads) thread.join();
    delete finished;
    return true;
}

// Whether the test holds under the mutex within the time, looked at every 200 us.
bool HoldsWithin(int64_t seconds, HoxMutex& mutex, const std::function<bool()>& test) {
    const int64_t deadline = HostMonotonicNs() + seconds * 1000000000;
    for (;;) {
        {
            ScopedLock lock(mutex);
            if (test()) return true;
        }
        if (HostMonotonicNs() >= deadline) return false;
        HoxSleepUs(200);
    }
}

constexpr int64_t kLostWakeSeconds = 60;

// Six threads count under the mutex; now and then a holder sleeps with it, so that the others
// go to sleep on it and each unlock must wake one of them. `inside` sees any two holders at
// once, and the plain counter any update that was lost or, under tsan, not ordered.
TEST(HoxMutex, ExcludesEveryOtherThreadAndWakesTheThreadsThatSleptOnIt) {
    for (const int32_t kind : {kHoxMutexPlain, kHoxMutexRecursive}) {
        struct Shared {
            HoxMutex mutex;
            int64_t counter = 0;
            std::atomic<int> inside{0};
            std::atomic<bool> overlapped{false};
        };
        auto* shared = new Shared;
        HoxMutexInitDefault(shared->mutex, kind);
        constexpr int kThreads = 6;
        constexpr int kRounds = 4000;
        auto work = [shared] {
            for (int i = 0; i < kRounds; ++i) {
                ScopedLock lock(shared->mutex);
                if (shared->inside.fetch_add(1) != 0) shared->overlapped = true;
                ++shared->counter;
                if (i % 256 == 0) HoxSleepUs(100);
                shared->inside.fetch_sub(1);
            }
        };
        const std::vector<std::function<void()>> bodies(kThreads, work);
        ASSERT_TRUE(AllReturnWithin(kLostWakeSeconds, bodies))
            << "kind " << kind << ": a thread asleep on the mutex was not woken";
        EXPECT_FALSE(shared->overlapped.load()) << "kind " << kind;
        EXPECT_EQ(shared->counter, int64_t{kThreads} * kRounds) << "kind " << kind;
        HoxMutexDestroy(shared->mutex);
        delete shared;
    }
}

// A mutex that was never initialised, as a static one is before the library starts, is a
// free plain mutex.
TEST(HoxMutex, AStaticMutexWorksBeforeItIsInitialised) {
    static HoxMutex mutex;
    EXPECT_EQ(mutex.recursion, -1);
    HoxMutexLock(mutex);
    EXPECT_TRUE(HoxThreadEqual(HoxMutexOwner(mutex), HoxThreadSelf()));
    EXPECT_FALSE(TakenByAnotherThread(mutex));
    EXPECT_FALSE(HoxMutexTryDestroy(mutex));
    HoxMutexUnlock(mutex);
    EXPECT_TRUE(TakenByAnotherThread(mutex));
    EXPECT_EQ(HoxMutexOwner(mutex), 0u);
}

// Four threads wait for a ticket each. A wake-up lost in the window between a waiter's release
// of the mutex and its sleep leaves a ticket untaken and fails by time-out.
struct TicketWaiters {
    static constexpr int kWaiters = 4;
    HoxMutex mutex;
    HoxCond cond;
    int tickets = 0;
    int served = 0;

    TicketWaiters() {
        HoxMutexInitDefault(mutex, kHoxMutexPlain);
        HoxCondInitDefault(cond, mutex);
    }
    void TakeOne() {
        ScopedLock lock(mutex);
        while (tickets == 0) HoxCondWait(cond);
        --tickets;
        ++served;
    }
    bool AllWaiting() {
        return HoldsWithin(kLostWakeSeconds, mutex, [this] { return cond.waiters == kWaiters; });
    }
    bool Served(int count) {
        return HoldsWithin(kLostWakeSeconds, mutex, [this, count] { return served == count; });
    }
};

// The signaller runs beside the waiters and waits until all four are inside their wait (past
// their read of the sequence) before each wake-up, so the wake-ups meet sleeping threads.
void HandOutTickets(TicketWaiters& shared, bool broadcast) {
    ASSERT_TRUE(shared.AllWaiting());
    if (broadcast) {
        ScopedLock lock(shared.mutex);
        shared.tickets = TicketWaiters::kWaiters;
        HoxCondBroadcast(shared.cond);
        return;
    }
    for (int k = 1; k <= TicketWaiters::kWaiters; ++k) {
        {
            ScopedLock lock(shared.mutex);
            ++shared.tickets;
            HoxCondSignal(shared.cond);
        }
        ASSERT_TRUE(shared.Served(k)) << "signal " << k << " woke nobody";
        // The others are asleep again, whether or not the signal woke them too.
        const auto othersWait = [&shared, k] {
            return shared.cond.waiters == static_cast<uint32_t>(TicketWaiters::kWaiters - k);
        };
        ASSERT_TRUE(HoldsWithin(kLostWakeSeconds, shared.mutex, othersWait));
    }
}

TEST(HoxCond, SignalWakesOneOfSeveralWaitersAndBroadcastWakesThemAll) {
    for (const bool broadcast : {false, true}) {
        auto* shared = new TicketWaiters;
        std::vector<std::function<void()>> bodies(TicketWaiters::kWaiters,
                                                  [shared] { shared->TakeOne(); });
        bodies.emplace_back([shared, broadcast] { HandOutTickets(*shared, broadcast); });
        ASSERT_TRUE(AllReturnWithin(kLostWakeSeconds, bodies))
            << (broadcast ? "broadcast" : "signal") << ": a waiter was not woken";
        EXPECT_EQ(shared->served, TicketWaiters::kWaiters);
        EXPECT_EQ(shared->tickets, 0);
        EXPECT_EQ(shared->cond.waiters, 0u);
        delete shared;
    }
}

// Two threads hand a turn back and forth through one condition, each signalling the other.
// The second form waits with the farthest target, through the timed wait.
TEST(HoxCond, APingPongOfManyRoundsLosesNoWakeUp) {
    for (const bool timed : {false, true}) {
        struct Shared {
            HoxMutex mutex;
            HoxCond cond;
            int turn = 0;
            int rounds = 0;
        };
        auto* shared = new Shared;
        HoxMutexInitDefault(shared->mutex, kHoxMutexPlain);
        HoxCondInitDefault(shared->cond, shared->mutex);
        constexpr int kRounds = 20000;
        auto player = [shared, timed](int me) {
            for (int i = 0; i < kRounds; ++i) {
                ScopedLock lock(shared->mutex);
                while (shared->turn != me) {
                    if (timed && me == 1) {
                        HoxCondWaitUntil(shared->cond, INT64_MAX);
                    } else {
                        HoxCondWait(shared->cond);
                    }
                }
                shared->turn = 1 - me;
                ++shared->rounds;
                HoxCondSignal(shared->cond);
            }
        };
        ASSERT_TRUE(
            AllReturnWithin(kLostWakeSeconds, {[player] { player(0); }, [player] { player(1); }}))
            << "timed " << timed << ": a turn was handed over and its player not woken";
        EXPECT_EQ(shared->rounds, 2 * kRounds);
        HoxCondDestroy(shared->cond);
        HoxMutexDestroy(shared->mutex);
        delete shared;
    }
}

// A broadcast moves its sleepers onto the mutex, and each unlock must wake the next of them.
// Four waiters (two untimed, one with the farthest target, one with targets so near that it
// often times out while it sleeps on the mutex) see every round's broadcast while a fifth
// thread keeps taking the mutex, sometimes holding it and letting the others run between its
// holds, so that the word is taken between the wake-ups; the broadcaster sometimes holds the mutex
// too, so that its waiters lie on the mutex before it lets go. The broadcaster waits for the
// waiters' answers without the mutex, so a waiter left asleep on it is found by the time-out.
TEST(HoxCond, ABroadcastWakesEveryWaiterThroughTheMutexInTurn) {
    struct Shared {
        HoxMutex mutex;
        HoxCond cond;
        int generation = 0;
        std::atomic<int> answers{0};
        std::atomic<bool> done{false};
    };
    auto* shared = new Shared;
    HoxMutexInitDefault(shared->mutex, kHoxMutexPlain);
    HoxCondInitDefault(shared->cond, shared->mutex);
    constexpr int kWaiters = 4;
    constexpr int kRounds = 2000;
    auto waiter = [shared](int form) {
        for (int seen = 0; seen < kRounds;) {
            {
                ScopedLock lock(shared->mutex);
                while (shared->generation == seen) {
                    if (form < 2) {
                        HoxCondWait(shared->cond);
                    } else {
                        HoxCondWaitUntil(shared->cond,
                                         form == 2 ? INT64_MAX : HoxTimeNowUs() + 200);
                    }
                }
                seen = shared->generation;
            }
            shared->answers.fetch_add(1);
        }
    };
    std::vector<std::function<void()>> bodies;
    for (int form = 0; form < kWaiters; ++form)
        bodies.emplace_back([waiter, form] { waiter(form); });
    bodies.emplace_back([shared] {
        for (int i = 0; !shared->done.load(); ++i) {
            {
                ScopedLock lock(shared->mutex);
                if (i % 4 == 0) HoxSleepUs(20);
            }
            HoxSleepUs(20);
        }
    });
    bodies.emplace_back([shared] {
        const int64_t deadline = HostMonotonicNs() + kLostWakeSeconds * 1000000000;
        for (int round = 1; round <= kRounds; ++round) {
            {
                ScopedLock lock(shared->mutex);
                shared->generation = round;
                HoxCondBroadcast(shared->cond);
                if (round % 4 == 0) HoxSleepUs(20);
            }
            while (shared->answers.load() < kWaiters * round && HostMonotonicNs() < deadline) {
                std::this_thread::yield();
            }
            if (shared->answers.load() < kWaiters * round) break;
        }
        shared->done = true;
    });
    ASSERT_TRUE(AllReturnWithin(kLostWakeSeconds + 10, bodies))
        << "a waiter moved onto the mutex by a broadcast was not woken";
    EXPECT_EQ(shared->answers.load(), kWaiters * kRounds);
    HoxCondDestroy(shared->cond);
    HoxMutexDestroy(shared->mutex);
    delete shared;
}

TEST_F(CondFixture, TimedWaitEndsNoEarlierThanItsTargetOrWhenWoken) {
    {
        ScopedLock lock(mutex);
        const int64_t target = HoxTimeNowUs() + 30000;
        EXPECT_FALSE(HoxCondWaitUntil(cond, target));
        EXPECT_GE(HoxTimeNowUs(), target);
        EXPECT_TRUE(HoxThreadEqual(HoxMutexOwner(mutex), HoxThreadSelf()));
    }
    bool ready = false;
    bool woken = false;
    int64_t waitedNs = 0;
    std::thread waiter([&] {
        ScopedLock lock(mutex);
        const int64_t start = HostMonotonicNs();
        const int64_t target = HoxTimeNowUs() + 20000000;
        while (!ready) woken = HoxCondWaitUntil(cond, target);
        waitedNs = HostMonotonicNs() - start;
    });
    ASSERT_TRUE(HoldsWithin(kLostWakeSeconds, mutex, [this] { return cond.waiters == 1; }));
    {
        ScopedLock lock(mutex);
        ready = true;
        HoxCondSignal(cond);
    }
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_LT(waitedNs, 10000000000);
}

// A signal delivered to a thread in a timed wait neither wakes it nor ends the wait: only the
// target does (a scheduler thread relies on its timed wait answering false to look again).
TEST_F(CondFixture, ASignalDeliveredDuringATimedWaitDoesNotEndIt) {
    struct sigaction ignore {};
    ignore.sa_handler = [](int) {};
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &previous), 0);
    bool woken = true;
    int64_t waitedUs = 0;
    std::thread waiter([&] {
        ScopedLock lock(mutex);
        const int64_t target = HoxTimeNowUs() + 100000;
        woken = HoxCondWaitUntil(cond, target);
        waitedUs = HoxTimeNowUs() - (target - 100000);
    });
    ASSERT_TRUE(HoldsWithin(kLostWakeSeconds, mutex, [this] { return cond.waiters == 1; }));
    for (int i = 0; i < 5; ++i) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        HoxSleepUs(10000);
    }
    waiter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_FALSE(woken);
    EXPECT_GE(waitedUs, 100000);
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
