// The cache's read path: a file read is rewritten before it is scheduled. The cached head of
// the read is copied at once, blocks that other reads are filling are waited for by
// linked-fill callbacks under a holder chunk, and on a miss the block of the read's last byte is
// filled by reads of the whole block, its part of the read copied out by the fill callback.
// What is left goes to the file as before, shortened.
//
// Reads whose chunk names a gate (a read into a work-buffer slot assigned only when it starts)
// and reads issued together with their open are left to the file.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "vesk2/core/chunk.h"
#include "vesk2/core/debug_text.h"
#include "vesk2/core/log.h"
#include "vesk2/core/params.h"
#include "vesk2/filters/cache.h"
#include "vesk2/platform/hox_time.h"

namespace vesk2 {
namespace {

#define READ_TRACE(name, format, ...) \
    VESK_TRACE(kTraceCache, "cache", name, format __VA_OPT__(, ) __VA_ARGS__)

// Blocks being filled by other reads that one read may wait on; the rest goes to the file.
constexpr uint32_t kMaxLinkedFills = 16;

struct FillRecord {
    QelVeskRamCacheContext* context;
    RamCacheHeader* cache;
    uint8_t unused[8];
    int64_t bytesRead;  // the fill reads' count accumulator
    int64_t* actCount;
    int64_t knownDate;
    uint16_t zero;
    uint8_t pad0[2];
    uint32_t block;
    uint32_t length;
    uint8_t pad1[4];
    const uint8_t* source;
    uint8_t* destination;
    QelVeskStat stat;
};
static_assert(sizeof(FillRecord) == 160);

struct LinkedFillData {
    RamCacheHeader* cache;
    uint8_t* destination;
    uint32_t block;
    uint32_t offset;
    uint32_t length;
    uint32_t pad;
    int64_t* actCount;
};
static_assert(sizeof(LinkedFillData) <= sizeof(CallbackChunk::data));

template <typename T>
T& CallbackData(ChunkHeader* chunk) {
    return *reinterpret_cast<T*>(static_cast<CallbackChunk*>(chunk)->data);
}

std::atomic_ref<uint16_t> StateOf(CacheBlock& block) {
    return std::atomic_ref<uint16_t>(block.state);
}

void Count(uint32_t& counter, int64_t amount) {
    AtomicField(counter).fetch_add(static_cast<uint32_t>(amount), std::memory_order_relaxed);
}

void AddCount(int64_t* actCount, int64_t amount) {
    if (actCount != nullptr && amount != 0) {
        AtomicField(*actCount).fetch_add(amount, std::memory_order_relaxed);
    }
}

// The error word and cancel flag of a callback chunk that is running.
uint32_t ErrorWord(ChunkHeader* chunk, bool& cancelled) {
    ScopedLock lock(g_chunkMutex);
    cancelled = (chunk->flags & kChunkCancelled) != 0;
    return static_cast<CallbackChunk*>(chunk)->err;
}

char* BlockText(CacheBlock& block, char* buffer, uint64_t size) {
    return CacheBlockToString(buffer, size, SnapshotOf(block));
}

QelVeskStatus CallbackHandler(ChunkHeader* chunk, uint32_t event) {
    if (event != 1) return QEL_VESK_OK;
    FillRecord& record = **reinterpret_cast<FillRecord**>(static_cast<CallbackChunk*>(chunk)->data);
    bool cancelled;
    const uint32_t err = ErrorWord(chunk, cancelled);
    READ_TRACE("CallbackHandler", "Chunk %d Read finished, err = 0x%08x\n", ChunkIdOf(chunk), err);
    RamCacheHeader& cache = *record.cache;
    ScopedWriteLock cacheLock(g_cacheLock);
    ScopedLock lock(g_chunkMutex);
    CacheBlock& block = cache.blocks[record.block];
    AtomicField(block.refcount).fetch_sub(1, std::memory_order_relaxed);
    block.fillChunk = CHUNKID_INVALID;
    AtomicField(block.accessDate)
        .store(static_cast<uint64_t>(HoxDateNowNs()), std::memory_order_relaxed);
    if (block.modificationDate == 0) {
        block.modificationDate =
            record.knownDate != 0 ? record.knownDate : record.stat.modificationDate;
    }
    // Only a fill that read the whole block, uncancelled, may publish it: a skipped or short
    // read leaves the bytes of whatever the block held before.
    const bool whole = err == 0 && !cancelled && record.bytesRead == block.length;
    if (!whole) {
        RamCache::ClearBlock(block);
        return err != 0 ? err : cancelled ? QEL_VESK_ERROR_CANCELLED : QEL_VESK_ERROR_EOF;
    }
    const uint16_t state = StateOf(block).load(std::memory_order_relaxed);
    if (state == kCacheBusy) {
        StateOf(block).store(kCacheValid, std::memory_order_relaxed);
    } else if (state == kCachePurge &&
               AtomicField(block.refcount).load(std::memory_order_relaxed) <= 0) {
        RamCache::ClearBlock(block);
    }
    std::memcpy(record.destination, record.source, record.length);
    if (TraceOn(kTraceCache)) {
        char text[256];
        const char* path = HashedPathOps::Text(cache.path);
        READ_TRACE("CallbackHandler", "read/filled block [%d] %s {%s}\n",
                   static_cast<int>(record.block), path != nullptr ? path : "",
                   BlockText(block, text, sizeof(text)));
    }
    AddCount(record.actCount, record.length);
    return QEL_VESK_OK;
}

QelVeskStatus LinkedFillHandler(ChunkHeader* chunk, uint32_t event) {
    if (event != 1) return QEL_VESK_OK;
    const auto& data = CallbackData<LinkedFillData>(chunk);
    bool cancelled;
    const uint32_t err = ErrorWord(chunk, cancelled);
    READ_TRACE("LinkedFillHandler", "Chunk %d Read finished, err = 0x%08x\n", ChunkIdOf(chunk),
               err);
    ScopedWriteLock cacheLock(g_cacheLock);
    ScopedLock lock(g_chunkMutex);
    CacheBlock& block = data.cache->blocks[data.block];
    // The block's bytes stay put until the last reference goes, so the copy comes first.
    if (!cancelled && err == 0) {
        std::memcpy(data.destination, RamCache::BlockData(*data.cache, data.block) + data.offset,
                    data.length);
        if (TraceOn(kTraceCache)) {
            char text[256];
            const char* path = HashedPathOps::Text(data.cache->path);
            READ_TRACE("LinkedFillHandler", "filled block [%d] %s {%s}\n",
                       static_cast<int>(data.block), path != nullptr ? path : "",
                       BlockText(block, text, sizeof(text)));
        }
        AddCount(data.actCount, data.length);
    }
    RamCache::ReleaseReference(block);
    if (cancelled) return QEL_VESK_OK;
    return err;
}

// What ExecuteRead has set up so far, so that a failure can give all of it back.
struct ReadPlan {
    RamCacheHeader& cache;
    uint16_t read = CHUNKID_INVALID;
    uint32_t fh = 0;
    const uint8_t* digest = nullptr;
    const char* path = "";
    int64_t size = 0;
    int64_t initialOffset = 0, initialLength = 0;
    uint8_t* initialBuffer = nullptr;
    int64_t* actCount = nullptr;
    int64_t pos = 0, len = 0;
    uint8_t* buffer = nullptr;
    int64_t copied = 0;
    uint16_t holder = CHUNKID_INVALID;
    int32_t linked[kMaxLinkedFills] = {};
    uint32_t linkedCount = 0;
    int32_t filled = -1;
    uint16_t fillCallback = CHUNKID_INVALID;
    bool failed = false;
};

void SetRead(const ReadPlan& plan) REQUIRES(g_chunkMutex) {
    auto& read = ChunkAs<TransferChunk>(plan.read);
    read.offset = plan.pos;
    read.length = plan.len;
    read.buffer = plan.buffer;
}

// Waits on block b, which another read is filling; false when the read must go on from the
// file instead.
bool LinkToFill(ReadPlan& plan, int32_t b, int64_t off, int64_t n) REQUIRES_SHARED(g_cacheLock) {
    CacheBlock& block = plan.cache.blocks[b];
    if (plan.linkedCount == kMaxLinkedFills) return false;
    ScopedLock lock(g_chunkMutex);
    const uint16_t fill = block.fillChunk;
    // A fill that is not scheduled yet belongs to an op still being filtered.
    if (fill == CHUNKID_INVALID || !Chunk::HasFlag(fill, kChunkScheduled)) return false;
    if (Chunk::HasFlag(fill, kChunkCancelled)) {
        StateOf(block).store(kCachePurge, std::memory_order_relaxed);
        return false;
    }
    if (plan.holder == CHUNKID_INVALID) {
        plan.holder = Chunk::AllocateType(CHUNK_NULL);
        if (plan.holder == CHUNKID_INVALID) {
            plan.failed = true;
            return false;
        }
    }
    const uint16_t waiter = Chunk::AllocateType(CHUNK_CALLBACK);
    if (waiter == CHUNKID_INVALID) {
        plan.failed = true;
        return false;
    }
    auto& callback = ChunkAs<CallbackChunk>(waiter);
    callback.callback = LinkedFillHandler;
    callback.err = 0;
    CallbackData<LinkedFillData>(ChunkAt(waiter)) = LinkedFillData{&plan.cache,
                                                                   plan.buffer,
                                                                   static_cast<uint32_t>(b),
                                                                   static_cast<uint32_t>(off),
                                                                   static_cast<uint32_t>(n),
                                                                   0,
                                                                   plan.actCount};
    if (!Chunk::Link(plan.holder, waiter)) {
        Chunk::Deallocate(waiter);
        plan.failed = true;
        return false;
    }
    if (!Chunk::Link(waiter, fill)) {
        plan.failed = true;
        return false;
    }
    AtomicField(block.refcount).fetch_add(1, std::memory_order_relaxed);
    plan.linked[plan.linkedCount++] = b;
    return true;
}

// Serves the read's head from the cache; true when the whole read was served.
bool HeadPass(ReadPlan& plan) REQUIRES_SHARED(g_cacheLock) {
    RamCacheHeader& cache = plan.cache;
    const int64_t bs = cache.blockSize;
    while (plan.len > 0) {
        const int64_t off = plan.pos % bs;
        const int32_t b = RamCache::FindBlock(cache, plan.digest, plan.pos - off);
        if (b < 0) {
            READ_TRACE("ExecuteRead", "Chunk %d offset %lld not found in cache\n", plan.read,
                       static_cast<long long>(plan.pos - off));
            return false;
        }
        CacheBlock& block = cache.blocks[b];
        if (TraceOn(kTraceCache)) {
            char text[256];
            READ_TRACE("ExecuteRead", "Chunk %d found in block[%d] {%s} refcnt %d callback %d\n",
                       plan.read, b, BlockText(block, text, sizeof(text)),
                       AtomicField(block.refcount).load(std::memory_order_relaxed),
                       block.fillChunk);
        }
        if (static_cast<int64_t>(block.length) <= off) return false;
        const int64_t n = std::min<int64_t>(plan.len, block.length - off);
        const uint16_t state = StateOf(block).load(std::memory_order_relaxed);
        if (state == kCacheValid) {
            std::memcpy(plan.buffer, RamCache::BlockData(cache, static_cast<uint32_t>(b)) + off,
                        static_cast<size_t>(n));
            plan.copied += n;
        } else if (state != kCacheBusy || !LinkToFill(plan, b, off, n)) {
            return false;
        }
        plan.pos += n;
        plan.len -= n;
        plan.buffer += n;
        Count(cache.hits, 1);
        Count(cache.hitBytes, n);
    }
    return true;
}

// The tail block's part of what is left: [start, pos + len), at offset `inBlock` of the
// block and `toBuffer` of the initial read.
struct TailPart {
    int64_t last, inBlock, toBuffer, length;
};

TailPart Tail(const ReadPlan& plan, int64_t bs) {
    const int64_t last = (plan.pos + plan.len - 1) / bs * bs;
    const int64_t start = std::max(last, plan.pos);
    return {last, start - last, start - plan.initialOffset, plan.pos + plan.len - start};
}

// Looks the tail block up again, now under the write lock; true when a block was found (a
// fill is then out of the question).
bool SecondChance(ReadPlan& plan, const TailPart& tail) REQUIRES(g_cacheLock) {
    RamCacheHeader& cache = plan.cache;
    const int32_t tb = RamCache::FindBlock(cache, plan.digest, tail.last);
    if (tb < 0) return false;
    CacheBlock& block = cache.blocks[tb];
    if (TraceOn(kTraceCache)) {
        char text[256];
        READ_TRACE("ExecuteRead", "Chunk %d 2nd chance found in cache block[%d] {%s}\n", plan.read,
                   tb, BlockText(block, text, sizeof(text)));
    }
    if (StateOf(block).load(std::memory_order_relaxed) != kCacheValid) return true;
    if (tail.inBlock + tail.length > static_cast<int64_t>(block.length)) {
        // The file has grown past a block that held its end: that block is stale.
        if (AtomicField(block.refcount).load(std::memory_order_relaxed) == 0) {
            RamCache::ClearBlock(block);
        } else {
            StateOf(block).store(kCachePurge, std::memory_order_relaxed);
        }
        return true;
    }
    std::memcpy(plan.initialBuffer + tail.toBuffer,
                RamCache::BlockData(cache, static_cast<uint32_t>(tb)) + tail.inBlock,
                static_cast<size_t>(tail.length));
    plan.copied += tail.length;
    plan.len -= tail.length;
    Count(cache.hits, 1);
    Count(cache.hitBytes, tail.length);
    return true;
}

int32_t ChooseVictim(RamCacheHeader& cache) REQUIRES(g_cacheLock) {
    int32_t best = -1;
    uint64_t bestDate = 0x7FFFFFFFFFFFFFFFull;
    for (uint32_t j = 0; j < cache.blockCount; ++j) {
        const uint32_t i =
            static_cast<uint32_t>((static_cast<int64_t>(cache.hand) + 1 + j) % cache.blockCount);
        CacheBlock& block = cache.blocks[i];
        const uint16_t state = StateOf(block).load(std::memory_order_relaxed);
        if (AtomicField(block.refcount).load(std::memory_order_relaxed) != 0 ||
            (state != kCacheEmpty && state != kCacheValid)) {
            continue;
        }
        const uint64_t date = AtomicField(block.accessDate).load(std::memory_order_relaxed);
        if (date >= bestDate) continue;
        best = static_cast<int32_t>(i);
        bestDate = date;
        if (state == kCacheEmpty) break;
    }
    return best;
}

int64_t KnownDate(RamCacheHeader& cache, const uint8_t digest[16]) REQUIRES(g_cacheLock) {
    for (uint32_t i = 0; i < cache.blockCount; ++i) {
        CacheBlock& block = cache.blocks[i];
        if (StateOf(block).load(std::memory_order_relaxed) == kCacheValid &&
            std::memcmp(block.digest, digest, 16) == 0) {
            return block.modificationDate;
        }
    }
    return 0;
}

// Builds the fill of block v: a callback over the fill reads (and a stat without a known
// date). CHUNKID_INVALID when storage is short.
uint16_t BuildFill(QelVeskRamCacheContext& context, ReadPlan& plan, uint32_t v,
                   const TailPart& tail, int64_t knownDate) REQUIRES(g_chunkMutex) {
    RamCacheHeader& cache = plan.cache;
    const CacheBlock& block = cache.blocks[v];
    const int64_t maxChunk = MaxChunkSize() != 0 ? MaxChunkSize() : kDefaultMaxChunkSize;
    const int64_t length = block.length;
    const int64_t pieces = (length + maxChunk - 1) / maxChunk;
    const uint16_t callback = Chunk::AllocateType(CHUNK_CALLBACK);
    if (callback == CHUNKID_INVALID) return CHUNKID_INVALID;
    auto& c = ChunkAs<CallbackChunk>(callback);
    c.callback = CallbackHandler;
    c.err = 0;
    const uint16_t fill = pieces == 1 ? Chunk::AllocateChild(callback, CHUNK_FH_READ)
                                      : Chunk::AllocateChild(callback, CHUNK_NULL);
    auto* record = reinterpret_cast<FillRecord*>(
        fill != CHUNKID_INVALID ? Chunk::AllocateBuffer(fill, sizeof(FillRecord)) : nullptr);
    if (record == nullptr) {
        Chunk::DeallocateTree(callback);
        return CHUNKID_INVALID;
    }
    std::memset(record, 0, sizeof(FillRecord));
    record->context = &context;
    record->cache = &cache;
    record->actCount = plan.actCount;
    record->knownDate = knownDate;
    record->block = v;
    record->length = static_cast<uint32_t>(tail.length);
    record->source = RamCache::BlockData(cache, v) + tail.inBlock;
    record->destination = plan.initialBuffer + tail.toBuffer;
    *reinterpret_cast<FillRecord**>(c.data) = record;
    uint8_t* data = RamCache::BlockData(cache, v);
    for (int64_t i = 0; i < pieces; ++i) {
        const uint16_t piece = pieces == 1 ? fill : Chunk::AllocateChild(fill, CHUNK_FH_READ);
        if (piece == CHUNKID_INVALID) {
            Chunk::DeallocateTree(callback);
            return CHUNKID_INVALID;
        }
        auto& r = ChunkAs<TransferChunk>(piece);
        r.fh = plan.fh;
        r.offset = block.offset + i * maxChunk;
        r.length = std::min(maxChunk, length - i * maxChunk);
        r.actCount = &record->bytesRead;
        r.buffer = data + i * maxChunk;
    }
    if (knownDate == 0) {
        const uint16_t stat = Chunk::AllocateChild(fill, CHUNK_STAT);
        if (stat == CHUNKID_INVALID) {
            Chunk::DeallocateTree(callback);
            return CHUNKID_INVALID;
        }
        auto& s = ChunkAs<StatChunk>(stat);
        s.fh = plan.fh;
        s.result = &record->stat;
        s.path = nullptr;
    }
    READ_TRACE("ExecuteRead", "Chunk %d created callback chunk with %d read chunk(s) (%d ...) %s\n",
               plan.read, static_cast<int>(pieces), fill, knownDate == 0 ? "and a stat chunk" : "");
    return callback;
}

void Fill(QelVeskRamCacheContext& context, ReadPlan& plan, const TailPart& tail)
    REQUIRES(g_cacheLock) {
    RamCacheHeader& cache = plan.cache;
    const int32_t victim = ChooseVictim(cache);
    if (victim < 0) {
        READ_TRACE("ExecuteRead", "Chunk %d No free blocks available\n", plan.read);
        return;
    }
    const auto v = static_cast<uint32_t>(victim);
    cache.hand = victim;
    CacheBlock& block = cache.blocks[v];
    if (StateOf(block).load(std::memory_order_relaxed) != kCacheEmpty) {
        READ_TRACE("ExecuteRead", "Chunk %d Flushing cache block[%d]\n", plan.read, victim);
        RamCache::ClearBlock(block);
    }
    const int64_t knownDate = KnownDate(cache, plan.digest);
    const int64_t bs = cache.blockSize;
    block.offset = tail.last;
    std::memcpy(block.digest, plan.digest, 16);
    block.length = static_cast<uint32_t>(std::min(bs, plan.size - tail.last));
    block.modificationDate = 0;
    AtomicField(block.accessDate).store(0, std::memory_order_relaxed);
    READ_TRACE("ExecuteRead", "Chunk %d filling RAM cache block[%d] with %s (%lld-%lld)\n",
               plan.read, victim, plan.path, static_cast<long long>(tail.last),
               static_cast<long long>(tail.last + block.length - 1));
    uint16_t callback;
    {
        ScopedLock lock(g_chunkMutex);
        callback = BuildFill(context, plan, v, tail, knownDate);
    }
    if (callback == CHUNKID_INVALID) {
        RamCache::ClearBlock(block);
        plan.failed = true;
        return;
    }
    READ_TRACE("ExecuteRead", "Chunk %d Fill callback %d\n", plan.read, callback);
    block.fillChunk = callback;
    AtomicField(block.refcount).fetch_add(1, std::memory_order_relaxed);
    StateOf(block).store(kCacheBusy, std::memory_order_relaxed);
    plan.filled = victim;
    plan.fillCallback = callback;
    plan.len -= tail.length;
}

// Hangs the holder and the fill callback under the read; false when a link fails.
bool LinkDeferred(ReadPlan& plan) REQUIRES(g_chunkMutex) {
    if (plan.holder != CHUNKID_INVALID && !Chunk::Link(plan.read, plan.holder)) return false;
    if (plan.fillCallback != CHUNKID_INVALID && !Chunk::Link(plan.read, plan.fillCallback)) {
        return false;
    }
    return true;
}

// Gives back everything the call set up; the read goes to the file whole.
void GiveUp(ReadPlan& plan) REQUIRES(g_cacheLock) {
    RamCacheHeader& cache = plan.cache;
    for (uint32_t i = 0; i < plan.linkedCount; ++i) {
        RamCache::ReleaseReference(cache.blocks[plan.linked[i]]);
    }
    if (plan.filled >= 0) {
        CacheBlock& block = cache.blocks[plan.filled];
        AtomicField(block.refcount).fetch_sub(1, std::memory_order_relaxed);
        block.fillChunk = CHUNKID_INVALID;
        RamCache::ClearBlock(block);
    }
    ScopedLock lock(g_chunkMutex);
    for (const uint16_t id : {plan.holder, plan.fillCallback}) {
        if (id == CHUNKID_INVALID) continue;
        Chunk::Unlink(plan.read, id);
        Chunk::DeallocateTree(id);
    }
    plan.pos = plan.initialOffset;
    plan.len = plan.initialLength;
    plan.buffer = plan.initialBuffer;
    SetRead(plan);
}

// Hangs what the read waits for under it and sets what is left for the file; false when a
// link fails (nothing is changed then). A read with nothing left gives its place to a NULL
// chunk over what it waits for, or disappears, so that a hit never reaches the file.
bool Finish(ReadPlan& plan, uint16_t& id) {
    {
        ScopedLock lock(g_chunkMutex);
        uint16_t replacement = CHUNKID_INVALID;
        const bool waits = plan.holder != CHUNKID_INVALID || plan.fillCallback != CHUNKID_INVALID;
        if (plan.len == 0 && waits) {
            replacement = Chunk::AllocateType(CHUNK_NULL);
            if (replacement == CHUNKID_INVALID) return false;
        }
        if (!LinkDeferred(plan)) {
            Chunk::Deallocate(replacement);
            return false;
        }
        SetRead(plan);
        if (plan.len == 0) id = replacement;
    }
    AddCount(plan.actCount, plan.copied);
    return true;
}

}  // namespace

namespace RamCache {

int32_t FindBlock(RamCacheHeader& cache, const uint8_t digest[16], int64_t blockOffset) {
    for (uint32_t i = 0; i < cache.blockCount; ++i) {
        CacheBlock& block = cache.blocks[i];
        const uint16_t state = StateOf(block).load(std::memory_order_relaxed);
        if (state == kCacheEmpty || state == kCachePurge || block.offset != blockOffset ||
            std::memcmp(block.digest, digest, 16) != 0) {
            continue;
        }
        AtomicField(block.accessDate)
            .store(static_cast<uint64_t>(HoxDateNowNs()), std::memory_order_relaxed);
        return static_cast<int32_t>(i);
    }
    return -1;
}

QelVeskStatus ExecuteRead(QelVeskRamCacheContext& context, uint16_t& id) {
    RamCacheHeader& cache = HeaderOf(context);
    READ_TRACE("ExecuteRead", "Chunk %d looking in cache \n", id);
    const int64_t bs = cache.blockSize;
    FHRecord* fh;
    TransferChunk* read;
    {
        ScopedLock lock(g_chunkMutex);
        read = &ChunkAs<TransferChunk>(id);
        fh = LookupFH(read->fh);
        if (fh == nullptr || AtomicField(fh->openDone).load(std::memory_order_acquire) == 0 ||
            (CacheFlags(id) & kCacheBypass) != 0 || read->gate != CHUNKID_INVALID || bs == 0 ||
            read->offset < 0 || read->length < 0) {
            return QEL_VESK_OK;
        }
    }
    const char* path = HashedPathOps::Text(fh->path);
    ReadPlan plan{cache};
    plan.read = id;
    plan.fh = read->fh;
    plan.digest = fh->path.digest;
    plan.path = path != nullptr ? path : "";
    plan.size = AtomicField(fh->size).load(std::memory_order_relaxed);
    plan.actCount = read->actCount;
    plan.pos = read->offset;
    plan.len = read->length;
    plan.buffer = static_cast<uint8_t*>(read->buffer);
    const uint64_t reach = static_cast<uint64_t>(plan.pos) + static_cast<uint64_t>(plan.len);
    const int64_t end =
        reach > static_cast<uint64_t>(kWholeFile) ? kWholeFile : static_cast<int64_t>(reach);
    const bool tailAligned = end % bs == 0;

    bool served;
    {
        ScopedReadLock lock(g_cacheLock);
        READ_TRACE("ExecuteRead", "Chunk %d looking for  %s (%lld-%lld) in cache\n", id, plan.path,
                   static_cast<long long>(plan.pos), static_cast<long long>(end - 1));
        if (plan.size < end) {
            plan.len = plan.size - plan.pos;
            if (plan.len <= 0) {
                id = CHUNKID_INVALID;
                return QEL_VESK_ERROR_EOF;
            }
        }
        plan.initialOffset = plan.pos;
        plan.initialLength = plan.len;
        plan.initialBuffer = plan.buffer;
        served = HeadPass(plan);
        if (!served && !plan.failed) {
            Count(cache.misses, 1);
            Count(cache.missBytes, plan.len);
        }
        if (served && !plan.failed && Finish(plan, id)) return QEL_VESK_OK;
    }
    ScopedWriteLock lock(g_cacheLock);
    if (!served && !plan.failed) {
        const TailPart tail = Tail(plan, bs);
        if (!SecondChance(plan, tail) && !tailAligned) Fill(context, plan, tail);
    }
    if (plan.failed || !Finish(plan, id)) GiveUp(plan);
    return QEL_VESK_OK;
}

}  // namespace RamCache
}  // namespace vesk2
