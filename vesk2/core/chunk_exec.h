// Running one chunk: the bookkeeping around every executor (handles opened, pending I/O
// given back, traces, profiling) and the executors of the NULL, ROOT and CALLBACK chunks,
// which every scheduler shares. The ROOT executor is where an op completes.
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

#include "vesk2/core/chunk.h"

namespace vesk2 {

using ChunkExecutor = QelVeskStatus (*)(ChunkHeader* chunk);
using ExecutorTable = ChunkExecutor[kChunkTypeCount];

// The callback scheduler's table: NULL, ROOT and CALLBACK; every other type unimplemented.
extern const ExecutorTable DefaultExecutorTable;

// Releases what a failed open leaves behind in its handle (a descriptor, a merged
// directory); installed by the library's start, since only the layers above can close them.
using FailedOpenReleaser = void (*)(uint32_t target);
extern FailedOpenReleaser g_releaseFailedOpen;

namespace Chunk {

// Called by a scheduler thread without the chunk mutex: Run, then FinishExecution unless
// RunNeedsFinish says no.
QelVeskStatus Execute(uint16_t id, const ExecutorTable& table) EXCLUDES(g_chunkMutex);
// The executor step of Execute alone, for the flags and type the caller read under the chunk
// mutex while the chunk was marked executing (neither can change then). A scheduler follows
// it with FinishExecutionHeld in the same hold of the chunk mutex as the completion.
QelVeskStatus Run(uint16_t id, uint16_t flags, uint8_t type, const ExecutorTable& table)
    EXCLUDES(g_chunkMutex);
// A ROOT that must wait (a failed open whose handle still has chunks running) keeps its
// tree; every other outcome is accounted for at once.
inline bool RunNeedsFinish(uint8_t type, QelVeskStatus status) {
    return !(type == CHUNK_ROOT && status == QEL_VESK_ERROR_DEFERRED);
}
// The bookkeeping that follows every execution (also of a chunk completed without running).
void FinishExecution(uint16_t id) EXCLUDES(g_chunkMutex);
void FinishExecutionHeld(uint16_t id) REQUIRES(g_chunkMutex);

QelVeskStatus ExecuteNull(ChunkHeader* chunk);
QelVeskStatus ExecuteUnimplemented(ChunkHeader* chunk);
QelVeskStatus ExecuteCallback(ChunkHeader* chunk);
QelVeskStatus ExecuteRoot(ChunkHeader* chunk);

}  // namespace Chunk
}  // namespace vesk2
