// Start and stop of the library, suspension, cancellation, statistics and handle listings.
#include <cstring>

#include "vesk2/api/api_trace.h"
#include "vesk2/api/submit.h"
#include "vesk2/core/chunk.h"
#include "vesk2/core/filter_registry.h"
#include "vesk2/core/log.h"
#include "vesk2/core/op.h"
#include "vesk2/filters/codec_registry.h"
#include "vesk2/filters/overlay.h"
#include "vesk2/filters/overlay_merge.h"
#include "vesk2/native/executors.h"
#include "vesk2/native/kernel_calls.h"
#include "vesk2/platform/format.h"
#include "vesk2/sched/scheduler.h"

namespace vesk2 {
namespace {

uint64_t RecordSize(uint64_t base) {
    return (base + PathMax() + 7) & ~uint64_t{7};
}

// A failed open leaves its descriptor or merged directory behind: close it before the handle
// goes (its other chunks have drained by then).
void ReleaseFailedOpen(uint32_t target) {
    if (FHRecord* fh = LookupFH(target)) {
        const int32_t descriptor = AtomicField(fh->nativeFH).exchange(-1);
        if (descriptor != -1) KernelFileClose(descriptor);
    } else if (DHRecord* dh = LookupDH(target)) {
        if (dh->nativeDH != 0) {
            Overlay::CloseLayers(
                reinterpret_cast<MergedDirectory*>(static_cast<uintptr_t>(dh->nativeDH)));
            dh->nativeDH = 0;
        }
    }
}

void DestroyGlobalsIfMade() {
    if (g_globalsMadeByInitialize.load() && GlobalsExist()) qelVeskGlobalsDestroy();
}

// The storage a start has laid out over the caller's areas. Unless the start keeps it, it is
// taken down again, last first, together with the globals the start made.
class StartRollback {
public:
    StartRollback() = default;
    StartRollback(const StartRollback&) = delete;
    StartRollback& operator=(const StartRollback&) = delete;
    ~StartRollback() {
        if (m_kept) return;
        if (m_chunkStorage) Chunk::StorageTerminate();
        while (m_tableCount > 0) HandleOps::Terminate(*m_tables[--m_tableCount]);
        DestroyGlobalsIfMade();
    }

    QelVeskStatus AddTable(HandleTable& table, void* storage, uint64_t size, uint64_t recordBase) {
        const QelVeskStatus status =
            HandleOps::Initialize(table, storage, size, 8, RecordSize(recordBase));
        if (status == QEL_VESK_OK) m_tables[m_tableCount++] = &table;
        return status;
    }
    QelVeskStatus AddChunkStorage(void* storage, uint64_t size) {
        const QelVeskStatus status = Chunk::StorageInitialize(storage, size);
        m_chunkStorage = status == QEL_VESK_OK;
        return status;
    }
    void Keep() { m_kept = true; }

private:
    HandleTable* m_tables[3] = {};
    uint32_t m_tableCount = 0;
    bool m_chunkStorage = false;
    bool m_kept = false;
};

template <typename Visit>
void ForEachLive(HandleTable& table, Visit visit) {
    const StoragePool& pool = table.pool;
    if (!pool.initialized.load(std::memory_order_acquire)) return;
    for (uint32_t i = 0; i < pool.count; ++i) {
        if (!PoolOps::IsUnitAllocated(pool, i)) continue;
        const uint32_t h = LoadUnitWord(PoolOps::Unit(pool, i));
        if (h != 0) visit(h);
    }
}

void FillRow(QelVeskStatisticsRow& row, const StoragePool& pool, int64_t bytesPerUnit) {
    row.current = pool.used.load(std::memory_order_relaxed);
    row.highWater = pool.highWater.load(std::memory_order_relaxed);
    row.maxAvailable = PoolOps::GetCount(pool);
    row.bytesPerUnit = bytesPerUnit;
}

}  // namespace
}  // namespace vesk2

using namespace vesk2;

extern "C" {

QEL_VESK_API void qelVeskGlobalsCreate(void) {
    if (GlobalsExist()) return;
    g_overlayCount.store(0);
    uint64_t count = 0;
    if (Overlay::GetList(kOverlayProcess, 0, 127, nullptr, 0, &count) == QEL_VESK_OK) {
        g_overlayCount.store(static_cast<int32_t>(count));
    }
    GlobalsCreate();
}

QEL_VESK_API void qelVeskGlobalsDestroy(void) {
    if (GlobalsExist()) GlobalsDestroy();
}

QEL_VESK_API QelVeskStatus qelVeskInitialize(const QelVeskParams* params) {
    if (params == nullptr) {
        qelVeskLogPrintf("qelVeskInitialize: NULL parameters.\n");
        return QEL_VESK_ERROR_BAD_PTR;
    }
    if (IsInitialized()) {
        qelVeskLogPrintf(
            "qelVeskInitialize: WARNING: VESK has already been %sinitialized. Updating parameters "
            "with new values.\n",
            "");
        if ((params->paramsSize & ~kInitializedBit) == kParamsSize) ApplyParamsUpdate(*params);
        return QEL_VESK_OK;
    }
    QelVeskStatus status = AcceptParams(*params);
    if (status != QEL_VESK_OK) return status;
    if (!GlobalsExist()) {
        g_globalsMadeByInitialize.store(true);
        qelVeskGlobalsCreate();
    }
    const QelVeskParams& p = g_VeskParams;
    StartRollback laidOut;
    status = laidOut.AddTable(g_opTable, p.opStorage, p.opStorageSize, kOpRecordBase);
    if (status == QEL_VESK_OK) {
        status = laidOut.AddTable(g_fhTable, p.fhStorage, p.fhStorageSize, kFHRecordBase);
    }
    if (status == QEL_VESK_OK) {
        status = laidOut.AddTable(g_dhTable, p.dhStorage, p.dhStorageSize, kDHRecordBase);
    }
    if (status == QEL_VESK_OK) status = laidOut.AddChunkStorage(p.chunkStorage, p.chunkStorageSize);
    if (status != QEL_VESK_OK) return status;
    InstallDirectoryExecutors();
    g_releaseFailedOpen = ReleaseFailedOpen;
    status = Schedulers::InitializeAll(NativeExecutorTable());
    if (status != QEL_VESK_OK) return status;
    CodecRegistry::SetMaxThreads(p.decompressorThreadCount);
    KernelDirBufferLockCreate();
    SetInitialized(true);
    laidOut.Keep();
    return QEL_VESK_OK;
}

QEL_VESK_API void qelVeskTerminate(void) {
    API_TRACE("qelVeskTerminate");
    if (!IsInitialized()) {
        qelVeskLogPrintf("qelVeskTerminate: WARNING: VESK is not initialized.\n");
        return;
    }
    if (g_suspendCount.load() != 0) {
        g_suspendCount.store(0);
        Schedulers::KickAll();
    }
    Schedulers::Shutdown();
    KernelDirBufferLockDestroy();
    SetInitialized(false);
    IOFilterRegistry::RemoveAll();
    CodecRegistry::UnregisterAll();
    Overlay::RemoveAll(kOverlayProcess);
    g_overlayCount.store(0);
    Chunk::StorageTerminate();
    ForEachLive(g_dhTable, [](uint32_t h) {
        DHRecord* dh = LookupDH(h);
        if (dh == nullptr || dh->nativeDH == 0) return;
        Overlay::CloseLayers(
            reinterpret_cast<MergedDirectory*>(static_cast<uintptr_t>(dh->nativeDH)));
        HandleOps::FreeHandle(g_dhTable, h);
    });
    HandleOps::Terminate(g_dhTable);
    ForEachLive(g_fhTable, [](uint32_t h) {
        FHRecord* fh = LookupFH(h);
        if (fh == nullptr || fh->nativeFH == -1) return;
        KernelFileClose(fh->nativeFH);
        HandleOps::FreeHandle(g_fhTable, h);
    });
    HandleOps::Terminate(g_fhTable);
    HandleOps::Terminate(g_opTable);
    DestroyGlobalsIfMade();
    ClearParamsHooks();
}

QEL_VESK_API void qelVeskSuspend(void) {
    API_TRACE("qelVeskSuspend");
    g_suspendCount.fetch_add(1);
}

QEL_VESK_API int32_t qelVeskGetSuspendCount(void) {
    API_TRACE("qelVeskGetSuspendCount");
    return g_suspendCount.load();
}

QEL_VESK_API bool qelVeskIsSuspended(void) {
    API_TRACE("qelVeskIsSuspended");
    return g_suspendCount.load() > 0;
}

QEL_VESK_API void qelVeskResume(void) {
    API_TRACE("qelVeskResume");
    int32_t count = g_suspendCount.load();
    while (count > 0 && !g_suspendCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count == 1) Schedulers::KickAll();
}

QEL_VESK_API void qelVeskOpCancel(QelVeskOp op) {
    API_TRACE("qelVeskOpCancel");
    Schedulers::CancelOp(op);
}

QEL_VESK_API void qelVeskCancelAllOps(void) {
    API_TRACE("qelVeskCancelAllOps");
    ForEachLive(g_opTable, [](uint32_t h) {
        OpRecord* op = LookupOp(h);
        if (op == nullptr) return;
        // Read atomically: the op may be one that another thread is filling in right now.
        const uint16_t what = AtomicField(op->what).load(std::memory_order_relaxed);
        if (what == OP_DH_CLOSE || what == OP_FH_CLOSE) return;
        Schedulers::CancelOp(h);
    });
}

QEL_VESK_API void qelVeskShutdownAndCancelOps(void) {
    API_TRACE("qelVeskShutdownAndCancelOps");
    qelVeskCancelAllOps();
    qelVeskTerminate();
}

QEL_VESK_API void qelVeskCloseAllFiles(void) {
    API_TRACE("qelVeskCloseAllFiles");
    ForEachLive(g_fhTable, [](uint32_t h) { qelVeskFHCloseSync(nullptr, h); });
}

QEL_VESK_API bool qelVeskIsIdle(void) {
    API_TRACE("qelVeskIsIdle");
    return Schedulers::IsIdle();
}

QEL_VESK_API void qelVeskGetStatistics(QelVeskStatistics* out) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof(*out));
    if (!IsInitialized()) return;
    FillRow(out->rows[0], g_opTable.pool, static_cast<int64_t>(g_opTable.pool.unitSize));
    FillRow(out->rows[1], g_fhTable.pool, static_cast<int64_t>(g_fhTable.pool.unitSize));
    FillRow(out->rows[2], g_dhTable.pool, static_cast<int64_t>(g_dhTable.pool.unitSize));
    FillRow(out->rows[3], g_chunkStorage.pool, kChunkUnitSize);
    Schedulers::GetQueueStats(*out);
}

QEL_VESK_API void qelVeskResetHighWaterMarks(void) {
    if (!IsInitialized()) return;
    StoragePool* pools[] = {&g_opTable.pool, &g_fhTable.pool, &g_dhTable.pool,
                            &g_chunkStorage.pool};
    for (StoragePool* pool : pools) pool->highWater.store(pool->used.load());
    Schedulers::ResetHighWater();
}

QEL_VESK_API void qelVeskPrintStatistics(void) {
    QelVeskStatistics stats;
    qelVeskGetStatistics(&stats);
    qelVeskLogPrintf("Current VESK statistics:\n");
    if (!IsInitialized()) {
        qelVeskLogPrintf("VESK is not initialized\n");
        return;
    }
    auto line = [](const char* name, const QelVeskStatisticsRow& row) {
        qelVeskLogPrintf(
            "  %18s    current   %5lld highWater  %7lld bytesPerUnit %4lld  max available %8lld\n",
            name, static_cast<long long>(row.current), static_cast<long long>(row.highWater),
            static_cast<long long>(row.bytesPerUnit), static_cast<long long>(row.maxAvailable));
    };
    line("opStorage", stats.rows[0]);
    line("fhStorage", stats.rows[1]);
    line("dhStorage", stats.rows[2]);
    line("chunkStorage", stats.rows[3]);
    const uint32_t queues = g_VeskParams.ioQueueCount;
    for (uint32_t i = 0; i < queues; ++i) {
        char name[80];
        if (i == 0) {
            SNPrintf(name, sizeof(name), "HDD IO queue");
        } else if (i == queues - 1) {
            SNPrintf(name, sizeof(name), "All other IO queue");
        } else {
            SNPrintf(name, sizeof(name), "sched-fail-%d", static_cast<int>(i));
        }
        line(name, stats.rows[4 + (i < 2 ? i : 1)]);
    }
    line("schedCallbackQueue", stats.rows[6]);
}

QEL_VESK_API uint32_t qelVeskGetAllFHs(QelVeskFH* out, uint64_t capacity) {
    API_TRACE("qelVeskGetAllFHs");
    return HandleOps::GetAll(g_fhTable, out, capacity);
}

QEL_VESK_API uint32_t qelVeskGetAllDHs(QelVeskDH* out, uint64_t capacity) {
    API_TRACE("qelVeskGetAllDHs");
    return HandleOps::GetAll(g_dhTable, out, capacity);
}

QEL_VESK_API uint32_t qelVeskGetAllOps(QelVeskOp* out, uint64_t capacity) {
    API_TRACE("qelVeskGetAllOps");
    return HandleOps::GetAll(g_opTable, out, capacity);
}

}  // extern "C"
