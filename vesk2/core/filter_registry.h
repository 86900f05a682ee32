// The I/O filter registry: 256 slots of {callback, context}. Filters see every new chunk tree
// before it is scheduled (under the filter lock held for reading) and answer the cache
// events. Installation and removal call the filter's own events outside the lock.
#pragma once

#include <atomic>
#include <cstdint>

#include <qel/vesk2.h>

namespace vesk2 {

inline constexpr int32_t kFilterSlots = 256;

extern std::atomic<int32_t> g_filterCount;

namespace IOFilterRegistry {
QelVeskStatus Add(int32_t slot, QelVeskIOFilterCallback callback, void* context);
QelVeskStatus Remove(int32_t slot);
QelVeskStatus GetInfo(int32_t slot, QelVeskIOFilterCallback* outCallback, void** outContext);
void RemoveAll();
// Passes a new tree through the filters; returns the root id they leave.
uint16_t FilterChunkTree(uint16_t root);
// Passes a tree that a filter built while serving another through the filters installed
// after that filter (found by its callback and context; none when it is not installed).
// status receives the first answer that is neither QEL_VESK_OK nor
// QEL_VESK_ERROR_EVENT_NOT_HANDLED (also printed as a warning), and the walk stops there.
// onApply, when given, is told each slot before its filter sees the tree. Returns the id they
// leave.
uint16_t FilterChunkTreeAfter(QelVeskIOFilterCallback callback, void* context, uint16_t id,
                              QelVeskStatus& status,
                              void (*onApply)(int32_t slot, uint16_t id) = nullptr);
// The slot of the first filter that answers QEL_VESK_OK, else QEL_VESK_ERROR_BAD_INDEX.
uint32_t SendEvent(uint32_t event, void* argument);
}  // namespace IOFilterRegistry

}  // namespace vesk2
