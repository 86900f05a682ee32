// Member reads. A range stored plain becomes one read of the archive file straight into the
// caller's buffer. Any other range becomes a NULL chunk over a few block callbacks: each reads
// one block of the archive file, hands a compressed block to the codec, and then takes the
// next block nobody has started (an atomic counter shares them out). Compressed data and
// partial blocks pass through the three slots of the context's work buffer, which a gate on
// each compressed block's read claims and the callback gives back.
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "vesk2/core/chunker.h"
#include "vesk2/core/debug_text.h"
#include "vesk2/core/filter_registry.h"
#include "vesk2/core/log.h"
#include "vesk2/core/status.h"
#include "vesk2/filters/codec_registry.h"
#include "vesk2/filters/dearchiver.h"
#include "vesk2/filters/member_read_plan.h"
#include "vesk2/sched/scheduler.h"

namespace vesk2::KobelDearchiver {
namespace {

// Bounds how many blocks one member read has in flight, because each callback built at creation
// carries one block at a time and moves on to another only when that block is finished.
constexpr uint32_t kMaxInitialReads = 4;
// A whole compressed block takes one slot and a partial one takes two, so three slots serve three
// whole blocks at once, or one partial block beside one whole block.
constexpr int kSlotCount = 3;
constexpr uint8_t kNeedInput = 0x1;
constexpr uint8_t kNeedOutput = 0x2;
constexpr int8_t kNoSlot = -1;

// One member read, in a buffer chunk under the read's top.
struct MemberReadState {
    const CodecDescriptor* codec;
    int64_t last;  // index of the last block to read
    // First block index not yet handed out. Callbacks that find no work advance it too, so it can
    // run past last.
    std::atomic<int64_t> next;
    const ArchiveTracker* tracker;
    const uint8_t* entry;
    uint64_t start;  // the requested range within the member, end exclusive
    uint64_t end;
    uint8_t* destination;
    int64_t* countAccumulator;
    DearchiverContext* context;
};

// In the block callback's own data.
struct BlockCallback {
    // Zero until the codec has accepted the job. From then on the job's buffers belong to the
    // codec until isDone answers true.
    uint16_t submitted;
    uint16_t gate;  // CHUNKID_INVALID for a plain block
    uint16_t read;  // the current block read
    const CodecDescriptor* codec;
    DecompressionJob* job;
    uint64_t blockLength;
    uint64_t copyLength;
    int64_t* countAccumulator;
    MemberReadState* state;
};
// DataOf lays the struct over the chunk's raw data bytes, so a struct that outgrows them must fail
// the build instead of overwriting what follows.
static_assert(sizeof(BlockCallback) <= sizeof(CallbackChunk::data));

// In the gate chunk's own data. The slots are the ones this gate holds.
struct Gate {
    uint8_t needs;
    int8_t inputSlot;
    int8_t outputSlot;
    uint16_t read;
    uint16_t callback;
    DearchiverContext* context;
    DecompressionJob* job;
};
static_assert(sizeof(Gate) <= sizeof(CallbackChunk::data));

template <typename T>
T& DataOf(uint16_t id) {
    // No constructor runs here. The fields mean something only once CreateReadChunksUnlocked and
    // PrepareBlockRead have written them.
    return *reinterpret_cast<T*>(ChunkAs<CallbackChunk>(id).data);
}
template <typename T>
T& DataOf(ChunkHeader* chunk) {
    return *reinterpret_cast<T*>(static_cast<CallbackChunk*>(chunk)->data);
}

// Bit i is set while a gate holds slot i. Bits change only under g_dearchiverMutex, though
// FreeSlots may read them without it.
std::atomic_ref<uint64_t> SlotMask(DearchiverContext& context) {
    return ReservedWord(context, 1);
}
// Nonzero when a gate was turned away for lack of slots since the last wake-up.
std::atomic_ref<uint64_t> WaiterFlag(DearchiverContext& context) {
    return ReservedWord(context, 2);
}

uint64_t SlotSize(const DearchiverContext& context) {
    // The division rounds down, so a few bytes at the end may stay unused: 1000000 bytes give
    // slots of 333333 at offsets 0, 333333 and 666666, with one byte left over.
    return context.workBufferSize / kSlotCount;
}
uint8_t* SlotAddress(const DearchiverContext& context, int slot) {
    return static_cast<uint8_t*>(context.pWorkBuffer) + SlotSize(context) * slot;
}
int FreeSlots(DearchiverContext& context) {
    // Mask 0b101 has two bits set, so one slot is free. Without g_dearchiverMutex the answer is
    // only a hint, since another gate may claim the slot right after.
    return kSlotCount - std::popcount(SlotMask(context).load(std::memory_order_acquire));
}
// Claims the lowest free slot; the caller has seen that one is free.
int8_t ClaimSlot(DearchiverContext& context) REQUIRES(g_dearchiverMutex) {
    const uint64_t mask = SlotMask(context).load(std::memory_order_relaxed);
    for (int8_t i = 0; i < kSlotCount; ++i) {
        const uint64_t bit = uint64_t{1} << i;
        // With mask 0b011 the loop passes slots 0 and 1, sets bit 2 and returns 2.
        if ((mask & bit) == 0) {
            SlotMask(context).fetch_or(bit, std::memory_order_relaxed);
            return i;
        }
    }
    return 0;
}

// Installed as job.callback. It kicks the callback scheduler, where a DecompressCallback deferred
// on a running job gets to ask isDone again.
void KickScheduler(DecompressionJob* /*job*/) {
    Schedulers::Kick(g_callbackScheduler);
}

// Gives back what the gate holds; true when a deferred read waits for a slot and someone
// must now wake the schedulers (with no mutex held).
bool ReleaseSlots(Gate& gate, bool mayWake) {
    ScopedLock lock(g_dearchiverMutex);
    DearchiverContext& context = *gate.context;
    if (gate.inputSlot != kNoSlot) {
        VESK_TRACE(
            kTraceKobel, "kobel", "BufferAllocate", "releasing buffer %p from read chunk %d\n",
            static_cast<void*>(SlotAddress(context, gate.inputSlot)), static_cast<int>(gate.read));
    }
    if (gate.outputSlot != kNoSlot) {
        VESK_TRACE(kTraceKobel, "kobel", "BufferAllocate",
                   "pJob %p releasing decompression result buffer %p\n",
                   static_cast<void*>(gate.job),
                   static_cast<void*>(SlotAddress(context, gate.outputSlot)));
    }
    // Each slot is reset to kNoSlot once its bit is cleared, so a second release of the same gate
    // does nothing and cannot free a slot that another gate has claimed meanwhile.
    for (int8_t* slot : {&gate.inputSlot, &gate.outputSlot}) {
        if (*slot == kNoSlot) continue;
        SlotMask(context).fetch_and(~(uint64_t{1} << *slot), std::memory_order_release);
        *slot = kNoSlot;
    }
    if (!mayWake) return false;
    // The flag is set and read under the same mutex. A gate that deferred before this release is
    // therefore seen here, and one that checks later finds the freed slot, so no wake-up is lost.
    // A gate that still finds too little room sets the flag again.
    if (WaiterFlag(context).load(std::memory_order_relaxed) != 0) {
        WaiterFlag(context).store(0, std::memory_order_relaxed);
        return true;
    }
    VESK_TRACE(kTraceKobel, "kobel", "BufferAllocate", "Not kicking scheduler\n");
    return false;
}

void WakeForSlots() {
    VESK_TRACE(kTraceKobel, "kobel", "BufferAllocate", "Kicking scheduler\n");
    Schedulers::KickOthers(nullptr);
    Schedulers::Kick(g_callbackScheduler);
}

// Releases the current block's slots (event 1 wakes deferred reads) and answers err.
QelVeskStatus GiveBack(uint16_t gateId, uint32_t event, QelVeskStatus err) EXCLUDES(g_chunkMutex) {
    // A plain block has no gate and so no slots to return.
    if (gateId == CHUNKID_INVALID) return err;
    bool wake;
    {
        // The lock order is g_chunkMutex first, then g_dearchiverMutex inside ReleaseSlots.
        // BufferCallback takes them in the same order, and reversing it in one place could
        // deadlock.
        ScopedLock chunks(g_chunkMutex);
        wake = ReleaseSlots(DataOf<Gate>(gateId), event == 1);
    }
    // Both mutexes have been released by now, as WakeForSlots requires.
    if (wake) WakeForSlots();
    return err;
}

// Event 0 only asks whether enough slots are free, event 2 gives the slots back, and any other
// event claims them. As event 0 reserves nothing, the claim has to count again and may still
// defer.
QelVeskStatus BufferCallback(ChunkHeader* chunk, uint32_t event) {
    Gate& gate = DataOf<Gate>(chunk);
    DearchiverContext& context = *gate.context;
    const int needed = std::popcount(static_cast<unsigned>(gate.needs));
    if (event == 0) {
        if (needed <= FreeSlots(context)) return QEL_VESK_OK;
        ScopedLock lock(g_dearchiverMutex);
        // The first count is a cheap test without the lock. It is repeated under the lock because
        // a slot freed between the count and the setting of the flag would otherwise leave this
        // gate waiting with nobody to wake it.
        if (needed <= FreeSlots(context)) return QEL_VESK_OK;
        WaiterFlag(context).store(1, std::memory_order_relaxed);
        VESK_TRACE(kTraceKobel, "kobel", "BufferAllocate",
                   "busy check: buffers are busy, deferring...\n");
        return QEL_VESK_ERROR_DEFERRED;
    }
    if (event == 2) {
        ScopedLock chunks(g_chunkMutex);
        // No wake-up is sent on this path. The waiter flag stays set, so a later release that may
        // wake still finds it.
        ReleaseSlots(gate, false);
        return QEL_VESK_OK;
    }
    ScopedLock chunks(g_chunkMutex);
    ScopedLock lock(g_dearchiverMutex);
    // Checked before any slot is claimed, so a cancelled read takes none. With needs at 0, a later
    // event 0 passes at once instead of waiting for room.
    if (Chunk::HasFlag(ChunkIdOf(chunk), kChunkCancelled) ||
        Chunk::HasFlag(gate.read, kChunkCancelled)) {
        gate.needs = 0;
        return QEL_VESK_ERROR_CANCELLED;
    }
    // A gate gets all its slots or none. If three partial blocks could each take one slot and wait
    // for a second, all three slots would be held and none of the blocks could go on.
    if (needed > FreeSlots(context)) {
        WaiterFlag(context).store(1, std::memory_order_relaxed);
        VESK_TRACE(kTraceKobel, "kobel", "BufferAllocate",
                   "exec check: buffers are busy, deferring...\n");
        return QEL_VESK_ERROR_DEFERRED;
    }
    if ((gate.needs & kNeedInput) != 0) {
        gate.inputSlot = ClaimSlot(context);
        uint8_t* input = SlotAddress(context, gate.inputSlot);
        // The read and the job get the same address, so the file bytes land exactly where the
        // codec will look for them.
        gate.job->input = input;
        ChunkAs<TransferChunk>(gate.read).buffer = input;
        VESK_TRACE(kTraceKobel, "kobel", "BufferAllocate",
                   "allocated buffer %p for read chunk %d\n", static_cast<void*>(input),
                   static_cast<int>(gate.read));
    }
    if ((gate.needs & kNeedOutput) != 0) {
        // Needed only for a partial block, whose decompressed bytes must not go straight into the
        // caller's buffer because it has room only for the wanted part.
        gate.outputSlot = ClaimSlot(context);
        gate.job->output = SlotAddress(context, gate.outputSlot);
        VESK_TRACE(kTraceKobel, "kobel", "BufferAllocate",
                   "pJob %p allocated buffer %p for decompression result\n",
                   static_cast<void*>(gate.job), static_cast<void*>(gate.job->output));
    }
    return QEL_VESK_OK;
}

// 1 when block k was set up on the callback and read, 0 when it holds none of the range, a
// negative status on failure.
int64_t PrepareBlockRead(MemberReadState& state, int64_t k, uint16_t callbackId, uint16_t readId)
    REQUIRES(g_chunkMutex) {
    const ArchiveTracker& tracker = *state.tracker;
    BlockReadPlan plan{};
    // Planning comes before any write to the callback, so a failed plan or a block outside the
    // range leaves the callback's fields as they were.
    const QelVeskStatus planned = PlanBlockRead(
        tracker.header, tracker.Toc(), state.entry, tracker.BlockIndex(), static_cast<uint64_t>(k),
        state.start, state.end, SlotSize(*state.context), plan);
    if (planned != QEL_VESK_OK) return static_cast<int32_t>(planned);
    if (!plan.contributes) return 0;
    BlockCallback& block = DataOf<BlockCallback>(callbackId);
    DecompressionJob& job = *block.job;
    block.state = &state;
    // The callback is reused for block after block. Without this reset it would take the new job
    // for one already submitted, and a stale gate id would be released in place of the new one.
    block.submitted = 0;
    block.gate = CHUNKID_INVALID;
    block.read = readId;
    block.codec = state.codec;
    block.countAccumulator = state.countAccumulator;
    // Besides clearing the previous block's job, this leaves inputSize at 0 for a plain block,
    // which is how DecompressCallback knows there is nothing to decompress. The previous job is
    // finished by now, since NextBlock runs only after isDone.
    std::memset(static_cast<void*>(&job), 0, sizeof(job));
    // The memset wrote over the atomic's raw bytes, so a new atomic object is started in their
    // place.
    new (&job.flags) std::atomic<uint16_t>(0);
    auto& read = ChunkAs<TransferChunk>(readId);
    read.fh = tracker.archiveFH;
    read.offset = static_cast<int64_t>(plan.fileOffset + tracker.baseOffset);
    read.length = static_cast<int64_t>(plan.readLength);
    // A block read is never cut into pieces: a compressed one has no buffer until its gate
    // gives it one.
    Chunk::SetFlag(readId, kChunkNeverSplit);
    uint8_t* destination = state.destination + plan.destinationOffset;
    // A plain block goes directly into the caller's buffer and needs neither gate nor slot. The
    // read itself counts its bytes through actCount.
    if (!plan.compressed) {
        read.buffer = destination;
        read.actCount = state.countAccumulator;
        return 1;
    }
    job.type = state.codec->type;
    job.flags.store(kJobDecompress, std::memory_order_relaxed);
    job.inputSize = static_cast<uint32_t>(plan.readLength);
    job.outputSize = static_cast<uint32_t>(plan.blockLength);
    job.copyStart = static_cast<uint32_t>(plan.copyStart);
    job.copyLength = static_cast<uint32_t>(plan.copyLength);
    // A whole block is decompressed straight to its final place and needs no copy. For a partial
    // one, output stays null until the gate supplies a slot, and the copy fields say which part
    // goes to the caller.
    job.copyDestination = plan.wholeBlock ? nullptr : destination;
    job.output = plan.wholeBlock ? destination : nullptr;
    job.callback = KickScheduler;
    job.result = 0;
    block.blockLength = plan.blockLength;
    block.copyLength = plan.copyLength;
    // As a child of the read, the gate goes away with the read's tree, so its slots must be given
    // back before that tree is deallocated.
    const uint16_t gateId = Chunk::AllocateChild(readId, CHUNK_CALLBACK);
    if (gateId == CHUNKID_INVALID) return static_cast<int32_t>(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
    ChunkAs<CallbackChunk>(gateId).callback = BufferCallback;
    Chunk::SetFlag(gateId, kChunkScheduled | kChunkCompleted);
    // needs is 0x1 for a whole block and 0x3 for a partial one, and its bit count is the number of
    // slots BufferCallback must find free.
    DataOf<Gate>(gateId) = {static_cast<uint8_t>(kNeedInput | (plan.wholeBlock ? 0 : kNeedOutput)),
                            kNoSlot,
                            kNoSlot,
                            readId,
                            callbackId,
                            state.context,
                            &job};
    read.gate = gateId;
    read.buffer = nullptr;
    // The read's length is the compressed size, which would be the wrong number to report.
    // DecompressCallback adds the decompressed bytes instead.
    read.actCount = nullptr;
    block.gate = gateId;
    return 1;
}

bool FailedOrCancelled(uint16_t id, QelVeskStatus& err) EXCLUDES(g_chunkMutex) {
    // Cancellation takes precedence over an error already recorded in the chunk. err is written on
    // every path and is QEL_VESK_OK when the answer is false.
    ScopedLock chunks(g_chunkMutex);
    if (Chunk::HasFlag(id, kChunkCancelled)) {
        err = QEL_VESK_ERROR_CANCELLED;
        return true;
    }
    err = ChunkAs<CallbackChunk>(id).err;
    return err != QEL_VESK_OK;
}

// Takes the next block nobody has started and sets the callback and a new read up on it.
// CHUNKID_INVALID with status QEL_VESK_OK when no block is left, or with the failure.
uint16_t SetUpNextBlock(uint16_t self, MemberReadState& state, QelVeskStatus& status)
    REQUIRES(g_chunkMutex) {
    status = QEL_VESK_OK;
    // Allocated before an index is taken, so a failure here does not use up a block that no
    // callback would then read.
    const uint16_t read = Chunk::AllocateType(CHUNK_FH_READ);
    if (read == CHUNKID_INVALID) {
        status = QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        return CHUNKID_INVALID;
    }
    for (;;) {
        // The atomic add gives each index to one callback only: with next at 4, two callbacks
        // arriving together get 4 and 5. A block that holds none of the range sends the loop on to
        // another index with the same read chunk.
        const int64_t k = state.next.fetch_add(1);
        if (k > state.last) {
            VESK_TRACE(kTraceKobel, "kobel", "DecompressCallback", "no more blocks to read\n");
            Chunk::Deallocate(read);
            return CHUNKID_INVALID;
        }
        // The callback's fields describe the new block from here on.
        const int64_t prepared = PrepareBlockRead(state, k, self, read);
        if (prepared == 1) return read;
        if (prepared < 0) {
            Chunk::DeallocateTree(read);
            status = static_cast<QelVeskStatus>(prepared);
            return CHUNKID_INVALID;
        }
    }
}

void TraceFilterApplied(int32_t slot, uint16_t id) {
    VESK_TRACE(kTraceKobel, "kobel", "DecompressCallback",
               "applying filter %d to dynamic read chunk %d\n", static_cast<int>(slot),
               static_cast<int>(id));
}

// Sets the callback up on the next block nobody has started, or completes it. The slots of
// the block just finished are given back last, once its successor is on its way.
QelVeskStatus NextBlock(uint16_t self, uint32_t event) EXCLUDES(g_chunkMutex) {
    BlockCallback& block = DataOf<BlockCallback>(self);
    // Saved first because SetUpNextBlock overwrites these fields with the new block's gate, while
    // the old gate still holds the slots to be given back.
    const uint16_t oldGate = block.gate;
    const uint16_t oldRead = block.read;
    QelVeskStatus err;
    if (FailedOrCancelled(self, err)) return GiveBack(oldGate, event, err);
    MemberReadState& state = *block.state;
    uint16_t read;
    {
        ScopedLock chunks(g_chunkMutex);
        read = SetUpNextBlock(self, state, err);
    }
    // When no block is left, err is QEL_VESK_OK and this callback completes. Otherwise err carries
    // the failure.
    if (read == CHUNKID_INVALID) return GiveBack(oldGate, event, err);
    VESK_TRACE(kTraceKobel, "kobel", "DecompressCallback", "created a dynamic read chunk %d\n",
               read);
    QelVeskStatus status = QEL_VESK_OK;
    // This read is created while the member read is already running, so the filters that come
    // after the dearchiver are applied to it here. They may return a different top chunk, and
    // g_chunkMutex is not held during the call.
    const uint16_t filtered = IOFilterRegistry::FilterChunkTreeAfter(
        qelVeskIOFilterKobelDearchiver, state.context, read, status, TraceFilterApplied);
    bool linked = false;
    {
        ScopedLock chunks(g_chunkMutex);
        if (status == QEL_VESK_OK && filtered != CHUNKID_INVALID) {
            linked = Chunk::Link(self, filtered);
            if (linked) {
                // Keeps the top of the filtered tree, not the bare read, so that the next round
                // deallocates everything the filters added.
                block.read = filtered;
                const ChunkHeader* chunk = ChunkAt(self);
                // The new read inherits the callback's priority and deadline, and the read is
                // linked and counted as pending before it is scheduled.
                Chunk::AddPendingIO(filtered, chunk->priority, chunk->deadline);
            }
        }
    }
    if (!linked) {
        // A read that a later filter removed would leave this block without its bytes.
        if (status == QEL_VESK_OK && filtered == CHUNKID_INVALID) {
            VESK_TRACE(kTraceKobel, "kobel", "DecompressCallback",
                       "filtering eliminated dynamic read\n");
        }
        GiveBack(block.gate, event, QEL_VESK_OK);
        // The gate is given back while its tree still exists; callbacks that a later filter
        // hung in the tree (a cache fill with its block references) learn that it never runs.
        if (filtered != CHUNKID_INVALID)
            ReleaseUnrunTree(filtered, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
        // A filter's own failure is passed on first. A read that was filtered away answers EOF,
        // since QEL_VESK_OK would let missing bytes pass for a complete read.
        if (status != QEL_VESK_OK) return GiveBack(oldGate, event, status);
        return GiveBack(
            oldGate, event,
            filtered == CHUNKID_INVALID ? QEL_VESK_ERROR_EOF : QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
    }
    VESK_TRACE(kTraceKobel, "kobel", "DecompressCallback", "scheduling dynamic read chunk %d\n",
               filtered);
    Schedulers::ScheduleTree(filtered, 0, false);
    // The new read's gate may already have deferred because the old block held the slots, and this
    // release can wake it.
    GiveBack(oldGate, event, QEL_VESK_OK);
    VESK_TRACE(kTraceKobel, "kobel", "DecompressCallback", "Deallocating old read chunk %d\n",
               static_cast<int>(oldRead));
    ScopedLock chunks(g_chunkMutex);
    // The old gate lives in this tree, so the deallocation has to follow the GiveBack above.
    Chunk::DeallocateTree(oldRead);
    // Deferring keeps the callback uncompleted, so it runs again for the block just scheduled.
    return QEL_VESK_ERROR_DEFERRED;
}

// Runs once or more per block: a plain block moves straight on, while a compressed one is
// submitted, polled until the codec is done, checked and counted. Event 0 only asks whether there
// is something to do, and other events do it.
QelVeskStatus DecompressCallback(ChunkHeader* chunk, uint32_t event) {
    const uint16_t self = ChunkIdOf(chunk);
    BlockCallback& block = DataOf<BlockCallback>(chunk);
    DecompressionJob& job = *block.job;
    if (job.inputSize == 0) return event == 0 ? QEL_VESK_OK : NextBlock(self, event);
    if (block.submitted == 0) {
        if (event == 0) return QEL_VESK_OK;
        QelVeskStatus err;
        // A failed or cancelled read must not reach the codec, because its input slot may not hold
        // the block's data.
        if (FailedOrCancelled(self, err)) return GiveBack(block.gate, event, err);
        if (block.codec->submit(&job) == nullptr) {
            return GiveBack(block.gate, event, QEL_VESK_ERROR_DECOMPRESSION);
        }
        block.submitted = 1;
        return QEL_VESK_ERROR_DEFERRED;
    }
    // Cancellation is deliberately not tested before this point. The codec may still be using the
    // slots, and giving them back early would let another read overwrite them.
    if (!block.codec->isDone(&job)) return QEL_VESK_ERROR_DEFERRED;
    if (event == 0) return QEL_VESK_OK;
    // The codec must report success and also the full block length, even if only part of the block
    // was wanted. A 65536-byte block that yields 65000 bytes is an error.
    if (job.result != 0 || job.outputSize != block.blockLength) {
        char text[512];
        {
            ScopedLock chunks(g_chunkMutex);
            ChunkToString(block.read, text, sizeof(text));
        }
        qelVeskLogPrintf("VESK: Decompression failed with eror %d/0x%x for chunk: %s\n",
                         static_cast<int>(job.result), static_cast<unsigned>(job.result), text);
        return GiveBack(block.gate, event, QEL_VESK_ERROR_DECOMPRESSION);
    }
    // Several callbacks share this plain integer, hence the atomic add. Only bytes that reach the
    // caller count: 10000 wanted from a 65536-byte block add 10000, and a failed block adds
    // nothing.
    std::atomic_ref<int64_t>(*block.countAccumulator)
        .fetch_add(static_cast<int64_t>(block.copyLength));
    return NextBlock(self, event);
}

}  // namespace

// The caller must hold g_chunkMutex, since PrepareBlockRead requires it. tracker, entry,
// destination and context are kept by pointer and must outlive the read. On a failure after top is
// allocated, the partly built tree stays in top for the caller to dispose of.
QelVeskStatus CreateReadChunksUnlocked(DearchiverContext& context, uint16_t& top,
                                       const ArchiveTracker& tracker, const uint8_t* entry,
                                       void* destination, int64_t offset, int64_t length,
                                       int64_t* countAccumulator) {
    if (!IsValid(&tracker)) return QEL_VESK_ERROR_BAD_ARCHIVE;
    uint64_t start = 0;
    uint64_t end = 0;
    const QelVeskStatus clamped =
        ClampMemberRange(offset, length, KobelArchive::EntryLength(entry), start, end);
    // An empty range succeeds without creating a chunk and leaves top untouched.
    if (clamped != QEL_VESK_OK || start == end) return clamped;
    uint64_t fileOffset = 0;
    if (LocateStoredRange(tracker.header, tracker.Toc(), entry, tracker.BlockIndex(), start, end,
                          fileOffset)) {
        const uint16_t read = Chunk::AllocateType(CHUNK_FH_READ);
        if (read == CHUNKID_INVALID) return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        auto& transfer = ChunkAs<TransferChunk>(read);
        transfer.fh = tracker.archiveFH;
        transfer.offset = static_cast<int64_t>(fileOffset + tracker.baseOffset);
        transfer.length = static_cast<int64_t>(end - start);
        transfer.buffer = destination;
        transfer.actCount = countAccumulator;
        top = read;
        return QEL_VESK_OK;
    }
    const CodecDescriptor* codec =
        CodecRegistry::Find(tracker.header.compression, kCodecCanDecompress);
    if (codec == nullptr) {
        qelVeskLogPrintf("VESK2 warning: cannot find a decompressor!\n");
        return QEL_VESK_ERROR_DECOMPRESSION;
    }
    top = Chunk::AllocateType(CHUNK_NULL);
    if (top == CHUNKID_INVALID) return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
    // The state lives in a buffer of top, the parent of all the block callbacks, so it lasts as
    // long as they do.
    uint8_t* stateBytes = Chunk::AllocateBuffer(top, sizeof(MemberReadState));
    if (stateBytes == nullptr) return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
    const uint64_t blockSize = tracker.header.blockSize;
    auto* state = new (stateBytes) MemberReadState{};
    state->codec = codec;
    // end is exclusive, so a range that stops on a block boundary names one block too many: 131072
    // / 65536 gives 2, although the last byte is in block 1. PrepareBlockRead answers 0 for such a
    // block and it is skipped.
    state->last = static_cast<int64_t>(end / blockSize);
    state->tracker = &tracker;
    state->entry = entry;
    state->start = start;
    state->end = end;
    state->destination = static_cast<uint8_t*>(destination);
    state->countAccumulator = countAccumulator;
    state->context = &context;
    uint16_t spare = CHUNKID_INVALID;
    uint32_t created = 0;
    auto k = static_cast<int64_t>(start / blockSize);
    for (; k <= state->last && created < kMaxInitialReads; ++k) {
        // A callback whose block held none of the range is kept and tried on the next block, so at
        // most one unused callback exists at a time.
        if (spare == CHUNKID_INVALID) {
            spare = Chunk::AllocateChild(top, CHUNK_CALLBACK);
            if (spare == CHUNKID_INVALID) return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
            ChunkAs<CallbackChunk>(spare).callback = DecompressCallback;
            auto* job = reinterpret_cast<DecompressionJob*>(
                Chunk::AllocateBuffer(spare, sizeof(DecompressionJob)));
            const uint16_t read = Chunk::AllocateChild(spare, CHUNK_FH_READ);
            if (job == nullptr || read == CHUNKID_INVALID)
                return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
            DataOf<BlockCallback>(spare).job = job;
            DataOf<BlockCallback>(spare).read = read;
        }
        const int64_t prepared =
            PrepareBlockRead(*state, k, spare, DataOf<BlockCallback>(spare).read);
        if (prepared < 0) return static_cast<QelVeskStatus>(prepared);
        if (prepared == 1) {
            ++created;
            spare = CHUNKID_INVALID;
        }
    }
    // k is the first block not yet tried. For a range of 0 to 655360 with 65536-byte blocks,
    // blocks 0 to 3 are set up here and next starts at 4. It must be stored before the tree is
    // scheduled, because the callbacks draw from it.
    state->next.store(k);
    // A callback left over here was never set up on a block, so it must not stay in the tree and
    // run.
    if (spare != CHUNKID_INVALID) Chunk::DeallocateTree(spare);
    VESK_TRACE(kTraceKobel, "kobel", "CreateReadChunksUnlocked", "created %d initial reads\n",
               static_cast<int>(created));
    return QEL_VESK_OK;
}

}  // namespace vesk2::KobelDearchiver
