// Clang thread-safety attributes for libQelVesk2. Every lock type of the library is a
// capability, and every field that a lock guards names it, so that -Wthread-safety checks the
// locking rules that comments would only promise. Other compilers see empty macros.
#pragma once

#if defined(__clang__)
#define QEL_VESK_TSA(x) __attribute__((x))
#else
#define QEL_VESK_TSA(x)
#endif

#define CAPABILITY(x) QEL_VESK_TSA(capability(x))
#define SCOPED_CAPABILITY QEL_VESK_TSA(scoped_lockable)
#define GUARDED_BY(x) QEL_VESK_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) QEL_VESK_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QEL_VESK_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QEL_VESK_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QEL_VESK_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QEL_VESK_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) QEL_VESK_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QEL_VESK_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QEL_VESK_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QEL_VESK_TSA(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) QEL_VESK_TSA(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QEL_VESK_TSA(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) QEL_VESK_TSA(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) QEL_VESK_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QEL_VESK_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) QEL_VESK_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QEL_VESK_TSA(no_thread_safety_analysis)
