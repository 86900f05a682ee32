#include "vesk2/core/op.h"

#include <atomic>
#include <cstring>

#include "vesk2/core/chunk.h"
#include "vesk2/core/debug_text.h"
#include "vesk2/core/log.h"
#include "vesk2/core/params.h"
#include "vesk2/core/storage_pool.h"
#include "vesk2/platform/hox_time.h"

namespace vesk2 {
namespace {

thread_local uint32_t t_callbackSlot = 0;

// Threads inside a wait on g_opWaitCond. A waiter counts itself before it first tests an op,
// and a completion marks its op done before it reads the count (both in the single total
// order of sequentially consistent operations), so either the waiter sees the op done or the
// completion sees the waiter and broadcasts under the op-wait mutex, which the waiter holds
// from its test until its wait has begun. A completion that no thread waits for takes no lock.
std::atomic<int32_t> g_opWaiters{0};

// Counts the calling thread among the waiters while it holds the op-wait mutex.
class CountedWaiter {
public:
    CountedWaiter() {
        g_opWaiters.fetch_add(1, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    ~CountedWaiter() { g_opWaiters.fetch_sub(1, std::memory_order_relaxed); }
    CountedWaiter(const CountedWaiter&) = delete;
    CountedWaiter& operator=(const CountedWaiter&) = delete;
};

bool IsDone(OpRecord& op) {
    return AtomicField(op.done).load(std::memory_order_acquire) != 0;
}

// The record still carries h (the op was not deleted meanwhile).
OpRecord* Live(uint32_t h) {
    return LookupOp(h);
}

// Seconds of a monotonic deadline as a wall-clock target for the timed wait.
int64_t WallTargetUs(int64_t deadline) {
    const int64_t remaining = deadline - qelVeskTimeNow();
    const int64_t nowUs = HoxTimeNowUs();
    const int64_t remainingUs = remaining <= 0 ? 0 : HoxNsToUs(remaining);
    return remainingUs > INT64_MAX - nowUs ? INT64_MAX : nowUs + remainingUs;
}

}  // namespace

namespace Op {

OpRecord* Allocate(const QelVeskOpAttr* attr, uint16_t kind) {
    if (!GlobalsExist()) return nullptr;
    const uint32_t h = HandleOps::AllocateHandle(g_opTable);
    if (h == 0) return nullptr;
    auto* op = static_cast<OpRecord*>(HandleOps::RawUnit(g_opTable, h));
    if (attr != nullptr) {
        op->attr = *attr;
    } else {
        GetDefaultOpAttr(op->attr);
    }
    // The handle is live from here on: a cancel of every op may read these two while the
    // record is being filled.
    AtomicField(op->what).store(kind, std::memory_order_relaxed);
    AtomicField(op->rootChunk).store(CHUNKID_INVALID, std::memory_order_relaxed);
    return op;
}

uint32_t* CallbackOpSlot() {
    return &t_callbackSlot;
}

bool IsDoneOrOwn(OpRecord& op) {
    // The handle word is read atomically: a callback on another thread may be deleting the op,
    // and freeing its handle clears that word, while a cancel or reschedule asks about it.
    return IsDone(op) || t_callbackSlot == LoadUnitWord(&op);
}

uint32_t Callback(OpRecord& op, uint32_t event) {
    const uint32_t h = op.h;
    const uint32_t err = Err(op);
    if (TraceOn(kTraceOp)) {
        char text[512];
        VESK_TRACE(kTraceOp, "op", "Callback", "%s %s\n",
                   event == QEL_VESK_OP_EVENT_COMPLETE ? "COMPLETE" : "DELETE",
                   qelVeskOpToString(h, text, sizeof(text)));
    }
    const QelVeskOpCallback callback = op.attr.pCallback;
    void* context = op.attr.pCallbackContext;
    if (callback != nullptr) {
        // Nested callbacks (a callback whose op completes another at once) restore the slot.
        const uint32_t saved = t_callbackSlot;
        t_callbackSlot = h;
        callback(context, h, event, err);
        t_callbackSlot = saved;
    }
    if (OpRecord* live = Live(h)) AtomicField(live->done).store(1, std::memory_order_seq_cst);
    if (g_opWaiters.load(std::memory_order_seq_cst) > 0) {
        ScopedLock lock(g_opWaitMutex);
        HoxCondBroadcast(g_opWaitCond);
    }
    return h;
}

void CompleteWithError(OpRecord& op, QelVeskStatus err) {
    SetErr(op, err);
    Callback(op, QEL_VESK_OP_EVENT_COMPLETE);
}

void CompleteOK(OpRecord& op) {
    SetErr(op, 0);
    Callback(op, QEL_VESK_OP_EVENT_COMPLETE);
}

QelVeskStatus Wait(uint32_t h) {
    if (TraceOn(kTraceOp)) {
        char text[512];
        VESK_TRACE(kTraceOp, "op", "Wait", "blocking on %s\n",
                   qelVeskOpToString(h, text, sizeof(text)));
    }
    bool blocked = false;
    QelVeskStatus result;
    {
        ScopedLock lock(g_opWaitMutex);
        const CountedWaiter counted;
        for (;;) {
            OpRecord* op = Live(h);
            if (op == nullptr) {
                result = QEL_VESK_ERROR_BAD_OP;
                break;
            }
            if (IsDoneOrOwn(*op)) {
                result = Err(*op);
                break;
            }
            blocked = true;
            HoxCondWait(g_opWaitCond);
        }
    }
    if (TraceOn(kTraceOp)) {
        char text[512];
        VESK_TRACE(kTraceOp, "op", "Wait", "finished %sfor %s\n",
                   blocked ? "" : "without blocking ", qelVeskOpToString(h, text, sizeof(text)));
    }
    return result;
}

QelVeskStatus WaitUntil(uint32_t h, int64_t deadline) {
    if (TraceOn(kTraceOp)) {
        char text[512];
        VESK_TRACE(kTraceOp, "op", "WaitUntil", "blocking with deadline %lld on %s\n",
                   static_cast<long long>(deadline), qelVeskOpToString(h, text, sizeof(text)));
    }
    bool blocked = false;
    QelVeskStatus result;
    {
        ScopedLock lock(g_opWaitMutex);
        const CountedWaiter counted;
        for (;;) {
            OpRecord* op = Live(h);
            if (op == nullptr) {
                result = QEL_VESK_ERROR_BAD_OP;
                break;
            }
            if (IsDoneOrOwn(*op)) {
                result = Err(*op);
                break;
            }
            if (qelVeskTimeNow() >= deadline) {
                result = QEL_VESK_ERROR_TIMEOUT;
                break;
            }
            blocked = true;
            HoxCondWaitUntil(g_opWaitCond, WallTargetUs(deadline));
        }
    }
    if (TraceOn(kTraceOp)) {
        char text[512];
        VESK_TRACE(kTraceOp, "op", "WaitUntil", "%s %sfor %s\n", blocked ? "" : "without blocking ",
                   result == QEL_VESK_ERROR_TIMEOUT ? "timed out" : "finished",
                   qelVeskOpToString(h, text, sizeof(text)));
    }
    return result;
}

}  // namespace Op
}  // namespace vesk2
