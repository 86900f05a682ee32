/*
 * Holds the process-wide parameters, the global locks and the default op attributes. A start
 * replaces the whole parameter record through AcceptParams, which then fills in defaults and
 * limits; an update goes through ApplyParamsUpdate, which stores a few fields one by one because
 * other threads may be reading them. Whether the library is running is a bit inside paramsSize, so
 * size checks mask it out. Default attributes are looked up for the thread first, then globally,
 * and are otherwise zero.
 */
#include "vesk2/core/params.h"

#include <cstddef>
#include <cstring>

#include "vesk2/core/log.h"
#include "vesk2/platform/text.h"

namespace vesk2 {

QelVeskParams g_VeskParams{};

// The records that callers see keep their layouts.
static_assert(sizeof(QelVeskParams) == 176 && offsetof(QelVeskParams, opStorage) == 48 &&
              offsetof(QelVeskParams, pVprintf) == 112 &&
              offsetof(QelVeskParams, threadPriority) == 136 &&
              offsetof(QelVeskParams, threadStackSize) == 160);
static_assert(sizeof(QelVeskOpAttr) == 48 && offsetof(QelVeskOpAttr, userTag) == 28 &&
              offsetof(QelVeskOpAttr, userPtr) == 32);
static_assert(sizeof(QelVeskStatistics) == 224 && sizeof(QelVeskStat) == 80 &&
              offsetof(QelVeskStat, mode) == 72 && sizeof(QelVeskDirEntry) == 1048 &&
              offsetof(QelVeskDirEntry, fullPath) == 24 && sizeof(QelVeskOverlayRecord) == 600 &&
              offsetof(QelVeskOverlayRecord, src) == 308 && sizeof(QelVeskResolveRecord) == 1040 &&
              sizeof(QelVeskOpenParams) == 24 && sizeof(QelVeskBuffer) == 16 &&
              sizeof(QelVeskIOFilterRange) == 24 &&
              offsetof(QelVeskProfileIODetail, chunkId) == 40);
static_assert(offsetof(QelVeskDirEntry, statFlags) == 8 &&
              offsetof(QelVeskDirEntry, nameLength) == 12 &&
              offsetof(QelVeskDirEntry, fullPathLength) == 14 &&
              offsetof(QelVeskDirEntry, offsetToName) == 16 &&
              offsetof(QelVeskProfileIODetail, deadline) == 24 &&
              offsetof(QelVeskProfileIODetail, pPath) == 32 &&
              offsetof(QelVeskProfileIODetail, priority) == 42);

HoxRwlock g_defaultAttrLock;
HoxMutex g_opWaitMutex;
// Tied to g_opWaitMutex: a waiter tests its op and starts to wait under that mutex, so a broadcast
// made under it cannot fall between the two.
HoxCond g_opWaitCond;
HoxMutex g_chunkMutex;
HoxRwlock g_filterLock;
HoxRwlock g_overlayLock;

std::atomic<bool> g_globalsMadeByInitialize{false};
std::atomic<int32_t> g_suspendCount{0};
std::atomic<int32_t> g_overlayCount{0};

namespace {

// While this is false, Op::Allocate refuses to hand out records.
std::atomic<bool> g_globalsCreated{false};

// The global default attributes, under g_defaultAttrLock; their set flag is read before the
// lock is taken.
QelVeskOpAttr g_globalDefault GUARDED_BY(g_defaultAttrLock){};
std::atomic<bool> g_globalDefaultSet{false};

// Needs no lock, being per thread. It holds zeros whenever the flag below is false, which
// qelVeskGetThreadDefaultOpAttr relies on.
thread_local QelVeskOpAttr t_threadDefault{};
thread_local bool t_threadDefaultSet = false;

// Returns a value so that it can initialise g_locksMade and thereby run during static
// initialisation. The op-wait mutex is set up before the condition that is given it.
bool MakeGlobalLocks() {
    HoxRwlockInit(g_defaultAttrLock, "QelVeskDefaultOpAttr");
    HoxMutexInit(g_opWaitMutex, kHoxMutexPlain, "QelVeskOpWait");
    HoxCondInit(g_opWaitCond, g_opWaitMutex, "QelVeskOpWait");
    HoxMutexInit(g_chunkMutex, kHoxMutexRecursive, "QelVeskChunk");
    HoxRwlockInit(g_filterLock, "QelVeskIOFilter");
    HoxRwlockInitDefault(g_overlayLock);
    return true;
}

// Made at load time, before any call can reach them; never destroyed.
[[maybe_unused]] const bool g_locksMade = MakeGlobalLocks();

// Looks at raw bytes, so any padding inside the record has to be zero too.
bool IsAllZero(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

void* DefaultMemcpy(void* dst, const void* src, size_t n) {
    return MemCpy(dst, src, n);
}

}  // namespace

void SetInitialized(bool initialized) {
    // The bit shares its word with the record size, so it is changed by an atomic or/and that
    // leaves the size bits alone. Release order makes the parameter writes before it visible to a
    // thread that acquires the word.
    std::atomic_ref<uint16_t> word(g_VeskParams.paramsSize);
    if (initialized) {
        word.fetch_or(kInitializedBit, std::memory_order_release);
    } else {
        word.fetch_and(static_cast<uint16_t>(~kInitializedBit), std::memory_order_release);
    }
}

QelVeskStatus AcceptParams(const QelVeskParams& params) {
    // On a size mismatch nothing has been copied yet, so the message goes through whatever print
    // hook g_VeskParams held before.
    if ((params.paramsSize & ~kInitializedBit) != kParamsSize) {
        qelVeskLogPrintf("qelVeskInitialize: Unsupported paramsSize (%d, most recent is %d).\n",
                         static_cast<int>(params.paramsSize), static_cast<int>(kParamsSize));
        return QEL_VESK_ERROR_BAD_SIZE;
    }
    std::memcpy(&g_VeskParams, &params, sizeof(QelVeskParams));
    // A record read back from qelVeskGetParams carries the initialised bit: the library is
    // running only once this start has succeeded.
    g_VeskParams.paramsSize &= static_cast<uint16_t>(~kInitializedBit);
    if (g_VeskParams.pMemcpy == nullptr) g_VeskParams.pMemcpy = DefaultMemcpy;
    // The start is traced as soon as its trace bits are known, also when it is refused below.
    VESK_TRACE(kTraceApi, "api", "qelVeskInitialize", "\n");

    QelVeskParams& p = g_VeskParams;
    // Both 0 and values that are too large end at the default, so pathMax is not 0 after this and
    // path records have a flag byte.
    if (p.pathMax == 0 || p.pathMax > kDefaultPathMax) p.pathMax = kDefaultPathMax;
    // The index is the thread class, shared by the priority, stack size and affinity arrays.
    // ApplyParamsUpdate has its own copy of these priorities, and the two must stay equal for -1
    // to mean the same in both.
    static constexpr int32_t kDefaultPriority[3] = {260, 700, 260};
    static constexpr int32_t kMinimumStack[3] = {0x14000, 0x4000, 0x4000};
    for (int i = 0; i < 3; ++i) {
        if (p.threadPriority[i] == -1) p.threadPriority[i] = kDefaultPriority[i];
    }
    for (int i = 0; i < 3; ++i) {
        // Stack sizes are raised to the minimum but not capped, so 0 gives the minimum.
        if (p.threadStackSize[i] < kMinimumStack[i]) p.threadStackSize[i] = kMinimumStack[i];
    }
    // The counts are brought into range rather than refused: here 0 becomes 1 and 5 becomes 2.
    if (p.ioQueueCount == 0) p.ioQueueCount = 1;
    if (p.ioQueueCount >= 3) p.ioQueueCount = 2;
    if (p.ioThreadCount == 0) p.ioThreadCount = 1;
    if (p.ioThreadCount >= 4) p.ioThreadCount = 3;
    if (p.maxChunkSize == 0) p.maxChunkSize = kDefaultMaxChunkSize;
    // Unlike the I/O threads, 0 gives 2 here and not the lowest count; 4 or more gives 3.
    if (p.decompressorThreadCount == 0) p.decompressorThreadCount = 2;
    if (p.decompressorThreadCount >= 4) p.decompressorThreadCount = 3;

    // reserved0 may be 0 or 1, while the others must be 0. The new record is already in
    // g_VeskParams at this point, so the message goes to its own print hook.
    if (p.padding[0] != 0 || p.padding[1] != 0 || p.reserved3 != 0 || p.reserved4 != 0 ||
        p.reserved0 >= 2) {
        qelVeskLogPrintf("VESK2 ERROR: A reserved, padding, or extraFlags field is not zero.\n");
        return QEL_VESK_ERROR_BAD_SIZE;
    }
    return QEL_VESK_OK;
}

// Fields not stored here, such as pathMax, the queue and thread counts and the stack sizes, keep
// their values from the start; existing path records depend on pathMax staying the same. Each
// store is atomic by itself, but the set is not, so a reader may see new and old fields together.
void ApplyParamsUpdate(const QelVeskParams& params) {
    QelVeskParams& p = g_VeskParams;
    StoreRelaxed(p.traceFlags, params.traceFlags);
    // The splitter needs a maximum above 0: an update to 0 means the start's default.
    StoreRelaxed(p.maxChunkSize,
                 params.maxChunkSize != 0 ? params.maxChunkSize : kDefaultMaxChunkSize);
    StoreRelaxed(p.pVprintf, params.pVprintf);
    StoreRelaxed(p.pProfileCallback, params.pProfileCallback);
    StoreRelaxed(p.pMemcpy, params.pMemcpy != nullptr ? params.pMemcpy : DefaultMemcpy);
    static constexpr int32_t kDefaultPriority[3] = {260, 700, 260};
    for (int i = 0; i < 3; ++i) {
        // -1 keeps its meaning of "the class's default" after an update too.
        const int32_t priority =
            params.threadPriority[i] == -1 ? kDefaultPriority[i] : params.threadPriority[i];
        StoreRelaxed(p.threadPriority[i], priority);
        StoreRelaxed(p.threadAffinity[i], params.threadAffinity[i]);
    }
}

// Trace bits go first, so that new trace lines stop before the hooks are dropped. Printing still
// works afterwards, because qelVeskVprintf falls back to the C library when the hook is null.
void ClearParamsHooks() {
    StoreRelaxed(g_VeskParams.traceFlags, 0u);
    StoreRelaxed(g_VeskParams.pVprintf, QelVeskVprintfHook{nullptr});
    StoreRelaxed(g_VeskParams.pMemcpy, QelVeskMemcpyHook{nullptr});
    StoreRelaxed(g_VeskParams.pProfileCallback, QelVeskProfileCallback{nullptr});
}

bool GlobalsExist() {
    return g_globalsCreated.load(std::memory_order_acquire);
}

void GlobalsCreate() {
    // Pairs with the acquire load in GlobalsExist: whatever was set up before this call is visible
    // to a thread that sees true, so the globals must be complete by then.
    g_globalsCreated.store(true, std::memory_order_release);
}

void GlobalsDestroy() {
    g_globalsCreated.store(false, std::memory_order_release);
    g_globalsMadeByInitialize.store(false, std::memory_order_relaxed);
}

void GetDefaultOpAttr(QelVeskOpAttr& out) {
    // A thread default replaces the global one as a whole; fields are not merged.
    if (t_threadDefaultSet) {
        out = t_threadDefault;
        return;
    }
    // Testing the flag first avoids the lock when there is no global default. If the default is
    // cleared between the test and the lock, the copy yields zeros, the same as if none were set.
    if (g_globalDefaultSet.load(std::memory_order_acquire)) {
        ScopedReadLock lock(g_defaultAttrLock);
        out = g_globalDefault;
        return;
    }
    std::memset(&out, 0, sizeof(out));
}

}  // namespace vesk2

using namespace vesk2;

extern "C" {

QEL_VESK_API void qelVeskSetGlobalDefaultOpAttr(const QelVeskOpAttr* attr) {
    VESK_TRACE(kTraceApi, "api", "qelVeskSetGlobalDefaultOpAttr", "\n");
    ScopedWriteLock lock(g_defaultAttrLock);
    // An all-zero record equals having no default, so it clears the flag and readers skip the
    // lock.
    if (attr == nullptr || IsAllZero(attr, sizeof(*attr))) {
        std::memset(&g_globalDefault, 0, sizeof(g_globalDefault));
        g_globalDefaultSet.store(false, std::memory_order_release);
    } else {
        g_globalDefault = *attr;
        g_globalDefaultSet.store(true, std::memory_order_release);
    }
}

// Without a global default, out is zeroed and the result is false. out must not be null.
QEL_VESK_API bool qelVeskGetGlobalDefaultOpAttr(QelVeskOpAttr* out) {
    if (!g_globalDefaultSet.load(std::memory_order_acquire)) {
        std::memset(out, 0, sizeof(*out));
        return false;
    }
    ScopedReadLock lock(g_defaultAttrLock);
    *out = g_globalDefault;
    return true;
}

QEL_VESK_API void qelVeskSetThreadDefaultOpAttr(const QelVeskOpAttr* attr) {
    VESK_TRACE(kTraceApi, "api", "qelVeskSetThreadDefaultOpAttr", "\n");
    if (attr == nullptr) {
        std::memset(&t_threadDefault, 0, sizeof(t_threadDefault));
        t_threadDefaultSet = false;
    } else {
        // An all-zero record counts as set here, unlike in the global setter, so a thread can use
        // it to hide the global default; passing null lifts it.
        t_threadDefault = *attr;
        t_threadDefaultSet = true;
    }
}

QEL_VESK_API bool qelVeskGetThreadDefaultOpAttr(QelVeskOpAttr* out) {
    *out = t_threadDefault;
    return t_threadDefaultSet;
}

QEL_VESK_API void qelVeskGetDefaultOpAttr(QelVeskOpAttr* out) {
    GetDefaultOpAttr(*out);
}

// out may be null, which makes the call a plain test of whether the library is running.
QEL_VESK_API bool qelVeskGetParams(QelVeskParams* out) {
    if (!IsInitialized()) return false;
    if (out != nullptr) std::memcpy(out, &g_VeskParams, sizeof(QelVeskParams));
    return true;
}

QEL_VESK_API void qelVeskUpdateParams(const QelVeskParams* params) {
    // A null record, a wrong size or a library that is not running makes the update do nothing,
    // without a message.
    if (params == nullptr || (params->paramsSize & ~kInitializedBit) != kParamsSize) return;
    if (!IsInitialized()) return;
    ApplyParamsUpdate(*params);
}

// The strings are compared as given, without normalising: "a//b" and "a/b" differ here although
// Set stores the same text for both.
QEL_VESK_API int32_t qelVeskPathCompare(const char* a, const char* b) {
    return StrCmp(a, b);
}

QEL_VESK_API int32_t qelVeskPathCompareN(const char* a, const char* b, uint64_t n) {
    return StrNCmp(a, b, n);
}

}  // extern "C"
