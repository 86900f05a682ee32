// Taking an op's chunks back out of the queues: with cancellation, so that they run at once as
// cancelled and the op completes with its error; without it, to queue them again under a new
// deadline and priority.
//
// The whole marking (both passes of a cancel) happens in one hold of the chunk mutex, after a
// test that the op still has a root (its ROOT clears it before it reads the op's error). Each
// chunk taken out is incomplete and out of every queue, so it keeps the tree alive until it
// is run or queued again; they are handled children first, and nothing else of the tree is
// touched afterwards.
#include <x86intrin.h>

#include "vesk2/core/debug_text.h"
#include "vesk2/core/log.h"
#include "vesk2/core/op.h"
#include "vesk2/core/profile_event.h"
#include "vesk2/sched/scheduler.h"

namespace vesk2 {
namespace {

// Chunks taken out by the cancel or reschedule in progress, children first.
uint16_t g_unscheduled[kMaxChunkUnits / 2] GUARDED_BY(g_unscheduleMutex);
uint32_t g_unscheduledCount GUARDED_BY(g_unscheduleMutex) = 0;

bool UnscheduleTree(uint16_t id, bool cancel) REQUIRES(g_unscheduleMutex, g_chunkMutex) {
    VESK_TRACE(kTraceSched, "sched", "UnscheduleTree", "called for chunk %d\n", id);
    if (cancel) {
        for (uint32_t n = 0;; ++n) {
            const uint16_t p = Chunk::GetParent(id, n);
            if (p == CHUNKID_INVALID) break;
            if (p != g_chunkStorage.nullChunk && !Chunk::HasFlag(p, kChunkCancelled)) return true;
        }
    }
    const uint16_t flags = Chunk::Flags(id);
    bool marked = false;
    if ((flags & kChunkCompleted) != 0) {
        if (Chunk::AllChildrenComplete(id)) return false;
    } else if ((flags & kChunkExecuting) == 0) {
        if (cancel) {
            Chunk::SetFlag(id, kChunkCancelled);
            const uint16_t gate = ChunkAt(id)->gate;
            if (gate != CHUNKID_INVALID) Chunk::SetFlag(gate, kChunkCancelled);
        }
        if ((flags & kChunkScheduled) != 0 && &Schedulers::ForChunk(id) != &g_callbackScheduler) {
            Chunk::ClearFlag(id, kChunkScheduled);
            marked = true;
        }
    }
    bool shared = false;
    Chunk::ChildWalk children(id);
    for (uint16_t child = children.Next(); child != CHUNKID_INVALID; child = children.Next()) {
        if (!Chunk::HasFlag(child, kChunkCompleted))
            shared = UnscheduleTree(child, cancel) || shared;
    }
    if (marked && g_unscheduledCount < sizeof(g_unscheduled) / sizeof(g_unscheduled[0])) {
        g_unscheduled[g_unscheduledCount++] = id;
    }
    return shared;
}

// Takes one chunk out of its queue; a cancelled one runs at once on this thread. True only
// when the chunk is now out of every queue without having run, so that a reschedule may queue
// it again: one that ran as cancelled (an earlier cancel of the op left it queued) is done.
bool RemoveFromSchedule(Scheduler& s, uint16_t id) {
    QelVeskProfileRecord record{};
    const QelVeskProfileCallback profile = ProfileCallback();
    struct {
        uint64_t thread;
        uint16_t chunk;
        uint8_t type;
    } detail{HoxThreadSelf(), id, 0};
    if (profile != nullptr) {
        {
            ScopedLock lock(g_chunkMutex);
            detail.type = Chunk::Type(id);
        }
        record.detail = &detail;
        record.event = static_cast<uint8_t>(ProfileEvent::kRemoveFromSchedule);
        record.startTsc = __rdtsc();
    }
    bool removed = false;
    {
        ScopedLock lock(s.m_mutex);
        const uint64_t count = s.QueueCount();
        uint64_t start = s.m_lastRemovedPosition < count ? s.m_lastRemovedPosition : 0;
        uint64_t found = count;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t p = (start + i) % count;
            if (s.At(p) == id) {
                found = p;
                break;
            }
        }
        HoxMutexLock(g_chunkMutex);
        if (found == count) {
            char text[512];
            qelVeskLogPrintf("Scheduler::RemoveFromSchedule could not find chunk! chunk = %d\n",
                             id);
            qelVeskLogPrintf("%s\n", ChunkToString(id, text, sizeof(text)));
            // It is on its way into the queue: it stays scheduled, to run when its turn comes.
            Chunk::SetFlag(id, kChunkScheduled);
            HoxMutexUnlock(g_chunkMutex);
        } else {
            const bool cancelled = Chunk::HasFlag(id, kChunkCancelled);
            if (!cancelled || Chunk::IsEligible(id, true)) {
                if (TraceOn(kTraceSched)) {
                    char text[512];
                    VESK_TRACE(kTraceSched, "sched", "RemoveFromSchedule",
                               "removing chunk %d: %s\n", id,
                               ChunkToString(id, text, sizeof(text)));
                }
                if (s.m_busySkip != 0 && found <= s.m_busySkip) --s.m_busySkip;
                s.Take(found);
                s.m_lastRemovedPosition = found;
                removed = !cancelled;
                if (cancelled) {
                    Chunk::MarkExecuting(id);
                    HoxMutexUnlock(g_chunkMutex);
                    ++s.m_executing;
                    const QelVeskStatus result = s.ExecuteChunk(id, false, found);
                    --s.m_executing;
                    if (result != QEL_VESK_OK && result != QEL_VESK_ERROR_CANCELLED) {
                        qelVeskLogPrintf(
                            "VESK2 WARNING: Unexpected return from Execute during cancel: %ld\n",
                            static_cast<long>(result));
                    }
                } else {
                    HoxMutexUnlock(g_chunkMutex);
                }
            } else {
                if (TraceOn(kTraceSched)) {
                    char text[512];
                    VESK_TRACE(kTraceSched, "sched", "RemoveFromSchedule",
                               "chunk %d not removed, cancelled but not eligible: %s\n", id,
                               ChunkToString(id, text, sizeof(text)));
                }
                Chunk::SetFlag(id, kChunkScheduled);
                HoxMutexUnlock(g_chunkMutex);
            }
        }
        // Eligibility changed: every scan starts afresh.
        s.ResetBusy();
        HoxCondBroadcast(s.m_wakeup);
    }
    if (profile != nullptr) {
        record.endTsc = __rdtsc();
        profile(&record);
    }
    return removed;
}

// The profiling record of one unscheduling of an op, around the marking.
class UnscheduleProfile {
public:
    UnscheduleProfile() {
        if (m_callback == nullptr) return;
        m_record.detail = &m_detail;
        m_record.event = static_cast<uint8_t>(ProfileEvent::kUnscheduleOp);
        m_record.startTsc = __rdtsc();
    }
    void End(uint16_t root) {
        if (m_callback == nullptr) return;
        m_detail = {HoxThreadSelf(), root, CHUNK_ROOT};
        m_record.endTsc = __rdtsc();
        m_callback(&m_record);
    }

private:
    struct Detail {
        uint64_t thread;
        uint16_t chunk;
        uint8_t type;
    };
    QelVeskProfileCallback m_callback = ProfileCallback();
    QelVeskProfileRecord m_record{};
    Detail m_detail{};
};

// Unschedules the op's tree under the chunk mutex, marking the chunks to take out of their
// queues; false when there is nothing to do. `root` is the op's root chunk, CHUNKID_INVALID
// when it has none.
bool UnscheduleOp(uint32_t h, bool cancel, int64_t deadline, int8_t priority, uint16_t& root)
    REQUIRES(g_unscheduleMutex) {
    ScopedLock lock(g_chunkMutex);
    root = CHUNKID_INVALID;
    OpRecord* op = LookupOp(h);
    if (op == nullptr || Op::IsDoneOrOwn(*op)) return false;
    root = AtomicField(op->rootChunk).load(std::memory_order_relaxed);
    if (root == CHUNKID_INVALID) return false;
    if (!cancel && deadline == op->attr.deadline) return false;
    g_unscheduledCount = 0;
    if (cancel) {
        Op::SetErr(*op, QEL_VESK_ERROR_CANCELLED);
        Op::AddInternalFlags(*op, kOpCancelled);
        if (UnscheduleTree(root, true)) UnscheduleTree(root, true);
    } else {
        UnscheduleTree(root, false);
        Chunk::RescheduleTree(root, deadline, priority);
    }
    return true;
}

Scheduler& SchedulerOf(uint16_t id) {
    ScopedLock lock(g_chunkMutex);
    return Schedulers::ForChunk(id);
}

bool RemoveChunk(uint16_t id) {
    return RemoveFromSchedule(SchedulerOf(id), id);
}

}  // namespace

namespace Schedulers {

void CancelOp(uint32_t h) {
    UnscheduleProfile profile;
    ScopedLock serial(g_unscheduleMutex);
    uint16_t root;
    const bool marked = UnscheduleOp(h, true, 0, 0, root);
    profile.End(root);
    if (!marked) return;
    for (uint32_t i = 0; i < g_unscheduledCount; ++i) {
        const uint16_t id = g_unscheduled[i];
        RemoveChunk(id);
    }
    g_unscheduledCount = 0;
}

void RescheduleOp(uint32_t h, int64_t deadline, int8_t priority) {
    UnscheduleProfile profile;
    ScopedLock serial(g_unscheduleMutex);
    uint16_t root;
    const bool marked = UnscheduleOp(h, false, deadline, priority, root);
    profile.End(root);
    if (!marked) return;
    for (uint32_t i = 0; i < g_unscheduledCount; ++i) {
        const uint16_t id = g_unscheduled[i];
        if (!RemoveChunk(id)) g_unscheduled[i] = CHUNKID_INVALID;
    }
    // Children first, so that a parent is queued only after everything it waits for.
    for (uint32_t i = 0; i < g_unscheduledCount; ++i) {
        const uint16_t id = g_unscheduled[i];
        if (id == CHUNKID_INVALID) continue;
        Scheduler* target;
        {
            ScopedLock lock(g_chunkMutex);
            Chunk::SetFlag(id, kChunkScheduled);
            Chunk::ClearFlag(id, kChunkSchedulerMask);
            target = &ForChunk(id);
        }
        AddToSchedule(*target, id, 0, false);
    }
    g_unscheduledCount = 0;
}

}  // namespace Schedulers
}  // namespace vesk2
