// The RAM cache filter: blocks of file data in a work buffer of the application's, serving the
// reads of the files below a path prefix. All of a cache's state lives in its work buffer:
// a header, the block descriptors, then the block data. The library itself keeps only the list
// of installed caches, their count, the cache lock and the disabled flag.
//
// Invariants:
// - A block's data is trusted only while it is kCACHE_VALID. A fill makes it kCACHE_BUSY and
//   publishes it valid only when every byte of the block was read and nothing was cancelled.
// - `refcount` counts the fill in progress and every deferred copy that still reads the
//   block; a block with references is never chosen as a victim and is dropped through
//   kCACHE_PURGE, becoming empty when its last reference goes.
// - A reader waits on a block's fill only once that fill's tree is scheduled: before that it
//   belongs to an op that is still being filtered, and the read goes to the file instead.
//
// Locks: the filter lock (read), then the cache lock g_cacheLock, then the chunk mutex. The
// cache lock guards the cache list and count (written by initialise and terminate), every
// header's counters and every block descriptor; fields that the read pass changes under the
// lock held for reading (dates, states, references, counters) are atomic. It is made once and
// never destroyed, since chunks built by a cache keep using it after the cache is removed.
#pragma once

#include <cstddef>
#include <cstdint>

#include <qel/vesk2.h>

#include "vesk2/core/hashed_path.h"
#include "vesk2/core/params.h"
#include "vesk2/platform/hox_lock.h"

namespace vesk2 {

static_assert(sizeof(QelVeskRamCacheContext) == 72);
static_assert(offsetof(QelVeskRamCacheContext, workBufferSize) == 8 &&
              offsetof(QelVeskRamCacheContext, blockSize) == 16 &&
              offsetof(QelVeskRamCacheContext, pWorkBuffer) == 24 &&
              offsetof(QelVeskRamCacheContext, pPath) == 32 &&
              offsetof(QelVeskRamCacheContext, reserved) == 40);

inline constexpr uint64_t kCacheContextSize = 72;
inline constexpr uint64_t kCacheMinWorkBuffer = 0x20000;
inline constexpr uint64_t kCacheAlignment = 8;
// The cache's own bits of the op flags: 0x2 and 0x4 keep reads out of the cache, 0x200 skips
// the date check at open.
inline constexpr uint32_t kCacheBitsMask = 0x206;
inline constexpr uint32_t kCacheBypass = 0x6;

enum CacheState : uint16_t {
    kCACHE_EMPTY = 0,
    kCACHE_VALID = 1,
    kCACHE_BUSY = 2,
    kCACHE_PURGE = 3,
};

struct CacheBlock {
    uint64_t accessDate;       // ns, qelVeskDateNow; atomic
    int64_t modificationDate;  // ns of the file when filled; 0 while unknown
    uint8_t reserved[8];
    int64_t offset;  // a multiple of blockSize
    uint32_t length;
    int32_t refcount;  // atomic
    uint16_t state;    // CacheState; atomic
    uint16_t fillChunk;
    uint8_t pad[4];
    uint8_t digest[16];
};
static_assert(sizeof(CacheBlock) == 64);
static_assert(offsetof(CacheBlock, modificationDate) == 8 && offsetof(CacheBlock, offset) == 24 &&
              offsetof(CacheBlock, length) == 32 && offsetof(CacheBlock, refcount) == 36 &&
              offsetof(CacheBlock, state) == 40 && offsetof(CacheBlock, fillChunk) == 42 &&
              offsetof(CacheBlock, digest) == 48);

struct RamCacheHeader {
    RamCacheHeader* next;
    uint32_t blockSize;
    uint32_t blockCount;
    int32_t hand;
    uint32_t hits, hitBytes, misses, missBytes;  // statistics; atomic
    CacheBlock* blocks;
    uint8_t* data;
    HashedPath path;  // pathMax bytes of text
};
static_assert(sizeof(void*) == 8 && __builtin_offsetof(RamCacheHeader, path) == 56);

extern HoxRwlock g_cacheLock;

// The block's dates and byte range as text.
char* CacheBlockToString(char* buffer, uint64_t size, CacheBlock block);
// A copy for texts, read without racing the fields that readers change under the read lock.
CacheBlock SnapshotOf(CacheBlock& block);

namespace RamCache {

inline RamCacheHeader& HeaderOf(const QelVeskRamCacheContext& context) {
    return *static_cast<RamCacheHeader*>(context.pWorkBuffer);
}
inline uint8_t* BlockData(RamCacheHeader& cache, uint32_t block) {
    return cache.data + static_cast<uint64_t>(block) * cache.blockSize;
}

QelVeskStatus Initialize(QelVeskRamCacheContext* context);
QelVeskStatus Terminate(QelVeskRamCacheContext* context);
uint16_t FilterTree(QelVeskRamCacheContext& context, uint16_t id);
uint16_t FilterChunk(QelVeskRamCacheContext& context, uint16_t id);
bool MatchPathToCache(const QelVeskRamCacheContext& context, const char* path);
// The cache bits of the chunk: those its file handle was opened with, and those of every op
// whose ROOT lies up its first parents.
uint32_t CacheFlags(uint16_t id) REQUIRES(g_chunkMutex);
bool ContainsRange(QelVeskRamCacheContext& context, const QelVeskIOFilterRange& range);
void FlushRange(QelVeskRamCacheContext& context, const QelVeskIOFilterRange& range);
void PrintStatistics(const QelVeskRamCacheContext& context);

// Read path (cache_read.cpp). ExecuteRead rewrites the read *id; QEL_VESK_ERROR_EOF (with *id
// CHUNKID_INVALID) for a read at or past the end of the file, else QEL_VESK_OK.
QelVeskStatus ExecuteRead(QelVeskRamCacheContext& context, uint16_t& id);
// Index of the live block of the file's digest at blockOffset, stamping its access date; -1.
int32_t FindBlock(RamCacheHeader& cache, const uint8_t digest[16], int64_t blockOffset)
    REQUIRES_SHARED(g_cacheLock);

// Block bookkeeping shared by the filter and the read path (cache lock held for writing).
void ClearBlock(CacheBlock& block);
// Drops a block: kCACHE_PURGE while it is being filled, else kCACHE_EMPTY (only the state).
void DropBlock(CacheBlock& block);
// One reference less; a kCACHE_PURGE block whose last reference went is cleared.
void ReleaseReference(CacheBlock& block);

}  // namespace RamCache
}  // namespace vesk2
