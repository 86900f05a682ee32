#include "vesk2/sched/scheduler.h"

#include <x86intrin.h>

#include <cstring>

#include "vesk2/core/debug_text.h"
#include "vesk2/core/log.h"
#include "vesk2/core/profile_event.h"
#include "vesk2/platform/hox_time.h"

namespace vesk2 {
namespace {

// Chunks being executed by this thread: such a thread never waits for room in a queue (it
// may be the one that would make room).
thread_local int32_t t_executingChunks = 0;

std::atomic<bool> g_busyWarningPrinted{false};

uint8_t TypeLocked(uint16_t id) {
    ScopedLock lock(g_chunkMutex);
    return Chunk::Type(id);
}

struct ProfileScope {
    QelVeskProfileCallback callback = ProfileCallback();
    QelVeskProfileRecord record{};
    struct Detail {
        uint64_t thread;
        uint16_t chunk;
        uint8_t type;
    } detail{};
    ProfileScope(ProfileEvent event, uint16_t id) {
        if (callback == nullptr) return;
        detail = {HoxThreadSelf(), id, TypeLocked(id)};
        record.detail = &detail;
        record.event = static_cast<uint8_t>(event);
        record.startTsc = __rdtsc();
    }
    ~ProfileScope() {
        if (callback == nullptr) return;
        record.endTsc = __rdtsc();
        callback(&record);
    }
};

int64_t WallTargetUs(int64_t ns) {
    const int64_t now = HoxTimeNowUs();
    return now + HoxNsToUs(ns);
}

// Whether a single queued chunk can run now, so that waking a thread for it is worth it.
bool CanRunNow(Scheduler& s, uint16_t id) REQUIRES(s.m_mutex, g_chunkMutex) {
    if (!Chunk::IsEligible(id, false)) return false;
    ChunkHeader* chunk = ChunkAt(id);
    if (chunk->type == CHUNK_CALLBACK &&
        static_cast<CallbackChunk*>(chunk)->callback(chunk, 0) == QEL_VESK_ERROR_DEFERRED) {
        return false;
    }
    if (chunk->gate != CHUNKID_INVALID) {
        if (s.m_busyGateCount != 0) return false;
        ChunkHeader* gate = ChunkAt(chunk->gate);
        if (static_cast<CallbackChunk*>(gate)->callback(gate, 0) == QEL_VESK_ERROR_DEFERRED) {
            return false;
        }
    }
    return true;
}

// What an insertion into the callback scheduler learnt of its chunk while it held the chunk
// mutex: a ROOT or NULL chunk whose children are still running cannot run yet; anything else
// (or a chunk that was not tested) may.
enum class Inserted : uint8_t { MayRun, Waiting };

// The callback scheduler's test of a chunk it is about to queue. Only a ROOT or NULL chunk is
// judged, by its children alone, so that no CALLBACK or gate probe is added to the ones the
// scans make.
Inserted CallbackInsertion(uint16_t id) REQUIRES(g_chunkMutex) {
    const uint8_t type = Chunk::Type(id);
    if (type != CHUNK_ROOT && type != CHUNK_NULL) return Inserted::MayRun;
    return Chunk::IsEligible(id, false) ? Inserted::MayRun : Inserted::Waiting;
}

// Wakes the scheduler's threads after an insertion (none while one of them executes: it takes
// the next chunk by itself).
//
// The callback scheduler queues at the end, behind the chunks its thread has found waiting, so
// only the new chunk can give a thread in its timed wait work; that thread looks at the whole
// queue again when a kick, a completion or the 50 ms time-out ends the wait. A thread that
// sleeps without a time limit (it went to sleep with an empty queue) is always woken, so that
// it moves to the timed wait. The events that can let a queued chunk of the callback scheduler
// run, and the wake each gives:
// - a child completed by an I/O thread, or any chunk completed on the fast path of another
//   scheduler: ExecuteChunk's tail kicks the parent's scheduler (broadcast; the busy skip goes
//   back to the parent, or to the front unless every skipped chunk waits for its children);
// - a chunk completed by the callback thread itself: that thread moves the busy skip back the
//   same way and scans again without sleeping;
// - a zlib job done, work-buffer space released, a resume, a cancel or reschedule: a kick, or
//   the reset and broadcast that ends a removal;
// - anything else (a readdir callback run on the submitting thread when a tree is released
//   unrun lowers a loose count and kicks no one; a child completed outside a scheduler): the
//   thread is in its timed wait, since the queue is not empty and every insertion wakes an
//   untimed sleeper, so it looks again within 50 ms; and when other chunks keep it from
//   reaching the wait's end, the first completion 50 ms after a partial skip was kept resets
//   the busy counters, so the whole queue is looked at again.
// I/O schedulers broadcast when more than one chunk is queued, and for a single chunk only
// when it can run now.
void WakeAfterInsertion(Scheduler& s, Inserted inserted) REQUIRES(s.m_mutex) {
    const uint64_t count = s.QueueCount();
    if (count == 0 || s.m_executing > 0) return;
    if (s.m_isCallback) {
        if (inserted == Inserted::MayRun || s.m_untimedSleepers > 0) HoxCondBroadcast(s.m_wakeup);
        return;
    }
    if (count > 1) {
        HoxCondBroadcast(s.m_wakeup);
        return;
    }
    bool runnable;
    {
        ScopedLock lock(g_chunkMutex);
        runnable = CanRunNow(s, s.At(0));
    }
    if (runnable) HoxCondBroadcast(s.m_wakeup);
}

// What the scheduler keeps of a chunk it completed: the tree may be gone right after.
struct Completion {
    bool isRoot = false;
    int64_t end = 0;  // just after the completion: the model's sample ends here
};

}  // namespace

// Moves the prediction over the chunk about to run, from now; keeps what the model update
// needs and the chunk's flags.
void Scheduler::StartUngated(uint16_t id, ExecutionStart& started) {
    started.previous = m_predictedPosition;
    started.start = qelVeskTimeNow();
    m_predictedTime = started.start;
    int32_t effective = 0, higher = 0, equal = 0, misses = 0;
    EstimateChunk(id, effective, 0, higher, equal, misses, m_predictedTime, m_predictedPosition);
    const ChunkHeader* chunk = ChunkAt(id);
    started.type = chunk->type;
    started.wantsLocation = (chunk->flags & kChunkWantsLocation) != 0;
    started.weight = chunk->weight;
    started.position = started.wantsLocation ? ChunkPosition(id) : PredictedPosition{};
    started.flags = chunk->flags;
    started.estimated = true;
}

void Scheduler::Insert(uint64_t position, uint16_t id) {
    const uint64_t count = QueueCount();
    if (position > count) position = count;
    if (position == 0 && count > 0) {
        m_queuePosition = (m_queuePosition + kRingSize - 1) % kRingSize;
        m_queue[m_queuePosition] = id;
    } else {
        if (count - position > 0) Shift(position, count - position, +1);
        At(position) = id;
    }
    m_queueCount.store(count + 1, std::memory_order_relaxed);
    if (count + 1 > m_highWater.load(std::memory_order_relaxed)) {
        m_highWater.store(count + 1, std::memory_order_relaxed);
    }
}

uint16_t Scheduler::Take(uint64_t position) {
    const uint16_t id = At(position);
    if (position > 0) Shift(0, position, +1);
    At(0) = 0;
    m_queuePosition = (m_queuePosition + 1) % kRingSize;
    const uint64_t count = QueueCount() - 1;
    m_queueCount.store(count, std::memory_order_relaxed);
    // Every producer waiting for room may go on now.
    if (count < kQueueLimit && m_queueFullWaiters > 0) HoxCondBroadcast(m_queueFull);
    return id;
}

void Scheduler::Shift(uint64_t start, uint64_t length, int32_t shift) {
    if (shift == 0 || length == 0) return;
    const uint64_t from = (m_queuePosition + start) % kRingSize;
    const uint64_t to =
        (from + kRingSize + static_cast<uint64_t>(static_cast<int64_t>(shift))) % kRingSize;
    const char* strategy;
    if (length == 1) {
        m_queue[to] = m_queue[from];
        strategy = "single";
    } else if (from + length <= kRingSize && to + length <= kRingSize) {
        std::memmove(&m_queue[to], &m_queue[from], length * sizeof(uint16_t));
        strategy = "memmove";
    } else if (shift >= 1) {
        for (uint64_t i = length; i-- > 0;) {
            m_queue[(to + i) % kRingSize] = m_queue[(from + i) % kRingSize];
        }
        strategy = "item-by-item right shift";
    } else {
        for (uint64_t i = 0; i < length; ++i) {
            m_queue[(to + i) % kRingSize] = m_queue[(from + i) % kRingSize];
        }
        strategy = "item-by-item left shift";
    }
    VESK_TRACE(kTraceSched, "sched", "Shift", "start=%d, len=%d, shift=%d (%s)\n",
               static_cast<int>(start), static_cast<int>(length), shift, strategy);
    if (TraceOn(kTraceSched)) PrintQueue();
}

void Scheduler::PrintQueue() {
    if (!TraceOn(kTraceSched)) return;
    VESK_TRACE(kTraceSched, "sched", "PrintQueue",
               "queueCount=%d, queuePosition=%d, QUEUE_SIZE=%d\n", static_cast<int>(QueueCount()),
               static_cast<int>(m_queuePosition), static_cast<int>(kQueueSize));
    for (uint64_t group = 0; group < kRingSize; group += 16) {
        bool any = false;
        for (uint64_t i = 0; i < 16; ++i) any = any || m_queue[group + i] != 0;
        if (!any) continue;
        const uint16_t* q = &m_queue[group];
        VESK_TRACE(kTraceSched, "sched", "PrintQueue",
                   "[%d-%d]  %d %d %d %d  %d %d %d %d  %d %d %d %d  %d %d %d %d\n",
                   static_cast<int>(group), static_cast<int>(group + 15), q[0], q[1], q[2], q[3],
                   q[4], q[5], q[6], q[7], q[8], q[9], q[10], q[11], q[12], q[13], q[14], q[15]);
    }
}

uint16_t Scheduler::NextEligible(uint64_t& takenPosition, ExecutionStart& started) {
    PrintQueue();
    if (m_busySkip > QueueCount()) {
        // Nothing is reset: the scan below finds nothing, and the bounded wait that follows
        // clears the counters.
        qelVeskLogPrintf("Warning m_busySkip %lu, m_queueCount %lu\n",
                         static_cast<unsigned long>(m_busySkip),
                         static_cast<unsigned long>(QueueCount()));
    }
    ScopedLock lock(g_chunkMutex);
    const uint64_t count = QueueCount();
    uint16_t taken = CHUNKID_INVALID;
    for (uint64_t p = m_busySkip; p < count && taken == CHUNKID_INVALID; ++p) {
        const uint16_t id = At(p);
        ChunkHeader* chunk = ChunkAt(id);
        bool take = false;
        const bool eligible = Chunk::IsEligible(id, false);
        if (eligible &&
            !(chunk->type == CHUNK_CALLBACK &&
              static_cast<CallbackChunk*>(chunk)->callback(chunk, 0) == QEL_VESK_ERROR_DEFERRED)) {
            if (chunk->gate == CHUNKID_INVALID) {
                take = true;
            } else if (m_busyGateCount == 0) {
                ChunkHeader* gate = ChunkAt(chunk->gate);
                take =
                    static_cast<CallbackChunk*>(gate)->callback(gate, 0) != QEL_VESK_ERROR_DEFERRED;
                if (!take) ++m_busyGateCount;
            } else {
                ++m_busyGateCount;
            }
        }
        if (!take) {
            if (eligible || (chunk->type != CHUNK_ROOT && chunk->type != CHUNK_NULL)) {
                m_skipWaitsOnChildren = false;
            }
            ++m_busySkip;
            continue;
        }
        Take(p);
        takenPosition = p;
        taken = id;
    }
    // The result is traced as it was taken, before it is marked executing.
    if (TraceOn(kTraceSched)) {
        char text[512];
        VESK_TRACE(kTraceSched, "sched", "NextEligible", "%s\n",
                   ChunkToString(taken, text, sizeof(text)));
    }
    if (taken != CHUNKID_INVALID) {
        Chunk::MarkExecuting(taken);
        PrintQueue();
        if (ChunkAt(taken)->gate == CHUNKID_INVALID) StartUngated(taken, started);
    }
    return taken;
}

QelVeskStatus Scheduler::ExecuteChunk(uint16_t id, bool fastPath, uint64_t takenPosition,
                                      ExecutionTail* tail, const ExecutionStart* started) {
    QelVeskStatus result = QEL_VESK_OK;
    ChunkHeader* gate = nullptr;
    Completion done;
    // Filled in the hold that completes the chunk; run by the caller on the fast path.
    ExecutionTail own;
    ExecutionTail& after = tail != nullptr ? *tail : own;
    ExecutionStart begun;
    if (started != nullptr && started->estimated) {
        begun = *started;
    } else {
        // An ungated chunk is estimated in the same hold: nothing runs between the two.
        ScopedLock lock(g_chunkMutex);
        const uint16_t gateId = ChunkAt(id)->gate;
        if (gateId != CHUNKID_INVALID) {
            gate = ChunkAt(gateId);
            begun.previous = m_predictedPosition;
        } else {
            StartUngated(id, begun);
        }
    }
    if (gate != nullptr) {
        ChunkCallback gateCallback = static_cast<CallbackChunk*>(gate)->callback;
        const QelVeskStatus answer = gateCallback(gate, 1);
        if (answer == QEL_VESK_ERROR_DEFERRED) {
            ++m_busyGateCount;
            result = answer;
        } else if (answer == QEL_VESK_OK) {
            if (takenPosition != 0 && m_busyGateCount != 0) {
                // An earlier chunk found a gate busy: this one must not overtake it.
                gateCallback(gate, 2);
                if (!fastPath) {
                    const uint64_t position =
                        takenPosition < QueueCount() ? takenPosition : QueueCount();
                    Insert(position, id);
                    if (position < m_busySkip) m_busySkip = position;
                }
                ++m_busyGateCount;
                m_predictedTime = 0;
                ScopedLock lock(g_chunkMutex);
                Chunk::ClearExecuting(id);
                return QEL_VESK_ERROR_DEFERRED;
            }
        } else {
            result = answer;
        }
    }
    if (gate != nullptr) {
        ScopedLock lock(g_chunkMutex);
        const PredictedPosition previous = begun.previous;
        StartUngated(id, begun);
        begun.previous = previous;
    }
    const PredictedPosition previous = begun.previous;
    const uint16_t flags = begun.flags;
    const int64_t start = begun.start;
    const uint32_t kicksBefore = m_kickCount;
    HoxMutexUnlock(m_mutex);
    {
        ++t_executingChunks;
        // The chunk's own error (a gate's) or the executor's; whether the bookkeeping of an
        // execution follows it.
        bool finish = false;
        if (result == QEL_VESK_OK ||
            (result == QEL_VESK_ERROR_CANCELLED && (flags & kChunkCancelled) != 0)) {
            result = Chunk::Run(id, flags, begun.type, *m_executors);
            finish = Chunk::RunNeedsFinish(begun.type, result);
        } else if (result != QEL_VESK_ERROR_DEFERRED) {
            // Completed by its gate's error without running: the handle is given back all the same.
            finish = true;
        }
        --t_executingChunks;
        if (result == QEL_VESK_ERROR_DEFERRED && finish) {
            ScopedLock lock(g_chunkMutex);
            Chunk::FinishExecutionHeld(id);
        }
        if (result != QEL_VESK_ERROR_DEFERRED) {
            ScopedLock lock(g_chunkMutex);
            if (finish) Chunk::FinishExecutionHeld(id);
            done.isRoot = Chunk::Complete(id, result);
            done.end = qelVeskTimeNow();
            // The parents' schedulers, read now: once the chunk is completed the tree may be
            // freed by the thread that runs the ROOT.
            for (uint32_t n = 0;; ++n) {
                const uint16_t parent = Chunk::GetParent(id, n);
                if (parent == CHUNKID_INVALID) break;
                Scheduler* target = &Schedulers::ForChunk(parent);
                if (target == &g_callbackScheduler) {
                    if (after.callbackParentCount < 4) {
                        after.callbackParents[after.callbackParentCount++] = parent;
                    } else {
                        after.callbackParentsUnknown = true;
                    }
                }
                bool known = target == this;
                for (int k = 0; k < after.kickCount; ++k) known = known || after.kick[k] == target;
                if (!known && after.kickCount < 4) after.kick[after.kickCount++] = target;
            }
        }
    }
    HoxMutexLock(m_mutex);
    if (result == QEL_VESK_ERROR_DEFERRED) {
        if (!fastPath) {
            const uint64_t position = takenPosition < QueueCount() ? takenPosition : QueueCount();
            Insert(position, id);
            if (begun.type == CHUNK_ROOT && m_kickCount == kicksBefore && m_busySkip == position) {
                // A ROOT waits for the other chunks of its handle. No probe passes it over as
                // one does a callback, so the next scan starts behind it; each of those chunks
                // kicks this scheduler when it completes (its own ROOT is queued here).
                m_busySkip = position + 1;
                m_skipWaitsOnChildren = false;
            } else if (position < m_busySkip) {
                m_busySkip = position;
            }
        }
        ScopedLock lock(g_chunkMutex);
        Chunk::ClearExecuting(id);
        if (m_executing <= 1) m_predictedTime = 0;
        return QEL_VESK_ERROR_DEFERRED;
    }
    // Per 64 KiB unit; a chunk without a weight (made by a filter) counts as one.
    int64_t elapsed = done.end - start;
    if (begun.weight != 0) elapsed /= begun.weight;
    UpdateModel(begun.type, begun.wantsLocation, begun.position, previous, elapsed);
    if (m_executing <= 1) m_predictedTime = 0;
    BusyAfterCompletion(after.callbackParents, after.callbackParentCount,
                        after.callbackParentsUnknown);
    after.kickSelf = fastPath && QueueCount() > 0;
    after.kickOthers = !fastPath;
    after.freeTree = done.isRoot;
    after.id = id;
    if (tail != nullptr) return QEL_VESK_OK;
    HoxMutexUnlock(m_mutex);
    RunTail(after);
    HoxMutexLock(m_mutex);
    return QEL_VESK_OK;
}

void Scheduler::BusyFromParents(const uint16_t* parents, int count, bool unknown) {
    if (!m_isCallback || !m_skipWaitsOnChildren || unknown) {
        ResetBusy();
        return;
    }
    const int64_t now = HostMonotonicNs();
    if (m_partialSkipSince == 0) {
        m_partialSkipSince = now;
    } else if (now - m_partialSkipSince >= kBusyWaitNs) {
        ResetBusy();
        return;
    }
    // The skipped chunks keep their places: a chunk enters in front of m_busySkip only by
    // lowering it, and one taken or removed in front of it lowers it by one.
    const uint64_t skipped = m_busySkip < QueueCount() ? m_busySkip : QueueCount();
    for (uint64_t p = 0; p < skipped; ++p) {
        const uint16_t id = At(p);
        for (int k = 0; k < count; ++k) {
            if (parents[k] == id) {
                m_busySkip = p;
                return;
            }
        }
    }
}

void Scheduler::RunTail(const ExecutionTail& tail) {
    for (int k = 0; k < tail.kickCount; ++k) {
        VESK_TRACE(kTraceSched, "sched", "ExecuteChunk", "kick\n");
        Schedulers::KickAfterCompletion(*tail.kick[k], tail.callbackParents,
                                        tail.callbackParentCount, tail.callbackParentsUnknown);
    }
    if (tail.kickSelf && !Stopping()) Schedulers::Kick(*this);
    if (tail.kickOthers) Schedulers::KickOthers(this);
    if (tail.freeTree) Chunk::DeallocateTreeLocked(tail.id);
}

void Scheduler::Thread() {
    VESK_TRACE(kTraceSched, "sched", "Thread", "starting\n");
    ScopedLock lock(m_mutex);
    while (!(Stopping() && QueueCount() == 0)) {
        if (m_executing < m_threadCount && g_suspendCount.load(std::memory_order_acquire) <= 0) {
            uint64_t position = 0;
            ExecutionStart started;
            const uint16_t id = NextEligible(position, started);
            if (id != CHUNKID_INVALID) {
                ++m_executing;
                ExecuteChunk(id, false, position, nullptr, &started);
                --m_executing;
                continue;
            }
        }
        if (Stopping() && QueueCount() == 0) break;
        VESK_TRACE(kTraceSched, "sched", "Thread", "waiting\n");
        if (QueueCount() > 0) {
            const bool allBusy = m_busySkip != 0 && m_busySkip == QueueCount();
            if (allBusy) {
                VESK_TRACE(kTraceSched, "sched", "NextEligible",
                           "sleeping up to 50ms after getting BUSY from all %d chunks\n",
                           static_cast<int>(QueueCount()));
            }
            // A scheduler with queued chunks looks at them again after 50 ms at the latest.
            if (!HoxCondWaitUntil(m_wakeup, WallTargetUs(kBusyWaitNs))) {
                if (allBusy && !g_busyWarningPrinted.exchange(true)) {
                    qelVeskLogPrintf(
                        "VESK2 WARNING: An unexpected busy state was hit while scheduling!\n");
                }
                ResetBusy();
            }
        } else {
            ++m_untimedSleepers;
            HoxCondWait(m_wakeup);
            --m_untimedSleepers;
        }
        VESK_TRACE(kTraceSched, "sched", "Thread", "woke up\n");
    }
    VESK_TRACE(kTraceSched, "sched", "Thread", "shutting down\n");
}

namespace {

// Whether the fast path has room for the chunk: an empty queue and a free thread slot, or any
// queue for an open, close or stat of an op that allows it.
bool FastPathRoom(Scheduler& s, uint8_t type, uint32_t opflags) REQUIRES(s.m_mutex) {
    const bool anyQueue = (opflags & kOpFlagFastPathAny) != 0 &&
                          (type == CHUNK_FH_OPEN || type == CHUNK_FH_CLOSE || type == CHUNK_STAT);
    return anyQueue || (s.QueueCount() == 0 && s.m_executing < s.m_threadCount);
}

// Where a chunk joins the queue: at the end of the callback scheduler's (a zero deadline
// becomes now + 300 s), by the cost model in an I/O scheduler's. What is read of the chunks is
// read here; the choice (ChooseInsertPosition) follows once the chunk mutex is released.
Scheduler::InsertQuery QueuePosition(Scheduler& s, uint16_t id) REQUIRES(s.m_mutex, g_chunkMutex) {
    if (!s.m_isCallback) return s.PrepareInsert(id);
    ChunkHeader* chunk = ChunkAt(id);
    if (chunk->deadline == 0) chunk->deadline = qelVeskTimeNow() + kDefaultQueueDeadline;
    Scheduler::InsertQuery query{};
    query.settled = true;
    query.position = s.QueueCount();
    return query;
}

using Schedulers::kCollectedChildren;
using Schedulers::kStepChain;
using Schedulers::StepChain;
using Schedulers::TreeStep;

void TakeStep(TreeStep& step, uint16_t id, bool fastPath, bool asChild) REQUIRES(g_chunkMutex) {
    step.id = id;
    step.fastPath = fastPath;
    step.passed = asChild && Chunk::HasFlag(id, kChunkCompleted);
    step.newlyScheduled = false;
    step.children = 0;
    step.collected = 0;
    step.target = nullptr;
    if (step.passed) return;
    VESK_TRACE(kTraceSched, "sched", "ScheduleTree", "called for chunk %d\n", id);
    uint32_t incomplete = 0;
    Chunk::ChildWalk walk(id);
    for (uint16_t child = walk.Next(); child != CHUNKID_INVALID; child = walk.Next()) {
        ++step.children;
        if (Chunk::HasFlag(child, kChunkCompleted)) continue;
        if (incomplete < kCollectedChildren) step.pending[incomplete] = child;
        ++incomplete;
    }
    step.collected = incomplete;
    if (incomplete >= 2 && step.fastPath) {
        VESK_TRACE(kTraceSched, "sched", "ScheduleTree",
                   "parallel chunks caused switch to queueing\n");
        step.fastPath = false;
    }
    step.newlyScheduled = !Chunk::HasFlag(id, kChunkScheduled);
    Chunk::SetFlag(id, kChunkScheduled);
    // The scheduler depends on the chunk's handle or path alone, so it is chosen now.
    if (step.newlyScheduled) {
        Chunk::ClearFlag(id, kChunkSchedulerMask);
        step.target = &Schedulers::ForChunk(id);
    }
}

// The chain of first steps from `id` down its first pending children.
void TakeChain(StepChain& chain, uint16_t id, bool fastPath, bool asChild) REQUIRES(g_chunkMutex) {
    chain.count = 0;
    chain.next = 0;
    uint16_t at = id;
    bool atAsChild = asChild;
    bool atFastPath = fastPath;
    while (chain.count < kStepChain) {
        TreeStep& step = chain.steps[chain.count++];
        TakeStep(step, at, atFastPath, atAsChild);
        if (step.passed || step.collected == 0 || step.collected > kCollectedChildren) break;
        at = step.pending[0];
        atAsChild = true;
        atFastPath = step.fastPath;
    }
}

// ScheduleTreeRecurse for a chunk reached as the child of one being scheduled (`asChild`):
// such a chunk that is already completed is passed over. `chain` holds the chunk's first step
// when it was taken with its parent's.
bool ScheduleChunk(uint16_t id, uint32_t opflags, bool fastPath, bool asChild, StepChain* chain)
    EXCLUDES(g_chunkMutex) {
    StepChain own;
    if (chain == nullptr || chain->next >= chain->count || chain->steps[chain->next].id != id) {
        chain = &own;
        ScopedLock lock(g_chunkMutex);
        TakeChain(own, id, fastPath, asChild);
    }
    const TreeStep& step = chain->steps[chain->next++];
    if (step.passed) return fastPath;
    fastPath = step.fastPath;
    if (step.collected <= kCollectedChildren) {
        for (uint32_t n = 0; n < step.collected; ++n) {
            if (!ScheduleChunk(step.pending[n], opflags, fastPath, true,
                               n == 0 ? chain : nullptr) &&
                fastPath) {
                fastPath = false;
            }
        }
    } else {
        for (uint32_t n = 0; n < step.children; ++n) {
            uint16_t child;
            {
                ScopedLock lock(g_chunkMutex);
                child = Chunk::GetChild(id, n);
            }
            if (child == CHUNKID_INVALID) continue;
            if (!ScheduleChunk(child, opflags, fastPath, true, nullptr) && fastPath) {
                fastPath = false;
            }
        }
    }
    if (step.newlyScheduled && !Schedulers::AddToSchedule(*step.target, id, opflags, fastPath) &&
        fastPath) {
        VESK_TRACE(kTraceSched, "sched", "ScheduleTree", "chunk %d caused switch to queueing\n",
                   id);
        fastPath = false;
    }
    return fastPath;
}

// AddToSchedule under the scheduler's mutex; a chunk run on the fast path leaves its tail.
bool AddHeld(Scheduler& s, uint16_t id, uint32_t opflags, bool fastPath,
             Scheduler::ExecutionTail& tail) REQUIRES(s.m_mutex) {
    const bool mustWait = t_executingChunks == 0 && s.QueueCount() >= kQueueLimit;
    const bool suspended = g_suspendCount.load(std::memory_order_acquire) > 0;
    uint8_t type;
    // Whether the fast path was tried with the facts read in the first hold of the chunk mutex,
    // and its answer; a producer that must wait for room decides only after the wait.
    bool decided = false;
    bool eligible = false;
    bool placed = false;
    // Filled by QueuePosition before the choice reads it.
    Scheduler::InsertQuery query;
    Inserted inserted = Inserted::MayRun;
    Scheduler::ExecutionStart started;
    {
        ScopedLock chunkLock(g_chunkMutex);
        type = Chunk::Type(id);
        if (Chunk::HasFlag(id, kChunkWantsLocation)) DiscLocation(id);
        if (!mustWait) {
            decided = true;
            if (fastPath && FastPathRoom(s, type, opflags) && !suspended) {
                eligible = Chunk::IsEligible(id, false);
                if (eligible) {
                    Chunk::MarkExecuting(id);
                    if (ChunkAt(id)->gate == CHUNKID_INVALID) s.StartUngated(id, started);
                }
            }
            if (!eligible) {
                query = QueuePosition(s, id);
                placed = true;
                if (s.m_isCallback) inserted = CallbackInsertion(id);
            }
        }
    }
    if (mustWait) {
        qelVeskLogPrintf("VESK2 scheduler queue is full, waiting...\n");
        ++s.m_queueFullWaiters;
        while (s.QueueCount() >= kQueueLimit) HoxCondWait(s.m_queueFull);
        --s.m_queueFullWaiters;
        qelVeskLogPrintf("VESK2 scheduler queue is available again\n");
    }
    if (!decided && fastPath && FastPathRoom(s, type, opflags) &&
        g_suspendCount.load(std::memory_order_acquire) <= 0) {
        ScopedLock chunkLock(g_chunkMutex);
        eligible = Chunk::IsEligible(id, false);
        if (eligible) {
            Chunk::MarkExecuting(id);
            if (ChunkAt(id)->gate == CHUNKID_INVALID) s.StartUngated(id, started);
        }
    }
    bool ranFast = false;
    if (eligible) {
        ++s.m_executing;
        VESK_TRACE(kTraceSched, "sched", "AddToSchedule", "fast-path chunk %d\n", id);
        ranFast = s.ExecuteChunk(id, true, 0, &tail, &started) == QEL_VESK_OK;
        --s.m_executing;
    }
    if (!ranFast) {
        VESK_TRACE(kTraceSched, "sched", "AddToSchedule", "inserting chunk %d\n", id);
        if (!placed) {
            ScopedLock chunkLock(g_chunkMutex);
            query = QueuePosition(s, id);
        }
        const uint64_t position = s.ChooseInsertPosition(query);
        s.Insert(position, id);
        if (position < s.m_busySkip) s.m_busySkip = position;
    }
    WakeAfterInsertion(s, ranFast ? Inserted::MayRun : inserted);
    return ranFast;
}

}  // namespace

namespace Schedulers {

bool AddToSchedule(Scheduler& s, uint16_t id, uint32_t opflags, bool fastPath) {
    ProfileScope profile(ProfileEvent::kAddToSchedule, id);
    Scheduler::ExecutionTail tail;
    bool ranFast;
    {
        ScopedLock lock(s.m_mutex);
        ranFast = AddHeld(s, id, opflags, fastPath, tail);
    }
    if (ranFast) s.RunTail(tail);
    return ranFast;
}

bool ScheduleTreeRecurse(uint16_t id, uint32_t opflags, bool fastPath) {
    return ScheduleChunk(id, opflags, fastPath, false, nullptr);
}

bool ScheduleTree(uint16_t id, uint32_t opflags, bool fastPath, StepChain* prepared) {
    ProfileScope profile(ProfileEvent::kScheduleTree, id);
    return ScheduleChunk(id, opflags, fastPath, false, prepared);
}

void PrepareTree(uint16_t id, bool fastPath, StepChain& prepared) {
    TakeChain(prepared, id, fastPath, false);
}

void Kick(Scheduler& s) {
    if (!s.Started() || s.Stopping()) return;
    ScopedLock lock(s.m_mutex);
    ++s.m_kickCount;
    s.ResetBusy();
    // A kick always counts, so that a thread whose chunk is running sees it; threads that
    // sleep with an empty queue have nothing to look at and are left asleep.
    if (s.QueueCount() > 0) HoxCondBroadcast(s.m_wakeup);
}

void KickAfterCompletion(Scheduler& s, const uint16_t* parents, int count, bool unknown) {
    if (!s.Started() || s.Stopping()) return;
    ScopedLock lock(s.m_mutex);
    ++s.m_kickCount;
    s.BusyAfterCompletion(parents, count, unknown);
    if (s.QueueCount() > 0) HoxCondBroadcast(s.m_wakeup);
}

void KickOthers(const Scheduler* except) {
    Scheduler* all[] = {&g_ioScheduler, &g_ioScheduler2};
    for (Scheduler* s : all) {
        if (s != except && s->Started()) Kick(*s);
    }
}

void KickAll() {
    Scheduler* all[] = {&g_ioScheduler2, &g_ioScheduler, &g_callbackScheduler};
    for (Scheduler* s : all) {
        if (s->Started()) Kick(*s);
    }
}

bool IsIdle() {
    const Scheduler* all[] = {&g_ioScheduler2, &g_ioScheduler, &g_callbackScheduler};
    for (const Scheduler* s : all) {
        if (s->Started() && s->QueueCount() != 0) return false;
    }
    return true;
}

}  // namespace Schedulers
}  // namespace vesk2
