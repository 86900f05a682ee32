// Clang's thread-safety attributes, so that -Wthread-safety checks which lock guards what.
// Other compilers see empty macros.
#pragma once

#if defined(__clang__)
#define TARVO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TARVO_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) TARVO_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY TARVO_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) TARVO_THREAD_ATTRIBUTE(guarded_by(x))
// Guards the data the pointer points to, where GUARDED_BY guards the variable itself; a pointer
// member may carry both.
#define PT_GUARDED_BY(x) TARVO_THREAD_ATTRIBUTE(pt_guarded_by(x))
// The caller must hold the lock on entry and still holds it on return; EXCLUDES marks the
// opposite, a function that must be entered without the lock.
#define REQUIRES(...) TARVO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TARVO_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TARVO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TARVO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) TARVO_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TARVO_THREAD_ATTRIBUTE(no_thread_safety_analysis)
