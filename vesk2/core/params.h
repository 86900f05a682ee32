// The library's configuration and global state: its copy of the initialisation record, the
// global locks, the default op attributes and the suspend count.
//
// The global locks are made once, when the library is loaded, and stay valid for the life of
// the process, so that the default-attribute, filter and overlay calls may be made before the
// first start and after a terminate. qelVeskGlobalsCreate and qelVeskGlobalsDestroy only mark
// whether the globals count as existing (ops can be allocated only while they do).
//
// Fields of g_VeskParams that qelVeskUpdateParams may change while the library runs are read
// and written through relaxed atomic references; the rest change only while no other call of
// the library is in progress (initialise and terminate).
#pragma once

#include <atomic>
#include <cstdint>

#include <qel/vesk2.h>

#include "vesk2/platform/hox_lock.h"

namespace vesk2 {

inline constexpr uint16_t kParamsSize = 176;
inline constexpr uint16_t kInitializedBit = 0x0001;
inline constexpr uint16_t kDefaultPathMax = 1024;
inline constexpr uint32_t kDefaultMaxChunkSize = 0x80000;

// Trace bits, one per log tag.
inline constexpr uint32_t kTraceApi = 0x01;
inline constexpr uint32_t kTraceSched = 0x02;
inline constexpr uint32_t kTraceOp = 0x04;
inline constexpr uint32_t kTraceChunk = 0x08;
inline constexpr uint32_t kTraceIo = 0x10;
inline constexpr uint32_t kTraceCache = 0x20;
inline constexpr uint32_t kTraceKobel = 0x40;
inline constexpr uint32_t kTraceOverlay = 0x80;

// Op flags.
inline constexpr uint32_t kOpFlagFastPathAny = 0x001;  // fast path also with a queue
inline constexpr uint32_t kOpFlagSync = 0x080;
inline constexpr uint32_t kOpFlagFastPath = 0x100;
inline constexpr uint32_t kOpFlagLimit = 0x400;

extern QelVeskParams g_VeskParams;

template <typename T>
T LoadRelaxed(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <typename T>
void StoreRelaxed(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

inline bool IsInitialized() {
    return (std::atomic_ref<uint16_t>(g_VeskParams.paramsSize).load(std::memory_order_acquire) &
            kInitializedBit) != 0;
}
void SetInitialized(bool initialized);

inline uint32_t TraceFlags() {
    return LoadRelaxed(g_VeskParams.traceFlags);
}
inline bool TraceOn(uint32_t bit) {
    return (TraceFlags() & bit) != 0;
}
inline uint32_t PathMax() {
    return g_VeskParams.pathMax;
}
inline uint32_t MaxChunkSize() {
    return LoadRelaxed(g_VeskParams.maxChunkSize);
}
inline QelVeskProfileCallback ProfileCallback() {
    return LoadRelaxed(g_VeskParams.pProfileCallback);
}

// Accepts a record for a start: size check, copy, defaults and limits, reserved fields.
// QEL_VESK_OK, or QEL_VESK_ERROR_BAD_SIZE after its message.
QelVeskStatus AcceptParams(const QelVeskParams& params);
// The run-time subset of the record, as qelVeskUpdateParams and a second start apply it.
void ApplyParamsUpdate(const QelVeskParams& params);
// Clears the hooks and trace bits after a terminate.
void ClearParamsHooks();

// The global locks. Lock order, outermost first: a scheduler's mutex, then the chunk mutex;
// the filter lock, then the RAM cache lock, then the chunk mutex. The op-wait mutex is held
// only around op waits and the completion broadcast.
extern HoxRwlock g_defaultAttrLock;
extern HoxMutex g_opWaitMutex;
extern HoxCond g_opWaitCond;
extern HoxMutex g_chunkMutex;  // recursive
extern HoxRwlock g_filterLock;
extern HoxRwlock g_overlayLock;

bool GlobalsExist();
void GlobalsCreate();
void GlobalsDestroy();
// Set when qelVeskInitialize made the globals and must therefore destroy them.
extern std::atomic<bool> g_globalsMadeByInitialize;

// The suspend count: while above 0 no scheduler thread takes a new chunk.
extern std::atomic<int32_t> g_suspendCount;
// Overlays of process 1 with orders 0 to 127.
extern std::atomic<int32_t> g_overlayCount;

// The effective default attributes: this thread's, else the global ones, else zeros.
void GetDefaultOpAttr(QelVeskOpAttr& out);

}  // namespace vesk2
