#include "vesk2/platform/hox_lock.h"

#include <cerrno>
#include <ctime>

#include "vesk2/platform/hox_thread.h"
#include "vesk2/platform/hox_time.h"
#include "vesk2/platform/trap.h"

namespace vesk2 {
namespace {

void Check(int status) {
    HoxTrapUnless(status == 0);
}

// The calling thread's id and the owner test of HoxThreadEqual, inlined: every lock and unlock
// of the library passes here, most of them on the synchronous read path.
uint64_t Self() {
    return static_cast<uint64_t>(pthread_self());
}

bool IsOwner(uint64_t owner, uint64_t self) {
    return owner != 0 && pthread_equal(static_cast<pthread_t>(owner), static_cast<pthread_t>(self));
}

void TakeOwnership(HoxMutex& mutex, uint64_t self) {
    mutex.owner.store(self, std::memory_order_relaxed);
    if (mutex.recursion >= 0) ++mutex.recursion;
}

void TakeOwnership(HoxMutex& mutex) {
    TakeOwnership(mutex, Self());
}

void CheckOwned(const HoxMutex& mutex) {
    HoxTrapUnless(IsOwner(mutex.owner.load(std::memory_order_relaxed), Self()));
}

// A wait gives the mutex away whole: the record shows it free (a recursive one at depth 0, as
// the next holder counts from there) until the waiter has it back at its own depth. A
// recursive mutex held more than once cannot be waited on, as the wait would release it under
// the outer holds. Returns the depth to restore.
int32_t ReleaseForWait(HoxMutex& mutex) {
    CheckOwned(mutex);
    const int32_t depth = mutex.recursion;
    HoxTrapUnless(depth <= 1);
    if (depth > 0) mutex.recursion = 0;
    mutex.owner.store(0, std::memory_order_relaxed);
    return depth;
}

void RetakeAfterWait(HoxMutex& mutex, int32_t depth) {
    mutex.owner.store(Self(), std::memory_order_relaxed);
    mutex.recursion = depth;
}

// The monotonic time that lies the given number of microseconds from now, saturated so that
// a far target never wraps into the past.
timespec MonotonicAfterUs(int64_t us) {
    timespec now{};
    Check(clock_gettime(CLOCK_MONOTONIC, &now));
    constexpr int64_t kMaxSeconds = INT64_MAX / 2;
    const int64_t seconds = us / 1000000;
    timespec target{};
    if (seconds >= kMaxSeconds - now.tv_sec) {
        target.tv_sec = kMaxSeconds;
        return target;
    }
    target.tv_sec = now.tv_sec + seconds;
    target.tv_nsec = now.tv_nsec + (us % 1000000) * 1000;
    if (target.tv_nsec >= 1000000000) {
        target.tv_nsec -= 1000000000;
        ++target.tv_sec;
    }
    return target;
}

}  // namespace

void HoxMutexInit(HoxMutex& mutex, int32_t kind, const char* /*name*/) {
    mutex.owner.store(0, std::memory_order_relaxed);
    mutex.recursion = kind == kHoxMutexRecursive ? 0 : -1;
    pthread_mutexattr_t attributes;
    Check(pthread_mutexattr_init(&attributes));
    // Both kinds are the host's adaptive mutex, which spins briefly before it sleeps; the
    // depth of a recursive one is kept in the record, so taking it again costs no kernel call.
    // The host's own recursive kind never spins: the chunk mutex, taken by every thread for a
    // few instructions at a time, would send its waiters to sleep at once.
    Check(pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP));
    Check(pthread_mutex_init(&mutex.kernel, &attributes));
    Check(pthread_mutexattr_destroy(&attributes));
}

void HoxMutexInitDefault(HoxMutex& mutex, int32_t kind) {
    HoxMutexInit(mutex, kind, "HoxPlatformMutex");
}

void HoxMutexDestroy(HoxMutex& mutex) {
    HoxTrapUnless(mutex.owner.load(std::memory_order_relaxed) == 0);
    Check(pthread_mutex_destroy(&mutex.kernel));
    mutex.owner.store(0, std::memory_order_relaxed);
}

bool HoxMutexTryDestroy(HoxMutex& mutex) {
    const int status = pthread_mutex_destroy(&mutex.kernel);
    if (status == EBUSY) return false;
    Check(status);
    mutex.owner.store(0, std::memory_order_relaxed);
    return true;
}

void HoxMutexLock(HoxMutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
    // The host would leave a holder that takes its plain mutex again waiting for itself for
    // ever; the console's kernel refuses that lock, so it traps like any refused lock.
    // The depth is read only by a caller that holds the mutex: only its holder writes it.
    const uint64_t self = Self();
    if (IsOwner(mutex.owner.load(std::memory_order_relaxed), self)) {
        HoxTrapUnless(mutex.recursion >= 0);
        ++mutex.recursion;
        return;
    }
    Check(pthread_mutex_lock(&mutex.kernel));
    TakeOwnership(mutex, self);
}

bool HoxMutexTryLock(HoxMutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
    // A plain mutex that the caller holds answers busy, as the kernel's does.
    if (IsOwner(mutex.owner.load(std::memory_order_relaxed), Self())) {
        if (mutex.recursion < 0) return false;
        ++mutex.recursion;
        return true;
    }
    const int status = pthread_mutex_trylock(&mutex.kernel);
    if (status == EBUSY || status == EDEADLK || status == EINVAL) return false;
    Check(status);
    TakeOwnership(mutex);
    return true;
}

void HoxMutexUnlock(HoxMutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
    CheckOwned(mutex);
    // A recursive mutex is given back to the kernel by its outermost unlock only.
    if (mutex.recursion > 1) {
        --mutex.recursion;
        return;
    }
    if (mutex.recursion == 1) mutex.recursion = 0;
    mutex.owner.store(0, std::memory_order_relaxed);
    Check(pthread_mutex_unlock(&mutex.kernel));
}

uint64_t HoxMutexOwner(const HoxMutex& mutex) {
    return mutex.owner.load(std::memory_order_relaxed);
}

void HoxCondInit(HoxCond& cond, HoxMutex& mutex, const char* /*name*/) {
    cond.mutex = &mutex;
    pthread_condattr_t attributes;
    Check(pthread_condattr_init(&attributes));
    Check(pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC));
    Check(pthread_cond_init(&cond.kernel, &attributes));
    Check(pthread_condattr_destroy(&attributes));
}

void HoxCondInitDefault(HoxCond& cond, HoxMutex& mutex) {
    HoxCondInit(cond, mutex, "HoxPlatformCond");
}

void HoxCondDestroy(HoxCond& cond) {
    Check(pthread_cond_destroy(&cond.kernel));
    cond.mutex = nullptr;
}

void HoxCondWait(HoxCond& cond) {
    HoxTrapUnless(cond.mutex != nullptr);
    HoxMutex& mutex = *cond.mutex;
    const int32_t depth = ReleaseForWait(mutex);
    Check(pthread_cond_wait(&cond.kernel, &mutex.kernel));
    RetakeAfterWait(mutex, depth);
}

bool HoxCondWaitUntil(HoxCond& cond, int64_t targetUs) {
    HoxTrapUnless(cond.mutex != nullptr);
    HoxMutex& mutex = *cond.mutex;
    const int64_t now = HoxTimeNowUs();
    const int64_t remaining = targetUs > now ? targetUs - now : 0;
    const timespec deadline = MonotonicAfterUs(remaining);
    const int32_t depth = ReleaseForWait(mutex);
    const int status = pthread_cond_timedwait(&cond.kernel, &mutex.kernel, &deadline);
    RetakeAfterWait(mutex, depth);
    if (status == ETIMEDOUT) return false;
    Check(status);
    return true;
}

void HoxCondSignal(HoxCond& cond) {
    HoxTrapUnless(cond.mutex != nullptr);
    CheckOwned(*cond.mutex);
    Check(pthread_cond_signal(&cond.kernel));
}

void HoxCondBroadcast(HoxCond& cond) {
    HoxTrapUnless(cond.mutex != nullptr);
    CheckOwned(*cond.mutex);
    Check(pthread_cond_broadcast(&cond.kernel));
}

void HoxRwlockInit(HoxRwlock& lock, const char* /*name*/) {
    Check(pthread_rwlock_init(&lock.kernel, nullptr));
}

void HoxRwlockInitDefault(HoxRwlock& lock) {
    HoxRwlockInit(lock, "HoxPlatformRwlock");
}

void HoxRwlockDestroy(HoxRwlock& lock) {
    Check(pthread_rwlock_destroy(&lock.kernel));
}

void HoxRwlockReadLock(HoxRwlock& lock) NO_THREAD_SAFETY_ANALYSIS {
    Check(pthread_rwlock_rdlock(&lock.kernel));
}

void HoxRwlockReadUnlock(HoxRwlock& lock) NO_THREAD_SAFETY_ANALYSIS {
    Check(pthread_rwlock_unlock(&lock.kernel));
}

void HoxRwlockWriteLock(HoxRwlock& lock) NO_THREAD_SAFETY_ANALYSIS {
    Check(pthread_rwlock_wrlock(&lock.kernel));
}

void HoxRwlockWriteUnlock(HoxRwlock& lock) NO_THREAD_SAFETY_ANALYSIS {
    Check(pthread_rwlock_unlock(&lock.kernel));
}

bool HoxRwlockTryReadLock(HoxRwlock& lock) NO_THREAD_SAFETY_ANALYSIS {
    const int status = pthread_rwlock_tryrdlock(&lock.kernel);
    if (status == EBUSY) return false;
    Check(status);
    return true;
}

bool HoxRwlockTryWriteLock(HoxRwlock& lock) NO_THREAD_SAFETY_ANALYSIS {
    const int status = pthread_rwlock_trywrlock(&lock.kernel);
    if (status == EBUSY) return false;
    Check(status);
    return true;
}

}  // namespace vesk2
