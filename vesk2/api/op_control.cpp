// Op control (poll, wait, delete, getters, rescheduling), cache events, and the overlay and
// filter wrappers.
#include <cstring>

#include "vesk2/api/api_trace.h"
#include "vesk2/api/submit.h"
#include "vesk2/core/filter_registry.h"
#include "vesk2/core/log.h"
#include "vesk2/core/op.h"
#include "vesk2/filters/overlay.h"
#include "vesk2/sched/scheduler.h"

namespace vesk2 {
namespace {

// Sends the delete event once and frees the op; the claim is one atomic exchange, so that
// two deletes of one op (or a delete racing a synchronous completion) free it once.
// Sends the delete event once and frees the handle of the op that `op` was just looked up as.
void DeleteOnce(uint32_t h, OpRecord* op) {
    // A handle that no longer names an op gives a null record here, so a second delete that
    // arrives after the first has finished does nothing.
    if (op == nullptr) return;
    // The exchange returns the old value: the first caller gets 0 and goes on, a racing one gets 1
    // and leaves without touching the handle.
    if (AtomicField(op->deleteSent).exchange(1) != 0) return;
    // The event goes out before the handle is freed, so the callback can still look the op up by
    // its handle.
    Op::Callback(*op, QEL_VESK_OP_EVENT_DELETE);
    HandleOps::FreeHandle(g_opTable, h);
}

// Looks the handle up afresh, for callers that hold no record or whose record may have gone stale
// during a wait.
void DeleteOnce(uint32_t h) {
    DeleteOnce(h, LookupOp(h));
}

// When IsDoneOrOwn holds, the recorded error is returned without blocking. Otherwise Op::Wait
// blocks; it is given the handle and not the record, since another thread may delete the op
// meanwhile.
QelVeskStatus WaitForResult(uint32_t h) {
    OpRecord* op = LookupOp(h);
    if (op == nullptr) return QEL_VESK_ERROR_BAD_OP;
    if (Op::IsDoneOrOwn(*op)) return Op::Err(*op);
    return Op::Wait(h);
}

}  // namespace
}  // namespace vesk2

using namespace vesk2;

extern "C" {

// A handle that no longer names an op counts as complete, so a loop that polls until true also
// ends when another thread deletes the op. qelVeskOpGetError tells the two cases apart with
// BAD_OP.
QEL_VESK_API bool qelVeskOpIsComplete(QelVeskOp h) {
    OpRecord* op = LookupOp(h);
    return op == nullptr || Op::IsDoneOrOwn(*op);
}

QEL_VESK_API QelVeskStatus qelVeskOpWait(QelVeskOp h) {
    API_TRACE("qelVeskOpWait");
    return WaitForResult(h);
}

// The deadline matters only for an op that would have to be waited for: an unknown handle, or an
// op for which IsDoneOrOwn holds, is answered before the deadline is used.
QEL_VESK_API QelVeskStatus qelVeskOpWaitUntil(QelVeskOp h, int64_t deadline) {
    API_TRACE("qelVeskOpWaitUntil");
    OpRecord* op = LookupOp(h);
    if (op == nullptr) return QEL_VESK_ERROR_BAD_OP;
    if (Op::IsDoneOrOwn(*op)) return Op::Err(*op);
    return Op::WaitUntil(h, deadline);
}

// Blocks until the op has a result unless IsDoneOrOwn already holds, because freeing the handle
// earlier would take the record away from work still in flight. The result itself is dropped;
// qelVeskOpSyncWait is the variant that returns it.
QEL_VESK_API void qelVeskOpDelete(QelVeskOp h) {
    API_TRACE("qelVeskOpDelete");
    // This lookup only decides whether to log. Its record is not kept, since the wait below can
    // outlast it.
    if (LookupOp(h) == nullptr) {
        qelVeskLogPrintf("qelVeskOpDelete: called with an invalid op 0x%08X.\n", h);
        return;
    }
    WaitForResult(h);
    // The overload that looks up again is needed here: if another thread deleted the op during the
    // wait, the lookup finds nothing and the call has no effect.
    DeleteOnce(h);
}

// Does not wait: an op for which IsDoneOrOwn is false reports IN_PROGRESS, whatever error its
// record holds at that moment.
QEL_VESK_API QelVeskStatus qelVeskOpGetError(QelVeskOp h) {
    API_TRACE("qelVeskOpGetError");
    OpRecord* op = LookupOp(h);
    if (op == nullptr) return QEL_VESK_ERROR_BAD_OP;
    return Op::IsDoneOrOwn(*op) ? Op::Err(*op) : QEL_VESK_IN_PROGRESS;
}

// An unknown handle also gives false, so false does not show that the op still exists.
QEL_VESK_API bool qelVeskOpIsCancelled(QelVeskOp h) {
    API_TRACE("qelVeskOpIsCancelled");
    OpRecord* op = LookupOp(h);
    return op != nullptr && (Op::InternalFlags(*op) & kOpCancelled) != 0;
}

// The pointer leads into the op record itself, not to a copy, so it must not be used after the op
// is deleted.
QEL_VESK_API const QelVeskOpAttr* qelVeskOpGetAttr(QelVeskOp h) {
    API_TRACE("qelVeskOpGetAttr");
    OpRecord* op = LookupOp(h);
    return op != nullptr ? &op->attr : nullptr;
}

QEL_VESK_API const char* qelVeskOpGetPath(QelVeskOp h) {
    API_TRACE("qelVeskOpGetPath");
    OpRecord* op = LookupOp(h);
    return op != nullptr ? HashedPathOps::Text(op->path) : nullptr;
}

// Returns the first element of the array inside the record; like the attributes, it is usable only
// until the op is deleted.
QEL_VESK_API QelVeskBuffer* qelVeskOpGetBuffer(QelVeskOp h) {
    API_TRACE("qelVeskOpGetBuffer");
    OpRecord* op = LookupOp(h);
    return op != nullptr ? op->buffers : nullptr;
}

QEL_VESK_API int64_t qelVeskOpGetOffset(QelVeskOp h) {
    API_TRACE("qelVeskOpGetOffset");
    OpRecord* op = LookupOp(h);
    return op != nullptr ? op->offset : 0;
}

QEL_VESK_API int64_t qelVeskOpGetRequestCount(QelVeskOp h) {
    API_TRACE("qelVeskOpGetRequestCount");
    OpRecord* op = LookupOp(h);
    if (op == nullptr) return 0;
    int64_t total = 0;
    // The whole array is summed, with no separate count of entries in use, so unused entries must
    // have length 0. Lengths of 4096 and 512 with zeros after them give 4608.
    for (const QelVeskBuffer& buffer : op->buffers) total += buffer.length;
    return total;
}

QEL_VESK_API int64_t qelVeskOpGetActualCount(QelVeskOp h) {
    API_TRACE("qelVeskOpGetActualCount");
    OpRecord* op = LookupOp(h);
    // The atomic load lets a caller read the count while the op still runs. Relaxed order means
    // the number says nothing about whether the bytes are already visible in the buffer.
    return op != nullptr ? std::atomic_ref<int64_t>(op->actCount).load(std::memory_order_relaxed)
                         : 0;
}

QEL_VESK_API void qelVeskOpRescheduleWithPriority(QelVeskOp h, int64_t deadline, int8_t priority) {
    API_TRACE("qelVeskOpRescheduleWithPriority");
    Schedulers::RescheduleOp(h, deadline, priority);
}

// Changes the deadline and keeps the priority. The lookup is needed because that priority comes
// from the op's own attributes; an unknown handle is ignored.
QEL_VESK_API void qelVeskOpReschedule(QelVeskOp h, int64_t deadline) {
    API_TRACE("qelVeskOpReschedule");
    OpRecord* op = LookupOp(h);
    if (op == nullptr) return;
    Schedulers::RescheduleOp(h, deadline, static_cast<int8_t>(op->attr.priority));
}

// The wait behind the synchronous calls that return a status. It consumes the op: after it
// returns, the handle must not be used again.
QEL_VESK_API QelVeskStatus qelVeskOpSyncWait(QelVeskOp h) {
    API_TRACE("qelVeskOpSyncWait");
    // Handle 0 means that the issuing call got no op at all, which is reported apart from a stale
    // handle.
    if (h == 0) return QEL_VESK_ERROR_CANT_ALLOCATE_OP;
    if (LookupOp(h) == nullptr) return QEL_VESK_ERROR_BAD_OP;
    // The status is taken by value before the delete, because the record may be reused once its
    // handle is free.
    const QelVeskStatus result = WaitForResult(h);
    DeleteOnce(h);
    return result;
}

// Like qelVeskOpSyncWait, but folds byte count and error into one 64-bit result: the count on
// success, otherwise the status put through QEL_VESK_RESULT64.
QEL_VESK_API int64_t qelVeskOpSyncWaitForIO(QelVeskOp h) {
    API_TRACE("qelVeskOpSyncWaitForIO");
    OpRecord* op = LookupOp(h);
    if (op == nullptr) return QEL_VESK_RESULT64(QEL_VESK_ERROR_BAD_OP);
    QelVeskStatus result;
    if (Op::IsDoneOrOwn(*op)) {
        result = Op::Err(*op);
    } else {
        // The op may have been deleted while this thread waited.
        result = Op::Wait(h);
        op = LookupOp(h);
        if (op == nullptr) return QEL_VESK_RESULT64(QEL_VESK_ERROR_BAD_OP);
    }
    // The count must be read before DeleteOnce frees the handle and with it the record.
    const int64_t count = std::atomic_ref<int64_t>(op->actCount).load(std::memory_order_relaxed);
    DeleteOnce(h, op);
    // EOF counts as success, so a short read still tells how much arrived: an op that ends in EOF
    // with actCount 1000 returns 1000, not an error.
    if (result == QEL_VESK_OK || result == QEL_VESK_ERROR_EOF) return count;
    return QEL_VESK_RESULT64(result);
}

QEL_VESK_API void qelVeskCacheFlushSync(void) {
    API_TRACE("qelVeskCacheFlushSync");
}

QEL_VESK_API void qelVeskCacheFlushFileRangeSync(const char* path, int64_t offset, int64_t length) {
    API_TRACE("qelVeskCacheFlushFileRangeSync");
    QelVeskIOFilterRange range{path, offset, length};
    IOFilterRegistry::SendEvent(QEL_VESK_IOFILTER_EVENT_FLUSH, &range);
}

// Delegates with offset 0 and kWholeFile as the length, so filters see the same FLUSH event for a
// file as for a range.
QEL_VESK_API void qelVeskCacheFlushFileSync(const char* path) {
    API_TRACE("qelVeskCacheFlushFileSync");
    qelVeskCacheFlushFileRangeSync(path, 0, kWholeFile);
}

QEL_VESK_API int32_t qelVeskCacheContainsFileRangeSync(const char* path, int64_t offset,
                                                       int64_t length) {
    API_TRACE("qelVeskCacheContainsFileRangeSync");
    QelVeskIOFilterRange range{path, offset, length};
    return static_cast<int32_t>(
        IOFilterRegistry::SendEvent(QEL_VESK_IOFILTER_EVENT_CONTAINS, &range));
}

// Asks for the file's size first and then for the range from 0 to that size, so a file whose size
// can't be read fails before any filter is asked.
QEL_VESK_API int32_t qelVeskCacheContainsFileSync(const char* path, int64_t* pSize) {
    API_TRACE("qelVeskCacheContainsFileSync");
    // Cleared up front so that each failing return leaves 0 there; the size is stored only when
    // the filters' answer is not negative.
    if (pSize != nullptr) *pSize = 0;
    const int64_t size = qelVeskFileGetSizeSync(nullptr, path);
    if (size < 0) return static_cast<int32_t>(size);
    const int32_t result = qelVeskCacheContainsFileRangeSync(path, 0, size);
    if (result >= 0 && pSize != nullptr) *pSize = size;
    return result;
}

QEL_VESK_API QelVeskStatus qelVeskOverlayAdd(const QelVeskOverlayRecord* overlay, int32_t* pId) {
    API_TRACE("qelVeskOverlayAdd");
    QelVeskOverlayRecord record;
    QelVeskStatus status = Overlay::CopyRecord(overlay, &record);
    if (status != QEL_VESK_OK) return status;
    status = Overlay::Add(kOverlayProcess, &record, pId);
    // Counted only after a successful add; qelVeskOverlayRemove takes the same 1 off after a
    // successful remove.
    if (status == QEL_VESK_OK) g_overlayCount.fetch_add(1);
    return status;
}

QEL_VESK_API QelVeskStatus qelVeskOverlayRemove(int32_t id) {
    API_TRACE("qelVeskOverlayRemove");
    QelVeskOverlayRecord record;
    const QelVeskStatus status = Overlay::GetInfo(kOverlayProcess, id, &record);
    if (status != QEL_VESK_OK) return status;
    // Finding the id is not enough: an entry with a negative order or another pid is answered as
    // BAD_OVERLAY. qelVeskOverlayGetInfo and qelVeskOverlayModify apply the same test.
    if (record.order < 0 || record.pid != kOverlayProcess) return QEL_VESK_ERROR_BAD_OVERLAY;
    const QelVeskStatus removed = Overlay::Remove(kOverlayProcess, id);
    if (removed == QEL_VESK_OK) g_overlayCount.fetch_sub(1);
    return removed;
}

QEL_VESK_API QelVeskStatus qelVeskOverlayGetInfo(int32_t id, QelVeskOverlayRecord* out) {
    API_TRACE("qelVeskOverlayGetInfo");
    if (out == nullptr) return QEL_VESK_ERROR_BAD_PTR;
    QelVeskOverlayRecord record;
    const QelVeskStatus status = Overlay::GetInfo(kOverlayProcess, id, &record);
    if (status != QEL_VESK_OK) return status;
    if (record.order < 0 || record.pid != kOverlayProcess) return QEL_VESK_ERROR_BAD_OVERLAY;
    // Only type, order, id and the two paths are handed out. Clearing the whole struct first makes
    // the remaining fields zero instead of leaving the caller's old contents.
    std::memset(out, 0, sizeof(*out));
    out->type = record.type;
    out->order = record.order;
    out->id = record.id;
    std::memcpy(out->dst, record.dst, sizeof(out->dst));
    std::memcpy(out->src, record.src, sizeof(out->src));
    return QEL_VESK_OK;
}

QEL_VESK_API QelVeskStatus qelVeskOverlayModify(int32_t id, const QelVeskOverlayRecord* overlay) {
    API_TRACE("qelVeskOverlayModify");
    if (overlay == nullptr) return QEL_VESK_ERROR_BAD_PTR;
    QelVeskOverlayRecord existing;
    QelVeskStatus status = Overlay::GetInfo(kOverlayProcess, id, &existing);
    if (status != QEL_VESK_OK) return status;
    if (existing.order < 0 || existing.pid != kOverlayProcess) return QEL_VESK_ERROR_BAD_OVERLAY;
    // The caller's record is copied and checked only once the id has passed, so a bad id is
    // reported ahead of a bad record.
    QelVeskOverlayRecord record;
    status = Overlay::CopyRecord(overlay, &record);
    if (status != QEL_VESK_OK) return status;
    return Overlay::Modify(kOverlayProcess, id, &record);
}

QEL_VESK_API QelVeskStatus qelVeskOverlayGetList(int32_t* ids, uint64_t maxIds, uint64_t* pCount) {
    API_TRACE("qelVeskOverlayGetList");
    return Overlay::GetList(kOverlayProcess, 0, 127, ids, maxIds, pCount);
}

QEL_VESK_API QelVeskStatus qelVeskOverlayResolveSync(int32_t mode, const char* path,
                                                     char* resolvedPath,
                                                     uint64_t resolvedPathSize) {
    API_TRACE("qelVeskOverlayResolveSync");
    return Overlay::ResolveSync(kOverlayProcess, static_cast<uint32_t>(mode), path, resolvedPath,
                                resolvedPathSize, 0, 127);
}

QEL_VESK_API QelVeskStatus qelVeskIOFilterAdd(int32_t index, QelVeskIOFilterCallback callback,
                                              void* context) {
    API_TRACE("qelVeskIOFilterAdd");
    return IOFilterRegistry::Add(index, callback, context);
}

QEL_VESK_API QelVeskStatus qelVeskIOFilterGetInfo(int32_t index, QelVeskIOFilterCallback* pCallback,
                                                  void** pContext) {
    API_TRACE("qelVeskIOFilterGetInfo");
    return IOFilterRegistry::GetInfo(index, pCallback, pContext);
}

QEL_VESK_API QelVeskStatus qelVeskIOFilterRemove(int32_t index) {
    API_TRACE("qelVeskIOFilterRemove");
    return IOFilterRegistry::Remove(index);
}

}  // extern "C"
