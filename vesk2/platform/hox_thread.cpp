/*
 * Wraps host threads in two layers: free functions working on a HoxThread record and on thread
 * ids, and HoxThreadObject, which adds a start, finish and join state on top of them. A thread
 * begins in Trampoline, which publishes its id and calls the stored entry; for an object that
 * entry is Run, which marks the object finished when the user's entry returns. Priorities and
 * affinity masks are kept by thread id in a shared table of atomics, read and written without a
 * lock. Joining a thread drops its table entry.
 */
#include "vesk2/platform/hox_thread.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "vesk2/platform/kernel_error.h"
#include "vesk2/platform/trap.h"

namespace vesk2 {
namespace {

// The priorities and masks set on threads, which the host does not apply. A fixed table, as
// the library has at most a dozen threads; when it is full the oldest-looking slot is simply
// overwritten, which loses only a recorded value of a thread that is likely gone.
struct ThreadSettings {
    // Owner of the slot; 0 marks it free to claim.
    std::atomic<uint64_t> thread{0};
    std::atomic<int32_t> priority{0};
    std::atomic<uint64_t> affinity{0};
};
constexpr int kSettingsSlots = 64;
ThreadSettings gSettings[kSettingsSlots];
std::atomic<uint32_t> gNextSettingsSlot{0};

// Passing 0 would match a free slot, as 0 is the id of an unclaimed one.
ThreadSettings* FindSettings(uint64_t thread) {
    for (ThreadSettings& entry : gSettings) {
        if (entry.thread.load(std::memory_order_acquire) == thread) return &entry;
    }
    return nullptr;
}

// Finds the thread's slot, else claims a free one by swapping its 0 for the id, so that two
// threads claiming at once cannot both get the same slot.
ThreadSettings& SettingsFor(uint64_t thread) {
    if (ThreadSettings* found = FindSettings(thread)) return *found;
    for (ThreadSettings& entry : gSettings) {
        uint64_t expected = 0;
        if (entry.thread.compare_exchange_strong(expected, thread, std::memory_order_acq_rel)) {
            // ForgetSettings clears the id alone, so a claimed slot may still carry the values of
            // its last thread.
            entry.priority.store(0, std::memory_order_relaxed);
            entry.affinity.store(0, std::memory_order_relaxed);
            return entry;
        }
    }
    // Reuse goes round the table by a counter: with all 64 slots taken, the first overflow
    // replaces slot 0, the next slot 1, and the 65th slot 0 again.
    ThreadSettings& reused =
        gSettings[gNextSettingsSlot.fetch_add(1, std::memory_order_relaxed) % kSettingsSlots];
    reused.priority.store(0, std::memory_order_relaxed);
    reused.affinity.store(0, std::memory_order_relaxed);
    // The id is stored last, with release, so a lookup that matches the new id also sees the
    // cleared values.
    reused.thread.store(thread, std::memory_order_release);
    return reused;
}

void ForgetSettings(uint64_t thread) {
    if (ThreadSettings* found = FindSettings(thread)) {
        found->thread.store(0, std::memory_order_release);
    }
}

// Applies as much of the mask as the host has processors for; a refusal is ignored.
void ApplyAffinity(uint64_t thread, uint64_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu) {
        // Bit n stands for processor n: a mask of 0x5 selects processors 0 and 2.
        if ((mask >> cpu) & 1u) CPU_SET(cpu, &set);
    }
    (void)pthread_setaffinity_np(static_cast<pthread_t>(thread), sizeof(set), &set);
}

// Builds the mask from the host's own set, processors 0 and 3 giving 0x9. Processors from 64 up do
// not fit and are left out; 0 means the host refused the query.
uint64_t HostAffinity(uint64_t thread) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(static_cast<pthread_t>(thread), sizeof(set), &set) != 0) return 0;
    uint64_t mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu) {
        if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
    }
    return mask;
}

void* Trampoline(void* record) {
    auto* thread = static_cast<HoxThread*>(record);
    // The creator stores the same id after pthread_create returns, but this thread may run first;
    // storing it here lets the entry already find its own id in the record.
    thread->id.store(HoxThreadSelf(), std::memory_order_relaxed);
    pthread_setname_np(pthread_self(), thread->name);
    thread->entry(thread->argument);
    return nullptr;
}

void CopyName(char (&to)[kHoxThreadNameSize], const char* from) {
    // Zeroing the whole array first ends every name with a null: the loop copies at most
    // kHoxThreadNameSize - 1 characters, cutting a longer name, and a null source leaves an empty
    // one.
    std::memset(to, 0, sizeof(to));
    if (from == nullptr) return;
    for (int i = 0; i < kHoxThreadNameSize - 1 && from[i] != '\0'; ++i) to[i] = from[i];
}

}  // namespace

// Returns 0 or a kernel error. The new thread reads its name, entry and argument from the record,
// so the record must outlive the creating call and not move.
int32_t HoxThreadCreate(HoxThread* thread, const HoxThreadAttributes* attributes,
                        HoxThreadEntry entry, void* argument) {
    if (thread == nullptr || entry == nullptr) return KernelError(kErrnoInvalid);
    const bool named = attributes != nullptr && attributes->name[0] != '\0';
    CopyName(thread->name, named ? attributes->name : "HoxPlatformThread");
    thread->entry = entry;
    thread->argument = argument;

    pthread_attr_t kernel;
    int status = pthread_attr_init(&kernel);
    if (status != 0) return KernelErrorFromHost(status);
    status = pthread_attr_setdetachstate(&kernel, PTHREAD_CREATE_JOINABLE);
    if (status == 0 && attributes != nullptr && attributes->stackSize != 0) {
        // A size of 0 keeps the host's default; a request below the minimum is raised to it.
        const int64_t size = attributes->stackSize < kHoxMinimumStackSize ? kHoxMinimumStackSize
                                                                          : attributes->stackSize;
        status = pthread_attr_setstacksize(&kernel, static_cast<size_t>(size));
    }
    pthread_t created{};
    if (status == 0) status = pthread_create(&created, &kernel, Trampoline, thread);
    pthread_attr_destroy(&kernel);
    if (status != 0) return KernelErrorFromHost(status);

    const auto id = static_cast<uint64_t>(created);
    thread->id.store(id, std::memory_order_relaxed);
    if (attributes != nullptr && attributes->priority != 0) {
        HoxThreadSetPriority(id, attributes->priority);
    }
    if (attributes != nullptr && attributes->affinityMask != 0) {
        HoxThreadSetAffinity(id, static_cast<uint64_t>(attributes->affinityMask));
    }
    return 0;
}

void HoxThreadJoin(HoxThread* thread) {
    HoxTrapUnless(thread != nullptr);
    const uint64_t id = thread->id.load(std::memory_order_relaxed);
    HoxTrapUnless(id != 0);  // the host would fault on a null thread rather than answer
    HoxTrapUnless(pthread_join(static_cast<pthread_t>(id), nullptr) == 0);
    // The host may give a joined thread's id to a new thread, which would otherwise inherit these
    // settings.
    ForgetSettings(id);
}

void HoxThreadClear(HoxThread* thread) {
    HoxTrapUnless(thread != nullptr);
    thread->id.store(0, std::memory_order_relaxed);
}

uint64_t HoxThreadId(const HoxThread* thread) {
    HoxTrapUnless(thread != nullptr);
    return thread->id.load(std::memory_order_relaxed);
}

uint64_t HoxThreadSelf() {
    return static_cast<uint64_t>(pthread_self());
}

bool HoxThreadEqual(uint64_t a, uint64_t b) {
    // 0 means no thread, so two zero ids are not equal either.
    if (a == 0 || b == 0) return false;
    return pthread_equal(static_cast<pthread_t>(a), static_cast<pthread_t>(b)) != 0;
}

void HoxThreadSetPriority(uint64_t thread, int32_t priority) {
    SettingsFor(thread).priority.store(priority, std::memory_order_relaxed);
}

int32_t HoxThreadGetPriority(uint64_t thread) {
    const ThreadSettings* found = FindSettings(thread);
    return found == nullptr ? 0 : found->priority.load(std::memory_order_relaxed);
}

int32_t HoxThreadGetSelfPriority() {
    return HoxThreadGetPriority(HoxThreadSelf());
}

void HoxThreadSetAffinity(uint64_t thread, uint64_t mask) {
    // The mask is recorded even when the host refuses it, and HoxThreadGetAffinity then answers
    // the recorded one.
    SettingsFor(thread).affinity.store(mask, std::memory_order_relaxed);
    ApplyAffinity(thread, mask);
}

uint64_t HoxThreadGetAffinity(uint64_t thread) {
    const ThreadSettings* found = FindSettings(thread);
    const uint64_t recorded =
        found == nullptr ? 0 : found->affinity.load(std::memory_order_relaxed);
    // A recorded 0 counts as unset, so the host's mask is given.
    return recorded != 0 ? recorded : HostAffinity(thread);
}

uint64_t HoxThreadGetSelfAffinity() {
    return HoxThreadGetAffinity(HoxThreadSelf());
}

HoxThreadObject::HoxThreadObject() = default;

HoxThreadObject::HoxThreadObject(const HoxThreadAttributes& attributes) : m_attributes(attributes) {
    m_attributes.reserved = 0;
}

HoxThreadObject::HoxThreadObject(const char* name, int32_t priority, int64_t stackSize) {
    setName(name);
    m_attributes.priority = priority;
    m_attributes.stackSize = stackSize;
}

HoxThreadObject::HoxThreadObject(int64_t stackSize, int64_t affinityMask, int32_t priority,
                                 const char* name) {
    m_attributes.stackSize = stackSize;
    m_attributes.affinityMask = affinityMask;
    m_attributes.priority = priority;
    setName(name);
}

// An object never started, or already joined, has nothing to release. One whose entry is still
// running traps instead of blocking here; a finished one is joined.
HoxThreadObject::~HoxThreadObject() {
    checkState();
    const uint8_t state = m_state.load(std::memory_order_acquire);
    if (state & kStarted) {
        HoxTrapUnless(state & kFinished);
        join();
    }
}

void HoxThreadObject::checkState() const {
    const uint8_t state = m_state.load(std::memory_order_acquire);
    // Accepts idle, started, and started with finished; finished alone or a value of 4 and up
    // traps.
    HoxTrapUnless(state < 4 && (!(state & kFinished) || (state & kStarted)));
}

void HoxThreadObject::setName(const char* name) {
    checkState();
    // Attributes are locked from start until join, which resets the state.
    HoxTrapUnless(!(m_state.load(std::memory_order_acquire) & kStarted));
    CopyName(m_attributes.name, name);
}

void HoxThreadObject::setPriority(int32_t priority) {
    checkState();
    HoxTrapUnless(!(m_state.load(std::memory_order_acquire) & kStarted));
    m_attributes.priority = priority;
}

void HoxThreadObject::setStackSize(int64_t stackSize) {
    checkState();
    HoxTrapUnless(!(m_state.load(std::memory_order_acquire) & kStarted));
    m_attributes.stackSize = stackSize;
}

void HoxThreadObject::setAffinityMask(int64_t mask) {
    checkState();
    HoxTrapUnless(!(m_state.load(std::memory_order_acquire) & kStarted));
    m_attributes.affinityMask = mask;
}

void HoxThreadObject::Run(void* self) {
    auto* object = static_cast<HoxThreadObject*>(self);
    object->m_entry(object->m_argument);
    // Adds the bit and keeps kStarted, since finished alone would fail checkState.
    object->m_state.fetch_or(kFinished, std::memory_order_acq_rel);
}

void HoxThreadObject::start(HoxThreadEntry entry, void* argument) {
    checkState();
    HoxTrapUnless(!(m_state.load(std::memory_order_acquire) & kStarted));
    m_entry = entry;
    m_argument = argument;
    // Set before the thread exists: a short entry could finish first, and a later store would wipe
    // out its kFinished.
    m_state.store(kStarted, std::memory_order_release);
    HoxTrapUnless(HoxThreadCreate(&m_thread, &m_attributes, Run, this) >= 0);
}

void HoxThreadObject::join() {
    checkState();
    HoxTrapUnless(m_state.load(std::memory_order_acquire) & kStarted);
    HoxThreadJoin(&m_thread);
    HoxThreadClear(&m_thread);
    // Back to idle, so the object can be configured and started again.
    m_state.store(0, std::memory_order_release);
}

bool HoxThreadObject::isCurrent() const {
    // False before start and after join, when the record's id is 0.
    return HoxThreadEqual(HoxThreadId(&m_thread), HoxThreadSelf());
}

}  // namespace vesk2
