/*
 * Keeps a fixed table of codec pointers in which null marks a free slot. Register claims a slot
 * and then runs init; Unregister empties it and then runs terminate, while Find and SetThreadCount
 * walk the table without a lock. SetMaxThreads must come before Register, because init receives
 * the maximum stored at that moment. Only pointers are kept, so a descriptor must outlive its
 * registration.
 */
#include "vesk2/filters/codec_registry.h"

#include <algorithm>

#include "vesk2/core/log.h"

namespace vesk2::CodecRegistry {

namespace {

std::atomic<const CodecDescriptor*> g_slots[kCodecSlotCount];
std::atomic<uint8_t> g_maxThreads{0};
std::atomic<uint8_t> g_activeThreads{0};

bool ReleaseSlot(const CodecDescriptor& codec) {
    for (std::atomic<const CodecDescriptor*>& slot : g_slots) {
        // A failed exchange overwrites expected with the slot's content, so it is set anew for
        // each slot.
        const CodecDescriptor* expected = &codec;
        if (slot.compare_exchange_strong(expected, nullptr)) return true;
    }
    return false;
}

}  // namespace

void SetMaxThreads(uint8_t n) {
    g_maxThreads.store(n, std::memory_order_relaxed);
    g_activeThreads.store(n, std::memory_order_relaxed);
}

uint8_t MaxThreads() {
    return g_maxThreads.load(std::memory_order_relaxed);
}

int32_t Register(const CodecDescriptor& codec, void* workBuffer, uint64_t workBufferSize) {
    if (codec.init == nullptr) return -1;
    bool claimed = false;
    for (std::atomic<const CodecDescriptor*>& slot : g_slots) {
        const CodecDescriptor* expected = nullptr;
        if (slot.compare_exchange_strong(expected, &codec)) {
            claimed = true;
            break;
        }
    }
    if (!claimed) return -1;
    // Runs only once a slot is held, so a full table never starts a codec.
    const int32_t status = codec.init(MaxThreads(), workBuffer, workBufferSize);
    // terminate is not called on this path.
    if (status != 0) ReleaseSlot(codec);
    return status;
}

bool Unregister(const CodecDescriptor& codec) {
    if (!ReleaseSlot(codec)) return false;
    if (codec.terminate != nullptr) codec.terminate();
    return true;
}

void UnregisterAll() {
    for (std::atomic<const CodecDescriptor*>& slot : g_slots) {
        const CodecDescriptor* codec = slot.load();
        if (codec == nullptr) continue;
        Unregister(*codec);
        qelVeskLogPrintf("WARNING: Unregistered codec during termination\n");
    }
    SetMaxThreads(0);
}

const CodecDescriptor* Find(uint32_t type, uint16_t flags) {
    for (std::atomic<const CodecDescriptor*>& slot : g_slots) {
        const CodecDescriptor* codec = slot.load();
        // Asking for 0x4 matches flags 0x6 but not 0x2; asking for 0 matches on type alone.
        if (codec != nullptr && codec->type == type && (codec->flags & flags) == flags) {
            return codec;
        }
    }
    return nullptr;
}

uint8_t SetThreadCount(uint8_t n) {
    // With a maximum of 3, 7 gives 3 and 0 gives 1.
    const uint8_t count = n == 0 ? 1 : std::min(n, MaxThreads());
    for (std::atomic<const CodecDescriptor*>& slot : g_slots) {
        const CodecDescriptor* codec = slot.load();
        if (codec != nullptr && codec->setThreadCount != nullptr) codec->setThreadCount(count);
    }
    g_activeThreads.store(count, std::memory_order_relaxed);
    return count;
}

uint8_t GetThreadCount() {
    return g_activeThreads.load(std::memory_order_relaxed);
}

}  // namespace vesk2::CodecRegistry
