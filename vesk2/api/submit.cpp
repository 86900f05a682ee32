/*
 * Takes an op record from issue to either a scheduled chunk tree or an immediate COMPLETE event.
 * SubmitPath normalizes and stores the path, applies overlays and hands the op to Accept, which
 * builds the tree and schedules it. A step that fails records its error and ends in FailurePath,
 * which frees the target handle where the op's flags ask for it and then sends the event. Once a
 * tree is scheduled, another thread may finish and delete the op, so nothing here reads the record
 * after that point.
 */
#include "vesk2/api/submit.h"

#include <cstring>

#include "vesk2/core/chunk.h"
#include "vesk2/core/chunker.h"
#include "vesk2/core/debug_text.h"
#include "vesk2/core/log.h"
#include "vesk2/core/op.h"
#include "vesk2/filters/overlay.h"
#include "vesk2/sched/scheduler.h"

namespace vesk2 {
namespace {

// Completes an op that fails before acceptance, freeing a handle it allocated.
uint32_t FailurePath(OpRecord& op) {
    // The target must be freed before the event is sent, since the callback may delete the op and
    // take op.target with it.
    if ((Op::InternalFlags(op) & (kOpFreesTarget | kOpFreesTargetOnFailure)) != 0) {
        FreeTargetHandle(op.target);
    }
    return Op::Callback(op, QEL_VESK_OP_EVENT_COMPLETE);
}

// The first steps of scheduling a new tree, taken in the hold that publishes it.
struct Publication {
    explicit Publication(bool fast) : fastPath(fast) {}
    bool fastPath;
    Schedulers::StepChain steps;  // its steps are filled only as far as they are taken
};

// Called back by CreateChunkTree with the chunk mutex held, so the first steps are taken before
// another thread can take that mutex and see the new tree.
void PrepareOnPublish(uint16_t root, void* context) REQUIRES(g_chunkMutex) {
    auto& publication = *static_cast<Publication*>(context);
    Schedulers::PrepareTree(root, publication.fastPath, publication.steps);
}

bool HasOverlays() {
    uint64_t count = 0;
    return Overlay::GetList(kOverlayProcess, 0, 255, nullptr, 0, &count) == QEL_VESK_OK &&
           count > 0;
}

}  // namespace

namespace Submit {

uint32_t SubmitPath(OpRecord& op, const char* path, uint32_t mode) {
    if (path == nullptr || path[0] == '\0') {
        Op::SetErr(op, QEL_VESK_ERROR_BAD_PATH);
        return FailurePath(op);
    }
    if (!HashedPathOps::Set(op.path, path, true)) {
        Op::SetErr(op, QEL_VESK_ERROR_PATH_TOO_LONG);
        return FailurePath(op);
    }
    const uint32_t pathMax = PathMax();
    // Declared at function scope because op.param is made to point at it, and it has to live until
    // Accept returns.
    char second[kMaxPathMax];
    const bool hasSecond = op.what == OP_RENAME || op.what == OP_ARCHIVE_MOUNT;
    if (hasSecond) {
        const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(op.param));
        if (text == nullptr || text[0] == '\0') {
            Op::SetErr(op, QEL_VESK_ERROR_BAD_PATH);
            return FailurePath(op);
        }
        // A result equal to pathMax is already too long, as the terminating zero needs a place
        // too.
        if (qelVeskPathNormalize(second, text, pathMax) >= pathMax) {
            Op::SetErr(op, QEL_VESK_ERROR_PATH_TOO_LONG);
            return FailurePath(op);
        }
        op.param = reinterpret_cast<uintptr_t>(second);
    }
    if (op.what != OP_DH_OPEN && HasOverlays()) {
        char resolved[kMaxPathMax];
        QelVeskStatus status = Overlay::ResolveSync(
            kOverlayProcess, mode, HashedPathOps::Text(op.path), resolved, pathMax, 0, 127);
        // The resolved text goes through Set again, so that the stored path and its hash stay in
        // step.
        if (status == QEL_VESK_OK && !HashedPathOps::Set(op.path, resolved, true)) {
            status = QEL_VESK_ERROR_PATH_TOO_LONG;
        }
        if (status == QEL_VESK_OK && hasSecond) {
            char copy[kMaxPathMax];
            // ResolveSync writes its answer into second, so the input is moved to a separate
            // buffer to keep the two from overlapping.
            std::memcpy(copy, second, sizeof(copy));
            // A rename's new path is resolved for writing (1), an archive mount's second path for
            // reading (0).
            status = Overlay::ResolveSync(kOverlayProcess, op.what == OP_RENAME ? 1 : 0, copy,
                                          second, pathMax, 0, 127);
        }
        if (status != QEL_VESK_OK) {
            Op::SetErr(op, status);
            return FailurePath(op);
        }
    }
    return Accept(op);
}

uint32_t Accept(OpRecord& op) {
    // Saved now because the record may be gone by the time the handle is returned.
    const uint32_t h = op.h;
    if (TraceOn(kTraceOp)) {
        char text[512];
        VESK_TRACE(kTraceOp, "op", "Accept", "%s\n", qelVeskOpToString(h, text, sizeof(text)));
    }
    Op::SetErr(op, 0);
    AtomicField(op.done).store(0, std::memory_order_relaxed);
    const uint32_t opflags = op.attr.opflags;
    if (opflags >= kOpFlagLimit) {
        Op::SetErr(op, QEL_VESK_ERROR_BAD_FLAGS);
        return FailurePath(op);
    }
    bool completedInline = false;
    Publication publication((opflags & kOpFlagFastPath) != 0);
    // A profiled ScheduleTree takes its first steps itself, inside its profiled span.
    const bool profiled = ProfileCallback() != nullptr;
    // Passing no callback leaves the step chain unfilled, so ScheduleTree must then get a null
    // chain; both calls test the same profiled flag.
    const uint16_t root = Chunker::CreateChunkTree(
        op, completedInline, profiled ? nullptr : PrepareOnPublish, &publication);
    if (root != CHUNKID_INVALID) {
        // From here the op may complete and be deleted at any moment.
        Schedulers::ScheduleTree(root, opflags, publication.fastPath,
                                 profiled ? nullptr : &publication.steps);
        return h;
    }
    // Without a tree there are three cases: the op was completed while the tree was being built,
    // building failed with an error, or there was no work and the op completes here.
    if (completedInline) return h;
    if (Op::Err(op) != 0) return FailurePath(op);
    return Op::Callback(op, QEL_VESK_OP_EVENT_COMPLETE);
}

uint32_t Fail(OpRecord& op, QelVeskStatus err) {
    Op::SetErr(op, err);
    return FailurePath(op);
}

uint32_t Succeed(OpRecord& op) {
    Op::SetErr(op, 0);
    return Op::Callback(op, QEL_VESK_OP_EVENT_COMPLETE);
}

uint32_t AllocateFileHandle() {
    const uint32_t fh = HandleOps::AllocateHandle(g_fhTable);
    if (fh == 0) return 0;
    auto* record = static_cast<FHRecord*>(HandleOps::RawUnit(g_fhTable, fh));
    // Until a descriptor is stored, readers such as qelVeskFHToFileno see -1 and not a leftover
    // value.
    AtomicField(record->nativeFH).store(-1, std::memory_order_relaxed);
    return fh;
}

QelVeskOpAttr SyncAttributes(const QelVeskOpAttr* attr, bool fastPath) {
    QelVeskOpAttr copy;
    if (attr != nullptr) {
        copy = *attr;
    } else {
        GetDefaultOpAttr(copy);
    }
    uint32_t flags = copy.opflags | kOpFlagSync;
    // The bit is forced either way, so a fast-path choice in the caller's attributes does not
    // survive.
    if (fastPath) {
        flags |= kOpFlagFastPath;
    } else {
        flags &= ~kOpFlagFastPath;
    }
    // Keeps the low 24 bits: 0x01000180 becomes 0x180.
    copy.opflags = flags & 0xFFFFFF;
    return copy;
}

}  // namespace Submit
}  // namespace vesk2
