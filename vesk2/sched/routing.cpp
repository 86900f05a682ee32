// Start and stop of the three schedulers, and the choice of a scheduler for each chunk.
#include <cstring>

#include "vesk2/core/log.h"
#include "vesk2/platform/format.h"
#include "vesk2/platform/host_services.h"
#include "vesk2/platform/hox_time.h"
#include "vesk2/platform/text.h"
#include "vesk2/sched/scheduler.h"

namespace vesk2 {
namespace {

// A prefix match: only the first m_nameLength characters of the path are compared, and a missing
// path or text is refused. Initialize measures m_nameLength, so the answer means nothing before
// the scheduler has started.
bool AcceptByName(Scheduler& s, const HashedPath* path, int64_t, int64_t) {
    const char* text = path != nullptr ? HashedPathOps::Text(*path) : nullptr;
    return text != nullptr && StrNCmp(text, s.m_name, s.m_nameLength) == 0;
}

// Ignores the scheduler's name and asks the host where this byte range lies. A failed query counts
// as a refusal, so the chunk goes on to the next scheduler in the list.
bool DiscMapAccept(Scheduler&, const HashedPath* path, int64_t offset, int64_t length) {
    const char* text = path != nullptr ? HashedPathOps::Text(*path) : nullptr;
    int32_t answer = 0;
    return HostDiscMapPlacement(text, offset, length, &answer) == 0 && answer != 0;
}

// Newest first. With two I/O queues the order is g_ioScheduler2, g_ioScheduler,
// g_callbackScheduler; chunks cache positions in this list, so changing the order changes what a
// cached number means.
Scheduler* g_schedulerHead = nullptr;

void ThreadEntry(void* argument) {
    static_cast<Scheduler*>(argument)->Thread();
}

// Counts from 1 and gives null past the end, which lets ForChunk choose afresh when a cached
// position no longer exists.
Scheduler* NthScheduler(uint32_t n) {
    Scheduler* s = g_schedulerHead;
    for (uint32_t i = 1; s != nullptr && i < n; ++i) s = s->m_next;
    return s;
}

// The inverse of NthScheduler. A scheduler that is not linked gives 0, the value ForChunk reads as
// "nothing cached".
uint32_t ListPosition(const Scheduler* target) {
    uint32_t n = 1;
    for (Scheduler* s = g_schedulerHead; s != nullptr; s = s->m_next, ++n) {
        if (s == target) return n;
    }
    return 0;
}

void DestroyPrimitives(Scheduler& s) {
    HoxCondDestroy(s.m_queueFull);
    HoxCondDestroy(s.m_wakeup);
    HoxMutexDestroy(s.m_mutex);
}

// Does nothing if already started. On failure the scheduler ends up not started and not linked,
// with its threads joined, so the caller need not stop it.
QelVeskStatus Initialize(Scheduler& s) {
    if (s.Started()) return QEL_VESK_OK;
    // The callback scheduler has a single thread whatever the parameters say. The clamp below
    // keeps every index into m_threads in range.
    s.m_threadCount = s.m_isCallback ? 1 : static_cast<int32_t>(g_VeskParams.ioThreadCount);
    if (s.m_threadCount < 1) s.m_threadCount = 1;
    if (s.m_threadCount > kMaxSchedulerThreads) s.m_threadCount = kMaxSchedulerThreads;
    s.m_nameLength = StrLen(s.m_name);
    HoxMutexInit(s.m_mutex, kHoxMutexPlain, "QelVeskScheduler");
    HoxCondInit(s.m_wakeup, s.m_mutex, "QelVeskSchedulerWakeup");
    HoxCondInit(s.m_queueFull, s.m_mutex, "QelVeskSchedulerQueueFull");
    {
        ScopedLock lock(s.m_mutex);
        s.m_executing = 0;
        s.m_kickCount = 0;
        s.m_busySkip = 0;
        s.m_skipWaitsOnChildren = true;
        s.m_highWater.store(0);
        s.m_queueCount.store(0);
        s.m_queuePosition = 0;
        s.m_busyGateCount = 0;
        s.m_lastRemovedPosition = 0;
        s.m_queueFullWaiters = 0;
        std::memset(s.m_queue, 0, sizeof(s.m_queue));
        s.ResetModel();
    }
    s.m_initialized.store(1, std::memory_order_release);
    const int cls = s.m_isCallback ? 2 : 0;
    HoxThreadAttributes attributes{};
    attributes.stackSize = g_VeskParams.threadStackSize[cls];
    attributes.affinityMask = g_VeskParams.threadAffinity[cls];
    attributes.priority = LoadRelaxed(g_VeskParams.threadPriority[cls]);
    if (s.m_isCallback) {
        StrLCpy(attributes.name, "QelVeskCallback", sizeof(attributes.name));
    } else if (s.m_nameLength == 0) {
        StrLCpy(attributes.name, "QelVeskIO", sizeof(attributes.name));
    } else {
        SNPrintf(attributes.name, sizeof(attributes.name), "QelVeskIO %s", s.m_name);
    }
    // Must come before the first thread is created: Thread leaves its loop when stopping with an
    // empty queue, and an earlier Stop leaves the flag set.
    s.m_stopping.store(0, std::memory_order_release);
    for (int32_t i = 0; i < s.m_threadCount; ++i) {
        const int32_t status = HoxThreadCreate(&s.m_threads[i], &attributes, ThreadEntry, &s);
        if (status != 0) {
            {
                // The flag changes under the mutex a thread holds while it tests it. Otherwise a
                // thread could see the old value, miss the broadcast and sleep without limit on
                // its empty queue, and the join would hang.
                ScopedLock lock(s.m_mutex);
                s.m_stopping.store(1, std::memory_order_release);
                HoxCondBroadcast(s.m_wakeup);
            }
            // Joins just the threads that were created: a failure at i = 2 joins 0 and 1.
            for (int32_t j = 0; j < i; ++j) {
                HoxThreadJoin(&s.m_threads[j]);
                HoxThreadClear(&s.m_threads[j]);
            }
            DestroyPrimitives(s);
            s.m_initialized.store(0, std::memory_order_release);
            return static_cast<QelVeskStatus>(status);
        }
    }
    s.m_next = g_schedulerHead;
    g_schedulerHead = &s;
    return QEL_VESK_OK;
}

// The threads leave only once the queue is empty, so the join also waits for chunks still queued.
void Stop(Scheduler& s) {
    if (!s.Started()) return;
    if (!s.Stopping()) {
        {
            ScopedLock lock(s.m_mutex);
            s.m_stopping.store(1, std::memory_order_release);
            HoxCondBroadcast(s.m_wakeup);
        }
        for (int32_t i = 0; i < s.m_threadCount; ++i) {
            HoxThreadJoin(&s.m_threads[i]);
            HoxThreadClear(&s.m_threads[i]);
        }
    }
    DestroyPrimitives(s);
    s.m_initialized.store(0, std::memory_order_release);
    // Unlinks the head alone, so schedulers have to be stopped in the reverse order of their
    // start, as StopIO and Shutdown do.
    if (g_schedulerHead == &s) g_schedulerHead = s.m_next;
    s.m_next = nullptr;
}

// Each failure undoes the steps before it, so InitializeAll has only the callback scheduler left
// to stop.
QelVeskStatus StartIO() {
    QelVeskStatus status = Initialize(g_ioScheduler);
    if (status != QEL_VESK_OK) return status;
    const int32_t loaded = HostModuleLoad(kDiscMapModuleId);
    if (loaded != 0) {
        Stop(g_ioScheduler);
        return static_cast<QelVeskStatus>(loaded);
    }
    if (g_VeskParams.ioQueueCount >= 2) {
        status = Initialize(g_ioScheduler2);
        if (status != QEL_VESK_OK) {
            Stop(g_ioScheduler);
            HostModuleUnload(kDiscMapModuleId);
            return status;
        }
    }
    return QEL_VESK_OK;
}

void StopIO() {
    // Does nothing when the second queue was never started.
    Stop(g_ioScheduler2);
    Stop(g_ioScheduler);
    HostModuleUnload(kDiscMapModuleId);
}

// Whether the scheduler has nothing queued and nothing running.
bool Quiet(Scheduler& s) {
    // The mutex exists only between Initialize and Stop, so this test has to come before the lock.
    if (!s.Started()) return true;
    ScopedLock lock(s.m_mutex);
    return s.QueueCount() == 0 && s.m_executing == 0;
}

}  // namespace

Scheduler g_callbackScheduler;
Scheduler g_ioScheduler;
Scheduler g_ioScheduler2;
HoxMutex g_unscheduleMutex;

namespace {
InsertSearch g_ioSearch;
InsertSearch g_ioSearch2;

// Objects in one source file are constructed in the order they are defined, so this has to stay
// below the schedulers, the searches and the mutex it fills in.
[[maybe_unused]] const bool g_staticsMade = [] {
    g_callbackScheduler.m_isCallback = true;
    g_callbackScheduler.m_accept = AcceptByName;
    g_ioScheduler.m_accept = AcceptByName;
    g_ioScheduler2.m_accept = DiscMapAccept;
    // DiscMapAccept never compares this name. Its length of 1 makes ForChunk call m_accept instead
    // of taking the scheduler at once as an unnamed one.
    g_ioScheduler2.m_name = "/";
    g_ioScheduler.m_search = &g_ioSearch;
    g_ioScheduler2.m_search = &g_ioSearch2;
    g_callbackScheduler.m_executors = &DefaultExecutorTable;
    HoxMutexInit(g_unscheduleMutex, kHoxMutexPlain, "QelVeskUnschedule");
    return true;
}();
}  // namespace

void Scheduler::ResetModel() {
    for (int t = 0; t < kChunkTypeCount; ++t) {
        // Starting guesses, which ExecuteChunk refines by passing measured times to UpdateModel.
        // The range test relies on the enum order from CHUNK_FH_READ to CHUNK_FH_SYNC.
        m_typeCost[t] = (t >= CHUNK_FH_READ && t <= CHUNK_FH_SYNC) ? 6250000 : 100000;
    }
    m_seekCost = 1000000;
    m_seekCostPer64K = 50000;
    m_predictedTime = 0;
    m_predictedPosition = {0, 0};
}

namespace Schedulers {

// Keeps the table's address, so the table must outlive both I/O schedulers. It is set before any
// I/O thread starts, since those threads run chunks through it.
QelVeskStatus InitializeAll(const ExecutorTable& ioExecutors) {
    g_ioScheduler.m_executors = &ioExecutors;
    g_ioScheduler2.m_executors = &ioExecutors;
    QelVeskStatus status = Initialize(g_callbackScheduler);
    if (status != QEL_VESK_OK) return status;
    status = StartIO();
    if (status != QEL_VESK_OK) Stop(g_callbackScheduler);
    return status;
}

void Shutdown() {
    int64_t delay = 1;
    for (;;) {
        // The callback scheduler first: its last callbacks may still queue I/O.
        bool quiet = Quiet(g_callbackScheduler);
        quiet = Quiet(g_ioScheduler) && quiet;
        quiet = Quiet(g_ioScheduler2) && quiet;
        // Each check locks one scheduler at a time, so I/O that finished after the first look may
        // have queued a callback; hence the second look.
        quiet = quiet && Quiet(g_callbackScheduler);
        if (quiet) break;
        VESK_TRACE(kTraceSched, "sched", "Shutdown", "waiting %dms for idle\n",
                   static_cast<int>(delay));
        HoxSleepMs(delay);
        // Waits 1, 2, 4 and so on up to 512 ms, then 1000 ms each time.
        delay = delay * 2 > 1000 ? 1000 : delay * 2;
    }
    StopIO();
    Stop(g_callbackScheduler);
}

namespace {

// The path of a live file or directory handle, else null.
const HashedPath* HandlePath(uint32_t h) {
    if (const FHRecord* fh = LookupFH(h)) return &fh->path;
    if (const DHRecord* dh = LookupDH(h)) return &dh->path;
    return nullptr;
}

}  // namespace

// Call with g_chunkMutex held, as the scheduling code does, because it reads and rewrites the
// chunk's flags. TakeStep clears the cached position when a chunk is newly scheduled.
Scheduler& ForChunk(uint16_t id) {
    ChunkHeader* chunk = ChunkAt(id);
    const uint32_t cached = (chunk->flags & kChunkSchedulerMask) >> kChunkSchedulerShift;
    if (cached > 0) {
        if (Scheduler* s = NthScheduler(cached)) return *s;
    }
    if (chunk->type == CHUNK_NULL || chunk->type == CHUNK_ROOT || chunk->type == CHUNK_CALLBACK) {
        return g_callbackScheduler;
    }
    int64_t offset = 0;
    int64_t length = 0;
    // Only chunks with this flag are read as TransferChunk; the others are judged with offset and
    // length 0.
    if ((chunk->flags & kChunkWantsLocation) != 0) {
        offset = static_cast<TransferChunk*>(chunk)->offset;
        length = static_cast<TransferChunk*>(chunk)->length;
    }
    Scheduler* chosen = nullptr;
    const uint32_t h = Chunk::GetHandle(id);
    if (h != 0) {
        // Without a named scheduler every outcome of the lookup leads to the first I/O
        // scheduler: an unnamed one is taken at once, and an unknown handle falls through to it.
        bool anyNamed = false;
        for (Scheduler* s = g_schedulerHead; s != nullptr; s = s->m_next) {
            anyNamed = anyNamed || s->m_nameLength != 0;
        }
        const HashedPath* path = anyNamed ? HandlePath(h) : nullptr;
        for (Scheduler* s = g_schedulerHead; s != nullptr && chosen == nullptr && path != nullptr;
             s = s->m_next) {
            if (s->m_nameLength == 0 || s->m_accept(*s, path, offset, length)) chosen = s;
        }
    } else {
        const HashedPath* path = Chunk::GetData(id);
        for (Scheduler* s = g_schedulerHead; s != nullptr && chosen == nullptr; s = s->m_next) {
            if (s->m_nameLength == 0 ||
                (path != nullptr && s->m_accept(*s, path, offset, length))) {
                chosen = s;
            }
        }
    }
    // The callback scheduler is in the list too, so the walk can end on it. Chunks that reach this
    // point belong to I/O and go to g_ioScheduler instead.
    if (chosen == nullptr || chosen->m_isCallback) chosen = &g_ioScheduler;
    const uint32_t position = ListPosition(chosen);
    // Two bits hold positions 1 to 3, enough for three schedulers. With two I/O queues
    // g_ioScheduler is stored as 2, and NthScheduler(2) finds it again.
    chunk->flags = static_cast<uint16_t>((chunk->flags & ~kChunkSchedulerMask) |
                                         ((position & 3) << kChunkSchedulerShift));
    return *chosen;
}

// I/O schedulers fill rows 4 and 5 in list order, so with two queues row 4 is g_ioScheduler2. No
// mutex is taken, so the figures may come from slightly different moments.
void GetQueueStats(QelVeskStatistics& stats) {
    int row = 4;
    uint32_t io = 0;
    for (Scheduler* s = g_schedulerHead; s != nullptr; s = s->m_next) {
        QelVeskStatisticsRow* target;
        if (s->m_isCallback) {
            target = &stats.rows[6];
        } else {
            if (io >= g_VeskParams.ioQueueCount || row > 5) continue;
            ++io;
            target = &stats.rows[row++];
        }
        target->current = static_cast<int64_t>(s->QueueCount());
        target->highWater = static_cast<int64_t>(s->m_highWater.load(std::memory_order_relaxed));
        target->maxAvailable = static_cast<int64_t>(kQueueSize);
        target->bytesPerUnit = 2;
    }
}

void ResetHighWater() {
    for (Scheduler* s = g_schedulerHead; s != nullptr; s = s->m_next) {
        ScopedLock lock(s->m_mutex);
        // Restarts from the present count, not zero, since the queued chunks already occupy room.
        // The mutex keeps an Insert from raising the mark between the read and the store.
        s->m_highWater.store(s->QueueCount(), std::memory_order_relaxed);
    }
}

}  // namespace Schedulers
}  // namespace vesk2
