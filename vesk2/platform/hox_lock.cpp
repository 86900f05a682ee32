#include "vesk2/platform/hox_lock.h"

#include <immintrin.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "vesk2/platform/hox_thread.h"
#include "vesk2/platform/hox_time.h"
#include "vesk2/platform/trap.h"

namespace vesk2 {
namespace {

constexpr uint32_t kFree = 0;
constexpr uint32_t kHeld = 1;
constexpr uint32_t kContended = 2;  // Held, and a thread may be asleep on the word.

// Rounds of reading a held mutex's word before sleeping on it, a few microseconds. The
// library's critical sections are a few hundred instructions, so a holder usually lets go
// within this; a thread woken from a condition wait, which often finds its signaller still
// inside, waits for it here too instead of going back to sleep.
constexpr int kSpinRounds = 100;

void Check(int status) {
    HoxTrapUnless(status == 0);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the kernel reads a futex word as a plain 32-bit value");

uint32_t* FutexAddress(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

// Sleeps while the word holds expected. Without a deadline it returns at a wake-up, a changed
// word (EAGAIN) or a signal (EINTR) alike: every caller looks at its state again. With one (an
// absolute time of the monotonic clock) a signal puts it back to sleep until that same time, so
// that it answers true only for a wake-up or a changed word and false only at the deadline.
bool FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline) {
    for (;;) {
        const long status =
            deadline == nullptr
                ? syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT | FUTEX_PRIVATE_FLAG, expected,
                          nullptr, nullptr, 0)
                : syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
                          expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (status == 0) return true;
        const int error = errno;
        if (error == EAGAIN) return true;
        if (error == EINTR) {
            if (deadline == nullptr) return true;
            continue;
        }
        HoxTrapUnless(error == ETIMEDOUT && deadline != nullptr);
        return false;
    }
}

void FutexWake(std::atomic<uint32_t>& word, int count) {
    const long status = syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG,
                                count, nullptr, nullptr, 0);
    HoxTrapUnless(status >= 0);
}

bool TryTakeWord(HoxMutex& mutex) {
    uint32_t expected = kFree;
    return mutex.word.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                              std::memory_order_relaxed);
}

// Spins on reads of the word (no locked write while it stays held), takes it with one swap
// when it reads free, and otherwise marks it contended and sleeps. A thread that has slept
// takes the word as contended, as others may still sleep behind it.
void TakeWordSlow(HoxMutex& mutex) {
    for (int round = 0; round < kSpinRounds; ++round) {
        _mm_pause();
        if (mutex.word.load(std::memory_order_relaxed) == kFree && TryTakeWord(mutex)) return;
    }
    while (mutex.word.exchange(kContended, std::memory_order_acquire) != kFree) {
        FutexWait(mutex.word, kContended, nullptr);
    }
}

void TakeWord(HoxMutex& mutex) {
    if (!TryTakeWord(mutex)) TakeWordSlow(mutex);
}

// Takes the word as contended, for a thread that a broadcast may have moved onto the mutex's
// futex: the threads moved with it sleep there until an unlock wakes them, so every thread
// that takes the word after one of them was woken leaves it marked for the next wake-up.
void TakeWordContended(HoxMutex& mutex) {
    while (mutex.word.exchange(kContended, std::memory_order_acquire) != kFree) {
        FutexWait(mutex.word, kContended, nullptr);
    }
}

void GiveWord(HoxMutex& mutex) {
    if (mutex.word.exchange(kFree, std::memory_order_release) == kContended) {
        FutexWake(mutex.word, 1);
    }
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

// One wait on the condition with the bound mutex held and its record already handed over:
// counts itself, reads the sequence and the broadcast count, gives the word up and sleeps
// while the sequence is unchanged. It takes the word back by an ordinary lock, marked
// contended only if it has to sleep, unless a broadcast came meanwhile: that broadcast may
// have moved it onto the mutex's futex with other waiters behind it, so it takes the word as
// contended and its unlock wakes the next. A broadcast is a wake-up even when a deadline
// passes while the waiter sleeps on the mutex.
bool WaitOnSequence(HoxCond& cond, HoxMutex& mutex, const timespec* deadline) {
    ++cond.waiters;
    ++cond.sinceBroadcast;
    const uint32_t seen = cond.sequence.load(std::memory_order_relaxed);
    const uint32_t broadcasts = cond.broadcasts.load(std::memory_order_relaxed);
    GiveWord(mutex);
    bool woken = FutexWait(cond.sequence, seen, deadline);
    if (cond.broadcasts.load(std::memory_order_acquire) != broadcasts) {
        woken = true;
        TakeWordContended(mutex);
    } else {
        TakeWord(mutex);
    }
    // Read again under the mutex: a broadcast that came meanwhile has counted this waiter out.
    if (cond.broadcasts.load(std::memory_order_relaxed) == broadcasts) --cond.sinceBroadcast;
    --cond.waiters;
    return woken;
}

// Moves the sequence on and wakes one sleeper, only when a waiter is counted. The caller
// holds the bound mutex, so the sequence has no other writer.
void Wake(HoxCond& cond) {
    HoxTrapUnless(cond.mutex != nullptr);
    CheckOwned(*cond.mutex);
    if (cond.waiters == 0) return;
    cond.sequence.store(cond.sequence.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
    FutexWake(cond.sequence, 1);
}

// Wakes every waiter without waking any of them into a mutex that the caller still holds:
// the sleepers are moved from the sequence onto the mutex's futex, marked contended, and the
// caller's unlock wakes the first; each of them takes the word as contended, so its own unlock
// wakes the next. A waiter between its release of the mutex and its sleep finds the sequence
// moved and does not sleep.
void WakeAll(HoxCond& cond) {
    HoxTrapUnless(cond.mutex != nullptr);
    HoxMutex& mutex = *cond.mutex;
    CheckOwned(mutex);
    // Every waiter that came before the last broadcast was moved or woken by it, or finds the
    // sequence moved before it sleeps.
    if (cond.sinceBroadcast == 0) return;
    cond.sinceBroadcast = 0;
    cond.broadcasts.store(cond.broadcasts.load(std::memory_order_relaxed) + 1,
                          std::memory_order_release);
    const uint32_t sequence = cond.sequence.load(std::memory_order_relaxed) + 1;
    cond.sequence.store(sequence, std::memory_order_relaxed);
    const long moved =
        syscall(SYS_futex, FutexAddress(cond.sequence), FUTEX_CMP_REQUEUE | FUTEX_PRIVATE_FLAG, 0,
                INT_MAX, FutexAddress(mutex.word), sequence);
    HoxTrapUnless(moved >= 0);
    // A moved waiter sleeps until a wake call on the word (or a signal) ends its sleep, and it
    // then marks the word itself as it takes it. Marking the word here, before the caller's
    // unlock, reaches every moved waiter; after a move that found nobody asleep the unlock
    // makes no wake call.
    if (moved > 0) mutex.word.store(kContended, std::memory_order_relaxed);
}

// The monotonic time that lies the given number of microseconds (>= 0) from now, saturated so
// that a far target never wraps into the past.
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
    // Both kinds spin briefly before they sleep; the depth of a recursive one is kept in the
    // record, so taking it again costs no atomic operation.
    mutex.word.store(kFree, std::memory_order_relaxed);
    mutex.owner.store(0, std::memory_order_relaxed);
    mutex.recursion = kind == kHoxMutexRecursive ? 0 : -1;
}

void HoxMutexInitDefault(HoxMutex& mutex, int32_t kind) {
    HoxMutexInit(mutex, kind, "HoxPlatformMutex");
}

void HoxMutexDestroy(HoxMutex& mutex) {
    HoxTrapUnless(mutex.owner.load(std::memory_order_relaxed) == 0);
    HoxTrapUnless(mutex.word.load(std::memory_order_relaxed) == kFree);
    mutex.owner.store(0, std::memory_order_relaxed);
}

bool HoxMutexTryDestroy(HoxMutex& mutex) {
    if (mutex.word.load(std::memory_order_relaxed) != kFree) return false;
    mutex.owner.store(0, std::memory_order_relaxed);
    return true;
}

void HoxMutexLock(HoxMutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
    // A holder that took its plain mutex again would wait for itself for ever; the console's
    // kernel refuses that lock, so it traps like any refused lock. The depth is read only by a
    // caller that holds the mutex: only its holder writes it.
    const uint64_t self = Self();
    if (IsOwner(mutex.owner.load(std::memory_order_relaxed), self)) {
        HoxTrapUnless(mutex.recursion >= 0);
        ++mutex.recursion;
        return;
    }
    TakeWord(mutex);
    TakeOwnership(mutex, self);
}

bool HoxMutexTryLock(HoxMutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
    // A plain mutex that the caller holds answers busy, as the kernel's does.
    const uint64_t self = Self();
    if (IsOwner(mutex.owner.load(std::memory_order_relaxed), self)) {
        if (mutex.recursion < 0) return false;
        ++mutex.recursion;
        return true;
    }
    if (!TryTakeWord(mutex)) return false;
    TakeOwnership(mutex, self);
    return true;
}

void HoxMutexUnlock(HoxMutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
    CheckOwned(mutex);
    // A recursive mutex is given back by its outermost unlock only.
    if (mutex.recursion > 1) {
        --mutex.recursion;
        return;
    }
    if (mutex.recursion == 1) mutex.recursion = 0;
    mutex.owner.store(0, std::memory_order_relaxed);
    GiveWord(mutex);
}

uint64_t HoxMutexOwner(const HoxMutex& mutex) {
    return mutex.owner.load(std::memory_order_relaxed);
}

void HoxCondInit(HoxCond& cond, HoxMutex& mutex, const char* /*name*/) {
    cond.sequence.store(0, std::memory_order_relaxed);
    cond.broadcasts.store(0, std::memory_order_relaxed);
    cond.waiters = 0;
    cond.sinceBroadcast = 0;
    cond.mutex = &mutex;
}

void HoxCondInitDefault(HoxCond& cond, HoxMutex& mutex) {
    HoxCondInit(cond, mutex, "HoxPlatformCond");
}

void HoxCondDestroy(HoxCond& cond) {
    cond.mutex = nullptr;
}

void HoxCondWait(HoxCond& cond) {
    HoxTrapUnless(cond.mutex != nullptr);
    HoxMutex& mutex = *cond.mutex;
    const int32_t depth = ReleaseForWait(mutex);
    WaitOnSequence(cond, mutex, nullptr);
    RetakeAfterWait(mutex, depth);
}

bool HoxCondWaitUntil(HoxCond& cond, int64_t targetUs) {
    HoxTrapUnless(cond.mutex != nullptr);
    HoxMutex& mutex = *cond.mutex;
    const int64_t now = HoxTimeNowUs();
    const timespec deadline = MonotonicAfterUs(targetUs > now ? targetUs - now : 0);
    const int32_t depth = ReleaseForWait(mutex);
    const bool woken = WaitOnSequence(cond, mutex, &deadline);
    RetakeAfterWait(mutex, depth);
    return woken;
}

void HoxCondSignal(HoxCond& cond) {
    Wake(cond);
}

void HoxCondBroadcast(HoxCond& cond) {
    WakeAll(cond);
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
