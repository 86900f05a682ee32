// The three handle tables (ops, file handles, directory handles) and the records behind their
// handles. A handle is unit index (bits 0-13) | kind (bits 14-15) | serial (bits 16-30); it is
// valid only while the record at its index carries exactly that handle in `h`.
//
// Records live in pool units over caller memory and are zero apart from `h` when allocated.
// Fields that several threads touch without a lock are read and written through atomic
// references (AtomicField).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <qel/vesk2.h>

#include "vesk2/core/hashed_path.h"
#include "vesk2/core/storage_pool.h"

namespace vesk2 {

inline constexpr uint32_t kHandleKindOp = 1;
inline constexpr uint32_t kHandleKindFH = 2;
inline constexpr uint32_t kHandleKindDH = 3;
inline constexpr uint32_t kMaxHandleUnits = 16384;
inline constexpr uint16_t kNoChunk = 0xFFFF;  // CHUNKID_INVALID

template <typename T>
std::atomic_ref<T> AtomicField(T& field) {
    return std::atomic_ref<T>(field);
}

// internalFlags of an op.
inline constexpr uint8_t kOpCancelled = 0x02;
inline constexpr uint8_t kOpUpdatesPosition = 0x04;
inline constexpr uint8_t kOpFreesTarget = 0x08;
inline constexpr uint8_t kOpFreesTargetOnFailure = 0x10;

struct OpRecord {
    uint32_t h;
    uint16_t what;
    uint8_t bufferCount;
    uint8_t deleteSent;
    uint32_t target;
    uint8_t internalFlags;
    uint8_t pad0;
    uint16_t rootChunk;  // under the chunk mutex
    int64_t offset;
    QelVeskBuffer buffers[8];
    int64_t actCount;
    uint64_t param;
    uint32_t err;
    uint32_t done;  // release on completion, acquire by waiters
    QelVeskOpAttr attr;
    uint8_t pad1[8];
    HashedPath path;
};
static_assert(offsetof(OpRecord, path) == 232);

inline constexpr uint64_t kOpRecordBase = 248;
inline constexpr uint64_t kFHRecordBase = 96;
inline constexpr uint64_t kDHRecordBase = 104;

struct FHRecord {
    uint32_t h;
    uint32_t openDone;
    // Chunks prepared on the handle and not yet run (m_pendingIO in traces); its close waits
    // until none is left.
    int32_t pendingIO;
    int32_t nativeFH;
    uint64_t archiveWords[3];
    int64_t offset;  // the current position
    int64_t size;
    QelVeskOpenParams openParams;
    HashedPath path;
};
static_assert(offsetof(FHRecord, path) == 80);

struct DHRecord {
    uint32_t h;
    uint32_t openDone;
    // Chunks prepared on the handle and not yet run (m_pendingIO in traces); its close waits
    // until none is left.
    int32_t pendingIO;
    int32_t pad0;
    int64_t nativeDH;  // the merged directory object; 0 until the open ran
    uint64_t archiveWords[3];
    uint64_t entriesRead;
    void* dhBuffer;
    int64_t dhBufferSize;
    uint8_t flags;
    uint8_t pad1[7];
    HashedPath path;
};
static_assert(offsetof(DHRecord, path) == 80);

struct HandleTable {
    StoragePool pool;
    uint32_t kind = 0;
};

extern HandleTable g_opTable;
extern HandleTable g_fhTable;
extern HandleTable g_dhTable;

namespace HandleOps {
QelVeskStatus Initialize(HandleTable& table, void* storage, uint64_t length, uint64_t alignment,
                         uint64_t recordSize);
void Terminate(HandleTable& table);
uint32_t AllocateHandle(HandleTable& table);
void FreeHandle(HandleTable& table, uint32_t h);
void* Lookup(HandleTable& table, uint32_t h);
void* RawUnit(HandleTable& table, uint32_t h);
uint32_t GetAll(HandleTable& table, uint32_t* out, uint64_t capacity);
}  // namespace HandleOps

inline OpRecord* LookupOp(uint32_t h) {
    return static_cast<OpRecord*>(HandleOps::Lookup(g_opTable, h));
}
inline FHRecord* LookupFH(uint32_t h) {
    return static_cast<FHRecord*>(HandleOps::Lookup(g_fhTable, h));
}
inline DHRecord* LookupDH(uint32_t h) {
    return static_cast<DHRecord*>(HandleOps::Lookup(g_dhTable, h));
}

// Frees target from the file-handle table when it names a live file record, else from the
// directory-handle table when it names a live directory record.
void FreeTargetHandle(uint32_t target);

}  // namespace vesk2
