// Chunks: the library's units of work, kept in chunk storage (16-byte units over the caller's
// chunkStorage) and named by 16-bit ids. An op becomes a tree of chunks under one ROOT: a
// chunk runs only when all its children have completed.
//
// Who keeps a tree alive: a tree is freed by the thread that ran its ROOT, right after the
// ROOT ran, and the ROOT runs only once every chunk below it has completed. So a chunk that
// is not completed keeps its whole tree alive, and whoever completes a chunk must not touch
// the tree afterwards: anything it still needs (model inputs, the schedulers of the parents to
// kick) it copies in the same hold of the chunk mutex in which it completes the chunk.
//
// All structure, flags and payloads of chunks that other threads can reach are read and
// written under the chunk mutex (g_chunkMutex, recursive). The operations below without the
// Locked suffix require it; unit allocation and release take no lock.
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

#include "vesk2/core/handle_table.h"
#include "vesk2/core/hashed_path.h"
#include "vesk2/core/params.h"

namespace vesk2 {

inline constexpr uint16_t CHUNKID_INVALID = 0xFFFF;
inline constexpr uint32_t kChunkUnitSize = 16;
inline constexpr uint32_t kMaxChunkUnits = 65536;

enum ChunkType : uint8_t {
    CHUNK_NULL,
    CHUNK_ROOT,
    CHUNK_PARENT,
    CHUNK_CHILD,
    CHUNK_CALLBACK,
    CHUNK_BUFFER,
    CHUNK_FH_OPEN,
    CHUNK_FH_READ,
    CHUNK_FH_WRITE,
    CHUNK_FH_BARRIER,
    CHUNK_FH_SYNC,
    CHUNK_FH_CLOSE,
    CHUNK_DH_OPEN,
    CHUNK_DH_READ,
    CHUNK_DH_READ_BULK,
    CHUNK_DH_CLOSE,
    CHUNK_DIR_EXISTS,
    CHUNK_DIR_CREATE,
    CHUNK_DIR_DELETE,
    CHUNK_FILE_EXISTS,
    CHUNK_FILE_DELETE,
    CHUNK_FILE_SIZE,
    CHUNK_DELETE,
    CHUNK_EXISTS,
    CHUNK_STAT,
    CHUNK_TRUNCATE,
    CHUNK_PREFETCH,
    CHUNK_RESOLVE,
    CHUNK_RENAME,
    CHUNK_ARCHIVE_QUERY,
    CHUNK_ARCHIVE_MOUNT,
    CHUNK_ARCHIVE_UNMOUNT,
    CHUNK_CHSTAT,
    CHUNK_DEVCTL,
    CHUNK_IOCTL,
    CHUNK_SYNC,
    kChunkTypeCount
};

enum OpKind : uint16_t {
    OP_DELETE,
    OP_DH_CLOSE,
    OP_DH_OPEN,
    OP_DH_READ,
    OP_DH_READ_BULK,
    OP_DIRECTORY_CREATE,
    OP_DIRECTORY_DELETE,
    OP_DIRECTORY_EXISTS,
    OP_EXISTS,
    OP_FH_CLOSE,
    OP_FH_OPEN,
    OP_FH_PREADV,
    OP_FH_PWRITEV,
    OP_FH_READV,
    OP_FH_STAT,
    OP_FH_SYNC,
    OP_FH_TRUNCATE,
    OP_FH_WRITEV,
    OP_FILE_DELETE,
    OP_FILE_EXISTS,
    OP_FILE_GET_SIZE,
    OP_PATH_READ,
    OP_PATH_WRITE,
    OP_PREFETCH_FH,
    OP_PREFETCH_FH_RANGE,
    OP_PREFETCH_FILE,
    OP_PREFETCH_FILE_RANGE,
    OP_RENAME,
    OP_RESOLVE,
    OP_STAT,
    OP_TRUNCATE,
    OP_ARCHIVE_QUERY,
    OP_ARCHIVE_MOUNT,
    OP_ARCHIVE_UNMOUNT,
    OP_CH_STAT,
    OP_DEVCTL,
    OP_IOCTL,
    OP_SYNC,
    kOpKindCount
};

// flags bits.
inline constexpr uint16_t kChunkMarkerMask = 0x003F;
inline constexpr uint16_t kChunkMarker = 0x2B;
inline constexpr uint16_t kChunkSchedulerMask = 0x00C0;
inline constexpr int kChunkSchedulerShift = 6;
inline constexpr uint16_t kChunkScheduled = 0x0100;
inline constexpr uint16_t kChunkPrepared = 0x0200;
inline constexpr uint16_t kChunkCompleted = 0x0400;
inline constexpr uint16_t kChunkCancelled = 0x0800;
inline constexpr uint16_t kChunkWantsLocation = 0x1000;
inline constexpr uint16_t kChunkFlag13 = 0x2000;
inline constexpr uint16_t kChunkExecuting = 0x4000;
inline constexpr uint16_t kChunkNeverSplit = 0x8000;

inline constexpr uint64_t kNoLocation = 0x7FFFFFFFFFFFFFFFull;
inline constexpr int64_t kWholeFile = 0x7FFFFFFFFFFFFFFFll;

struct ChunkHeader {
    uint16_t flags;
    uint8_t type;
    int8_t priority;
    uint16_t parent;
    uint16_t child0;
    uint16_t child1;
    uint16_t gate;
    int32_t weight;
    int64_t deadline;
};
static_assert(sizeof(ChunkHeader) == 24);

struct RootChunk : ChunkHeader {
    uint32_t op;
};
struct ParentLinkChunk : ChunkHeader {
    uint16_t slot[4];
};
struct ChildLinkChunk : ChunkHeader {
    uint16_t slot[8];
};

// A callback chunk's function: event 0 asks whether it may run, 1 runs it; as a gate, 0 asks
// whether the resource is free, 1 takes it, 2 gives it back. QEL_VESK_ERROR_DEFERRED: not yet.
using ChunkCallback = QelVeskStatus (*)(ChunkHeader* chunk, uint32_t event);

struct CallbackChunk : ChunkHeader {
    ChunkCallback callback;
    uint32_t err;  // errors of the children
    uint32_t pad;
    uint8_t data[64];
};
struct BufferChunk : ChunkHeader {
    uint64_t n;
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + 32; }
};
struct FHOpenChunk : ChunkHeader {
    uint32_t fh;
    uint32_t pad;
    const HashedPath* path;
    uint32_t mode;
    uint32_t pad2;
    int64_t modificationDate;
};
// FH_READ, FH_WRITE, DH_READ, DH_READ_BULK and PREFETCH.
struct TransferChunk : ChunkHeader {
    uint32_t fh;
    uint32_t pad;
    int64_t offset;
    uint64_t locationKey;
    int64_t length;
    int64_t* actCount;
    void* buffer;
};
// FH_BARRIER, FH_SYNC, FH_CLOSE, DH_CLOSE, ARCHIVE_UNMOUNT.
struct HandleChunk : ChunkHeader {
    uint32_t fh;
};
struct DHOpenChunk : ChunkHeader {
    uint32_t dh;
    uint32_t pad;
    const HashedPath* path;
    int64_t* actCount;
};
// DIR_EXISTS, DIR_DELETE, FILE_EXISTS, FILE_DELETE, FILE_SIZE, DELETE, EXISTS.
struct PathChunk : ChunkHeader {
    const HashedPath* path;
    void* result;
};
struct DirCreateChunk : ChunkHeader {
    uint32_t mode;
    uint32_t pad;
    const HashedPath* path;
};
struct StatChunk : ChunkHeader {
    uint32_t fh;
    uint32_t pad;
    QelVeskStat* result;
    const HashedPath* path;
};
struct TruncateChunk : ChunkHeader {
    int64_t size;
    uint32_t fh;
    uint32_t pad;
    const HashedPath* path;
};
struct ResolveChunk : ChunkHeader {
    QelVeskResolveRecord* result;
    const HashedPath* path;
    int64_t offset;
    uint64_t param;
};
// The new name is plain text in a BUFFER chunk below.
struct RenameChunk : ChunkHeader {
    const HashedPath* oldPath;
    const char* newPath;
};
struct ArchiveChunk : ChunkHeader {
    uint32_t fh;
    uint32_t pad;
    const HashedPath* path;
    const char* mountPoint;
    void* buffer;
    int64_t length;
    int64_t* actCount;
};
struct ChStatChunk : ChunkHeader {
    QelVeskStat* result;
    const HashedPath* path;
    uint32_t mask;
};
struct ControlChunk : ChunkHeader {  // DEVCTL and IOCTL
    const HashedPath* path;
    uint32_t fh;
    uint32_t command;
    QelVeskBuffer buffers[2];
};
struct SyncChunk : ChunkHeader {
    uint32_t flags;
    uint32_t pad;
    const HashedPath* path;
};

// Record size of each type in bytes (a BUFFER chunk adds its payload).
extern const uint32_t kChunkTypeSize[kChunkTypeCount];

struct ChunkStorage {
    StoragePool pool;
    uint16_t nullChunk = CHUNKID_INVALID;
};
extern ChunkStorage g_chunkStorage;

inline ChunkHeader* ChunkAt(uint16_t id) {
    return reinterpret_cast<ChunkHeader*>(g_chunkStorage.pool.base + kChunkUnitSize * id);
}
template <typename T>
T& ChunkAs(uint16_t id) {
    return *static_cast<T*>(ChunkAt(id));
}
inline uint16_t ChunkIdOf(const ChunkHeader* chunk) {
    return static_cast<uint16_t>(
        (reinterpret_cast<const uint8_t*>(chunk) - g_chunkStorage.pool.base) / kChunkUnitSize);
}

// Stands for the chunk mutex, without taking it, while a thread builds a tree that no other
// thread can reach yet: its chunks were just allocated and nothing shared links to them, so
// the plain chunk operations may work on it. The tree is published under the real mutex.
class SCOPED_CAPABILITY PrivateTreeScope {
public:
    PrivateTreeScope() ACQUIRE(g_chunkMutex) NO_THREAD_SAFETY_ANALYSIS {}
    ~PrivateTreeScope() RELEASE() NO_THREAD_SAFETY_ANALYSIS {}
    PrivateTreeScope(const PrivateTreeScope&) = delete;
    PrivateTreeScope& operator=(const PrivateTreeScope&) = delete;
};

namespace Chunk {

QelVeskStatus StorageInitialize(void* storage, uint64_t length);
void StorageTerminate();

uint16_t Allocate(uint8_t type, uint32_t size);
uint16_t AllocateType(uint8_t type);
uint16_t AllocateTypeChecked(uint8_t type);
void Deallocate(uint16_t id);

uint16_t AllocateChild(uint16_t parent, uint8_t type) REQUIRES(g_chunkMutex);
uint16_t AllocateChildLocked(uint16_t parent, uint8_t type) EXCLUDES(g_chunkMutex);
uint8_t* AllocateBuffer(uint16_t parent, uint64_t n) REQUIRES(g_chunkMutex);
uint8_t* AllocateBufferLocked(uint16_t parent, uint64_t n) EXCLUDES(g_chunkMutex);

uint32_t GetHandle(uint16_t id) REQUIRES(g_chunkMutex);
uint32_t GetHandleLocked(uint16_t id) EXCLUDES(g_chunkMutex);
const HashedPath* GetData(uint16_t id) REQUIRES(g_chunkMutex);
const HashedPath* GetDataLocked(uint16_t id) EXCLUDES(g_chunkMutex);
// Whether the chunk's handle keeps it waiting for the open and counts in pendingIO.
bool CountsAsPendingIO(uint16_t id) REQUIRES(g_chunkMutex);

// Marks the chunk completed and passes a non-zero err up; true when it was a ROOT.
bool Complete(uint16_t id, QelVeskStatus err) REQUIRES(g_chunkMutex);
bool CompleteLocked(uint16_t id, QelVeskStatus err) EXCLUDES(g_chunkMutex);
// The same without the mutex and without tracing, for a tree that no other thread can see.
bool CompleteUnlocked(uint16_t id, QelVeskStatus err) NO_THREAD_SAFETY_ANALYSIS;
void PropagateError(uint16_t id, QelVeskStatus err, bool override) REQUIRES(g_chunkMutex);
void PropagateErrorLocked(uint16_t id, QelVeskStatus err, bool override) EXCLUDES(g_chunkMutex);
void AddPendingIO(uint16_t id, int8_t priority, int64_t deadline) REQUIRES(g_chunkMutex);
void AddPendingIOLocked(uint16_t id, int8_t priority, int64_t deadline) EXCLUDES(g_chunkMutex);
bool IsEligible(uint16_t id, bool force) REQUIRES(g_chunkMutex);
bool IsEligibleLocked(uint16_t id, bool force) EXCLUDES(g_chunkMutex);
// Sets the executing flag and takes what only one running chunk may hold (a directory
// handle's reader slot).
void MarkExecuting(uint16_t id) REQUIRES(g_chunkMutex);
void ClearExecuting(uint16_t id) REQUIRES(g_chunkMutex);
void RescheduleTree(uint16_t id, int64_t deadline, int8_t priority) REQUIRES(g_chunkMutex);
void RescheduleTreeLocked(uint16_t id, int64_t deadline, int8_t priority) EXCLUDES(g_chunkMutex);

// Links: a plain form each, and a locked form that takes the chunk mutex around it.
bool Link(uint16_t parent, uint16_t child) REQUIRES(g_chunkMutex);
bool LinkLocked(uint16_t parent, uint16_t child) EXCLUDES(g_chunkMutex);
void Unlink(uint16_t parent, uint16_t child) REQUIRES(g_chunkMutex);
void UnlinkLocked(uint16_t parent, uint16_t child) EXCLUDES(g_chunkMutex);
uint16_t GetChild(uint16_t id, uint32_t n) REQUIRES(g_chunkMutex);
uint16_t GetChildLocked(uint16_t id, uint32_t n) EXCLUDES(g_chunkMutex);
// The children of a chunk in order, in one pass over its list (GetChild(n) starts from the
// head each time). The list must not change while the walk is in use.
class ChildWalk {
public:
    explicit ChildWalk(uint16_t id) REQUIRES(g_chunkMutex);
    // The next child; CHUNKID_INVALID at the end.
    uint16_t Next() REQUIRES(g_chunkMutex);

private:
    uint16_t m_holder;
    uint32_t m_slot = 0;
    uint32_t m_entries = 0;
};
uint16_t GetParent(uint16_t id, uint32_t n) REQUIRES(g_chunkMutex);
uint16_t GetParentLocked(uint16_t id, uint32_t n) EXCLUDES(g_chunkMutex);
bool AllChildrenComplete(uint16_t id) REQUIRES(g_chunkMutex);
bool HasParent(uint16_t id) REQUIRES(g_chunkMutex);
// Moves every parent and child of oldId to newId; false when a link could not be made.
bool Replace(uint16_t oldId, uint16_t newId) REQUIRES(g_chunkMutex);
bool ReplaceLocked(uint16_t oldId, uint16_t newId) EXCLUDES(g_chunkMutex);
void DeallocateTree(uint16_t id) REQUIRES(g_chunkMutex);
// Gives the tree's units back to chunk storage only once the chunk mutex is released.
void DeallocateTreeLocked(uint16_t id) EXCLUDES(g_chunkMutex);
// While one lives on a thread, the units of the chunks that the thread releases go back to
// chunk storage when the outermost one ends instead of at once (up to 32 releases; later ones
// at once): the pool needs no lock, and no one can reach a released chunk, so a release made
// under the chunk mutex need not hold it for the pool's work.
class DeferredRelease {
public:
    DeferredRelease();
    ~DeferredRelease();
    DeferredRelease(const DeferredRelease&) = delete;
    DeferredRelease& operator=(const DeferredRelease&) = delete;
};
void ReleaseChild(uint16_t child, uint16_t parent) REQUIRES(g_chunkMutex);
void ReleaseChildLocked(uint16_t child, uint16_t parent) EXCLUDES(g_chunkMutex);

inline uint16_t Flags(uint16_t id) REQUIRES(g_chunkMutex) {
    return ChunkAt(id)->flags;
}
inline bool HasFlag(uint16_t id, uint16_t flag) REQUIRES(g_chunkMutex) {
    return (ChunkAt(id)->flags & flag) != 0;
}
inline void SetFlag(uint16_t id, uint16_t flag) REQUIRES(g_chunkMutex) {
    ChunkAt(id)->flags |= flag;
}
inline void ClearFlag(uint16_t id, uint16_t flag) REQUIRES(g_chunkMutex) {
    ChunkAt(id)->flags &= static_cast<uint16_t>(~flag);
}
inline uint8_t Type(uint16_t id) REQUIRES(g_chunkMutex) {
    return ChunkAt(id)->type;
}

}  // namespace Chunk

// DH flag: a DH_READ of the handle is running (reads of one handle run one at a time).
inline constexpr uint8_t kDHReading = 0x01;

}  // namespace vesk2
