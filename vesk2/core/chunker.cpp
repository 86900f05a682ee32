/*
 * Builds the tree of chunks that carries out one op, where a parent waits for its children: the
 * ROOT on top, the steps below, the step that must run first at the bottom. CreateChunkTree drives
 * it: BuildSteps lays out the steps, installed filters may replace the tree, ChunkTree splits long
 * reads and writes, and linking under the NULL chunk publishes the result. Chunks point into the
 * op record (path, actCount), so the record has to outlast the tree. On failure before publishing,
 * the chunks are freed, the op's err is set and CHUNKID_INVALID is returned.
 */
#include "vesk2/core/chunker.h"

#include <cstring>

#include "vesk2/core/chunk.h"
#include "vesk2/core/chunk_exec.h"
#include "vesk2/core/filter_registry.h"
#include "vesk2/core/log.h"
#include "vesk2/core/op.h"
#include "vesk2/platform/hox_time.h"
#include "vesk2/platform/text.h"

namespace vesk2 {
namespace {

// Used for the opens that BuildPathTransfer adds by itself. An OP_FH_OPEN takes its mode from
// op.param instead.
inline constexpr uint32_t kOpenModeDefault = 0xFFFFFFFFu;
// Bounds three things: the callbacks ReleaseUnrunTree can tell, the size of its walk stack, and
// the depth to which OnlyUnder climbs.
inline constexpr uint32_t kMaxCallbacksToTell = 256;

// A failure while building: the partial tree is released and the op's err set.
struct Build {
    OpRecord& op;
    // Set by CreateInitialChunksHeld before BuildSteps runs. The same function frees the tree, so
    // the builders just record a failure and return.
    uint16_t root = CHUNKID_INVALID;
    bool failed = false;

    // After the first failure this allocates nothing more and keeps returning CHUNKID_INVALID. A
    // caller therefore needs to check only the returned id, and must do so before it writes to the
    // chunk.
    uint16_t Child(uint16_t parent, uint8_t type) REQUIRES(g_chunkMutex) {
        if (failed) return CHUNKID_INVALID;
        const uint16_t id = Chunk::AllocateChild(parent, type);
        if (id == CHUNKID_INVALID) Fail(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
        return id;
    }
    // The first error wins: a later one leaves the op's err as it is. Nothing is freed here, since
    // callers may still hold ids of the partial tree.
    void Fail(QelVeskStatus err) {
        if (!failed) Op::SetErr(op, err);
        failed = true;
    }
};

bool IsAppend(const FHRecord& fh) {
    return (fh.openParams.openFlags & QEL_VESK_O_APPEND) != 0;
}

// True when the open has finished and the file ends at or before offset, so a read starting there
// finds no data. With size 100, offset 100 gives true and 99 gives false. Before the open is done
// the size tells nothing, so the answer is false and the read is kept. The acquire load of
// openDone has to come before the load of size, or a stale size could be paired with a finished
// open.
bool OpenRanBelow(const FHRecord& fh, int64_t offset) {
    return AtomicField(const_cast<FHRecord&>(fh).openDone).load(std::memory_order_acquire) != 0 &&
           AtomicField(const_cast<FHRecord&>(fh).size).load(std::memory_order_relaxed) <= offset;
}

// Overwrites the request fields of a chunk that is already allocated. The actCount pointer is
// shared by the pieces of one op, and a prefetch passes a null buffer.
void FillTransfer(uint16_t id, uint32_t fh, int64_t offset, int64_t length, int64_t* actCount,
                  void* buffer) REQUIRES(g_chunkMutex) {
    auto& t = ChunkAs<TransferChunk>(id);
    t.fh = fh;
    t.offset = offset;
    t.length = length;
    t.actCount = actCount;
    t.buffer = buffer;
}

// Makes one chunk per buffer, at consecutive offsets: buffers of 100 and 50 bytes at offset 1000
// give chunks at 1000 and 1100. Normally they are siblings under the root and may run in any
// order. For an appending write they form a chain, root over third over second over first, so the
// first buffer is written first.
void BuildVectored(Build& b, uint8_t type) REQUIRES(g_chunkMutex) {
    OpRecord& op = b.op;
    FHRecord* fh = LookupFH(op.target);
    if (fh == nullptr) return b.Fail(QEL_VESK_ERROR_BAD_FH);
    // Appending writes run one after the other: Linux appends whatever the offset, so the
    // pieces must land in order.
    const bool chain = type == CHUNK_FH_WRITE && IsAppend(*fh);
    // Summed as unsigned, because a signed overflow would be undefined behaviour while this merely
    // wraps.
    uint64_t offset = static_cast<uint64_t>(op.offset);
    uint16_t previous = CHUNKID_INVALID;
    for (uint32_t i = 0; i < op.bufferCount && !b.failed; ++i) {
        const QelVeskBuffer& buffer = op.buffers[i];
        uint16_t id;
        if (chain && previous != CHUNKID_INVALID) {
            // The new chunk takes the previous one's place under the root.
            id = Chunk::AllocateType(type);
            if (id == CHUNKID_INVALID) return b.Fail(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
            // The root must stop pointing at the previous chunk directly; from here on it reaches
            // it through the new one.
            Chunk::Unlink(b.root, previous);
            if (!Chunk::Link(b.root, id) || !Chunk::Link(id, previous)) {
                // If either link failed, the previous chunk may hang under nothing. Putting it
                // back under the root keeps it reachable, so that it is freed together with the
                // rest of the tree.
                if (!Chunk::HasParent(previous)) Chunk::Link(b.root, previous);
                Chunk::DeallocateTree(id);
                return b.Fail(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
            }
        } else {
            id = b.Child(b.root, type);
            if (id == CHUNKID_INVALID) return;
        }
        FillTransfer(id, op.target, static_cast<int64_t>(offset), buffer.length, &op.actCount,
                     buffer.pPtr);
        offset += static_cast<uint64_t>(buffer.length);
        previous = id;
        // The offset has moved on already, so this asks about the start of the next buffer; the
        // first buffer gets its chunk even at the end of the file. With size 100 and three buffers
        // of 60 from offset 0, the test sees 60 and goes on, then sees 120 and stops, leaving the
        // third without a chunk.
        if (type == CHUNK_FH_READ && OpenRanBelow(*fh, static_cast<int64_t>(offset))) break;
    }
}

bool StorePath(FHRecord& fh, OpRecord& op) {
    return HashedPathOps::Set(fh.path, HashedPathOps::Text(op.path), true);
}

// Builds root over close over transfer over open. Since children run first, the order of work is
// open, transfer, close, and the close waits until the data has moved.
void BuildPathTransfer(Build& b, uint8_t transferType) REQUIRES(g_chunkMutex) {
    OpRecord& op = b.op;
    FHRecord* fh = LookupFH(op.target);
    if (fh == nullptr) return b.Fail(QEL_VESK_ERROR_BAD_FH);
    const uint16_t close = b.Child(b.root, CHUNK_FH_CLOSE);
    if (close == CHUNKID_INVALID) return;
    ChunkAs<HandleChunk>(close).fh = op.target;
    uint16_t above = close;
    const bool prefetch = transferType == CHUNK_PREFETCH;
    const int64_t length =
        prefetch ? (op.what == OP_PREFETCH_FILE ? kWholeFile : static_cast<int64_t>(op.param))
                 : op.buffers[0].length;
    // A read or write of zero bytes gets no transfer chunk, and the open then hangs directly under
    // the close. The file is still opened, so a missing path is still noticed. Prefetches keep
    // their chunk whatever the length.
    if (prefetch || length != 0) {
        const uint16_t transfer = b.Child(close, transferType);
        if (transfer == CHUNKID_INVALID) return;
        FillTransfer(transfer, op.target, op.offset, length, &op.actCount,
                     prefetch ? nullptr : op.buffers[0].pPtr);
        above = transfer;
    } else {
        // No transfer chunk will report a count, so the result is set here.
        op.actCount = 0;
    }
    const uint16_t open = b.Child(above, CHUNK_FH_OPEN);
    if (open == CHUNKID_INVALID) return;
    auto& o = ChunkAs<FHOpenChunk>(open);
    o.fh = op.target;
    // Points into the op record instead of copying the path.
    o.path = &op.path;
    o.mode = kOpenModeDefault;
    if (!StorePath(*fh, op)) b.Fail(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
}

// A kind with a step chunk allocates it before its handle is checked: exhausted chunk storage
// is reported ahead of a stale handle.
void BuildSteps(Build& b) REQUIRES(g_chunkMutex) {
    OpRecord& op = b.op;
    const HashedPath* path = &op.path;
    // Where the kinds with an output want their result written; the other kinds leave it unused.
    void* result = op.buffers[0].pPtr;
    uint16_t step = CHUNKID_INVALID;
    // Adds one step under the root and leaves its id in step. On false the error is already
    // recorded, so the cases simply leave.
    auto single = [&](uint8_t type) REQUIRES(g_chunkMutex) {
        step = b.Child(b.root, type);
        return step != CHUNKID_INVALID;
    };
    switch (op.what) {
        case OP_DELETE:
        case OP_DIRECTORY_DELETE:
        case OP_FILE_DELETE: {
            // Indexed by the op kind, and just two kinds get here: OP_DELETE is entry 0 and
            // OP_DIRECTORY_DELETE entry 6. OP_FILE_DELETE lies beyond the table and is picked
            // before the lookup. Renumbering the kinds means changing this table.
            static constexpr uint8_t kTypes[] = {CHUNK_DELETE, 0, 0, 0, 0, 0, CHUNK_DIR_DELETE};
            const uint8_t type =
                op.what == OP_FILE_DELETE ? uint8_t{CHUNK_FILE_DELETE} : kTypes[op.what];
            if (single(type)) ChunkAs<PathChunk>(step).path = path;
            break;
        }
        case OP_DH_CLOSE:
        case OP_FH_CLOSE:
        case OP_FH_SYNC:
        case OP_ARCHIVE_UNMOUNT: {
            const uint8_t type = op.what == OP_DH_CLOSE   ? uint8_t{CHUNK_DH_CLOSE}
                                 : op.what == OP_FH_CLOSE ? uint8_t{CHUNK_FH_CLOSE}
                                 : op.what == OP_FH_SYNC  ? uint8_t{CHUNK_FH_SYNC}
                                                          : uint8_t{CHUNK_ARCHIVE_UNMOUNT};
            if (single(type)) ChunkAs<HandleChunk>(step).fh = op.target;
            break;
        }
        case OP_DH_OPEN: {
            if (!single(CHUNK_DH_OPEN)) return;
            DHRecord* dh = LookupDH(op.target);
            // The step is already linked under the root, so it is freed with the tree when the
            // handle turns out to be stale.
            if (dh == nullptr) return b.Fail(QEL_VESK_ERROR_BAD_DH);
            auto& o = ChunkAs<DHOpenChunk>(step);
            o.dh = op.target;
            o.path = path;
            o.actCount = &op.actCount;
            if (!HashedPathOps::Set(dh->path, HashedPathOps::Text(op.path), true)) {
                b.Fail(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
            }
            break;
        }
        case OP_DH_READ: {
            if (!single(CHUNK_DH_READ)) return;
            if (LookupDH(op.target) == nullptr) return b.Fail(QEL_VESK_ERROR_BAD_DH);
            // Directory reads carry no position of their own in the chunk, so the offset is fixed
            // at 0.
            FillTransfer(step, op.target, 0, op.buffers[0].length, &op.actCount,
                         op.buffers[0].pPtr);
            break;
        }
        case OP_DIRECTORY_CREATE:
            if (single(CHUNK_DIR_CREATE)) {
                auto& c = ChunkAs<DirCreateChunk>(step);
                c.mode = static_cast<uint32_t>(op.param);
                c.path = path;
            }
            break;
        case OP_SYNC:
            if (single(CHUNK_SYNC)) {
                auto& c = ChunkAs<SyncChunk>(step);
                c.flags = static_cast<uint32_t>(op.param);
                c.path = path;
            }
            break;
        case OP_DIRECTORY_EXISTS:
        case OP_EXISTS:
        case OP_FILE_EXISTS:
        case OP_FILE_GET_SIZE: {
            const uint8_t type = op.what == OP_DIRECTORY_EXISTS ? uint8_t{CHUNK_DIR_EXISTS}
                                 : op.what == OP_EXISTS         ? uint8_t{CHUNK_EXISTS}
                                 : op.what == OP_FILE_EXISTS    ? uint8_t{CHUNK_FILE_EXISTS}
                                                                : uint8_t{CHUNK_FILE_SIZE};
            if (single(type)) {
                auto& c = ChunkAs<PathChunk>(step);
                c.path = path;
                c.result = result;
            }
            break;
        }
        case OP_FH_OPEN: {
            if (!single(CHUNK_FH_OPEN)) return;
            FHRecord* fh = LookupFH(op.target);
            if (fh == nullptr) return b.Fail(QEL_VESK_ERROR_BAD_FH);
            auto& o = ChunkAs<FHOpenChunk>(step);
            o.fh = op.target;
            o.path = path;
            o.mode = static_cast<uint32_t>(op.param);
            if (!StorePath(*fh, op)) b.Fail(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
            break;
        }
        case OP_FH_READV:
        case OP_FH_PREADV: BuildVectored(b, CHUNK_FH_READ); break;
        case OP_FH_WRITEV:
        case OP_FH_PWRITEV: BuildVectored(b, CHUNK_FH_WRITE); break;
        case OP_FH_STAT:
        case OP_STAT:
            if (single(CHUNK_STAT)) {
                auto& s = ChunkAs<StatChunk>(step);
                s.fh = op.target;
                s.result = static_cast<QelVeskStat*>(result);
                // A null path marks the stat by handle, a set path the stat by name.
                s.path = op.what == OP_STAT ? path : nullptr;
            }
            break;
        case OP_FH_TRUNCATE:
        case OP_TRUNCATE:
            if (single(CHUNK_TRUNCATE)) {
                auto& t = ChunkAs<TruncateChunk>(step);
                t.size = static_cast<int64_t>(op.param);
                // Just one of the two is filled in: a truncate by handle has a null path, a
                // truncate by path has handle 0.
                t.fh = op.what == OP_FH_TRUNCATE ? op.target : 0;
                t.path = op.what == OP_TRUNCATE ? path : nullptr;
            }
            break;
        case OP_PATH_READ: BuildPathTransfer(b, CHUNK_FH_READ); break;
        case OP_PATH_WRITE: BuildPathTransfer(b, CHUNK_FH_WRITE); break;
        case OP_PREFETCH_FH:
        case OP_PREFETCH_FH_RANGE:
            if (single(CHUNK_PREFETCH)) {
                // Both kinds pass on op.offset; they differ in length, which is the whole file or
                // the byte count in op.param.
                FillTransfer(
                    step, op.target, op.offset,
                    op.what == OP_PREFETCH_FH ? kWholeFile : static_cast<int64_t>(op.param),
                    &op.actCount, nullptr);
            }
            break;
        case OP_PREFETCH_FILE:
        case OP_PREFETCH_FILE_RANGE: BuildPathTransfer(b, CHUNK_PREFETCH); break;
        case OP_RENAME: {
            if (!single(CHUNK_RENAME)) return;
            // For a rename, op.param carries the address of the new name as an integer.
            const char* newName = reinterpret_cast<const char*>(static_cast<uintptr_t>(op.param));
            // The terminator is counted and copied too: "a.txt" takes 6 bytes.
            const uint64_t length = StrLen(newName) + 1;
            uint8_t* copy = Chunk::AllocateBuffer(step, length);
            if (copy == nullptr) return b.Fail(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
            // The chunk refers to this copy, so it does not depend on how long the caller keeps
            // its string.
            std::memcpy(copy, newName, length);
            auto& r = ChunkAs<RenameChunk>(step);
            r.oldPath = path;
            r.newPath = reinterpret_cast<const char*>(copy);
            break;
        }
        case OP_RESOLVE:
            if (single(CHUNK_RESOLVE)) {
                auto& r = ChunkAs<ResolveChunk>(step);
                r.result = static_cast<QelVeskResolveRecord*>(result);
                r.path = path;
                r.offset = op.offset;
                r.param = op.param;
            }
            break;
        case OP_ARCHIVE_QUERY:
        case OP_ARCHIVE_MOUNT: {
            if (!single(op.what == OP_ARCHIVE_QUERY ? CHUNK_ARCHIVE_QUERY : CHUNK_ARCHIVE_MOUNT)) {
                return;
            }
            FHRecord* fh = LookupFH(op.target);
            if (fh == nullptr) return b.Fail(QEL_VESK_ERROR_BAD_FH);
            auto& a = ChunkAs<ArchiveChunk>(step);
            a.fh = op.target;
            a.path = path;
            a.buffer = op.buffers[0].pPtr;
            a.length = op.buffers[0].length;
            a.actCount = &op.actCount;
            const char* mount = reinterpret_cast<const char*>(static_cast<uintptr_t>(op.param));
            // The mount point is optional: with op.param 0 nothing is copied and the field is not
            // written here.
            if (mount != nullptr) {
                const uint64_t length = StrLen(mount) + 1;
                uint8_t* copy = Chunk::AllocateBuffer(step, length);
                if (copy == nullptr) return b.Fail(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
                std::memcpy(copy, mount, length);
                ChunkAs<ArchiveChunk>(step).mountPoint = reinterpret_cast<const char*>(copy);
            }
            if (!StorePath(*fh, op)) b.Fail(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
            break;
        }
        case OP_CH_STAT:
            if (single(CHUNK_CHSTAT)) {
                auto& c = ChunkAs<ChStatChunk>(step);
                c.result = static_cast<QelVeskStat*>(result);
                c.path = path;
                c.mask = static_cast<uint32_t>(op.param);
            }
            break;
        case OP_DEVCTL:
        case OP_IOCTL:
            if (single(op.what == OP_DEVCTL ? CHUNK_DEVCTL : CHUNK_IOCTL)) {
                auto& c = ChunkAs<ControlChunk>(step);
                // As with truncate, one way of naming the file is used: a path for devctl, a
                // handle for ioctl.
                c.path = op.what == OP_DEVCTL ? path : nullptr;
                c.fh = op.what == OP_IOCTL ? op.target : 0;
                c.command = static_cast<uint32_t>(op.param);
                c.buffers[0] = op.buffers[0];
                c.buffers[1] = op.buffers[1];
            }
            break;
        default:
            // The op gets the same error as when storage runs out, so this log line is what tells
            // the two apart.
            qelVeskLogPrintf(
                "Chunker::CreateInitialChunks received an invalid op! handle = 0x%08lX, pOp = "
                "0x%08llX, what = %d\n",
                static_cast<unsigned long>(op.h),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&op)),
                static_cast<int>(op.what));
            b.Fail(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
            break;
    }
}

// Splits one read or write into pieces; an append write's pieces form a chain.
QelVeskStatus SplitTransfer(uint16_t id, int64_t maxChunk) REQUIRES(g_chunkMutex) {
    auto& chunk = ChunkAs<TransferChunk>(id);
    VESK_TRACE(kTraceChunk, "chunk", "ChunkTree", "chunking read (chunk %d) of %lld bytes\n", id,
               static_cast<long long>(chunk.length));
    // The request is copied out before the chunk is shortened, because the loop needs the full
    // length and the chunk itself becomes the first piece.
    const uint8_t type = chunk.type;
    const uint32_t h = chunk.fh;
    int64_t* actCount = chunk.actCount;
    auto* data = static_cast<uint8_t*>(chunk.buffer);
    const int64_t start = chunk.offset;
    const int64_t total = chunk.length;
    // A request of 2500 bytes with a limit of 1000 leaves 1000 here, and the loop adds pieces of
    // 1000 at offset 1000 and 500 at offset 2000.
    chunk.length = maxChunk;
    const FHRecord* fh = LookupFH(h);
    const bool chain = type == CHUNK_FH_WRITE && fh != nullptr && IsAppend(*fh);
    uint16_t last = id;
    for (int64_t done = maxChunk; done < total; done += maxChunk) {
        const int64_t offset = static_cast<int64_t>(static_cast<uint64_t>(start) + done);
        // Pieces that would start at or past the known end of the file are left out. The first
        // piece stays, so the read still runs and can report its count.
        if (type == CHUNK_FH_READ && fh != nullptr && OpenRanBelow(*fh, offset)) break;
        const uint16_t piece = Chunk::AllocateType(type);
        if (piece == CHUNKID_INVALID) return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        const int64_t length = total - done < maxChunk ? total - done : maxChunk;
        // A null buffer stays null for the later pieces instead of turning into a small bogus
        // address.
        FillTransfer(piece, h, offset, length, actCount, data != nullptr ? data + done : nullptr);
        if (chain) {
            // The piece waits for the one before it and takes its place under the parents.
            for (uint16_t p = Chunk::GetParent(last, 0); p != CHUNKID_INVALID;
                 p = Chunk::GetParent(last, 0)) {
                // Unlinking removes parent 0, so the next parent moves into its place and the loop
                // ends once the chunk has none left. That is why the index stays 0.
                Chunk::Unlink(p, last);
                if (!Chunk::Link(p, piece)) {
                    Chunk::Link(p, last);
                    Chunk::Deallocate(piece);
                    return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
                }
            }
            // The older piece is now a child of the newer one and runs before it. Whatever the
            // original chunk waited for stays below it alone, as the later pieces wait for it
            // through the chain.
            if (!Chunk::Link(piece, last)) return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
            last = piece;
            continue;
        }
        // Independent pieces take over the original's parents and children. In a path read, for
        // example, each piece hangs under the close and over the open: none starts before the open
        // is done, and the close waits for them all.
        bool first = true;
        for (uint32_t n = 0;; ++n) {
            const uint16_t p = Chunk::GetParent(id, n);
            if (p == CHUNKID_INVALID) break;
            if (!Chunk::Link(p, piece)) {
                // Without a first parent the piece is not reachable from the root and has to be
                // freed here. Once one link exists, it is freed with the whole tree by the caller.
                if (first) Chunk::Deallocate(piece);
                return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
            }
            first = false;
        }
        for (uint32_t n = 0;; ++n) {
            const uint16_t c = Chunk::GetChild(id, n);
            if (c == CHUNKID_INVALID) break;
            if (!Chunk::Link(piece, c)) return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        }
    }
    return QEL_VESK_OK;
}

}  // namespace

// Splits this chunk if it is too long, then goes down to its children. On an error the tree may be
// half split, so the caller has to release it rather than run it.
QelVeskStatus ChunkTree(uint16_t id) {
    // Counted before the split, which can add links.
    uint32_t children = 0;
    while (Chunk::GetChild(id, children) != CHUNKID_INVALID) ++children;
    ChunkHeader* chunk = ChunkAt(id);
    // Directory reads and prefetches use the same transfer layout but are not split, whatever
    // their length.
    if ((chunk->type == CHUNK_FH_READ || chunk->type == CHUNK_FH_WRITE) &&
        (chunk->flags & kChunkNeverSplit) == 0) {
        // A limit of 0 means that none is configured, and the default applies.
        const int64_t maxChunk = MaxChunkSize() != 0 ? MaxChunkSize() : kDefaultMaxChunkSize;
        if (static_cast<TransferChunk*>(chunk)->length > maxChunk) {
            const QelVeskStatus status = SplitTransfer(id, maxChunk);
            if (status != QEL_VESK_OK) return status;
        }
    }
    // Pieces and chain links only append to the lists, so the first `children` entries are
    // still the original children.
    for (uint32_t n = 0; n < children; ++n) {
        const uint16_t child = Chunk::GetChild(id, n);
        // A prepared chunk is skipped together with everything below it, because it may already be
        // running for another op.
        if (Chunk::HasFlag(child, kChunkPrepared)) continue;
        const QelVeskStatus status = ChunkTree(child);
        if (status != QEL_VESK_OK) return status;
    }
    return QEL_VESK_OK;
}

// Whether every path upwards from the chunk ends at root: a chunk that a filter shared with a
// live tree (a fill in flight) also has a parent there, and belongs to that tree too.
bool OnlyUnder(uint16_t id, uint16_t root, uint32_t depth) REQUIRES(g_chunkMutex) {
    if (id == root) return true;
    // Beyond this depth the chunk counts as shared, so a release leaves it alone instead of
    // climbing further.
    if (depth > kMaxCallbacksToTell) return false;
    bool any = false;
    for (uint32_t n = 0;; ++n) {
        const uint16_t p = Chunk::GetParent(id, n);
        if (p == CHUNKID_INVALID) break;
        if (!OnlyUnder(p, root, depth + 1)) return false;
        any = true;
    }
    // A chunk without parents that is not the root itself does not belong to the tree.
    return any;
}

// Works in three steps: marks the callback chunks and collects their ids under the mutex, calls
// them with the mutex released, then frees the tree. The freeing has to come last, because the
// callbacks receive pointers to their chunks.
void ReleaseUnrunTree(uint16_t root, QelVeskStatus err) {
    uint16_t callbacks[kMaxCallbacksToTell];
    uint32_t count = 0;
    {
        ScopedLock lock(g_chunkMutex);
        // Depth-first over the tree.
        uint16_t stack[kMaxCallbacksToTell];
        uint32_t depth = 0;
        stack[depth++] = root;
        while (depth > 0 && count < kMaxCallbacksToTell) {
            const uint16_t id = stack[--depth];
            // Chunks shared with a live tree, and all below them, are that tree's to run.
            if (!OnlyUnder(id, root, 0)) continue;
            ChunkHeader* chunk = ChunkAt(id);
            // A callback under two parents can be popped twice. The cancelled flag set on the
            // first visit keeps it from being told again.
            if (chunk->type == CHUNK_CALLBACK &&
                (chunk->flags & (kChunkCompleted | kChunkCancelled)) == 0) {
                chunk->flags |= kChunkCancelled;
                auto& callback = *static_cast<CallbackChunk*>(chunk);
                // An error recorded earlier is kept, since it is closer to the cause.
                if (callback.err == 0) callback.err = err;
                callbacks[count++] = id;
            }
            for (uint32_t n = 0; depth < kMaxCallbacksToTell; ++n) {
                const uint16_t child = Chunk::GetChild(id, n);
                if (child == CHUNKID_INVALID) break;
                // A prepared chunk belongs to another op's tree that this one waits on.
                if (Chunk::HasFlag(child, kChunkPrepared)) continue;
                stack[depth++] = child;
            }
        }
    }
    // The mutex is free again here, so a callback can take it to give back what it holds.
    for (uint32_t i = 0; i < count; ++i) {
        ChunkHeader* chunk = ChunkAt(callbacks[i]);
        static_cast<CallbackChunk*>(chunk)->callback(chunk, 1);
        Chunk::CompleteLocked(callbacks[i], 0);
    }
    Chunk::DeallocateTreeLocked(root);
}

namespace Chunker {

uint16_t CreateInitialChunks(OpRecord& op) {
    // The hold ends on return. CreateChunkTree uses this variant when filters are installed, so
    // that they run without the mutex held by it.
    ScopedLock lock(g_chunkMutex);
    return CreateInitialChunksHeld(op);
}

uint16_t CreateInitialChunksHeld(OpRecord& op) {
    Build b{op};
    b.root = Chunk::AllocateType(CHUNK_ROOT);
    if (b.root == CHUNKID_INVALID) {
        Op::SetErr(op, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
        return CHUNKID_INVALID;
    }
    // The root stores the op's handle, not a pointer to the record.
    ChunkAs<RootChunk>(b.root).op = op.h;
    BuildSteps(b);
    // The one place where a failed build is undone: freeing from the root takes the steps linked
    // so far with it.
    if (b.failed) {
        Chunk::DeallocateTree(b.root);
        return CHUNKID_INVALID;
    }
    return b.root;
}

namespace {

// The reads and writes through a file handle build their trees from the op and the handle's
// record alone, touching no chunk that another thread can reach.
bool BuildsPrivately(const OpRecord& op) {
    return op.what == OP_FH_READV || op.what == OP_FH_PREADV || op.what == OP_FH_WRITEV ||
           op.what == OP_FH_PWRITEV;
}

// Runs the ROOT of a tree whose children are all complete on the calling thread.
void CompleteInline(uint16_t root) {
    while (Chunk::ExecuteRoot(ChunkAt(root)) == QEL_VESK_ERROR_DEFERRED) HoxSleepMs(1);
    // Reached once ExecuteRoot no longer asks to be called again. The tree was not linked under
    // the NULL chunk, so nothing else will free it. Callers must not hold the mutex, since the
    // wait above can sleep.
    Chunk::DeallocateTreeLocked(root);
}

// CreateChunkTree without filters for a tree that is built privately: the chunk mutex is held
// only to link the tree under the NULL chunk and prepare it.
uint16_t CreatePrivateTree(OpRecord& op, bool& completedInline, PublishHook hook, void* context) {
    uint16_t root;
    bool complete;
    QelVeskStatus status = QEL_VESK_OK;
    {
        // Covers the building and splitting, which are declared to need the chunk mutex, and ends
        // before that mutex is taken below.
        const PrivateTreeScope tree;
        root = CreateInitialChunksHeld(op);
        if (root == CHUNKID_INVALID) return CHUNKID_INVALID;
        complete = Chunk::AllChildrenComplete(root);
        if (!complete) status = ChunkTree(root);
    }
    if (complete) {
        CompleteInline(root);
        completedInline = true;
        return CHUNKID_INVALID;
    }
    if (status == QEL_VESK_OK) {
        ScopedLock lock(g_chunkMutex);
        // This link makes the tree reachable for other threads; up to here it belongs to this one
        // alone.
        if (Chunk::Link(g_chunkStorage.nullChunk, root)) {
            Chunk::AddPendingIO(root, static_cast<int8_t>(op.attr.priority), op.attr.deadline);
            // Published under the chunk mutex for cancels; the debug texts read it without.
            AtomicField(op.rootChunk).store(root, std::memory_order_relaxed);
            if (hook != nullptr) hook(root, context);
            return root;
        }
    }
    // A failed split and a failed link both end here. The mutex must be free at this point,
    // because the release takes it itself.
    ReleaseUnrunTree(root, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
    Op::SetErr(op, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
    return CHUNKID_INVALID;
}

}  // namespace

uint16_t CreateChunkTree(OpRecord& op, bool& completedInline, PublishHook hook, void* context) {
    completedInline = false;
    // Without filters nothing runs between building the tree and preparing it, so both are
    // done in one hold of the chunk mutex.
    const bool filtered = g_filterCount.load(std::memory_order_relaxed) > 0;
    if (!filtered && BuildsPrivately(op)) {
        return CreatePrivateTree(op, completedInline, hook, context);
    }
    uint16_t root = CHUNKID_INVALID;
    if (filtered) {
        root = CreateInitialChunks(op);
        if (root == CHUNKID_INVALID) return CHUNKID_INVALID;
        // Filters may return another root or none. In the second case this id is what is left to
        // release.
        const uint16_t original = root;
        root = IOFilterRegistry::FilterChunkTree(root);
        if (root == CHUNKID_INVALID) {
            // No root is left to complete the op: it fails here instead.
            ReleaseUnrunTree(original, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
            Op::SetErr(op, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
            return CHUNKID_INVALID;
        }
    }
    {
        // Locked by hand because two ways out, completing inline and releasing a failed tree, must
        // first let go of the mutex. A new way out has to unlock as well.
        HoxMutexLock(g_chunkMutex);
        if (!filtered) {
            root = CreateInitialChunksHeld(op);
            if (root == CHUNKID_INVALID) {
                HoxMutexUnlock(g_chunkMutex);
                return CHUNKID_INVALID;
            }
        }
        if (Chunk::AllChildrenComplete(root)) {
            HoxMutexUnlock(g_chunkMutex);
            CompleteInline(root);
            completedInline = true;
            return CHUNKID_INVALID;
        }
        QelVeskStatus status = ChunkTree(root);
        // A tree that could not be split completely is not published.
        if (status == QEL_VESK_OK && !Chunk::Link(g_chunkStorage.nullChunk, root)) {
            status = QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        }
        if (status != QEL_VESK_OK) {
            HoxMutexUnlock(g_chunkMutex);
            ReleaseUnrunTree(root, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
            Op::SetErr(op, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
            return CHUNKID_INVALID;
        }
        Chunk::AddPendingIO(root, static_cast<int8_t>(op.attr.priority), op.attr.deadline);
        // Published under the chunk mutex for cancels; the debug texts read it without.
        AtomicField(op.rootChunk).store(root, std::memory_order_relaxed);
        // Runs before the unlock, so the hook sees the tree before another thread can take the
        // mutex and change it.
        if (hook != nullptr) hook(root, context);
        HoxMutexUnlock(g_chunkMutex);
    }
    return root;
}

}  // namespace Chunker
}  // namespace vesk2
