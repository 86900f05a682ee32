// Mutex: the library's lock, a plain non-recursive kernel mutex. Nothing locks a mutex that it
// already holds. ScopedLock holds one for a scope; UnlockedStretch gives it up for a stretch of
// long work (a frame copy, a job) and takes it back when the stretch ends, on every path.
//
// Lock order, written once: a module mutex (tracker or recognizer) may be held while the engine
// mutex is taken, never the reverse; the two module mutexes are never held together.
#pragma once

#include <pthread.h>

#include "tarvo/base/thread_annotations.h"

namespace tarvo {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    ~Mutex() { destroy(); }

    // Makes the kernel mutex. The name is for the console's tools; this host ignores it. False
    // when the mutex cannot be made, which callers report as out of memory.
    bool create(const char* name);
    // Destroys the kernel mutex if it was made; it must not be held.
    void destroy();
    bool created() const { return created_; }

    void lock() ACQUIRE();
    void unlock() RELEASE();

private:
    pthread_mutex_t mutex_;
    bool created_ = false;
};

// The name every mutex of the library is made with.
inline constexpr const char* kMutexName = "tarvoMutexCreate";

class SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    virtual ~ScopedLock() RELEASE() { mutex_.unlock(); }

private:
    Mutex& mutex_;
};

// Releases a held mutex for its lifetime. Work inside must not touch what the mutex guards;
// flags such as a jobs-in-flight count, raised before the stretch, keep other callers out.
class SCOPED_CAPABILITY UnlockedStretch {
public:
    explicit UnlockedStretch(Mutex& mutex) RELEASE(mutex) : mutex_(mutex) { mutex_.unlock(); }
    UnlockedStretch(const UnlockedStretch&) = delete;
    UnlockedStretch& operator=(const UnlockedStretch&) = delete;
    ~UnlockedStretch() RELEASE() { mutex_.lock(); }

private:
    Mutex& mutex_;
};

}  // namespace tarvo
