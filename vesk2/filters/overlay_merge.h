// Merged directory listings: a directory opened through the library lists what its overlays
// put into it (the entries of every directory overlaid onto it and the first name of every
// overlay whose dst lies below it), then its own entries, each name once.
//
// The collected entries live in a merge pool over the directory handle's buffer, which the
// application keeps until the handle is closed; a MergedDirectory and its entries are used
// only by the chunks of their own handle, whose reads run one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <qel/vesk2.h>

#include "vesk2/native/kernel_calls.h"
#include "vesk2/platform/host_file.h"

namespace vesk2 {

struct ChunkHeader;
struct StoragePool;

inline constexpr uint32_t kMergedMagic = 0x6F766468;
inline constexpr uint32_t kMergedClosed = 0xFFFFFFFFu;

struct MergedEntry {
    KernelDirRecord record;
    KernelStatRecord stat;
    MergedEntry* next;
    uint64_t zero;
};
static_assert(sizeof(MergedEntry) == 400 && offsetof(MergedEntry, stat) == 264 &&
              offsetof(MergedEntry, next) == 384 && offsetof(MergedEntry, zero) == 392);

struct MergedDirectory {
    uint32_t magic;
    uint32_t process;
    int64_t nativeDH;  // the directory's own kernel descriptor; -1 when it has none
    MergedEntry* first;
    MergedEntry* last;
    MergedEntry* cursor;
    char path[1024];
};
static_assert(sizeof(MergedDirectory) == 1064 && offsetof(MergedDirectory, nativeDH) == 8 &&
              offsetof(MergedDirectory, first) == 16 && offsetof(MergedDirectory, path) == 40);

// What every layer of one open shares: the order range, the merge pool (null for a size
// query), the kernel directory buffer of every kernel directory call, and scratch records.
struct MergeContext {
    uint32_t process;
    uint8_t lowestOrder;
    uint8_t highestOrder;
    StoragePool* pool;
    KernelDirBuffer* buffer;
    KernelDirRecord record;
    KernelStatRecord stat;
    char path1[1024];
    char path2[1024];
};

namespace Overlay {

// Opens the merged directory (mergeArea given) or answers the merge-area size it needs
// (mergeArea NULL). A negative status, or a positive byte count.
int32_t OpenMergedDirectory(uint32_t process, MergedDirectory** out, const char* path,
                            uint8_t lowestOrder, uint8_t highestOrder, void* mergeArea,
                            uint64_t mergeAreaSize, KernelDirBuffer* dirBuffer);
QelVeskStatus DHRead(MergedDirectory* dir, KernelDirRecord* record, KernelStatRecord* stat,
                     uint8_t lowestOrder, uint8_t highestOrder, KernelDirBuffer* dirBuffer);
QelVeskStatus DHReadNext(MergedDirectory* dir, KernelDirRecord* record, KernelStatRecord* stat,
                         KernelDirBuffer* dirBuffer);
QelVeskStatus CloseLayers(MergedDirectory* dir);

// One layer of the merge: collects what the overlays from table index startIndex on put into
// path, recursing into every non-opaque overlaid directory, then opens the directory itself.
// Returns the merge-area size needed (with an eighth more) or a negative status.
int32_t DHOpenLayer(MergeContext& context, MergedDirectory** out, const char* path,
                    int32_t startIndex, int depth);
// Appends a copy of the entry to the directory's list; QEL_VESK_ERROR_BAD_SIZE when the pool
// is full.
QelVeskStatus AddEntryToDirHandle(StoragePool& pool, MergedDirectory& dir,
                                  const KernelDirRecord& record, const KernelStatRecord& stat);
// Whether the overlay maps path (a directory) somewhere: out receives src joined with the
// rest of the path, normalised. Unlike resolution, ':' ends no prefix here.
bool MapPath(uint32_t process, const char* path, const QelVeskOverlayRecord& entry,
             uint8_t lowestOrder, uint8_t highestOrder, char* out);

// The executors of CHUNK_DH_OPEN, CHUNK_DH_READ and CHUNK_DH_CLOSE. The directory handle's
// buffer holds a kernel directory buffer in its first 0x10008 bytes and the merge area after.
QelVeskStatus DHOpen(ChunkHeader* chunk);
QelVeskStatus DHReadSync(ChunkHeader* chunk);
QelVeskStatus DHCloseSync(ChunkHeader* chunk);

}  // namespace Overlay

// Installs the directory executors into the I/O schedulers' table.
void InstallDirectoryExecutors();

}  // namespace vesk2
