#include "vesk2/filters/cache.h"

#include <atomic>
#include <cstring>

#include "vesk2/core/chunk.h"
#include "vesk2/core/debug_text.h"
#include "vesk2/core/log.h"
#include "vesk2/core/params.h"
#include "vesk2/core/status.h"
#include "vesk2/filters/overlay.h"
#include "vesk2/platform/format.h"
#include "vesk2/platform/text.h"

namespace vesk2 {

HoxRwlock g_cacheLock;

namespace {

// Made at load time, before any cache event can reach it; never destroyed, since the chunks a
// cache built keep taking it after the cache is removed.
[[maybe_unused]] const bool g_cacheLockMade = (HoxRwlockInit(g_cacheLock, "QelVeskRamcache"), true);

RamCacheHeader* g_cacheList GUARDED_BY(g_cacheLock) = nullptr;
int32_t g_cacheCount GUARDED_BY(g_cacheLock) = 0;
std::atomic<bool> g_cacheDisabled{false};

constexpr uint64_t kMaxBlockSize = 0xFFFFFFFFull;
constexpr uint8_t kResolveOrderLow = 0;
constexpr uint8_t kResolveOrderHigh = 127;
constexpr uint32_t kMaxFilterChildren = 512;
constexpr uint32_t kMaxPurgeDigests = 2;

#define CACHE_TRACE(name, format, ...) \
    VESK_TRACE(kTraceCache, "cache", name, format __VA_OPT__(, ) __VA_ARGS__)

// The data of the CALLBACK chunk that drops a file's blocks again once a write, delete,
// truncate or rename has run: a read that filled a block in between must not leave the old
// bytes valid.
struct PurgeCallbackData {
    RamCacheHeader* cache;
    uint32_t count;
    uint32_t pad;
    uint8_t digests[kMaxPurgeDigests][16];
};
static_assert(sizeof(PurgeCallbackData) <= sizeof(CallbackChunk::data));

struct OpenCallbackData {
    RamCacheHeader* cache;
    uint32_t truncates;  // the open empties the file: every block of it goes
};
static_assert(sizeof(OpenCallbackData) <= sizeof(CallbackChunk::data));

template <typename T>
T& CallbackData(ChunkHeader* chunk) {
    return *reinterpret_cast<T*>(static_cast<CallbackChunk*>(chunk)->data);
}

bool ContextIsSound(const QelVeskRamCacheContext* context) {
    return context != nullptr && reinterpret_cast<uintptr_t>(context) % kCacheAlignment == 0 &&
           context->sizeOfContext == kCacheContextSize &&
           context->workBufferSize >= kCacheMinWorkBuffer && context->pWorkBuffer != nullptr &&
           reinterpret_cast<uintptr_t>(context->pWorkBuffer) % kCacheAlignment == 0 &&
           context->reserved == 0;
}

uint64_t HeaderSize() {
    return (static_cast<uint64_t>(PathMax()) + 0x50) & ~uint64_t{7};
}

const char* CachePath(const RamCacheHeader& cache) {
    const char* text = HashedPathOps::Text(cache.path);
    return text != nullptr ? text : "";
}

bool SameDigest(const uint8_t a[16], const uint8_t b[16]) {
    return std::memcmp(a, b, 16) == 0;
}

std::atomic_ref<uint16_t> StateOf(CacheBlock& block) {
    return std::atomic_ref<uint16_t>(block.state);
}

// Drops every block of the file: being filled, it is purged when the fill ends.
void PurgeDigest(RamCacheHeader& cache, const uint8_t digest[16]) REQUIRES(g_cacheLock) {
    for (uint32_t i = 0; i < cache.blockCount; ++i) {
        CacheBlock& block = cache.blocks[i];
        if (!SameDigest(block.digest, digest)) continue;
        if (TraceOn(kTraceCache)) {
            char text[256];
            CACHE_TRACE("PurgeEntries", "found block %d {%s}\n", static_cast<int>(i),
                        CacheBlockToString(text, sizeof(text), SnapshotOf(block)));
        }
        RamCache::DropBlock(block);
    }
}

void PurgeEntries(RamCacheHeader& cache, const uint8_t digest[16], const char* path) {
    ScopedWriteLock lock(g_cacheLock);
    CACHE_TRACE("PurgeEntries", "purging entries in \"%s\" cache for %s\n", CachePath(cache), path);
    PurgeDigest(cache, digest);
}

QelVeskStatus PurgeHandler(ChunkHeader* chunk, uint32_t event) {
    if (event != 1) return QEL_VESK_OK;
    const auto& data = CallbackData<PurgeCallbackData>(chunk);
    uint32_t err;
    {
        ScopedLock lock(g_chunkMutex);
        err = static_cast<CallbackChunk*>(chunk)->err;
    }
    {
        ScopedWriteLock lock(g_cacheLock);
        for (uint32_t i = 0; i < data.count; ++i) PurgeDigest(*data.cache, data.digests[i]);
    }
    return err;
}

QelVeskStatus OpenHandler(ChunkHeader* chunk, uint32_t event) {
    if (event != 1) return QEL_VESK_OK;
    const auto& data = CallbackData<OpenCallbackData>(chunk);
    RamCacheHeader& cache = *data.cache;
    const uint16_t id = ChunkIdOf(chunk);
    uint32_t err;
    {
        ScopedLock lock(g_chunkMutex);
        err = static_cast<CallbackChunk*>(chunk)->err;
    }
    CACHE_TRACE("OpenHandler", "Open finished, err = 0x%08x\n", err);
    if (err != 0) return err;
    ScopedWriteLock cacheLock(g_cacheLock);
    ScopedLock lock(g_chunkMutex);
    const uint16_t open = Chunk::GetChild(id, 0);
    if (open == CHUNKID_INVALID || Chunk::Type(open) != CHUNK_FH_OPEN) return QEL_VESK_OK;
    const auto& o = ChunkAs<FHOpenChunk>(open);
    if (o.path == nullptr) return QEL_VESK_OK;
    const uint8_t* digest = o.path->digest;
    if (data.truncates != 0) {
        PurgeDigest(cache, digest);
        return QEL_VESK_OK;
    }
    for (uint32_t i = 0; i < cache.blockCount; ++i) {
        CacheBlock& block = cache.blocks[i];
        const uint16_t state = StateOf(block).load(std::memory_order_relaxed);
        if (state == kCACHE_EMPTY || state == kCACHE_PURGE || !SameDigest(block.digest, digest)) {
            continue;
        }
        if (block.modificationDate == o.modificationDate) continue;
        const int32_t refs = AtomicField(block.refcount).load(std::memory_order_relaxed);
        if (refs == 0) {
            if (TraceOn(kTraceCache)) {
                char text[256];
                CACHE_TRACE("OpenHandler", "found stale block %d {%s}\n", static_cast<int>(i),
                            CacheBlockToString(text, sizeof(text), SnapshotOf(block)));
            }
            RamCache::ClearBlock(block);
            block.modificationDate = 0;
        } else if (state == kCACHE_BUSY) {
            block.modificationDate = o.modificationDate;
        } else {
            // Still being copied from: dropped once the copies are done, never served again.
            StateOf(block).store(kCACHE_PURGE, std::memory_order_relaxed);
        }
    }
    return QEL_VESK_OK;
}

// Copies a chunk's payload into a new chunk of the same type, without its links.
uint16_t CopyChunk(uint16_t id) REQUIRES(g_chunkMutex) {
    const uint8_t type = Chunk::Type(id);
    const uint16_t copy = Chunk::AllocateType(type);
    if (copy == CHUNKID_INVALID) return CHUNKID_INVALID;
    const uint32_t size = kChunkTypeSize[type];
    std::memcpy(reinterpret_cast<uint8_t*>(ChunkAt(copy)) + sizeof(ChunkHeader),
                reinterpret_cast<const uint8_t*>(ChunkAt(id)) + sizeof(ChunkHeader),
                size - sizeof(ChunkHeader));
    ChunkHeader* from = ChunkAt(id);
    ChunkHeader* to = ChunkAt(copy);
    to->flags =
        static_cast<uint16_t>(to->flags | (from->flags & (kChunkNeverSplit | kChunkFlag13)));
    to->gate = from->gate;
    return copy;
}

// Puts a CALLBACK chunk over a copy of the chunk; the copy takes the chunk's place when
// FilterTree replaces it. CHUNKID_INVALID when storage is short.
uint16_t WrapInCallback(uint16_t id, ChunkCallback callback, const void* data, uint64_t size)
    REQUIRES(g_chunkMutex) {
    const uint16_t wrapper = Chunk::AllocateType(CHUNK_CALLBACK);
    if (wrapper == CHUNKID_INVALID) return CHUNKID_INVALID;
    auto& c = ChunkAs<CallbackChunk>(wrapper);
    c.callback = callback;
    c.err = 0;
    std::memcpy(c.data, data, size);
    const uint16_t copy = CopyChunk(id);
    if (copy == CHUNKID_INVALID || !Chunk::Link(wrapper, copy)) {
        Chunk::Deallocate(copy);
        Chunk::Deallocate(wrapper);
        return CHUNKID_INVALID;
    }
    // The chunk's children stay below the copy, so that what the chunk waited for (the piece
    // before it in an appending chain, a rename's new name) the copy waits for.
    for (uint16_t c = Chunk::GetChild(id, 0); c != CHUNKID_INVALID; c = Chunk::GetChild(id, 0)) {
        Chunk::Unlink(id, c);
        if (!Chunk::Link(copy, c)) {
            Chunk::Link(id, c);
            for (uint16_t moved = Chunk::GetChild(copy, 0); moved != CHUNKID_INVALID;
                 moved = Chunk::GetChild(copy, 0)) {
                Chunk::Unlink(copy, moved);
                Chunk::Link(id, moved);
            }
            Chunk::DeallocateTree(wrapper);
            return CHUNKID_INVALID;
        }
    }
    return wrapper;
}

void HookOpen(QelVeskRamCacheContext& context, uint16_t& id, const HashedPath& path) {
    RamCacheHeader& cache = RamCache::HeaderOf(context);
    bool truncates;
    {
        ScopedLock lock(g_chunkMutex);
        const FHRecord* fh = LookupFH(ChunkAs<FHOpenChunk>(id).fh);
        truncates = fh != nullptr && (fh->openParams.openFlags & QEL_VESK_O_TRUNC) != 0;
        if (!truncates && (RamCache::CacheFlags(id) & kCacheBitsMask) != 0) return;
    }
    // An open that empties the file drops its blocks now and again once it has run.
    if (truncates) PurgeEntries(cache, path.digest, HashedPathOps::Text(path));
    ScopedLock lock(g_chunkMutex);
    const OpenCallbackData data{&cache, truncates ? 1u : 0u};
    const uint16_t wrapper = WrapInCallback(id, OpenHandler, &data, sizeof(data));
    if (wrapper == CHUNKID_INVALID) return;
    ChunkAs<FHOpenChunk>(Chunk::GetChild(wrapper, 0)).modificationDate = 0;
    id = wrapper;
}

// The path a chunk names, by its type: a transfer's handle path, else its path record.
const HashedPath* ChunkPath(uint16_t id) REQUIRES(g_chunkMutex) {
    const uint8_t type = Chunk::Type(id);
    if (type == CHUNK_FH_READ || type == CHUNK_FH_WRITE) {
        const FHRecord* fh = LookupFH(ChunkAs<TransferChunk>(id).fh);
        return fh != nullptr ? &fh->path : nullptr;
    }
    if (type == CHUNK_TRUNCATE) {
        const auto& t = ChunkAs<TruncateChunk>(id);
        if (t.path != nullptr) return t.path;
        const FHRecord* fh = t.fh != 0 ? LookupFH(t.fh) : nullptr;
        return fh != nullptr ? &fh->path : nullptr;
    }
    if (type == CHUNK_FH_OPEN || type == CHUNK_FILE_DELETE || type == CHUNK_DELETE ||
        type == CHUNK_RENAME) {
        return Chunk::GetData(id);
    }
    return nullptr;
}

// Drops the blocks of the paths that the chunk changes and this cache serves, and drops them
// again when the chunk has run.
void PurgeAround(QelVeskRamCacheContext& context, uint16_t& id, const HashedPath* path) {
    RamCacheHeader& cache = RamCache::HeaderOf(context);
    PurgeCallbackData data{&cache, 0, 0, {}};
    const char* text = HashedPathOps::Text(*path);
    if (text != nullptr && RamCache::MatchPathToCache(context, text)) {
        std::memcpy(data.digests[data.count++], path->digest, 16);
        PurgeEntries(cache, path->digest, text);
    }
    const char* newName = nullptr;
    {
        ScopedLock lock(g_chunkMutex);
        if (Chunk::Type(id) == CHUNK_RENAME) newName = ChunkAs<RenameChunk>(id).newPath;
    }
    if (newName != nullptr) {
        // A rename over another file makes the target's blocks stale too.
        HashedPathBuffer target;
        if (HashedPathOps::Set(target.path(), newName, false)) {
            const char* targetText = HashedPathOps::Text(target.path());
            if (RamCache::MatchPathToCache(context, targetText)) {
                std::memcpy(data.digests[data.count++], target.digest, 16);
                PurgeEntries(cache, target.digest, targetText);
            }
        }
    }
    if (data.count == 0) return;
    ScopedLock lock(g_chunkMutex);
    const uint16_t wrapper = WrapInCallback(id, PurgeHandler, &data, sizeof(data));
    if (wrapper != CHUNKID_INVALID) id = wrapper;
}

void AppendText(char* buffer, uint64_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void AppendText(char* buffer, uint64_t size, const char* format, ...) {
    const uint64_t used = StrLen(buffer);
    if (used + 1 >= size) return;
    va_list arguments;
    va_start(arguments, format);
    VSNPrintf(buffer + used, size - used, format, arguments);
    va_end(arguments);
    buffer[size - 1] = '\0';
}

}  // namespace

char* CacheBlockToString(char* buffer, uint64_t size, CacheBlock block) {
    if (buffer == nullptr) {
        buffer = NextStaticText();
        size = kStaticTextSize;
    }
    if (size == 0) return buffer;
    buffer[0] = '\0';
    char date[64];
    AppendText(buffer, size, "accessDate: %s",
               qelVeskDateToString(static_cast<int64_t>(block.accessDate), date, sizeof(date)));
    AppendText(buffer, size, " modificationDate: %s",
               qelVeskDateToString(block.modificationDate, date, sizeof(date)));
    AppendText(buffer, size, " offset: %lld - %lld", static_cast<long long>(block.offset),
               static_cast<long long>(block.offset) + static_cast<long long>(block.length));
    return buffer;
}

CacheBlock SnapshotOf(CacheBlock& block) {
    CacheBlock copy;
    copy.accessDate = AtomicField(block.accessDate).load(std::memory_order_relaxed);
    copy.modificationDate = block.modificationDate;
    std::memset(copy.reserved, 0, sizeof(copy.reserved));
    copy.offset = block.offset;
    copy.length = block.length;
    copy.refcount = AtomicField(block.refcount).load(std::memory_order_relaxed);
    copy.state = StateOf(block).load(std::memory_order_relaxed);
    copy.fillChunk = block.fillChunk;
    std::memset(copy.pad, 0, sizeof(copy.pad));
    std::memcpy(copy.digest, block.digest, sizeof(copy.digest));
    return copy;
}

namespace RamCache {

void ClearBlock(CacheBlock& block) {
    StateOf(block).store(kCACHE_EMPTY, std::memory_order_relaxed);
    block.offset = 0;
    block.length = 0;
    std::memset(block.digest, 0, sizeof(block.digest));
}

void DropBlock(CacheBlock& block) {
    const uint16_t state = StateOf(block).load(std::memory_order_relaxed);
    StateOf(block).store(state == kCACHE_BUSY ? uint16_t{kCACHE_PURGE} : uint16_t{kCACHE_EMPTY},
                         std::memory_order_relaxed);
}

void ReleaseReference(CacheBlock& block) {
    const int32_t left = AtomicField(block.refcount).fetch_sub(1, std::memory_order_relaxed) - 1;
    if (left <= 0 && StateOf(block).load(std::memory_order_relaxed) == kCACHE_PURGE) {
        ClearBlock(block);
    }
}

QelVeskStatus Initialize(QelVeskRamCacheContext* context) {
    CACHE_TRACE("Initialize", "\n");
    if (context == nullptr || context->pWorkBuffer == nullptr) return QEL_VESK_ERROR_BAD_PTR;
    if (context->sizeOfContext != kCacheContextSize) {
        qelVeskLogPrintf("VESK2 ERROR: sizeOfContext %lld != expected %lld.\n",
                         static_cast<long long>(context->sizeOfContext),
                         static_cast<long long>(kCacheContextSize));
        return QEL_VESK_ERROR_BAD_SIZE;
    }
    if (context->workBufferSize < kCacheMinWorkBuffer) {
        qelVeskLogPrintf("VESK2 ERROR: Cache workBufferSize too small\n");
        return QEL_VESK_ERROR_BAD_SIZE;
    }
    if (reinterpret_cast<uintptr_t>(context->pWorkBuffer) % kCacheAlignment != 0) {
        qelVeskLogPrintf("VESK2 ERROR: The cache's pWorkBuffer must be %d-byte aligned!\n",
                         static_cast<int>(kCacheAlignment));
        return QEL_VESK_ERROR_BAD_ALIGNMENT;
    }
    if (context->blockSize == 0) {
        qelVeskLogPrintf("VESK2 ERROR: The cache blocksize has not been specified.\n");
        return QEL_VESK_ERROR_BAD_SIZE;
    }
    // The block size is kept in 32 bits: a larger one would become another (or 0).
    if (context->blockSize > kMaxBlockSize) return QEL_VESK_ERROR_BAD_SIZE;
    const uint64_t headerSize = HeaderSize();
    if (context->workBufferSize < headerSize) return QEL_VESK_ERROR_BAD_SIZE;
    auto& cache = HeaderOf(*context);
    std::memset(&cache, 0, headerSize);
    if (context->pPath != nullptr) {
        if (!HashedPathOps::Set(cache.path, context->pPath, true)) return QEL_VESK_ERROR_BAD_PATH;
        char resolved[kMaxPathMax];
        const QelVeskStatus status =
            Overlay::ResolveSync(kOverlayProcess, 0, HashedPathOps::Text(cache.path), resolved,
                                 PathMax(), kResolveOrderLow, kResolveOrderHigh);
        if (status != QEL_VESK_OK) return status;
        if (!HashedPathOps::Set(cache.path, resolved, true)) return QEL_VESK_ERROR_BAD_PATH;
    }
    cache.hand = -1;
    cache.blockSize = static_cast<uint32_t>(context->blockSize);
    cache.blockCount =
        static_cast<uint32_t>((context->workBufferSize - headerSize) / (context->blockSize + 64));
    cache.blocks =
        reinterpret_cast<CacheBlock*>(static_cast<uint8_t*>(context->pWorkBuffer) + headerSize);
    cache.data = reinterpret_cast<uint8_t*>(cache.blocks + cache.blockCount);
    std::memset(cache.blocks, 0, sizeof(CacheBlock) * cache.blockCount);
    for (uint32_t i = 0; i < cache.blockCount; ++i) cache.blocks[i].fillChunk = CHUNKID_INVALID;

    ScopedWriteLock lock(g_cacheLock);
    ++g_cacheCount;
    const char* path = CachePath(cache);
    const uint64_t n = StrLen(path);
    RamCacheHeader** link = &g_cacheList;
    while (*link != nullptr && StrNCmp(path, CachePath(**link), n) <= 0) link = &(*link)->next;
    cache.next = *link;
    *link = &cache;
    return QEL_VESK_OK;
}

QelVeskStatus Terminate(QelVeskRamCacheContext* context) {
    CACHE_TRACE("Terminate", "\n");
    ScopedWriteLock lock(g_cacheLock);
    if (g_cacheList == nullptr) return QEL_VESK_ERROR_BAD_INDEX;
    void* buffer = context != nullptr ? context->pWorkBuffer : nullptr;
    for (RamCacheHeader** link = &g_cacheList; *link != nullptr; link = &(*link)->next) {
        if (*link == buffer) {
            *link = (*link)->next;
            break;
        }
    }
    if (--g_cacheCount <= 0) {
        g_cacheCount = 0;
        g_cacheList = nullptr;
        g_cacheDisabled.store(false, std::memory_order_relaxed);
    }
    return QEL_VESK_OK;
}

bool MatchPathToCache(const QelVeskRamCacheContext& context, const char* path) {
    CACHE_TRACE("MatchPathToCache", "matching \"%s\" against ram caches..\n", path);
    const RamCacheHeader* self = &HeaderOf(context);
    const RamCacheHeader* match = nullptr;
    {
        ScopedReadLock lock(g_cacheLock);
        for (const RamCacheHeader* c = g_cacheList; c != nullptr; c = c->next) {
            const char* prefix = CachePath(*c);
            CACHE_TRACE("PathMatchCache", "checking \"%s\" (%p)..\n", prefix,
                        static_cast<const void*>(c));
            const uint64_t n = StrLen(prefix);
            if (StrNCmp(prefix, path, n) != 0) continue;
            const char next = path[n];
            if (n == 0 || next == '\0' || next == '/' || next == '\\') {
                match = c;
                break;
            }
        }
    }
    if (match == self) {
        CACHE_TRACE("MatchPathToCache", "matched \"%s\" with cache \"%s\"\n", path,
                    CachePath(*self));
        return true;
    }
    CACHE_TRACE("MatchPathToCache", "%s\n",
                match != nullptr ? "Match is a different cache" : "no match found");
    return false;
}

uint32_t CacheFlags(uint16_t id) {
    uint32_t bits = 0;
    const uint8_t type = Chunk::Type(id);
    if (type == CHUNK_FH_READ || type == CHUNK_FH_WRITE || type == CHUNK_FH_BARRIER ||
        type == CHUNK_FH_SYNC) {
        if (const FHRecord* fh = LookupFH(Chunk::GetHandle(id))) {
            bits |= fh->openParams.opflagsLow & kCacheBitsMask;
        }
    }
    for (uint16_t c = id; c != CHUNKID_INVALID; c = Chunk::GetParent(c, 0)) {
        if (Chunk::Type(c) != CHUNK_ROOT) continue;
        if (const OpRecord* op = LookupOp(ChunkAs<RootChunk>(c).op)) {
            bits |= op->attr.opflags & kCacheBitsMask;
        }
    }
    return bits;
}

uint16_t FilterTree(QelVeskRamCacheContext& context, uint16_t id) {
    uint16_t children[kMaxFilterChildren];
    uint32_t count = 0;
    {
        ScopedLock lock(g_chunkMutex);
        for (; count < kMaxFilterChildren; ++count) {
            const uint16_t child = Chunk::GetChild(id, count);
            if (child == CHUNKID_INVALID) break;
            children[count] = child;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        {
            // Another op's chunks (a fill this tree waits on) are prepared: never walk in.
            ScopedLock lock(g_chunkMutex);
            if (Chunk::HasFlag(children[i], kChunkPrepared)) continue;
        }
        FilterTree(context, children[i]);
    }
    uint16_t r = FilterChunk(context, id);
    if (r == id) return id;
    ScopedLock lock(g_chunkMutex);
    if (r == CHUNKID_INVALID && Chunk::GetChild(id, 0) != CHUNKID_INVALID) {
        r = Chunk::AllocateType(CHUNK_NULL);
        if (r == CHUNKID_INVALID) {
            Chunk::PropagateError(id, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK, false);
            Chunk::DeallocateTree(id);
            return CHUNKID_INVALID;
        }
    }
    if (r != CHUNKID_INVALID) Chunk::Replace(id, r);
    Chunk::DeallocateTree(id);
    return r;
}

uint16_t FilterChunk(QelVeskRamCacheContext& context, uint16_t id) {
    uint8_t type;
    const HashedPath* path;
    {
        ScopedLock lock(g_chunkMutex);
        if (Chunk::HasFlag(id, kChunkCompleted | kChunkPrepared)) return id;
        type = Chunk::Type(id);
        path = ChunkPath(id);
    }
    if (path == nullptr) return id;
    const char* text = HashedPathOps::Text(*path);
    uint16_t result = id;
    switch (type) {
        case CHUNK_RENAME:  // the new name may be served even when the old one is not
        case CHUNK_FH_WRITE:
        case CHUNK_FILE_DELETE:
        case CHUNK_DELETE:
        case CHUNK_TRUNCATE: PurgeAround(context, result, path); break;
        case CHUNK_FH_OPEN:
            if (text != nullptr && MatchPathToCache(context, text))
                HookOpen(context, result, *path);
            break;
        case CHUNK_FH_READ: {
            if (text == nullptr || !MatchPathToCache(context, text)) break;
            const QelVeskStatus status = ExecuteRead(context, result);
            if (status != QEL_VESK_OK) {
                {
                    ScopedLock lock(g_chunkMutex);
                    Chunk::PropagateError(id, status, false);
                }
                char name[64];
                CACHE_TRACE("FilterChunk", "failed with %s\n",
                            qelVeskErrorToString(status, name, sizeof(name)));
                return CHUNKID_INVALID;
            }
            break;
        }
        default: break;
    }
    if (result != id && TraceOn(kTraceCache)) {
        char text2[512];
        CACHE_TRACE("FilterChunk", "replacing %d with %s\n", id,
                    ChunkToString(result, text2, sizeof(text2)));
    }
    return result;
}

bool ContainsRange(QelVeskRamCacheContext& context, const QelVeskIOFilterRange& range) {
    RamCacheHeader& cache = HeaderOf(context);
    HashedPathBuffer path;
    if (!HashedPathOps::Set(path.path(), range.path, false)) return false;
    const int64_t bs = cache.blockSize;
    if (bs == 0 || range.offset < 0) return false;
    const int64_t start = range.offset - range.offset % bs;
    // rem: bytes of the range past the first block, saturated; a range of no bytes asks only
    // for the first block.
    const int64_t into = range.offset - start;
    int64_t rem = range.length <= 0                  ? into - bs
                  : range.length > kWholeFile - into ? kWholeFile
                                                     : range.length + into - bs;
    ScopedReadLock lock(g_cacheLock);
    auto valid = [&](int64_t offset) REQUIRES_SHARED(g_cacheLock) {
        for (uint32_t i = 0; i < cache.blockCount; ++i) {
            CacheBlock& block = cache.blocks[i];
            if (StateOf(block).load(std::memory_order_relaxed) == kCACHE_VALID &&
                block.offset == offset && SameDigest(block.digest, path.digest)) {
                return true;
            }
        }
        return false;
    };
    if (!valid(start)) return false;
    for (int64_t next = start + bs; rem > 0; next += bs, rem -= bs) {
        if (next < 0 || !valid(next)) return false;
    }
    return true;
}

void FlushRange(QelVeskRamCacheContext& context, const QelVeskIOFilterRange& range) {
    if (range.length <= 0) return;
    RamCacheHeader& cache = HeaderOf(context);
    HashedPathBuffer path;
    if (!HashedPathOps::Set(path.path(), range.path, false)) return;
    const uint64_t sum = static_cast<uint64_t>(range.offset) + static_cast<uint64_t>(range.length);
    const int64_t end =
        range.offset > kWholeFile - range.length ? kWholeFile : static_cast<int64_t>(sum);
    ScopedWriteLock lock(g_cacheLock);
    for (uint32_t i = 0; i < cache.blockCount; ++i) {
        CacheBlock& block = cache.blocks[i];
        if (!SameDigest(block.digest, path.digest) || block.offset >= end ||
            block.offset + static_cast<int64_t>(cache.blockSize) <= range.offset) {
            continue;
        }
        DropBlock(block);
    }
}

void PrintStatistics(const QelVeskRamCacheContext& context) {
    const RamCacheHeader& cache = HeaderOf(context);
    auto load = [](const uint32_t& counter) {
        return static_cast<unsigned long>(
            AtomicField(const_cast<uint32_t&>(counter)).load(std::memory_order_relaxed));
    };
    qelVeskLogPrintf(
        "RamCache \"%s\" statistics:\n  Cache hits:   %-8lu (%8lu)\n  Cache misses: %-8lu "
        "(%8lu)\n",
        CachePath(cache), load(cache.hits), load(cache.hitBytes), load(cache.misses),
        load(cache.missBytes));
}

}  // namespace RamCache
}  // namespace vesk2

extern "C" {

QEL_VESK_API QelVeskStatus qelVeskIOFilterCache(void* filterContext, uint32_t event,
                                                void* argument) {
    using namespace vesk2;
    auto* context = static_cast<QelVeskRamCacheContext*>(filterContext);
    CACHE_TRACE("qelVeskIOFilterCache", "event = %d\n", static_cast<int>(event));
    if (event == QEL_VESK_IOFILTER_EVENT_INITIALIZE) return RamCache::Initialize(context);
    if (g_cacheDisabled.load(std::memory_order_relaxed) || !ContextIsSound(context)) {
        if (!g_cacheDisabled.exchange(true, std::memory_order_relaxed)) {
            qelVeskLogPrintf(
                "VESK2 ERROR: The ramcache's internal state is corrupt and it will be "
                "disabled!\n");
            qelVeskLogPrintf(
                "VESK2 ERROR: A common cause of this problem is declaring the "
                "QelVeskRamCacheContext on the stack. Both the QelVeskRamCacheContext and "
                "pWorkBuffer must remain valid while the I/O filter is in place!\n");
        }
        // A refused terminate still leaves the list, so that the last one clears the flag and
        // no later initialise walks work buffers that were given back.
        if (event == QEL_VESK_IOFILTER_EVENT_TERMINATE) RamCache::Terminate(context);
        return QEL_VESK_ERROR_BAD_PTR;
    }
    switch (event) {
        case QEL_VESK_IOFILTER_EVENT_TERMINATE: return RamCache::Terminate(context);
        case QEL_VESK_IOFILTER_EVENT_DESCRIPTION:
            if (argument == nullptr) return QEL_VESK_ERROR_EVENT_NOT_HANDLED;
            StrLCpy(static_cast<char*>(argument), "description not implemented", 256);
            return QEL_VESK_OK;
        case QEL_VESK_IOFILTER_EVENT_CONTAINS:
        case QEL_VESK_IOFILTER_EVENT_FLUSH: {
            const auto* range = static_cast<const QelVeskIOFilterRange*>(argument);
            if (range == nullptr || range->path == nullptr) return QEL_VESK_ERROR_BAD_PTR;
            char resolved[kMaxPathMax];
            const QelVeskStatus status =
                Overlay::ResolveSync(kOverlayProcess, 0, range->path, resolved, PathMax(), 0, 127);
            if (status != QEL_VESK_OK) return status;
            HashedPathBuffer normal;
            if (!HashedPathOps::Set(normal.path(), resolved, false)) return QEL_VESK_ERROR_BAD_PATH;
            const char* text = HashedPathOps::Text(normal.path());
            if (!RamCache::MatchPathToCache(*context, text))
                return QEL_VESK_ERROR_EVENT_NOT_HANDLED;
            const QelVeskIOFilterRange resolvedRange{text, range->offset, range->length};
            if (event == QEL_VESK_IOFILTER_EVENT_FLUSH) {
                RamCache::FlushRange(*context, resolvedRange);
                return QEL_VESK_OK;
            }
            return RamCache::ContainsRange(*context, resolvedRange)
                       ? QEL_VESK_OK
                       : QEL_VESK_ERROR_EVENT_NOT_HANDLED;
        }
        case QEL_VESK_IOFILTER_EVENT_FILTER_CHUNKS: {
            if (argument == nullptr) return QEL_VESK_ERROR_EVENT_NOT_HANDLED;
            auto* id = static_cast<uint16_t*>(argument);
            *id = RamCache::FilterTree(*context, *id);
            return QEL_VESK_OK;
        }
        default: return QEL_VESK_ERROR_EVENT_NOT_HANDLED;
    }
}

}  // extern "C"
