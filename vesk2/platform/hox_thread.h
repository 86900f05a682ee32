// Threads of the library: the schedulers' workers, the callback thread and the decompression
// workers are all made here.
//
// The host refuses the console's priorities and may refuse an affinity mask, so priorities
// and masks are recorded per thread and reported back, and a mask is applied to the host
// thread only as far as the host allows, after creation; neither ever fails a creation.
// Requested stacks are raised to kHoxMinimumStackSize, since the host takes thread-local
// storage out of a thread's stack and the overlay code recurses deeply.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk2 {

inline constexpr int64_t kHoxMinimumStackSize = 512 * 1024;
inline constexpr int32_t kHoxThreadNameSize = 16;

using HoxThreadEntry = void (*)(void* argument);

struct HoxThread {
    // Kernel thread id; written by the creator and by the new thread on entry.
    std::atomic<uint64_t> id{0};
    HoxThreadEntry entry = nullptr;
    void* argument = nullptr;
    char name[kHoxThreadNameSize] = {};
};

struct HoxThreadAttributes {
    int64_t stackSize = 0;     // Bytes; 0 for the kernel's default.
    int64_t affinityMask = 0;  // 0 leaves the affinity unchanged.
    int32_t priority = 0;      // 0 inherits.
    int32_t reserved = 0;
    char name[kHoxThreadNameSize] = {};  // Empty for "HoxPlatformThread".
};
static_assert(sizeof(HoxThreadAttributes) == 40);

// Starts entry(argument) on a new joinable thread described by attributes (null for the
// defaults). Returns 0, or the kernel error: 0x80020016 for a null thread or entry. The
// record must stay in place until the thread is joined.
int32_t HoxThreadCreate(HoxThread* thread, const HoxThreadAttributes* attributes,
                        HoxThreadEntry entry, void* argument);
// The three trap on a null record; the join traps on a kernel error.
void HoxThreadJoin(HoxThread* thread);
void HoxThreadClear(HoxThread* thread);
uint64_t HoxThreadId(const HoxThread* thread);

uint64_t HoxThreadSelf();
// Whether two ids name the same thread; 0 names no thread.
bool HoxThreadEqual(uint64_t a, uint64_t b);

// Priorities and affinities as recorded for each thread; a thread never set reports
// priority 0 and its host affinity.
void HoxThreadSetPriority(uint64_t thread, int32_t priority);
int32_t HoxThreadGetPriority(uint64_t thread);
int32_t HoxThreadGetSelfPriority();
void HoxThreadSetAffinity(uint64_t thread, uint64_t mask);
uint64_t HoxThreadGetAffinity(uint64_t thread);
uint64_t HoxThreadGetSelfAffinity();

// A thread owned by an object on the stack or in static storage. Its state is checked on
// every operation: start once, join once, and never destroy a running thread.
class HoxThreadObject {
public:
    HoxThreadObject();
    explicit HoxThreadObject(const HoxThreadAttributes& attributes);
    HoxThreadObject(const char* name, int32_t priority, int64_t stackSize);
    HoxThreadObject(int64_t stackSize, int64_t affinityMask, int32_t priority, const char* name);
    // Traps on a started thread that has not finished; joins a finished one first.
    virtual ~HoxThreadObject();
    HoxThreadObject(const HoxThreadObject&) = delete;
    HoxThreadObject& operator=(const HoxThreadObject&) = delete;

    // Objects of the class never live on a heap: releasing one through delete traps.
    static void operator delete(void*) { __builtin_trap(); }

    // The setters trap once the thread has started.
    void setName(const char* name);
    void setPriority(int32_t priority);
    void setStackSize(int64_t stackSize);
    void setAffinityMask(int64_t mask);

    // Traps when already started or when the thread cannot be created.
    void start(HoxThreadEntry entry, void* argument);
    // Traps unless started; afterwards the object may be started again.
    void join();
    bool isCurrent() const;

    const HoxThread& thread() const { return m_thread; }
    const HoxThreadAttributes& attributes() const { return m_attributes; }

private:
    static constexpr uint8_t kStarted = 0x1;
    static constexpr uint8_t kFinished = 0x2;

    static void Run(void* self);
    void checkState() const;

    HoxThread m_thread;
    HoxThreadAttributes m_attributes;
    HoxThreadEntry m_entry = nullptr;
    void* m_argument = nullptr;
    std::atomic<uint8_t> m_state{0};
};

}  // namespace vesk2
