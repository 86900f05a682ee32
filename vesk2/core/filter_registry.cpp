/*
 * Keeps a fixed table of callback and context pairs and passes chunk trees and events through them
 * in ascending slot order. Add and Remove change the table under the write lock but call the
 * filter's initialize and terminate events outside it, while the walks hold the read lock across
 * their callbacks. A removed filter therefore gets its terminate event only after the walks that
 * could still reach it have ended. The installed count changes together with the slots and lets a
 * walk stop early.
 */
#include "vesk2/core/filter_registry.h"

#include "vesk2/core/chunk.h"
#include "vesk2/core/debug_text.h"
#include "vesk2/core/log.h"
#include "vesk2/core/params.h"

namespace vesk2 {

std::atomic<int32_t> g_filterCount{0};

namespace {

// A slot is occupied exactly when callback is non-null. A null context is legal in an occupied
// slot, so it says nothing about occupancy.
struct FilterSlot {
    std::atomic<QelVeskIOFilterCallback> callback{nullptr};
    std::atomic<void*> context{nullptr};
};

// Slots change under the filter lock held for writing; Add tests for an empty slot before
// taking it.
FilterSlot g_filterSlots[kFilterSlots];

// A filter that ignores an event has not failed, so one that leaves the initialize event unhandled
// is still installed.
bool Accepted(QelVeskStatus status) {
    return status == QEL_VESK_OK || status == QEL_VESK_ERROR_EVENT_NOT_HANDLED;
}

}  // namespace

namespace IOFilterRegistry {

// Two threads adding to one slot can both pass the first test and both initialize their filter.
// The lock decides, and the loser is terminated again and gets QEL_VESK_ERROR_BAD_INDEX.
QelVeskStatus Add(int32_t slot, QelVeskIOFilterCallback callback, void* context) {
    if (callback == nullptr) return QEL_VESK_ERROR_BAD_PTR;
    if (slot < 0 || slot >= kFilterSlots ||
        g_filterSlots[slot].callback.load(std::memory_order_acquire) != nullptr) {
        return QEL_VESK_ERROR_BAD_INDEX;
    }
    // Runs before the slot is filled, so no walk reaches an uninitialized filter. A refusal leaves
    // the table unchanged and sends no terminate event.
    const QelVeskStatus status = callback(context, QEL_VESK_IOFILTER_EVENT_INITIALIZE, nullptr);
    if (!Accepted(status)) return status;
    bool stored = false;
    {
        ScopedWriteLock lock(g_filterLock);
        FilterSlot& entry = g_filterSlots[slot];
        if (entry.callback.load(std::memory_order_relaxed) == nullptr) {
            // The context goes in before the release store of the callback, so a thread that
            // acquires a non-null callback also sees its context.
            entry.context.store(context, std::memory_order_relaxed);
            entry.callback.store(callback, std::memory_order_release);
            g_filterCount.fetch_add(1, std::memory_order_relaxed);
            stored = true;
        }
    }
    if (stored) return QEL_VESK_OK;
    callback(context, QEL_VESK_IOFILTER_EVENT_TERMINATE, nullptr);
    return QEL_VESK_ERROR_BAD_INDEX;
}

// Copies the pair and empties the slot under the lock, then terminates the filter. A failing
// terminate is only logged, since the slot is already free by then.
QelVeskStatus Remove(int32_t slot) {
    if (slot < 0 || slot >= kFilterSlots) return QEL_VESK_ERROR_BAD_INDEX;
    QelVeskIOFilterCallback callback;
    void* context;
    {
        ScopedWriteLock lock(g_filterLock);
        FilterSlot& entry = g_filterSlots[slot];
        callback = entry.callback.load(std::memory_order_relaxed);
        // Of two threads removing one slot, the second ends here, so the filter is terminated
        // once.
        if (callback == nullptr) return QEL_VESK_ERROR_BAD_INDEX;
        context = entry.context.load(std::memory_order_relaxed);
        entry.callback.store(nullptr, std::memory_order_release);
        entry.context.store(nullptr, std::memory_order_relaxed);
        g_filterCount.fetch_sub(1, std::memory_order_relaxed);
    }
    const QelVeskStatus status = callback(context, QEL_VESK_IOFILTER_EVENT_TERMINATE, nullptr);
    if (!Accepted(status)) {
        char text[512];
        qelVeskLogPrintf("VESK2 warning: %s returned error %d at termination\n",
                         IOFilterToString(callback, context, text, sizeof(text)),
                         static_cast<int>(status));
    }
    return QEL_VESK_OK;
}

// Either output pointer may be null, and on failure neither target is written.
QelVeskStatus GetInfo(int32_t slot, QelVeskIOFilterCallback* outCallback, void** outContext) {
    if (slot < 0 || slot >= kFilterSlots) return QEL_VESK_ERROR_BAD_INDEX;
    ScopedReadLock lock(g_filterLock);
    const FilterSlot& entry = g_filterSlots[slot];
    const QelVeskIOFilterCallback callback = entry.callback.load(std::memory_order_acquire);
    if (callback == nullptr) return QEL_VESK_ERROR_BAD_INDEX;
    if (outCallback != nullptr) *outCallback = callback;
    if (outContext != nullptr) *outContext = entry.context.load(std::memory_order_relaxed);
    return QEL_VESK_OK;
}

// Empty slots just answer an error that is ignored here. The lock is taken anew for each slot, so
// a concurrent Add can fill one already passed.
void RemoveAll() {
    for (int32_t slot = 0; slot < kFilterSlots; ++slot) Remove(slot);
}

uint16_t FilterChunkTree(uint16_t root) {
    ScopedReadLock lock(g_filterLock);
    // With filters in slots 0 and 3 this goes 2, 1, 0 and the loop ends before slot 4.
    int32_t remaining = g_filterCount.load(std::memory_order_relaxed);
    uint16_t id = root;
    for (int32_t slot = 0; slot < kFilterSlots && remaining > 0 && id != CHUNKID_INVALID; ++slot) {
        const FilterSlot& entry = g_filterSlots[slot];
        const QelVeskIOFilterCallback callback = entry.callback.load(std::memory_order_acquire);
        if (callback == nullptr) continue;
        void* context = entry.context.load(std::memory_order_relaxed);
        uint16_t local = id;
        const QelVeskStatus status =
            callback(context, QEL_VESK_IOFILTER_EVENT_FILTER_CHUNKS, &local);
        // The next filter gets the root this one left. CHUNKID_INVALID ends the walk and is
        // returned.
        id = local;
        --remaining;
        // An error is logged but does not stop the walk, unlike in FilterChunkTreeAfter.
        if (!Accepted(status)) {
            char filter[512];
            char tree[512];
            qelVeskLogPrintf("VESK2 warning: %s returned error %d while filtering chunk tree %s\n",
                             IOFilterToString(callback, context, filter, sizeof(filter)),
                             static_cast<int>(status), ChunkToString(id, tree, sizeof(tree)));
        }
    }
    return id;
}

uint16_t FilterChunkTreeAfter(QelVeskIOFilterCallback callback, void* context, uint16_t id,
                              QelVeskStatus& status, void (*onApply)(int32_t slot, uint16_t id)) {
    status = QEL_VESK_OK;
    ScopedReadLock lock(g_filterLock);
    bool after = false;
    // The slots cannot change under the read lock, so the walk ends at the last installed
    // filter instead of visiting every empty slot behind it.
    int32_t remaining = g_filterCount.load(std::memory_order_relaxed);
    for (int32_t slot = 0; slot < kFilterSlots && remaining > 0 && id != CHUNKID_INVALID; ++slot) {
        const FilterSlot& entry = g_filterSlots[slot];
        const QelVeskIOFilterCallback filter = entry.callback.load(std::memory_order_acquire);
        if (filter == nullptr) continue;
        // Counted before the match test because skipped filters are installed ones too.
        --remaining;
        void* filterContext = entry.context.load(std::memory_order_relaxed);
        if (!after) {
            // The matching filter is itself skipped: with filters in slots 1, 4 and 7 and a match
            // at 4, only 7 sees the tree.
            after = filter == callback && filterContext == context;
            continue;
        }
        if (onApply != nullptr) onApply(slot, id);
        uint16_t local = id;
        const QelVeskStatus answer =
            filter(filterContext, QEL_VESK_IOFILTER_EVENT_FILTER_CHUNKS, &local);
        // id still names the tree as the filter received it, so the warning shows the input. Only
        // then does it take the id the filter left.
        if (!Accepted(answer)) {
            char text[512];
            char tree[512];
            qelVeskLogPrintf("VESK2 warning: %s returned error %d while filtering chunk tree %s\n",
                             IOFilterToString(filter, filterContext, text, sizeof(text)),
                             static_cast<int>(answer), ChunkToString(id, tree, sizeof(tree)));
            status = answer;
            id = local;
            break;
        }
        id = local;
    }
    return id;
}

// Slot 0 is a valid answer, so zero does not mean that nobody handled the event. Errors from
// filters are not logged here and the next filter is asked.
uint32_t SendEvent(uint32_t event, void* argument) {
    ScopedReadLock lock(g_filterLock);
    int32_t remaining = g_filterCount.load(std::memory_order_relaxed);
    for (int32_t slot = 0; slot < kFilterSlots && remaining > 0; ++slot) {
        const FilterSlot& entry = g_filterSlots[slot];
        const QelVeskIOFilterCallback callback = entry.callback.load(std::memory_order_acquire);
        if (callback == nullptr) continue;
        --remaining;
        if (callback(entry.context.load(std::memory_order_relaxed), event, argument) ==
            QEL_VESK_OK) {
            return static_cast<uint32_t>(slot);
        }
    }
    return QEL_VESK_ERROR_BAD_INDEX;
}

}  // namespace IOFilterRegistry
}  // namespace vesk2
