/*
 * Allocates the chunks of an op's tree from the unit pool in g_chunkStorage, decides when a chunk
 * may run, and carries errors up to the op. StorageInitialize must succeed before the other calls,
 * since ids turn into addresses through the pool's base. A tree is then built with AllocateChild
 * and AllocateBuffer, prepared by AddPendingIO, tested by IsEligible, marked by MarkExecuting and
 * finished by Complete. AddPendingIO raises the pendingIO counts of file and directory handles,
 * and IsEligible reads them to hold back a close. Deallocate returns units at once, or through a
 * per-thread list while a DeferredRelease lives.
 */
#include "vesk2/core/chunk.h"

#include <cstring>
#include <iterator>

#include "vesk2/core/debug_text.h"
#include "vesk2/core/log.h"

namespace vesk2 {

// nullChunk stays CHUNKID_INVALID until StorageInitialize has allocated it, and goes back to that
// in StorageTerminate.
ChunkStorage g_chunkStorage{{.name = "chunk"}, CHUNKID_INVALID};

// Indexed by ChunkType, so the order must follow the enum: a type inserted there needs its size at
// the same position here. Entry 5, BUFFER, is only the 32 bytes in front of the payload.
const uint32_t kChunkTypeSize[kChunkTypeCount] = {24, 32, 32, 40, 104, 32, 64, 72, 72, 32, 32, 32,
                                                  64, 72, 72, 32, 40,  40, 40, 40, 40, 40, 40, 40,
                                                  56, 48, 72, 56, 40,  72, 72, 32, 56, 80, 80, 40};

// A table entry may be larger than its struct but never smaller, or writes to the last fields
// would run into the units of the next chunk.
static_assert(sizeof(RootChunk) <= 32 && sizeof(ParentLinkChunk) <= 32 &&
              sizeof(ChildLinkChunk) <= 40 && sizeof(CallbackChunk) == 104 &&
              sizeof(FHOpenChunk) <= 64 && sizeof(TransferChunk) == 72 &&
              sizeof(HandleChunk) <= 32 && sizeof(DHOpenChunk) <= 64 && sizeof(PathChunk) == 40 &&
              sizeof(DirCreateChunk) == 40 && sizeof(StatChunk) <= 56 &&
              sizeof(TruncateChunk) == 48 && sizeof(ResolveChunk) == 56 &&
              sizeof(RenameChunk) == 40 && sizeof(ArchiveChunk) == 72 &&
              sizeof(ChStatChunk) <= 56 && sizeof(ControlChunk) <= 80 && sizeof(SyncChunk) == 40);

namespace {

// Rounds bytes up to whole units: 40 bytes give (40 + 15) / 16 = 3 units, 104 give 7.
uint32_t Units(uint64_t size) {
    return static_cast<uint32_t>((size + kChunkUnitSize - 1) / 16);
}

// Must yield the size that was passed to Allocate, because Deallocate frees by it. For a BUFFER
// that is 32 + n, so n must not change during the chunk's life.
uint64_t SizeOf(const ChunkHeader* chunk) {
    uint64_t size = kChunkTypeSize[chunk->type];
    if (chunk->type == CHUNK_BUFFER) size += static_cast<const BufferChunk*>(chunk)->n;
    return size;
}

// Rule for recording an error: the first one wins, except that an end of file gives way to
// any other error (a hole left by a failed piece must not pass for a short read).
bool Replaces(uint32_t recorded, QelVeskStatus err, bool override) {
    return override || recorded == 0 ||
           (recorded == QEL_VESK_ERROR_EOF && err != QEL_VESK_ERROR_EOF);
}

// FH_CLOSE is left out on purpose: the close waits for pendingIO to reach zero, and if it were
// counted itself it would wait forever.
bool IsFileHandleType(uint8_t type) {
    return type == CHUNK_FH_READ || type == CHUNK_FH_WRITE || type == CHUNK_FH_BARRIER ||
           type == CHUNK_FH_SYNC;
}

}  // namespace

namespace Chunk {

QelVeskStatus StorageInitialize(void* storage, uint64_t length) {
    const QelVeskStatus status = PoolOps::Initialize(g_chunkStorage.pool, storage, length,
                                                     kMaxChunkUnits, kChunkUnitSize, 8);
    if (status != QEL_VESK_OK) return status;
    // Comes after the pool is ready, since the null chunk is an ordinary chunk taken from it. The
    // checked form also fails when GlobalsExist() is false, and that too ends as BAD_SIZE with the
    // pool terminated again.
    g_chunkStorage.nullChunk = AllocateTypeChecked(CHUNK_NULL);
    if (g_chunkStorage.nullChunk == CHUNKID_INVALID) {
        PoolOps::Terminate(g_chunkStorage.pool);
        return QEL_VESK_ERROR_BAD_SIZE;
    }
    return QEL_VESK_OK;
}

void StorageTerminate() {
    // Goes first, while the pool still stands. An id that is already CHUNKID_INVALID is ignored.
    Deallocate(g_chunkStorage.nullChunk);
    g_chunkStorage.nullChunk = CHUNKID_INVALID;
    const StoragePool& pool = g_chunkStorage.pool;
    if (pool.initialized.load(std::memory_order_acquire)) {
        // Bytes up to the highest unit used, plus one bit for each of pool.count, rounded up to
        // bytes. With highWater 100 and count 4096 that is 1600 + 512 = 2112.
        const uint64_t bytes =
            16 * static_cast<uint64_t>(pool.highWater.load(std::memory_order_relaxed)) +
            (pool.count + 7) / 8;
        VESK_TRACE(kTraceChunk, "chunk", "Terminate",
                   "chunkStorage high water mark = %d bytes (%d%%)\n", static_cast<int>(bytes),
                   static_cast<int>(pool.length != 0 ? bytes * 100 / pool.length : 0));
    }
    PoolOps::Terminate(g_chunkStorage.pool);
}

// Sets the marker, the type and the links. Priority, weight, deadline and most of the payload are
// not written here: AddPendingIO fills in the first three, and whoever allocates the chunk fills
// in the rest.
uint16_t Allocate(uint8_t type, uint32_t size) {
    const uint32_t index = PoolOps::Allocate(g_chunkStorage.pool, Units(size));
    // Id 0xFFFF is CHUNKID_INVALID: a chunk may not start on the last unit.
    constexpr uint32_t kLastUnit = kMaxChunkUnits - 1;
    if (index == kPoolNoUnit || index == kLastUnit) {
        // The pool did hand out this unit, so it goes back before failure is reported; no id could
        // name it later.
        if (index == kLastUnit) PoolOps::Free(g_chunkStorage.pool, index, Units(size));
        VESK_TRACE(kTraceChunk, "chunk", "Allocate", "(failed)\n");
        return CHUNKID_INVALID;
    }
    const auto id = static_cast<uint16_t>(index);
    ChunkHeader* chunk = ChunkAt(id);
    // An assignment, not an OR, so that no flag of an earlier chunk in these units survives.
    chunk->flags = kChunkMarker;
    chunk->type = type;
    // Id 0 is a valid chunk, so an empty link has to be written as CHUNKID_INVALID; the slots of
    // the link chunks below need the same.
    chunk->parent = chunk->child0 = chunk->child1 = chunk->gate = CHUNKID_INVALID;
    if (type == CHUNK_PARENT) {
        for (uint16_t& slot : static_cast<ParentLinkChunk*>(chunk)->slot) slot = CHUNKID_INVALID;
    } else if (type == CHUNK_CHILD) {
        for (uint16_t& slot : static_cast<ChildLinkChunk*>(chunk)->slot) slot = CHUNKID_INVALID;
    } else if (type == CHUNK_FH_READ || type == CHUNK_FH_WRITE) {
        static_cast<TransferChunk*>(chunk)->locationKey = kNoLocation;
    }
    if (TraceOn(kTraceChunk)) {
        char text[512];
        VESK_TRACE(kTraceChunk, "chunk", "Allocate", "%s\n", ChunkToString(id, text, sizeof(text)));
    }
    return id;
}

// Checks the type before it indexes the table. A BUFFER with a payload needs AllocateBuffer, which
// adds the payload's length.
uint16_t AllocateType(uint8_t type) {
    if (type >= kChunkTypeCount) return CHUNKID_INVALID;
    return Allocate(type, kChunkTypeSize[type]);
}

uint16_t AllocateTypeChecked(uint8_t type) {
    if (!GlobalsExist()) return CHUNKID_INVALID;
    return AllocateType(type);
}

namespace {

// The units that a DeferredRelease on this thread still has to give back.
struct DeferredUnits {
    int32_t depth = 0;
    uint32_t count = 0;
    // Parallel arrays: entry i is the first unit of a released chunk and its number of units,
    // noted while the header could still be read.
    uint16_t first[32];
    uint32_t units[32];
};
// One list per thread, so adding to it and emptying it need no lock.
thread_local DeferredUnits t_deferred;

}  // namespace

DeferredRelease::DeferredRelease() {
    ++t_deferred.depth;
}

// Only the outermost scope frees; an inner one just lowers the depth. Declared ahead of a
// ScopedLock in the same block, it is destroyed after the lock, so the pool's work happens with
// the mutex released.
DeferredRelease::~DeferredRelease() {
    if (--t_deferred.depth > 0) return;
    for (uint32_t i = 0; i < t_deferred.count; ++i) {
        PoolOps::Free(g_chunkStorage.pool, t_deferred.first[i], t_deferred.units[i]);
    }
    t_deferred.count = 0;
}

// Leaves the links alone: parents and children that still name this id must be dealt with by the
// caller.
void Deallocate(uint16_t id) {
    if (id == CHUNKID_INVALID) return;
    ChunkHeader* chunk = ChunkAt(id);
    if (TraceOn(kTraceChunk)) {
        char text[512];
        VESK_TRACE(kTraceChunk, "chunk", "Deallocate", "%s\n",
                   ChunkToString(id, text, sizeof(text)));
    }
    const uint32_t units = Units(SizeOf(chunk));
    // Has to come before the units are freed: from then on another thread may own them, and this
    // write would damage its new chunk.
    chunk->flags &= static_cast<uint16_t>(~kChunkMarkerMask);
    DeferredUnits& deferred = t_deferred;
    // When the list is full, the 33rd release falls through to the direct free below, so nothing
    // is lost.
    if (deferred.depth > 0 && deferred.count < std::size(deferred.first)) {
        deferred.first[deferred.count] = id;
        deferred.units[deferred.count++] = units;
        return;
    }
    PoolOps::Free(g_chunkStorage.pool, id, units);
}

uint16_t AllocateChild(uint16_t parent, uint8_t type) {
    if (parent == CHUNKID_INVALID) return CHUNKID_INVALID;
    VESK_TRACE(kTraceChunk, "chunk", "AllocateChild", "parent %d, type %d\n", parent, type);
    const uint16_t child = AllocateType(type);
    if (child == CHUNKID_INVALID) return CHUNKID_INVALID;
    if (!Link(parent, child)) {
        // A child that could not be linked is reachable from nowhere, so it is released here; the
        // caller sees only CHUNKID_INVALID.
        Deallocate(child);
        return CHUNKID_INVALID;
    }
    return child;
}

// The memory is a chunk below parent, so it lives as long as the tree and is not freed on its own.
// For n = 100 it takes 132 bytes, or 9 units; n = 0 still gives a non-null pointer.
uint8_t* AllocateBuffer(uint16_t parent, uint64_t n) {
    // The bound of 1048576 bytes also keeps 32 + n within 32 bits for the cast below.
    if (parent == CHUNKID_INVALID || n > kMaxChunkUnits * kChunkUnitSize) return nullptr;
    const uint16_t id = Allocate(CHUNK_BUFFER, static_cast<uint32_t>(32 + n));
    if (id == CHUNKID_INVALID) return nullptr;
    auto& buffer = ChunkAs<BufferChunk>(id);
    // n is stored before Link is tried, because Deallocate on the failure path reads it to find
    // the size.
    buffer.n = n;
    // A buffer has nothing to run. Without the completed flag its parent would wait for it
    // forever.
    buffer.flags |= kChunkScheduled | kChunkCompleted;
    if (!Link(parent, id)) {
        Deallocate(id);
        return nullptr;
    }
    return buffer.Data();
}

uint16_t AllocateChildLocked(uint16_t parent, uint8_t type) {
    ScopedLock lock(g_chunkMutex);
    return AllocateChild(parent, type);
}

uint8_t* AllocateBufferLocked(uint16_t parent, uint64_t n) {
    ScopedLock lock(g_chunkMutex);
    return AllocateBuffer(parent, n);
}

// Types from FH_OPEN to DH_CLOSE, and the others in the first test, keep their handle directly
// behind the header, so one cast serves them all. This relies on the enum order and on that field
// staying first. TRUNCATE and IOCTL store it further back. 0 means no handle.
uint32_t GetHandle(uint16_t id) {
    const ChunkHeader* chunk = ChunkAt(id);
    const uint8_t type = chunk->type;
    if ((type >= CHUNK_FH_OPEN && type <= CHUNK_DH_CLOSE) || type == CHUNK_STAT ||
        type == CHUNK_PREFETCH || type == CHUNK_ARCHIVE_MOUNT || type == CHUNK_ARCHIVE_UNMOUNT) {
        return static_cast<const HandleChunk*>(chunk)->fh;
    }
    if (type == CHUNK_TRUNCATE) return static_cast<const TruncateChunk*>(chunk)->fh;
    if (type == CHUNK_IOCTL) return static_cast<const ControlChunk*>(chunk)->fh;
    return 0;
}

const HashedPath* GetData(uint16_t id) {
    const ChunkHeader* chunk = ChunkAt(id);
    switch (chunk->type) {
        case CHUNK_FH_OPEN: return static_cast<const FHOpenChunk*>(chunk)->path;
        case CHUNK_DH_OPEN: return static_cast<const DHOpenChunk*>(chunk)->path;
        case CHUNK_DIR_CREATE: return static_cast<const DirCreateChunk*>(chunk)->path;
        case CHUNK_DIR_DELETE:
        case CHUNK_FILE_DELETE:
        case CHUNK_DELETE:
        case CHUNK_DIR_EXISTS:
        case CHUNK_FILE_EXISTS:
        case CHUNK_FILE_SIZE:
        case CHUNK_EXISTS: return static_cast<const PathChunk*>(chunk)->path;
        case CHUNK_RESOLVE: return static_cast<const ResolveChunk*>(chunk)->path;
        case CHUNK_ARCHIVE_MOUNT: return static_cast<const ArchiveChunk*>(chunk)->path;
        case CHUNK_STAT: return static_cast<const StatChunk*>(chunk)->path;
        case CHUNK_TRUNCATE: return static_cast<const TruncateChunk*>(chunk)->path;
        // A rename yields its old path; the new name is plain text and not available through this
        // call.
        case CHUNK_RENAME: return static_cast<const RenameChunk*>(chunk)->oldPath;
        default: return nullptr;
    }
}

uint32_t GetHandleLocked(uint16_t id) {
    ScopedLock lock(g_chunkMutex);
    return GetHandle(id);
}

const HashedPath* GetDataLocked(uint16_t id) {
    ScopedLock lock(g_chunkMutex);
    return GetData(id);
}

// AddPendingIO counts by this answer and IsEligible waits by it, so a change here affects both. A
// stat by path has handle 0 and waits for no open.
bool CountsAsPendingIO(uint16_t id) {
    const uint8_t type = Type(id);
    if (IsFileHandleType(type)) return true;
    // A stat, truncate or control through a handle must not run before the open nor beside
    // the close (whose descriptor the kernel may hand out again).
    return (type == CHUNK_STAT || type == CHUNK_TRUNCATE || type == CHUNK_IOCTL) &&
           GetHandle(id) != 0;
}

bool Complete(uint16_t id, QelVeskStatus err) {
    if (id == CHUNKID_INVALID) return false;
    ChunkHeader* chunk = ChunkAt(id);
    chunk->flags = static_cast<uint16_t>((chunk->flags & ~kChunkExecuting) | kChunkCompleted);
    // Recording starts at the parents: an err given for a CALLBACK or ROOT chunk is not stored in
    // that chunk's own callback or op.
    if (err != 0) PropagateError(id, err, false);
    if (TraceOn(kTraceChunk)) {
        char text[512];
        VESK_TRACE(kTraceChunk, "chunk", "Complete", "%s\n", ChunkToString(id, text, sizeof(text)));
    }
    return chunk->type == CHUNK_ROOT;
}

bool CompleteLocked(uint16_t id, QelVeskStatus err) {
    ScopedLock lock(g_chunkMutex);
    return Complete(id, err);
}

bool CompleteUnlocked(uint16_t id, QelVeskStatus err) {
    if (id == CHUNKID_INVALID) return false;
    ChunkHeader* chunk = ChunkAt(id);
    chunk->flags = static_cast<uint16_t>((chunk->flags & ~kChunkExecuting) | kChunkCompleted);
    if (err != 0) PropagateError(id, err, false);
    return chunk->type == CHUNK_ROOT;
}

void PropagateErrorLocked(uint16_t id, QelVeskStatus err, bool override) {
    ScopedLock lock(g_chunkMutex);
    PropagateError(id, err, override);
}

// Climbs through every parent, depth first. An ancestor reached by two routes is visited twice,
// which does no harm since recording the same error again changes nothing. Without override, an op
// that gets EOF, then another error, then EOF again keeps the middle one.
void PropagateError(uint16_t id, QelVeskStatus err, bool override) {
    for (uint32_t n = 0;; ++n) {
        const uint16_t p = GetParent(id, n);
        if (p == CHUNKID_INVALID) break;
        ChunkHeader* parent = ChunkAt(p);
        if (parent->type == CHUNK_CALLBACK) {
            auto& callback = *static_cast<CallbackChunk*>(parent);
            if (Replaces(callback.err, err, override)) callback.err = err;
        } else if (parent->type == CHUNK_ROOT) {
            const uint32_t h = static_cast<RootChunk*>(parent)->op;
            OpRecord* op = h != 0 ? LookupOp(h) : nullptr;
            if (op != nullptr) {
                auto opErr = AtomicField(op->err);
                uint32_t recorded = opErr.load(std::memory_order_relaxed);
                // A failed exchange reloads recorded, so the rule is applied again to the value
                // another thread just stored. CompleteUnlocked gets here without the mutex, hence
                // the atomic access.
                while (Replaces(recorded, err, override) &&
                       !opErr.compare_exchange_weak(recorded, err, std::memory_order_relaxed)) {
                }
            }
        }
        // Goes on even if this parent kept its earlier error, since ancestors above may have none
        // yet.
        PropagateError(p, err, override);
    }
}

void AddPendingIO(uint16_t id, int8_t priority, int64_t deadline) {
    ChunkHeader* chunk = ChunkAt(id);
    // A chunk with two parents is reached twice; this keeps it, and everything below it, from
    // being counted a second time.
    if ((chunk->flags & kChunkPrepared) != 0) return;
    chunk->priority = priority;
    chunk->deadline = deadline;
    chunk->flags = static_cast<uint16_t>((chunk->flags | kChunkPrepared) & ~kChunkWantsLocation);
    chunk->weight = 1;
    if (chunk->type == CHUNK_FH_READ || chunk->type == CHUNK_FH_WRITE) {
        chunk->flags |= kChunkWantsLocation;
        const auto length = static_cast<uint64_t>(static_cast<TransferChunk*>(chunk)->length);
        // Length in pieces of 65536, rounded up: 65536 gives 1, 65537 gives 2, 200000 gives 4. A
        // zero length is raised to 1 below, and kWholeFile is cut to 0x7FFFFFFF.
        const uint64_t units = length / 65536 + (length % 65536 != 0 ? 1 : 0);
        chunk->weight =
            units < 1 ? 1 : (units > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(units));
    }
    // A chunk that a filter already completed never runs, so it is not counted.
    if ((chunk->flags & kChunkCompleted) == 0) {
        if (CountsAsPendingIO(id)) {
            FHRecord* fh = LookupFH(GetHandle(id));
            if (fh != nullptr) {
                // Counted when the tree is prepared, not when the chunk starts, so a close is
                // already held back by transfers that are still waiting.
                const int32_t count = AtomicField(fh->pendingIO).fetch_add(1) + 1;
                VESK_TRACE(kTraceChunk, "chunk", "FH", "Chunk %d incremented m_pendingIO = %d\n",
                           id, count);
            }
        } else if (chunk->type == CHUNK_DH_READ || chunk->type == CHUNK_DH_READ_BULK) {
            DHRecord* dh = LookupDH(GetHandle(id));
            if (dh != nullptr) {
                const int32_t count = AtomicField(dh->pendingIO).fetch_add(1) + 1;
                VESK_TRACE(kTraceChunk, "chunk", "FH", "Chunk %d incremented m_pendingIO = %d\n",
                           id, count);
            }
        }
    }
    ChildWalk children(id);
    for (uint16_t child = children.Next(); child != CHUNKID_INVALID; child = children.Next()) {
        AddPendingIO(child, priority, deadline);
    }
}

// Changes nothing; a false answer means ask again later. force skips only the test of the
// scheduled flag, never the children or the handle.
bool IsEligible(uint16_t id, bool force) {
    if (id == CHUNKID_INVALID) return false;
    const ChunkHeader* chunk = ChunkAt(id);
    if ((chunk->flags & kChunkScheduled) == 0 && !force) return false;
    if (!AllChildrenComplete(id)) return false;
    const uint8_t type = chunk->type;
    if (type == CHUNK_FH_CLOSE || CountsAsPendingIO(id)) {
        const FHRecord* fh = LookupFH(GetHandle(id));
        // A handle that no longer resolves does not hold the chunk back, as there is no record
        // left whose open it could wait for.
        if (fh == nullptr) return true;
        if (AtomicField(const_cast<FHRecord*>(fh)->openDone).load(std::memory_order_acquire) == 0) {
            if (TraceOn(kTraceChunk)) {
                char text[512];
                VESK_TRACE(kTraceChunk, "chunk", "Defer", "file not open yet: %s\n",
                           ChunkToString(id, text, sizeof(text)));
            }
            return false;
        }
        const int32_t pending =
            AtomicField(const_cast<FHRecord*>(fh)->pendingIO).load(std::memory_order_acquire);
        // Only the close looks at the count. Reads and writes of one file pass with others
        // pending, so they can run side by side.
        if (type == CHUNK_FH_CLOSE && pending > 0) {
            if (TraceOn(kTraceChunk)) {
                char text[512];
                VESK_TRACE(kTraceChunk, "chunk", "Defer", "%d pending I/Os: %s\n", pending,
                           ChunkToString(id, text, sizeof(text)));
            }
            return false;
        }
        return true;
    }
    if (type == CHUNK_DH_READ || type == CHUNK_DH_READ_BULK || type == CHUNK_DH_CLOSE) {
        DHRecord* dh = LookupDH(GetHandle(id));
        if (dh == nullptr) return true;
        if (AtomicField(dh->openDone).load(std::memory_order_acquire) == 0) {
            if (TraceOn(kTraceChunk)) {
                char text[512];
                VESK_TRACE(kTraceChunk, "chunk", "Defer", "dir not open yet: %s\n",
                           ChunkToString(id, text, sizeof(text)));
            }
            return false;
        }
        const int32_t pending = AtomicField(dh->pendingIO).load(std::memory_order_acquire);
        if (type == CHUNK_DH_CLOSE && pending > 0) {
            if (TraceOn(kTraceChunk)) {
                char text[512];
                VESK_TRACE(kTraceChunk, "chunk", "Defer", "%d pending I/Os: %s\n", pending,
                           ChunkToString(id, text, sizeof(text)));
            }
            return false;
        }
        // MarkExecuting sets this flag. Test and mark belong in one hold of the mutex, or two
        // reads of the same directory could both pass.
        if (type != CHUNK_DH_CLOSE && (dh->flags & kDHReading) != 0) return false;
    }
    return true;
}

void AddPendingIOLocked(uint16_t id, int8_t priority, int64_t deadline) {
    ScopedLock lock(g_chunkMutex);
    AddPendingIO(id, priority, deadline);
}

// The answer can be out of date as soon as the lock is released; to act on it, hold the mutex and
// call IsEligible.
bool IsEligibleLocked(uint16_t id, bool force) {
    ScopedLock lock(g_chunkMutex);
    return IsEligible(id, force);
}

void MarkExecuting(uint16_t id) {
    ChunkHeader* chunk = ChunkAt(id);
    chunk->flags |= kChunkExecuting;
    if (chunk->type == CHUNK_DH_READ || chunk->type == CHUNK_DH_READ_BULK) {
        DHRecord* dh = LookupDH(GetHandle(id));
        if (dh != nullptr) dh->flags |= kDHReading;
    }
}

// Clears the chunk's flag only. The kDHReading slot taken by MarkExecuting stays taken, and
// Complete does not give it back either.
void ClearExecuting(uint16_t id) {
    ChunkHeader* chunk = ChunkAt(id);
    chunk->flags &= static_cast<uint16_t>(~kChunkExecuting);
}

// Works from the top down: a chunk is compared with values its parents hold, so they must be
// updated first. A completed chunk keeps its own values, but its children are still visited.
void RescheduleTree(uint16_t id, int64_t deadline, int8_t priority) {
    ChunkHeader* chunk = ChunkAt(id);
    if ((chunk->flags & kChunkCompleted) == 0) {
        int64_t newDeadline = deadline;
        int8_t newPriority = priority;
        for (uint32_t n = 0;; ++n) {
            const uint16_t p = GetParent(id, n);
            if (p == CHUNKID_INVALID) break;
            // Allocate sets no deadline or priority for the null chunk, so there is nothing in it
            // to compare with.
            if (p == g_chunkStorage.nullChunk) continue;
            const ChunkHeader* parent = ChunkAt(p);
            newDeadline = deadline < parent->deadline ? deadline : parent->deadline;
            newPriority = priority > parent->priority ? priority : parent->priority;
        }
        chunk->deadline = newDeadline;
        chunk->priority = newPriority;
    }
    ChildWalk children(id);
    for (uint16_t child = children.Next(); child != CHUNKID_INVALID; child = children.Next()) {
        RescheduleTree(child, deadline, priority);
    }
}

// One hold covers the whole walk, because the child lists must not change while ChildWalk runs
// over them.
void RescheduleTreeLocked(uint16_t id, int64_t deadline, int8_t priority) {
    ScopedLock lock(g_chunkMutex);
    RescheduleTree(id, deadline, priority);
}

}  // namespace Chunk
}  // namespace vesk2
