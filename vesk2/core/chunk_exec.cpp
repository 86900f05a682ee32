#include "vesk2/core/chunk_exec.h"

#include <x86intrin.h>

#include "vesk2/core/debug_text.h"
#include "vesk2/core/log.h"
#include "vesk2/core/op.h"

namespace vesk2 {

FailedOpenReleaser g_releaseFailedOpen = nullptr;

namespace {

struct ChunkProfileDetail {
    uint64_t thread;
    uint16_t chunk;
    uint8_t type;
};

void DropPending(int32_t& counter) {
    auto pending = AtomicField(counter);
    int32_t value = pending.load(std::memory_order_relaxed);
    while (value > 0 && !pending.compare_exchange_weak(value, value - 1)) {
    }
}

int32_t PendingOf(int32_t& counter) {
    return AtomicField(counter).load(std::memory_order_relaxed);
}

}  // namespace

const ExecutorTable DefaultExecutorTable = {
    Chunk::ExecuteNull,          Chunk::ExecuteRoot,          Chunk::ExecuteUnimplemented,
    Chunk::ExecuteUnimplemented, Chunk::ExecuteCallback,      Chunk::ExecuteUnimplemented,
    Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented,
    Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented,
    Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented,
    Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented,
    Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented,
    Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented,
    Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented,
    Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented,
    Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented,
    Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented, Chunk::ExecuteUnimplemented};

namespace Chunk {

QelVeskStatus Execute(uint16_t id, const ExecutorTable& table) {
    uint16_t flags;
    uint8_t type;
    {
        ScopedLock lock(g_chunkMutex);
        flags = Flags(id);
        type = Type(id);
    }
    const QelVeskStatus status = Run(id, flags, type, table);
    if (RunNeedsFinish(type, status)) FinishExecution(id);
    return status;
}

QelVeskStatus Run(uint16_t id, uint16_t flags, uint8_t type, const ExecutorTable& table) {
    QelVeskStatus status;
    char text[512];
    if ((flags & kChunkCompleted) != 0) {
        VESK_TRACE(kTraceChunk, "chunk", "Execute", "completed: %s\n",
                   ChunkToString(id, text, sizeof(text)));
        status = QEL_VESK_OK;
    } else if ((flags & kChunkCancelled) != 0 && type != CHUNK_ROOT && type != CHUNK_CALLBACK &&
               type != CHUNK_FH_CLOSE) {
        // A skipped chunk did not do its work: it must not pass for a success (a cache fill
        // would otherwise mark unread data valid).
        VESK_TRACE(kTraceChunk, "chunk", "Execute", "skipped/cancelled: %s\n",
                   ChunkToString(id, text, sizeof(text)));
        status = QEL_VESK_ERROR_CANCELLED;
    } else {
        VESK_TRACE(kTraceChunk, "chunk", "Execute", "starting: %s\n",
                   ChunkToString(id, text, sizeof(text)));
        const QelVeskProfileCallback profile = ProfileCallback();
        if (profile != nullptr) {
            const ChunkProfileDetail detail{HoxThreadSelf(), id, type};
            QelVeskProfileRecord record{};
            record.detail = &detail;
            record.event = 13;
            record.startTsc = __rdtsc();
            status = table[type](ChunkAt(id));
            record.endTsc = __rdtsc();
            profile(&record);
        } else {
            status = table[type](ChunkAt(id));
        }
        VESK_TRACE(kTraceChunk, "chunk", "Execute", "finished: err=%d, %s\n",
                   static_cast<int>(status), ChunkToString(id, text, sizeof(text)));
    }
    return status;
}

void FinishExecution(uint16_t id) {
    ScopedLock lock(g_chunkMutex);
    FinishExecutionHeld(id);
}

void FinishExecutionHeld(uint16_t id) {
    const uint8_t type = Type(id);
    if (type == CHUNK_FH_OPEN) {
        if (FHRecord* fh = LookupFH(GetHandle(id))) {
            AtomicField(fh->openDone).store(1, std::memory_order_release);
        }
    } else if (type == CHUNK_DH_OPEN) {
        if (DHRecord* dh = LookupDH(GetHandle(id))) {
            AtomicField(dh->openDone).store(1, std::memory_order_release);
        }
    } else if (CountsAsPendingIO(id)) {
        FHRecord* fh = LookupFH(GetHandle(id));
        if (fh != nullptr && PendingOf(fh->pendingIO) > 0) {
            DropPending(fh->pendingIO);
            VESK_TRACE(kTraceChunk, "chunk", "FH", "Chunk  %d decremented m_pendingIO = %d\n", id,
                       PendingOf(fh->pendingIO));
        }
    } else if (type == CHUNK_DH_READ || type == CHUNK_DH_READ_BULK) {
        DHRecord* dh = LookupDH(GetHandle(id));
        if (dh != nullptr) {
            dh->flags &= static_cast<uint8_t>(~kDHReading);
            if (PendingOf(dh->pendingIO) > 0) {
                DropPending(dh->pendingIO);
                VESK_TRACE(kTraceChunk, "chunk", "DH", "Chunk %d decremented m_pendingIO = %d\n",
                           id, PendingOf(dh->pendingIO));
            }
        }
    }
}

QelVeskStatus ExecuteNull(ChunkHeader*) {
    return QEL_VESK_OK;
}

QelVeskStatus ExecuteUnimplemented(ChunkHeader*) {
    return QEL_VESK_ERROR_UNIMPLEMENTED;
}

QelVeskStatus ExecuteCallback(ChunkHeader* chunk) {
    auto* callback = static_cast<CallbackChunk*>(chunk);
    return callback->callback(chunk, 1);
}

QelVeskStatus ExecuteRoot(ChunkHeader* chunk) {
    const uint32_t h = static_cast<RootChunk*>(chunk)->op;
    OpRecord* op = LookupOp(h);
    if (op == nullptr) {
        qelVeskLogPrintf("VESK2 unexpected NULL value for op pointer\n");
        return QEL_VESK_OK;
    }
    const uint8_t flags = Op::InternalFlags(*op);
    {
        ScopedLock lock(g_chunkMutex);
        const uint32_t err = Op::Err(*op);
        // A failed open frees its handle only once the handle's other chunks have drained.
        if ((flags & kOpFreesTargetOnFailure) != 0 && err != 0) {
            if (FHRecord* fh = LookupFH(op->target)) {
                if (PendingOf(fh->pendingIO) > 0) return QEL_VESK_ERROR_DEFERRED;
            } else if (DHRecord* dh = LookupDH(op->target)) {
                if (PendingOf(dh->pendingIO) > 0) return QEL_VESK_ERROR_DEFERRED;
            }
        }
        // From here on cancel and reschedule leave the op alone, and its error is final. The
        // debug texts read the record without the mutex.
        AtomicField(op->rootChunk).store(CHUNKID_INVALID, std::memory_order_relaxed);
    }
    const uint32_t err = Op::Err(*op);
    if ((flags & kOpUpdatesPosition) != 0) {
        if (FHRecord* fh = LookupFH(op->target)) {
            const bool positioned = op->what == OP_FH_PWRITEV;
            auto size = AtomicField(fh->size);
            auto position = AtomicField(fh->offset);
            const bool append = (fh->openParams.openFlags & QEL_VESK_O_APPEND) != 0 &&
                                (op->what == OP_FH_WRITEV || op->what == OP_FH_PWRITEV);
            if (err == 0) {
                const auto end = static_cast<int64_t>(static_cast<uint64_t>(op->offset) +
                                                      static_cast<uint64_t>(op->actCount));
                int64_t known = size.load(std::memory_order_relaxed);
                while (!append && end > known && !size.compare_exchange_weak(known, end)) {
                }
                // An appending write lands at the end of the file, whatever the offset.
                if (!positioned)
                    position.store(append ? size.load() : end, std::memory_order_relaxed);
            } else if (err == QEL_VESK_ERROR_EOF) {
                if (!positioned) position.store(size.load(), std::memory_order_relaxed);
            } else if (!positioned) {
                position.store(-1, std::memory_order_relaxed);
            }
        }
    }
    if ((flags & kOpFreesTarget) != 0 || ((flags & kOpFreesTargetOnFailure) != 0 && err != 0)) {
        if ((flags & kOpFreesTargetOnFailure) != 0 && err != 0 && g_releaseFailedOpen != nullptr) {
            g_releaseFailedOpen(op->target);
        }
        FreeTargetHandle(op->target);
    }
    if (err != 0) {
        Op::CompleteWithError(*op, err);
    } else {
        Op::CompleteOK(*op);
    }
    return QEL_VESK_OK;
}

}  // namespace Chunk
}  // namespace vesk2
