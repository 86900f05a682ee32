// The cache's read path: a file read is rewritten before it is scheduled. The cached head of
// the read is copied at once, blocks that other reads are filling are waited for by
// linked-fill callbacks under a holder chunk, and on a miss the block of the read's last byte is
// filled by reads of the whole block, its part of the read copied out by the fill callback.
// What is left goes to the file as before, shortened.
//
// A read whose chunk names a gate reads into a work-buffer slot that the gate assigns only when
// it starts, so nothing can be copied while its tree is filtered. Every copy is deferred into
// one pre-execution callback P under the read: the gate becomes an ordinary callback below P
// (it waits for the fills of busy blocks and assigns the buffer), the fill of the tail block
// hangs below P too, and when P runs it copies the head, the tail and the filled part into the
// assigned buffer before the read fetches the middle.
//
// Reads issued together with their open are left to the file.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "vesk2/core/chunk.h"
#include "vesk2/core/chunk_tree_owner.h"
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
// Deferred copies of one gated read; what does not fit goes to the file.
constexpr uint32_t kMaxCopyRecords = 16;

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

// One deferred copy of a gated read, in a BUFFER chunk under its pre-execution callback.
struct CopyRecord {
    int32_t block;
    int32_t inBlock;   // offset in the block
    int32_t toBuffer;  // offset in the read's buffer
    int32_t length;
};
static_assert(sizeof(CopyRecord) == 16);

// The pre-execution callback's data. A fill's destination is then an offset into the read's
// buffer, which the gate assigns only when the read starts.
struct PreExecData {
    RamCacheHeader* cache;
    uint32_t head;  // bytes of the read's first part served from the cache
    uint16_t read;
    int16_t count;  // copy records
    FillRecord* fill;
    CopyRecord* records;
};
static_assert(sizeof(PreExecData) <= sizeof(CallbackChunk::data));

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

// Ends the fill of the record's block: its reference and fill chunk go, and it is published
// only when the fill read every byte of it uncancelled; a skipped or short read would leave
// the bytes of whatever the block held before, so the block is cleared instead. The answer
// for the reads that wait on the fill: QEL_VESK_OK, the error, QEL_VESK_ERROR_CANCELLED or
// QEL_VESK_ERROR_EOF.
QelVeskStatus SettleFill(RamCacheHeader& cache, const FillRecord& record, uint32_t err,
                         bool cancelled) REQUIRES(g_cacheLock, g_chunkMutex) {
    CacheBlock& block = cache.blocks[record.block];
    AtomicField(block.refcount).fetch_sub(1, std::memory_order_relaxed);
    block.fillChunk = CHUNKID_INVALID;
    AtomicField(block.accessDate)
        .store(static_cast<uint64_t>(HoxDateNowNs()), std::memory_order_relaxed);
    if (block.modificationDate == 0) {
        block.modificationDate =
            record.knownDate != 0 ? record.knownDate : record.stat.modificationDate;
    }
    const bool whole = err == 0 && !cancelled && record.bytesRead == block.length;
    if (!whole) {
        RamCache::ClearBlock(block);
        return err != 0 ? err : cancelled ? QEL_VESK_ERROR_CANCELLED : QEL_VESK_ERROR_EOF;
    }
    // Only a block still being filled becomes valid: one purged meanwhile (twice, it may be
    // empty already) holds bytes that are stale for everyone but the reads that wait on it.
    const uint16_t state = StateOf(block).load(std::memory_order_relaxed);
    if (state == kCACHE_BUSY) {
        StateOf(block).store(kCACHE_VALID, std::memory_order_relaxed);
    } else if (state == kCACHE_PURGE &&
               AtomicField(block.refcount).load(std::memory_order_relaxed) <= 0) {
        RamCache::ClearBlock(block);
    }
    return QEL_VESK_OK;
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
    const QelVeskStatus status = SettleFill(cache, record, err, cancelled);
    if (status != QEL_VESK_OK) return status;
    std::memcpy(record.destination, record.source, record.length);
    if (TraceOn(kTraceCache)) {
        char text[256];
        const char* path = HashedPathOps::Text(cache.path);
        READ_TRACE("CallbackHandler", "read/filled block [%d] %s {%s}\n",
                   static_cast<int>(record.block), path != nullptr ? path : "",
                   BlockText(cache.blocks[record.block], text, sizeof(text)));
    }
    AddCount(record.actCount, record.length);
    return QEL_VESK_OK;
}

QelVeskStatus PreExecHandler(ChunkHeader* chunk, uint32_t event) {
    if (event != 1) return QEL_VESK_OK;
    const auto& data = CallbackData<PreExecData>(chunk);
    bool cancelled;
    const uint32_t err = ErrorWord(chunk, cancelled);
    READ_TRACE("PreExecHandler", "Chunk %d starting, err = 0x%08x\n", ChunkIdOf(chunk), err);
    RamCacheHeader& cache = *data.cache;
    ScopedWriteLock cacheLock(g_cacheLock);
    ScopedLock lock(g_chunkMutex);
    // A cancelled P answers so too: reads of other ops that wait on its fill must not take the
    // cleared block for a filled one.
    QelVeskStatus status = err != 0 ? err : cancelled ? QEL_VESK_ERROR_CANCELLED : QEL_VESK_OK;
    if (data.fill != nullptr) {
        const QelVeskStatus filled = SettleFill(cache, *data.fill, err, cancelled);
        if (status == QEL_VESK_OK) status = filled;
    }
    auto& read = ChunkAs<TransferChunk>(data.read);
    // The gate has assigned the buffer by now.
    auto* base = static_cast<uint8_t*>(read.buffer);
    int64_t copied = 0;
    for (int16_t i = 0; i < data.count; ++i) {
        const CopyRecord& r = data.records[i];
        const auto block = static_cast<uint32_t>(r.block);
        if (status == QEL_VESK_OK) {
            std::memcpy(base + r.toBuffer, RamCache::BlockData(cache, block) + r.inBlock,
                        static_cast<size_t>(r.length));
            copied += r.length;
        }
        RamCache::ReleaseReference(cache.blocks[block]);
    }
    if (status != QEL_VESK_OK) return status;
    if (data.fill != nullptr) {
        const FillRecord& fill = *data.fill;
        std::memcpy(base + reinterpret_cast<uintptr_t>(fill.destination), fill.source, fill.length);
        copied += fill.length;
    }
    // Gated reads count nothing: their bytes are not the caller's yet.
    AddCount(read.actCount, copied);
    read.buffer = base + data.head;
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
    // Clearing a block touches only its descriptor, and no fill can take it while this lock is
    // held, so its bytes are still there after the reference goes.
    RamCache::ReleaseReference(block);
    if (cancelled) return QEL_VESK_OK;
    if (err != 0) return err;
    std::memcpy(data.destination, RamCache::BlockData(*data.cache, data.block) + data.offset,
                data.length);
    if (TraceOn(kTraceCache)) {
        char text[256];
        const char* path = HashedPathOps::Text(data.cache->path);
        READ_TRACE("LinkedFillHandler", "filled block [%d] %s {%s}\n", static_cast<int>(data.block),
                   path != nullptr ? path : "", BlockText(block, text, sizeof(text)));
    }
    AddCount(data.actCount, data.length);
    return QEL_VESK_OK;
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
    int64_t done = 0;  // bytes of the read's head served from the cache
    // A step of its op: with nothing left to read it may leave the tree. A read that a
    // filter built (a block read under its callback) keeps its chunk, which that filter names.
    bool removable = false;
    // Without a gate: the holder of the waits on blocks that other reads fill.
    uint16_t holder = CHUNKID_INVALID;
    int32_t linked[kMaxLinkedFills] = {};
    uint32_t linkedCount = 0;
    // With a gate: the gate G, the pre-execution callback P, the fills put under G and the
    // deferred copies.
    uint16_t gate = CHUNKID_INVALID;
    uint16_t pre = CHUNKID_INVALID;
    uint16_t gateLinks[kMaxCopyRecords] = {};
    uint32_t gateLinkCount = 0;
    CopyRecord records[kMaxCopyRecords] = {};
    uint32_t recordCount = 0;
    int32_t filled = -1;
    // The fill callback C; with a gate, the fill chunk F under P.
    uint16_t fillCallback = CHUNKID_INVALID;
    FillRecord* fillRecord = nullptr;
    bool failed = false;

    bool gated() const { return gate != CHUNKID_INVALID; }
};

void SetRead(const ReadPlan& plan) REQUIRES(g_chunkMutex) {
    auto& read = ChunkAs<TransferChunk>(plan.read);
    read.offset = plan.pos;
    read.length = plan.len;
    read.buffer = plan.buffer;
}

// The chunk filling the block, when a read may wait on it; CHUNKID_INVALID otherwise. A fill
// that is not scheduled yet belongs to an op still being filtered, and a cancelled one sends
// its block to be purged.
uint16_t WaitableFill(CacheBlock& block) REQUIRES(g_chunkMutex) {
    const uint16_t fill = block.fillChunk;
    if (fill == CHUNKID_INVALID || !Chunk::HasFlag(fill, kChunkScheduled)) return CHUNKID_INVALID;
    if (Chunk::HasFlag(fill, kChunkCancelled)) {
        StateOf(block).store(kCACHE_PURGE, std::memory_order_relaxed);
        return CHUNKID_INVALID;
    }
    return fill;
}

// Waits on block b, which another read is filling; false when the read must go on from the
// file instead.
bool LinkToFill(ReadPlan& plan, int32_t b, int64_t off, int64_t n) REQUIRES_SHARED(g_cacheLock) {
    CacheBlock& block = plan.cache.blocks[b];
    if (plan.linkedCount == kMaxLinkedFills) return false;
    ScopedLock lock(g_chunkMutex);
    const uint16_t fill = WaitableFill(block);
    if (fill == CHUNKID_INVALID) return false;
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

// A gated read waits on block b, which another read is filling, by putting that fill under
// its gate; false when the part must come from the file instead. `head` selects the trace.
bool LinkUnderGate(ReadPlan& plan, int32_t b, bool head) REQUIRES_SHARED(g_cacheLock) {
    CacheBlock& block = plan.cache.blocks[b];
    if (plan.gateLinkCount == kMaxCopyRecords) return false;
    ScopedLock lock(g_chunkMutex);
    const uint16_t fill = WaitableFill(block);
    if (fill == CHUNKID_INVALID) return false;
    if (!Chunk::Link(plan.gate, fill)) {
        if (!head) {
            READ_TRACE("ExecuteRead", "Chunk %d Error linking to existing callback chunk %d\n",
                       plan.read, fill);
        }
        return false;
    }
    plan.gateLinks[plan.gateLinkCount++] = fill;
    if (TraceOn(kTraceCache)) {
        if (head) {
            READ_TRACE("ExecuteRead",
                       "Chunk %d block[%d] busy, linking pre-execute %d to existing callback chunk "
                       "%d\n",
                       plan.read, b, plan.gate, fill);
        } else {
            READ_TRACE("ExecuteRead",
                       "Chunk %d block[%d] busy, linking to existing callback chunk %d\n",
                       plan.read, b, fill);
        }
        char text[512];
        READ_TRACE("ExecuteRead", "%s\n", ChunkToString(fill, text, sizeof(text)));
    }
    return true;
}

// A deferred copy of n bytes of block b, which it keeps referenced until P has run.
void AddRecord(ReadPlan& plan, int32_t b, int64_t inBlock, int64_t toBuffer, int64_t n) {
    plan.records[plan.recordCount++] = {b, static_cast<int32_t>(inBlock),
                                        static_cast<int32_t>(toBuffer), static_cast<int32_t>(n)};
    AtomicField(plan.cache.blocks[b].refcount).fetch_add(1, std::memory_order_relaxed);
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
        if (plan.gated()) {
            if (plan.recordCount == kMaxCopyRecords) return false;
            if (state == kCACHE_BUSY) {
                if (!LinkUnderGate(plan, b, true)) return false;
            } else if (state != kCACHE_VALID) {
                return false;
            }
            AddRecord(plan, b, off, plan.done, n);
        } else if (state == kCACHE_VALID) {
            std::memcpy(plan.buffer, RamCache::BlockData(cache, static_cast<uint32_t>(b)) + off,
                        static_cast<size_t>(n));
            plan.copied += n;
        } else if (state != kCACHE_BUSY || !LinkToFill(plan, b, off, n)) {
            return false;
        }
        plan.pos += n;
        plan.len -= n;
        if (!plan.gated()) plan.buffer += n;
        plan.done += n;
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

// Whether the tail lies within the block's bytes. A block too short for it held the end of a
// file that has grown since: it is stale and dropped.
bool TailFits(CacheBlock& block, const TailPart& tail) REQUIRES(g_cacheLock) {
    if (tail.inBlock + tail.length <= static_cast<int64_t>(block.length)) return true;
    if (AtomicField(block.refcount).load(std::memory_order_relaxed) == 0 &&
        StateOf(block).load(std::memory_order_relaxed) != kCACHE_BUSY) {
        RamCache::ClearBlock(block);
    } else {
        StateOf(block).store(kCACHE_PURGE, std::memory_order_relaxed);
    }
    return false;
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
    const uint16_t state = StateOf(block).load(std::memory_order_relaxed);
    if (plan.gated()) {
        if (plan.recordCount == kMaxCopyRecords || !TailFits(block, tail)) return true;
        if (state == kCACHE_BUSY) {
            if (!LinkUnderGate(plan, tb, false)) return true;
        } else if (state != kCACHE_VALID) {
            return true;
        }
        AddRecord(plan, tb, tail.inBlock, tail.toBuffer, tail.length);
    } else {
        // A block being filled serves nothing here: the tail is read from the file.
        if (state != kCACHE_VALID || !TailFits(block, tail)) return true;
        std::memcpy(plan.initialBuffer + tail.toBuffer,
                    RamCache::BlockData(cache, static_cast<uint32_t>(tb)) + tail.inBlock,
                    static_cast<size_t>(tail.length));
        plan.copied += tail.length;
    }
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
            (state != kCACHE_EMPTY && state != kCACHE_VALID)) {
            continue;
        }
        const uint64_t date = AtomicField(block.accessDate).load(std::memory_order_relaxed);
        if (date >= bestDate) continue;
        best = static_cast<int32_t>(i);
        bestDate = date;
        if (state == kCACHE_EMPTY) break;
    }
    return best;
}

int64_t KnownDate(RamCacheHeader& cache, const uint8_t digest[16]) REQUIRES(g_cacheLock) {
    for (uint32_t i = 0; i < cache.blockCount; ++i) {
        CacheBlock& block = cache.blocks[i];
        if (StateOf(block).load(std::memory_order_relaxed) == kCACHE_VALID &&
            std::memcmp(block.digest, digest, 16) == 0) {
            return block.modificationDate;
        }
    }
    return 0;
}

// Builds the fill chunk F of block v: one read of the whole block, or a NULL chunk over reads
// of at most maxChunkSize bytes, with the fill record in a BUFFER chunk below it and, without a
// known date, a stat of the file. F is linked to nothing; CHUNKID_INVALID when storage is short.
uint16_t BuildFillChunk(QelVeskRamCacheContext& context, ReadPlan& plan, uint32_t v,
                        const TailPart& tail, int64_t knownDate, FillRecord*& out)
    REQUIRES(g_chunkMutex) {
    RamCacheHeader& cache = plan.cache;
    const CacheBlock& block = cache.blocks[v];
    const int64_t maxChunk = MaxChunkSize() != 0 ? MaxChunkSize() : kDefaultMaxChunkSize;
    const int64_t length = block.length;
    const int64_t pieces = (length + maxChunk - 1) / maxChunk;
    ChunkTreeOwner owner(Chunk::AllocateType(pieces == 1 ? CHUNK_FH_READ : CHUNK_NULL));
    const uint16_t fill = owner.get();
    if (fill == CHUNKID_INVALID) return CHUNKID_INVALID;
    auto* record = reinterpret_cast<FillRecord*>(Chunk::AllocateBuffer(fill, sizeof(FillRecord)));
    if (record == nullptr) return CHUNKID_INVALID;
    std::memset(record, 0, sizeof(FillRecord));
    record->context = &context;
    record->cache = &cache;
    record->actCount = plan.actCount;
    record->knownDate = knownDate;
    record->block = v;
    record->length = static_cast<uint32_t>(tail.length);
    record->source = RamCache::BlockData(cache, v) + tail.inBlock;
    // A gated read's buffer is known only when it starts: the destination is then an offset.
    record->destination = plan.gated()
                              ? reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(tail.toBuffer))
                              : plan.initialBuffer + tail.toBuffer;
    uint8_t* data = RamCache::BlockData(cache, v);
    for (int64_t i = 0; i < pieces; ++i) {
        const uint16_t piece = pieces == 1 ? fill : Chunk::AllocateChild(fill, CHUNK_FH_READ);
        if (piece == CHUNKID_INVALID) return CHUNKID_INVALID;
        auto& r = ChunkAs<TransferChunk>(piece);
        r.fh = plan.fh;
        r.offset = block.offset + i * maxChunk;
        r.length = std::min(maxChunk, length - i * maxChunk);
        r.actCount = &record->bytesRead;
        r.buffer = data + i * maxChunk;
    }
    if (knownDate == 0) {
        const uint16_t stat = Chunk::AllocateChild(fill, CHUNK_STAT);
        if (stat == CHUNKID_INVALID) return CHUNKID_INVALID;
        auto& s = ChunkAs<StatChunk>(stat);
        s.fh = plan.fh;
        s.result = &record->stat;
        s.path = nullptr;
    }
    READ_TRACE("ExecuteRead", "Chunk %d created callback chunk with %d read chunk(s) (%d ...) %s\n",
               plan.read, static_cast<int>(pieces), fill, knownDate == 0 ? "and a stat chunk" : "");
    out = record;
    return owner.Release();
}

// Hangs the fill chunk under its callback: a new fill callback C, or P for a gated read. The
// callback that completes the fill; CHUNKID_INVALID when storage is short.
uint16_t AttachFill(ReadPlan& plan, uint16_t fill, FillRecord* record) REQUIRES(g_chunkMutex) {
    if (plan.gated()) {
        if (!Chunk::Link(plan.pre, fill)) return CHUNKID_INVALID;
        plan.fillRecord = record;
        plan.fillCallback = fill;
        return plan.pre;
    }
    const uint16_t callback = Chunk::AllocateType(CHUNK_CALLBACK);
    if (callback == CHUNKID_INVALID) return CHUNKID_INVALID;
    auto& c = ChunkAs<CallbackChunk>(callback);
    c.callback = CallbackHandler;
    c.err = 0;
    *reinterpret_cast<FillRecord**>(c.data) = record;
    if (!Chunk::Link(callback, fill)) {
        Chunk::Deallocate(callback);
        return CHUNKID_INVALID;
    }
    plan.fillCallback = callback;
    return callback;
}

void Fill(QelVeskRamCacheContext& context, ReadPlan& plan, const TailPart& tail)
    REQUIRES(g_cacheLock) {
    RamCacheHeader& cache = plan.cache;
    const int32_t victim = ChooseVictim(cache);
    if (victim < 0) {
        READ_TRACE("ExecuteRead", "Chunk %d No free blocks available\n", plan.read);
        if (plan.gated() && plan.recordCount == 0) {
            READ_TRACE("ExecuteRead", "Chunk %d unlinking and restoring pre-exec callback\n",
                       plan.read);
        }
        return;
    }
    const auto v = static_cast<uint32_t>(victim);
    cache.hand = victim;
    CacheBlock& block = cache.blocks[v];
    if (StateOf(block).load(std::memory_order_relaxed) != kCACHE_EMPTY) {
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
    uint16_t callback = CHUNKID_INVALID;
    {
        ScopedLock lock(g_chunkMutex);
        FillRecord* record = nullptr;
        const uint16_t fill = BuildFillChunk(context, plan, v, tail, knownDate, record);
        if (fill != CHUNKID_INVALID) {
            callback = AttachFill(plan, fill, record);
            if (callback == CHUNKID_INVALID) Chunk::DeallocateTree(fill);
        }
    }
    if (callback == CHUNKID_INVALID) {
        RamCache::ClearBlock(block);
        plan.failed = true;
        return;
    }
    // A gated read's links are made, and traced, once the whole plan stands.
    if (!plan.gated())
        READ_TRACE("ExecuteRead", "Chunk %d Fill callback %d\n", plan.read, callback);
    block.fillChunk = callback;
    AtomicField(block.refcount).fetch_add(1, std::memory_order_relaxed);
    StateOf(block).store(kCACHE_BUSY, std::memory_order_relaxed);
    plan.filled = victim;
    plan.len -= tail.length;
}

// Gives back everything the call set up; the read goes to the file whole, a gated one still
// behind its gate.
void GiveUp(ReadPlan& plan) REQUIRES(g_cacheLock) {
    RamCacheHeader& cache = plan.cache;
    for (uint32_t i = 0; i < plan.linkedCount; ++i) {
        RamCache::ReleaseReference(cache.blocks[plan.linked[i]]);
    }
    for (uint32_t i = 0; i < plan.recordCount; ++i) {
        RamCache::ReleaseReference(cache.blocks[plan.records[i].block]);
    }
    if (plan.filled >= 0) {
        CacheBlock& block = cache.blocks[plan.filled];
        AtomicField(block.refcount).fetch_sub(1, std::memory_order_relaxed);
        block.fillChunk = CHUNKID_INVALID;
        RamCache::ClearBlock(block);
    }
    ScopedLock lock(g_chunkMutex);
    if (plan.gated()) {
        for (uint32_t i = 0; i < plan.gateLinkCount; ++i)
            Chunk::Unlink(plan.gate, plan.gateLinks[i]);
        if (plan.pre != CHUNKID_INVALID) {
            Chunk::Unlink(plan.pre, plan.gate);
            Chunk::Unlink(plan.read, plan.pre);
            Chunk::DeallocateTree(plan.pre);
        }
    } else {
        for (const uint16_t id : {plan.holder, plan.fillCallback}) {
            if (id == CHUNKID_INVALID) continue;
            Chunk::Unlink(plan.read, id);
            Chunk::DeallocateTree(id);
        }
    }
    plan.pos = plan.initialOffset;
    plan.len = plan.initialLength;
    plan.buffer = plan.initialBuffer;
    SetRead(plan);
}

// A gated read: puts P under the read in the gate's place, with the deferred copies in a
// BUFFER chunk under it, and makes the gate an ordinary callback under P. A P that serves
// nothing is released and the read keeps its gate. False when storage is short (nothing is
// changed then).
bool FinishGated(ReadPlan& plan) REQUIRES(g_chunkMutex) {
    if (plan.recordCount == 0 && plan.fillRecord == nullptr) {
        Chunk::Unlink(plan.pre, plan.gate);
        Chunk::DeallocateTree(plan.pre);
        plan.pre = CHUNKID_INVALID;
        SetRead(plan);
        return true;
    }
    CopyRecord* records = nullptr;
    if (plan.recordCount > 0) {
        records = reinterpret_cast<CopyRecord*>(
            Chunk::AllocateBuffer(plan.pre, sizeof(CopyRecord) * plan.recordCount));
        if (records == nullptr) return false;
        std::memcpy(records, plan.records, sizeof(CopyRecord) * plan.recordCount);
    }
    if (!Chunk::Link(plan.read, plan.pre)) return false;
    CallbackData<PreExecData>(ChunkAt(plan.pre)) =
        PreExecData{&plan.cache,     static_cast<uint32_t>(plan.done),
                    plan.read,       static_cast<int16_t>(plan.recordCount),
                    plan.fillRecord, records};
    ChunkAt(plan.read)->gate = CHUNKID_INVALID;
    Chunk::ClearFlag(plan.gate, kChunkScheduled | kChunkCompleted);
    Chunk::Unlink(plan.read, plan.gate);
    SetRead(plan);
    if (plan.fillRecord != nullptr) {
        if (plan.recordCount == 0) {
            READ_TRACE(
                "ExecuteRead",
                "Chunk %d no deferred copies, linking fill callback %d to original read %d\n",
                plan.read, plan.pre, plan.read);
        }
        if (TraceOn(kTraceCache)) {
            char text[512];
            READ_TRACE("ExecuteRead", "%s\n", ChunkToString(plan.read, text, sizeof(text)));
            READ_TRACE("ExecuteRead", "%s\n", ChunkToString(plan.pre, text, sizeof(text)));
            READ_TRACE("ExecuteRead", "%s\n", ChunkToString(plan.fillCallback, text, sizeof(text)));
        }
        READ_TRACE("ExecuteRead", "Chunk %d Fill callback %d\n", plan.read, plan.pre);
    }
    return true;
}

// The copies a gated read defers are traced before its fill is planned.
void TraceDeferredCopies(const ReadPlan& plan) {
    if (!plan.gated() || plan.recordCount == 0 || plan.failed) return;
    READ_TRACE("ExecuteRead",
               "Chunk %d %d deferred copies, linking callback %d to pre-exec callback %d\n",
               plan.read, static_cast<int>(plan.recordCount), plan.pre, plan.gate);
}

// Hangs what the read waits for under it and sets what is left for the file; false when a
// link fails (nothing is changed then). A step of an op with nothing left gives its place to a
// NULL chunk over what it waits for, or disappears, so that a hit never reaches the file.
bool Finish(ReadPlan& plan, uint16_t& id) {
    {
        ScopedLock lock(g_chunkMutex);
        if (plan.gated()) return FinishGated(plan);
        uint16_t replacement = CHUNKID_INVALID;
        const bool waits = plan.holder != CHUNKID_INVALID || plan.fillCallback != CHUNKID_INVALID;
        const bool leaves = plan.len == 0 && plan.removable;
        if (leaves && waits) {
            replacement = Chunk::AllocateType(CHUNK_NULL);
            if (replacement == CHUNKID_INVALID) return false;
        }
        const bool linked =
            (plan.holder == CHUNKID_INVALID || Chunk::Link(plan.read, plan.holder)) &&
            (plan.fillCallback == CHUNKID_INVALID || Chunk::Link(plan.read, plan.fillCallback));
        if (!linked) {
            Chunk::Deallocate(replacement);
            return false;
        }
        SetRead(plan);
        if (leaves) id = replacement;
    }
    AddCount(plan.actCount, plan.copied);
    return true;
}

// Makes the pre-execution callback P of a gated read and puts the gate under it; false when
// storage is short (the read is then left as it is).
bool CreatePreExec(ReadPlan& plan) {
    ScopedLock lock(g_chunkMutex);
    plan.pre = Chunk::AllocateType(CHUNK_CALLBACK);
    if (plan.pre == CHUNKID_INVALID) return false;
    auto& callback = ChunkAs<CallbackChunk>(plan.pre);
    callback.callback = PreExecHandler;
    callback.err = 0;
    CallbackData<PreExecData>(ChunkAt(plan.pre)) =
        PreExecData{&plan.cache, 0, plan.read, 0, nullptr, nullptr};
    if (!Chunk::Link(plan.pre, plan.gate)) {
        Chunk::Deallocate(plan.pre);
        plan.pre = CHUNKID_INVALID;
        return false;
    }
    return true;
}

}  // namespace

namespace RamCache {

int32_t FindBlock(RamCacheHeader& cache, const uint8_t digest[16], int64_t blockOffset) {
    for (uint32_t i = 0; i < cache.blockCount; ++i) {
        CacheBlock& block = cache.blocks[i];
        const uint16_t state = StateOf(block).load(std::memory_order_relaxed);
        if (state == kCACHE_EMPTY || state == kCACHE_PURGE || block.offset != blockOffset ||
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
    bool removable;
    uint16_t gate;
    {
        ScopedLock lock(g_chunkMutex);
        read = &ChunkAs<TransferChunk>(id);
        fh = LookupFH(read->fh);
        if (fh == nullptr || AtomicField(fh->openDone).load(std::memory_order_acquire) == 0 ||
            (CacheFlags(id) & kCacheBypass) != 0 || bs == 0 || read->offset < 0 ||
            read->length < 0) {
            return QEL_VESK_OK;
        }
        const uint16_t parent = Chunk::GetParent(id, 0);
        gate = read->gate;
        removable = parent != CHUNKID_INVALID && Chunk::Type(parent) == CHUNK_ROOT &&
                    gate == CHUNKID_INVALID;
    }
    const char* path = HashedPathOps::Text(fh->path);
    ReadPlan plan{cache};
    plan.read = id;
    plan.removable = removable;
    plan.gate = gate;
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
        if (plan.gated() && !CreatePreExec(plan)) {
            ScopedLock chunks(g_chunkMutex);
            SetRead(plan);
            return QEL_VESK_OK;
        }
        served = HeadPass(plan);
        if (!served && !plan.failed) {
            Count(cache.misses, 1);
            Count(cache.missBytes, plan.len);
        }
        if (served) TraceDeferredCopies(plan);
        if (served && !plan.failed && Finish(plan, id)) return QEL_VESK_OK;
    }
    ScopedWriteLock lock(g_cacheLock);
    if (!served && !plan.failed) {
        const TailPart tail = Tail(plan, bs);
        const bool found = SecondChance(plan, tail);
        TraceDeferredCopies(plan);
        if (!found && !tailAligned) Fill(context, plan, tail);
    }
    if (plan.failed || !Finish(plan, id)) GiveUp(plan);
    return QEL_VESK_OK;
}

}  // namespace RamCache
}  // namespace vesk2
