// Mutexes, condition variables and reader/writer locks through which the whole library locks.
//
// A HoxMutex remembers its owner thread and, when recursive, its depth, so that unlocking a
// mutex one does not hold, waiting on a condition without its mutex or destroying a held mutex
// is caught. Every unexpected kernel status traps (HoxTrap): callers never check lock, unlock,
// wait or signal. Only the try-locks and the timed wait report an outcome.
//
// The mutex and the condition are built on the host's futex. The mutex word is 0 when free, 1
// when held and 2 when held with a thread possibly asleep on it: an uncontended lock is one
// compare-and-swap, an unlock one exchange, and only an unlock that finds 2 enters the kernel.
// A mutex that was never initialised is free and plain, so the schedulers' static mutexes work
// before HoxMutexInit runs. A condition waiter may return without being signalled: every wait
// sits in a loop over its predicate.
//
// The reader/writer lock is the host's default kind, which lets a thread that already holds it
// for reading take it for reading again while a writer waits (nested overlay resolution does).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "vesk2/platform/thread_annotations.h"

namespace vesk2 {

inline constexpr int32_t kHoxMutexPlain = 0;
inline constexpr int32_t kHoxMutexRecursive = 1;

struct CAPABILITY("mutex") HoxMutex {
    // 0 free, 1 held, 2 held and a thread may be asleep on it (its unlock wakes one).
    std::atomic<uint32_t> word{0};
    // Thread id of the holder, 0 when free. Written only by the holder; atomic because other
    // threads may read it through HoxMutexOwner.
    std::atomic<uint64_t> owner{0};
    int32_t recursion = -1;  // -1 for a plain mutex, else the current lock depth.
};

struct HoxCond {
    // Moved on by every signal and broadcast that finds a waiter. A waiter reads it under the
    // mutex and sleeps only while it still holds that value, so a wake-up given between its
    // release of the mutex and its sleep is not lost.
    std::atomic<uint32_t> sequence{0};
    // Moved on by every broadcast that finds a waiter, before it moves the sleepers onto the
    // mutex; a waiter that sees it changed takes the mutex back as contended.
    std::atomic<uint32_t> broadcasts{0};
    // Threads between their read of the sequence and their retaking of the mutex; written and
    // read under the bound mutex only. While it is 0, signal and broadcast enter no kernel.
    uint32_t waiters = 0;
    // Those of them that began to wait after the last broadcast, under the bound mutex: only
    // these can be asleep on the sequence, so a broadcast enters no kernel while it is 0.
    uint32_t sinceBroadcast = 0;
    HoxMutex* mutex = nullptr;
};

struct CAPABILITY("rwlock") HoxRwlock {
    pthread_rwlock_t kernel;
};

// kind kHoxMutexRecursive makes a recursive mutex, any other kind a plain one. The name is
// for the kernel's tools only and is not kept.
void HoxMutexInit(HoxMutex& mutex, int32_t kind, const char* name);
void HoxMutexInitDefault(HoxMutex& mutex, int32_t kind);
// Traps when the mutex is held.
void HoxMutexDestroy(HoxMutex& mutex);
// False while the mutex is held.
bool HoxMutexTryDestroy(HoxMutex& mutex);
// Traps when the caller already holds a plain mutex.
void HoxMutexLock(HoxMutex& mutex) ACQUIRE(mutex);
// False when the mutex is held elsewhere (or, plain, by the caller).
bool HoxMutexTryLock(HoxMutex& mutex) TRY_ACQUIRE(true, mutex);
// Traps unless the caller holds the mutex.
void HoxMutexUnlock(HoxMutex& mutex) RELEASE(mutex);
uint64_t HoxMutexOwner(const HoxMutex& mutex);

// Binds the condition to one mutex for its whole life.
void HoxCondInit(HoxCond& cond, HoxMutex& mutex, const char* name);
void HoxCondInitDefault(HoxCond& cond, HoxMutex& mutex);
void HoxCondDestroy(HoxCond& cond);
// The wait, signal and broadcast trap unless the caller holds the bound mutex; the waits also
// trap on a recursive mutex that the caller holds more than once. A wait leaves the mutex free
// to other threads and gives it back to the caller at the depth it had.
void HoxCondWait(HoxCond& cond);
// Waits until the wall-clock time target (microseconds of HoxTimeNowUs) at the latest, timed
// on the monotonic clock by the time that remains, so a change of the wall clock during the
// wait neither shortens nor stretches it; a signal delivered to the thread does not end it.
// True when woken (perhaps by a wake-up meant for another waiter), false on time-out; a target
// already reached still gives the mutex up for a moment.
bool HoxCondWaitUntil(HoxCond& cond, int64_t targetUs);
void HoxCondSignal(HoxCond& cond);
void HoxCondBroadcast(HoxCond& cond);

void HoxRwlockInit(HoxRwlock& lock, const char* name);
void HoxRwlockInitDefault(HoxRwlock& lock);
void HoxRwlockDestroy(HoxRwlock& lock);
void HoxRwlockReadLock(HoxRwlock& lock) ACQUIRE_SHARED(lock);
void HoxRwlockReadUnlock(HoxRwlock& lock) RELEASE_SHARED(lock);
void HoxRwlockWriteLock(HoxRwlock& lock) ACQUIRE(lock);
void HoxRwlockWriteUnlock(HoxRwlock& lock) RELEASE(lock);
// False when the kernel answers busy.
bool HoxRwlockTryReadLock(HoxRwlock& lock) TRY_ACQUIRE_SHARED(true, lock);
bool HoxRwlockTryWriteLock(HoxRwlock& lock) TRY_ACQUIRE(true, lock);

// Holds a mutex for a scope.
class SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(HoxMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { HoxMutexLock(mutex); }
    ~ScopedLock() RELEASE() { HoxMutexUnlock(m_mutex); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    HoxMutex& m_mutex;
};

// Releases a held mutex for a stretch that must run unlocked and takes it back at the end.
class SCOPED_CAPABILITY ScopedUnlock {
public:
    explicit ScopedUnlock(HoxMutex& mutex) RELEASE(mutex) : m_mutex(mutex) {
        HoxMutexUnlock(mutex);
    }
    ~ScopedUnlock() ACQUIRE() { HoxMutexLock(m_mutex); }
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;

private:
    HoxMutex& m_mutex;
};

class SCOPED_CAPABILITY ScopedReadLock {
public:
    explicit ScopedReadLock(HoxRwlock& lock) ACQUIRE_SHARED(lock) : m_lock(lock) {
        HoxRwlockReadLock(lock);
    }
    ~ScopedReadLock() RELEASE() { HoxRwlockReadUnlock(m_lock); }
    ScopedReadLock(const ScopedReadLock&) = delete;
    ScopedReadLock& operator=(const ScopedReadLock&) = delete;

private:
    HoxRwlock& m_lock;
};

class SCOPED_CAPABILITY ScopedWriteLock {
public:
    explicit ScopedWriteLock(HoxRwlock& lock) ACQUIRE(lock) : m_lock(lock) {
        HoxRwlockWriteLock(lock);
    }
    ~ScopedWriteLock() RELEASE() { HoxRwlockWriteUnlock(m_lock); }
    ScopedWriteLock(const ScopedWriteLock&) = delete;
    ScopedWriteLock& operator=(const ScopedWriteLock&) = delete;

private:
    HoxRwlock& m_lock;
};

}  // namespace vesk2
