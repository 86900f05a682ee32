// The dearchiver's filter events, its context checks, the tree walk and the per-type rules
// that serve chunks concerning a mounted archive.
#include <atomic>
#include <cstring>
#include <mutex>

#include "vesk2/core/debug_text.h"
#include "vesk2/core/handle_table.h"
#include "vesk2/core/log.h"
#include "vesk2/core/status.h"
#include "vesk2/filters/codec_registry.h"
#include "vesk2/filters/dearchiver.h"
#include "vesk2/filters/zlib_codec.h"
#include "vesk2/platform/text.h"

namespace vesk2 {

// Answers or rewrites the chunks of an I/O tree that concern a mounted archive and lets the others
// through to the native layer. The exported entry point validates the context and hands the tree
// to FilterTree, which filters a chunk's children and then passes the chunk itself to FilterChunk.
// The rules there find the archive by path or by the words kept in a handle's record, and return
// the same id, a replacement or kRemoved, which FilterTree works into the tree. Initialize must
// have succeeded first, since it sets up this mutex and the codec. The chunk lock is taken before
// this one.
HoxMutex g_dearchiverMutex;

namespace {

// A rule returns this both for a chunk it has served and for one that failed; in the second case
// Fail has already recorded the error.
constexpr uint16_t kRemoved = CHUNKID_INVALID;
constexpr uint64_t kDescriptionSize = 256;

// Contexts are added and removed from the filter registry's calls, outside its lock; the
// count and the first-time set-up are serialised here.
HoxMutex& InstanceMutex() {
    static HoxMutex mutex;
    static std::once_flag once;
    // Two threads may initialise contexts at the same moment; call_once makes the second wait
    // until the mutex is ready to be locked.
    std::call_once(once, [] { HoxMutexInit(mutex, 0, "QelVeskDearchiverStart"); });
    return mutex;
}
int32_t g_instanceCount = 0;  // under InstanceMutex()
// Shared by the contexts: once one is found corrupt, the others are refused too, INITIALIZE apart.
std::atomic<bool> g_disabled{false};
std::once_flag g_mutexOnce;

uint64_t WordOf(const void* pointer) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The words a member FH record keeps: owner, archive id and entry index, the tracker's FH.
struct MemberWords {
    DearchiverContext* owner;
    uint32_t id;
    uint32_t entryIndex;
    uint32_t archiveFH;
};

MemberWords ReadMemberWords(const FHRecord& record) {
    return {reinterpret_cast<DearchiverContext*>(static_cast<uintptr_t>(record.archiveWords[0])),
            static_cast<uint32_t>(record.archiveWords[1]),
            static_cast<uint32_t>(record.archiveWords[1] >> 32),
            static_cast<uint32_t>(record.archiveWords[2])};
}

// Id 3 with entry 5 gives word 1 = 0x0000000500000003. The tracker's FH is kept as well, for
// FindByID needs it when two mounts share an id.
void WriteMemberWords(FHRecord& record, const MemberWords& words) {
    record.archiveWords[0] = WordOf(words.owner);
    record.archiveWords[1] = words.id | (static_cast<uint64_t>(words.entryIndex) << 32);
    record.archiveWords[2] = words.archiveFH;
}

bool Loose(const DearchiverContext& context) {
    return (context.flags & QEL_VESK_DEARCHIVER_FLAG_LOOSE_FILES) != 0;
}

// Removes a chunk that cannot be served, its error recorded on its ancestors.
uint16_t Fail(uint16_t id, QelVeskStatus err) REQUIRES(g_chunkMutex) {
    VESK_TRACE(kTraceKobel, "kobel", "FilterChunk", "failed with %s\n", StatusName(err));
    // Recorded while the chunk still hangs below its ancestors; FilterTree detaches and frees it
    // after the rule returns.
    Chunk::PropagateError(id, err, false);
    return kRemoved;
}

void Answer(uint16_t id, bool value) REQUIRES(g_chunkMutex) {
    *static_cast<uint8_t*>(ChunkAs<PathChunk>(id).result) = value ? 1 : 0;
}

// A null path stays null, and LookupPath answers null with kNotOurs, so such a chunk is left
// alone.
const char* PathText(const HashedPath* path) {
    return path != nullptr ? HashedPathOps::Text(*path) : nullptr;
}

const char* Printable(const char* text) {
    return text != nullptr ? text : "<null>";
}

const char* ArchivePath(const ArchiveTracker& tracker) {
    const FHRecord* record = LookupFH(tracker.archiveFH);
    return record != nullptr ? HashedPathOps::Text(record->path) : "<invalid-fh>";
}

// "archive "<path>" owns <handle text>", under the given function name.
void TraceOwner(const char* name, const ArchiveTracker& tracker, uint32_t fh) {
    if (!TraceOn(kTraceKobel)) return;
    char text[512];
    VESK_TRACE(kTraceKobel, "kobel", name, "archive \"%s\" owns %s\n", ArchivePath(tracker),
               qelVeskFHToString(fh, text, sizeof(text)));
}

// Serves an open from the manifest, with no native open. A path outside the mounts goes on
// unchanged, as does a missing one when loose files may hold it; other results are answered here.
uint16_t FilterOpen(DearchiverContext& context, uint16_t id)
    REQUIRES(g_chunkMutex, g_dearchiverMutex) {
    auto& open = ChunkAs<FHOpenChunk>(id);
    FHRecord* record = LookupFH(open.fh);
    ArchiveTracker* tracker = nullptr;
    const uint8_t* entry = nullptr;
    const FindResult found =
        KobelDearchiver::LookupPath(context, PathText(open.path), &tracker, &entry);
    if (found == FindResult::kNotOurs) return id;
    if (found == FindResult::kNoEntry && Loose(context)) return id;
    // A failed open still marks the handle open, so that the op's other chunks become
    // eligible and fail on the handle instead of waiting for ever.
    auto markOpen = [record] {
        if (record != nullptr) AtomicField(record->openDone).store(1, std::memory_order_release);
    };
    if (found == FindResult::kDirectory) {
        markOpen();
        return Fail(id, QEL_VESK_ERROR_NOT_A_FILE);
    }
    if (found == FindResult::kNoEntry) {
        markOpen();
        return Fail(id, QEL_VESK_ERROR_BAD_PATH);
    }
    // Tested after the path results, because an open that is not ours has to pass even if its
    // handle does not resolve. Until here markOpen copes with the null.
    if (record == nullptr) return Fail(id, QEL_VESK_ERROR_BAD_FH);
    // The entry is kept as an index, not a pointer: 96 bytes into a TOC with 32-byte entries is
    // index 3. LookupFH finds the archive again by id and checks the index, so a handle that
    // outlives its archive is noticed.
    const auto index = static_cast<uint32_t>(static_cast<uint64_t>(entry - tracker->pTOC) /
                                             tracker->header.tocEntrySize);
    WriteMemberWords(*record, {&context, tracker->id, index, tracker->archiveFH});
    AtomicField(record->size)
        .store(static_cast<int64_t>(KobelArchive::EntryLength(entry)), std::memory_order_relaxed);
    // Refused after the words are written, so the handle already belongs to this context and
    // FilterHandleChunk can answer its close and free it.
    if ((record->openParams.openFlags &
         (QEL_VESK_O_WRITE | QEL_VESK_O_APPEND | QEL_VESK_O_TRUNC)) != 0) {
        markOpen();
        return Fail(id, QEL_VESK_ERROR_READ_ONLY);
    }
    // The release store follows the words and the size, so a thread that sees openDone with an
    // acquire load sees them too.
    markOpen();
    Chunk::SetFlag(id, kChunkScheduled | kChunkCompleted);
    open.modificationDate = tracker->archiveStat.modificationDate;
    TraceOwner("Open", *tracker, open.fh);
    return id;
}

uint16_t FilterRead(DearchiverContext& context, uint16_t id)
    REQUIRES(g_chunkMutex, g_dearchiverMutex) {
    auto& read = ChunkAs<TransferChunk>(id);
    ArchiveTracker* tracker = nullptr;
    const uint8_t* entry = nullptr;
    if (!KobelDearchiver::LookupFH(context, read.fh, tracker, entry)) return id;
    if (TraceOn(kTraceKobel)) {
        char text[512];
        VESK_TRACE(kTraceKobel, "kobel", "Read", "reading from archive \"%s\" for %s\n",
                   ArchivePath(*tracker), qelVeskFHToString(read.fh, text, sizeof(text)));
    }
    uint16_t top = kRemoved;
    const QelVeskStatus status = KobelDearchiver::CreateReadChunksUnlocked(
        context, top, *tracker, entry, read.buffer, read.offset, read.length, read.actCount);
    if (status != QEL_VESK_OK) {
        // A failed build may leave part of a tree in `top`. It is not linked to the caller's tree
        // yet, so it has to be freed here.
        if (top != kRemoved) Chunk::DeallocateTree(top);
        return Fail(id, status);
    }
    if (top != kRemoved) return top;
    // Nothing to read. The chunk stays in the tree, for a stage may still fill it in: it is
    // completed in place unless chunks below it have yet to run.
    if (Chunk::AllChildrenComplete(id)) Chunk::SetFlag(id, kChunkScheduled | kChunkCompleted);
    return id;
}

uint16_t FilterStat(DearchiverContext& context, uint16_t id)
    REQUIRES(g_chunkMutex, g_dearchiverMutex) {
    auto& stat = ChunkAs<StatChunk>(id);
    ArchiveTracker* tracker = nullptr;
    const uint8_t* entry = nullptr;
    if (stat.path == nullptr) {
        if (!KobelDearchiver::LookupFH(context, stat.fh, tracker, entry)) return id;
        KobelDearchiver::GetStat(*tracker, entry, *stat.result);
        return kRemoved;
    }
    // Files and directories share a case because GetStat tells them apart by the entry, which is
    // null for a directory.
    switch (KobelDearchiver::LookupPath(context, PathText(stat.path), &tracker, &entry)) {
        case FindResult::kFile:
        case FindResult::kDirectory:
            KobelDearchiver::GetStat(*tracker, entry, *stat.result);
            return kRemoved;
        case FindResult::kNoEntry: return Loose(context) ? id : Fail(id, QEL_VESK_ERROR_BAD_PATH);
        case FindResult::kNotOurs: return id;
    }
    return id;
}

// Existence, size and the calls that would change the file system, all by path.
uint16_t FilterPathChunk(DearchiverContext& context, uint16_t id, uint8_t type)
    REQUIRES(g_chunkMutex, g_dearchiverMutex) {
    // With nothing mounted the path cannot be ours, which saves the lookup.
    if (KobelDearchiver::MountedList(context) == nullptr) return id;
    const uint8_t* entry = nullptr;
    const FindResult found =
        KobelDearchiver::LookupPath(context, PathText(Chunk::GetData(id)), nullptr, &entry);
    if (found == FindResult::kNotOurs) return id;
    const bool file = found == FindResult::kFile;
    const bool directory = found == FindResult::kDirectory;
    const bool missing = found == FindResult::kNoEntry;
    // With loose files a missing path is the native layer's business. A missing DIR_CREATE gets
    // there as well, by a return further down, with or without loose files.
    if (missing && Loose(context) && type != CHUNK_DIR_CREATE) return id;
    switch (type) {
        // A directory gives DIR_EXISTS 1, FILE_EXISTS 0 and EXISTS 1; a missing path, without
        // loose files, gives 0 for the three.
        case CHUNK_DIR_EXISTS: Answer(id, directory); return kRemoved;
        case CHUNK_FILE_EXISTS: Answer(id, file); return kRemoved;
        case CHUNK_EXISTS: Answer(id, !missing); return kRemoved;
        case CHUNK_FILE_SIZE:
            if (file) {
                *static_cast<uint64_t*>(ChunkAs<PathChunk>(id).result) =
                    KobelArchive::EntryLength(entry);
                return kRemoved;
            }
            return Fail(id, directory ? QEL_VESK_ERROR_NOT_A_FILE : QEL_VESK_ERROR_BAD_PATH);
        case CHUNK_TRUNCATE:
            if (directory) return Fail(id, QEL_VESK_ERROR_NOT_A_FILE);
            return Fail(id, missing ? QEL_VESK_ERROR_BAD_PATH : QEL_VESK_ERROR_READ_ONLY);
        default: break;
    }
    // DIR_CREATE, DIR_DELETE, FILE_DELETE, DELETE and RENAME.
    if (missing) return type == CHUNK_DIR_CREATE ? id : Fail(id, QEL_VESK_ERROR_BAD_PATH);
    // DIR_DELETE on a file reports the wrong kind; the other calls that get here give READ_ONLY.
    // So DIR_CREATE fails with READ_ONLY on a file's path, but with BAD_PATH on a directory's.
    if (file) {
        return Fail(id, type == CHUNK_DIR_DELETE ? QEL_VESK_ERROR_NOT_A_DIRECTORY
                                                 : QEL_VESK_ERROR_READ_ONLY);
    }
    if (type == CHUNK_FILE_DELETE) return Fail(id, QEL_VESK_ERROR_NOT_A_FILE);
    return Fail(id, type == CHUNK_DIR_CREATE ? QEL_VESK_ERROR_BAD_PATH : QEL_VESK_ERROR_READ_ONLY);
}

uint16_t FilterHandleChunk(DearchiverContext& context, uint16_t id, uint8_t type)
    REQUIRES(g_chunkMutex, g_dearchiverMutex) {
    const uint32_t fh = Chunk::GetHandle(id);
    // Asked before the member lookup, since this handle is the archive file itself. Its mounts
    // still read through it, so the close becomes an unmount.
    if (type == CHUNK_FH_CLOSE && KobelDearchiver::IsArchiveFH(context, fh)) {
        VESK_TRACE(kTraceKobel, "kobel", "Close",
                   "attempt to close an archive FH. Unmounting instead: %s\n",
                   Printable(PathText(&LookupFH(fh)->path)));
        QelVeskStatus err = QEL_VESK_OK;
        const uint16_t replacement = KobelDearchiver::Unmount(context, id, err);
        return err != QEL_VESK_OK ? Fail(id, err) : replacement;
    }
    ArchiveTracker* tracker = nullptr;
    const uint8_t* entry = nullptr;
    if (!KobelDearchiver::LookupFH(context, fh, tracker, entry)) return id;
    switch (type) {
        case CHUNK_FH_WRITE: return Fail(id, QEL_VESK_ERROR_READ_ONLY);
        // Writes through a member handle are refused, so a sync has nothing to flush.
        case CHUNK_FH_SYNC: return kRemoved;
        case CHUNK_FH_CLOSE:
            TraceOwner("Close", *tracker, fh);
            // FilterOpen opened no native file for this handle, so freeing its table entry is the
            // whole close.
            HandleOps::FreeHandle(g_fhTable, fh);
            return kRemoved;
        case CHUNK_TRUNCATE: return Fail(id, QEL_VESK_ERROR_READ_ONLY);
        default: return id;
    }
}

// Turns an open on an archive directory into a listing and, with loose files, adds a native open
// at the same path. A path that is left to the native layer returns before the record is touched.
uint16_t FilterDirectoryOpen(DearchiverContext& context, uint16_t id)
    REQUIRES(g_chunkMutex, g_dearchiverMutex) {
    auto& open = ChunkAs<DHOpenChunk>(id);
    DHRecord* record = LookupDH(open.dh);
    VESK_TRACE(kTraceKobel, "kobel", "DHOpen", "pDH: %p, h: %d, path: %s\n",
               static_cast<void*>(record), static_cast<int>(open.dh),
               Printable(PathText(open.path)));
    ArchiveTracker* tracker = nullptr;
    const FindResult found =
        KobelDearchiver::LookupPath(context, PathText(open.path), &tracker, nullptr);
    if (found == FindResult::kNotOurs || (found == FindResult::kNoEntry && Loose(context))) {
        return id;
    }
    if (record == nullptr) return Fail(id, QEL_VESK_ERROR_BAD_DH);
    // Every answer here marks the handle open, so that its reads and close run (and fail on
    // the handle when the open failed) instead of waiting for ever.
    AtomicField(record->openDone).store(1, std::memory_order_release);
    if (found == FindResult::kFile) return Fail(id, QEL_VESK_ERROR_NOT_A_DIRECTORY);
    if (found == FindResult::kNoEntry) return Fail(id, QEL_VESK_ERROR_BAD_PATH);
    KobelDearchiver::OpenDirectory(context, *record, *tracker);
    if (!Loose(context)) return kRemoved;
    QelVeskStatus err = QEL_VESK_OK;
    const uint16_t loose = KobelDearchiver::OpenLooseDirectory(open.dh, id, err);
    return err != QEL_VESK_OK ? Fail(id, err) : loose;
}

// Takes a child from the archives first. At their EOF ReadLooseDirectory may replace the read with
// a native one; if it hands back the same id it has nothing to add, and the read fails with that
// EOF.
uint16_t FilterDirectoryRead(DearchiverContext& context, uint16_t id, uint8_t type)
    REQUIRES(g_chunkMutex, g_dearchiverMutex) {
    auto& read = ChunkAs<TransferChunk>(id);
    ArchiveTracker* tracker = nullptr;
    if (!KobelDearchiver::LookupDH(context, read.fh, tracker)) return id;
    DHRecord* record = LookupDH(read.fh);
    auto* out = type == CHUNK_DH_READ ? static_cast<QelVeskDirEntry*>(read.buffer) : nullptr;
    const QelVeskStatus status = KobelDearchiver::ReadDirectory(context, *record, tracker, out);
    if (status == QEL_VESK_OK) return kRemoved;
    QelVeskStatus err = QEL_VESK_OK;
    const uint16_t loose = KobelDearchiver::ReadLooseDirectory(context, id, type, status, err);
    if (err != QEL_VESK_OK) return Fail(id, err);
    return loose != id ? loose : Fail(id, status);
}

uint16_t FilterDirectoryClose(DearchiverContext& context, uint16_t id)
    REQUIRES(g_chunkMutex, g_dearchiverMutex) {
    const uint32_t dh = ChunkAs<HandleChunk>(id).fh;
    DHRecord* record = LookupDH(dh);
    // Compares the owner directly instead of resolving the archive, because a close must also work
    // after the archive was unmounted; otherwise the native handle would stay behind.
    if (record == nullptr || reinterpret_cast<DearchiverContext*>(
                                 static_cast<uintptr_t>(record->archiveWords[0])) != &context) {
        return id;
    }
    VESK_TRACE(kTraceKobel, "kobel", "Close", "pDH: %p, h: %d, m_nativeDH: %lld\n",
               static_cast<void*>(record), static_cast<int>(dh),
               static_cast<long long>(record->archiveWords[2] >> 32));
    QelVeskStatus err = QEL_VESK_OK;
    const uint16_t close = KobelDearchiver::CloseDirectory(dh, err);
    if (err != QEL_VESK_OK) return Fail(id, err);
    return close != CHUNKID_INVALID ? close : kRemoved;
}

// The replacement for one chunk: the same id, another chunk, or kRemoved.
uint16_t FilterChunk(DearchiverContext& context, uint16_t id) REQUIRES(g_chunkMutex) {
    // A chunk answered in place, as FilterOpen does, is not served again on a second visit.
    if (Chunk::HasFlag(id, kChunkCompleted)) return id;
    const uint8_t type = Chunk::Type(id);
    // Relies on the numbering of the chunk types: one outside this range passes without taking the
    // lock, so a new type that needs a rule has to lie within it.
    if (type < CHUNK_FH_OPEN || type > CHUNK_ARCHIVE_UNMOUNT) return id;
    // Held over lookup and use together, since the rules work with raw tracker and entry pointers
    // that an unmount in between would invalidate.
    ScopedLock lock(g_dearchiverMutex);
    QelVeskStatus err = QEL_VESK_OK;
    uint16_t result = id;
    switch (type) {
        case CHUNK_FH_OPEN: result = FilterOpen(context, id); break;
        case CHUNK_FH_READ: result = FilterRead(context, id); break;
        case CHUNK_FH_WRITE:
        case CHUNK_FH_SYNC:
        case CHUNK_FH_CLOSE: result = FilterHandleChunk(context, id, type); break;
        case CHUNK_STAT: result = FilterStat(context, id); break;
        case CHUNK_DH_OPEN: result = FilterDirectoryOpen(context, id); break;
        case CHUNK_DH_READ:
        case CHUNK_DH_READ_BULK: result = FilterDirectoryRead(context, id, type); break;
        case CHUNK_DH_CLOSE: result = FilterDirectoryClose(context, id); break;
        case CHUNK_TRUNCATE:
            result = ChunkAs<TruncateChunk>(id).path == nullptr
                         ? FilterHandleChunk(context, id, type)
                         : FilterPathChunk(context, id, type);
            break;
        case CHUNK_DIR_EXISTS:
        case CHUNK_FILE_EXISTS:
        case CHUNK_EXISTS:
        case CHUNK_FILE_SIZE:
        case CHUNK_DIR_CREATE:
        case CHUNK_DIR_DELETE:
        case CHUNK_FILE_DELETE:
        case CHUNK_DELETE:
        case CHUNK_RENAME: result = FilterPathChunk(context, id, type); break;
        case CHUNK_RESOLVE: result = Fail(id, QEL_VESK_ERROR_UNIMPLEMENTED); break;
        case CHUNK_ARCHIVE_QUERY:
        case CHUNK_ARCHIVE_MOUNT:
            result = KobelDearchiver::BuildMountChain(context, id, err);
            if (err != QEL_VESK_OK) result = Fail(id, err);
            break;
        case CHUNK_ARCHIVE_UNMOUNT:
            result = KobelDearchiver::Unmount(context, id, err);
            if (err != QEL_VESK_OK) result = Fail(id, err);
            break;
        default: break;
    }
    if (result != id && result != kRemoved && TraceOn(kTraceKobel)) {
        char text[512];
        VESK_TRACE(kTraceKobel, "kobel", "FilterChunk", "replacing %d with %s\n", id,
                   ChunkToString(result, text, sizeof(text)));
    }
    return result;
}

void FilterChildren(DearchiverContext& context, uint16_t id) EXCLUDES(g_chunkMutex) {
    constexpr uint32_t kSnapshot = 64;
    uint16_t children[kSnapshot];
    uint32_t count = 0;
    {
        ScopedLock lock(g_chunkMutex);
        for (uint32_t n = 0; count < kSnapshot; ++n) {
            // Ids are gathered under the lock and filtered after its release, because FilterTree
            // locks for itself and may replace or free a child, which would upset a walk by
            // position.
            const uint16_t child = Chunk::GetChild(id, n);
            if (child == CHUNKID_INVALID) break;
            // A prepared chunk belongs to another op's live tree that this one waits on (a
            // cache fill in flight): it is filtered already and may be freed at any time.
            if (Chunk::HasFlag(child, kChunkPrepared)) continue;
            children[count++] = child;
        }
    }
    for (uint32_t n = 0; n < count; ++n) KobelDearchiver::FilterTree(context, children[n]);
}

void PrintCorruptContext() {
    qelVeskLogPrintf(
        "VESK2 ERROR: The dearchiver's internal state is corrupt and it will be disabled!\n");
    qelVeskLogPrintf(
        "VESK2 ERROR: A common cause of this problem is declaring the "
        "QelVeskKobelDearchiverContext on the stack. Both the QelVeskKobelDearchiverContext and "
        "pWorkBuffer must remain valid while the I/O filter is in place!\n");
}

}  // namespace

namespace KobelDearchiver {

// The argument checks need no lock, as they look at nothing but the caller's context. A context
// refused by them leaves the count and the codec as they were.
QelVeskStatus Initialize(DearchiverContext* context) {
    if (context == nullptr || context->pWorkBuffer == nullptr) return QEL_VESK_ERROR_BAD_PTR;
    if (context->sizeOfContext != kContextSize) {
        qelVeskLogPrintf("VESK2 ERROR: sizeOfContext %lld != expected %lld.\n",
                         static_cast<long long>(context->sizeOfContext),
                         static_cast<long long>(kContextSize));
        return QEL_VESK_ERROR_BAD_SIZE;
    }
    if (context->workBufferSize == 0) {
        qelVeskLogPrintf("VESK2 ERROR: workBufferSize too small\n");
        return QEL_VESK_ERROR_BAD_SIZE;
    }
    if (WordOf(context->pWorkBuffer) % kWorkBufferAlignment != 0) {
        qelVeskLogPrintf("VESK2 ERROR: The dearchiver's pWorkBuffer must be %d-byte aligned!\n",
                         static_cast<int>(kWorkBufferAlignment));
        return QEL_VESK_ERROR_BAD_ALIGNMENT;
    }
    if ((context->flags & ~uint64_t{QEL_VESK_DEARCHIVER_FLAG_LOOSE_FILES}) != 0) {
        qelVeskLogPrintf("VESK2 ERROR: Invalid dearchiver flags (0x%08X)\n",
                         static_cast<unsigned>(context->flags &
                                               ~uint64_t{QEL_VESK_DEARCHIVER_FLAG_LOOSE_FILES}));
        return QEL_VESK_ERROR_BAD_FLAGS;
    }
    // The words must start as zero; ValidateContext later accepts other values in the first two.
    for (unsigned i = 0; i < 3; ++i) {
        if (context->reserved[i] != 0) {
            qelVeskLogPrintf(
                "VESK2 ERROR: The dearchiver's context reserved[%u] field is not zero.\n", i);
            return QEL_VESK_ERROR_BAD_SIZE;
        }
    }
    ScopedLock lock(InstanceMutex());
    // The context that takes the count from 0 to 1 registers the codec with its own work buffer;
    // later ones just add to the count. With two contexts it goes 1, 2, and the second Terminate
    // unregisters the codec.
    if (g_instanceCount == 0) {
        // Outlasts the count: when the last context has gone and a new one comes, the codec is
        // registered again but the mutex is not initialised twice.
        std::call_once(g_mutexOnce, [] {
            HoxMutexInit(g_dearchiverMutex, kHoxMutexRecursive, "QelVeskDearchiver");
        });
        // A failed registration leaves no count behind, so that a later context tries again.
        const int32_t result = CodecRegistry::Register(ZlibCodec::kDescriptor, context->pWorkBuffer,
                                                       context->workBufferSize);
        if (result != 0) {
            qelVeskLogPrintf("VESK2 ERROR: dearchiver codec registration failed with 0x%x\n",
                             static_cast<unsigned>(result));
            return QEL_VESK_ERROR_DECOMPRESSION;
        }
    }
    ++g_instanceCount;
    VESK_TRACE(kTraceKobel, "kobel", "Initialize", "%p\n", static_cast<void*>(context));
    return QEL_VESK_OK;
}

QelVeskStatus Terminate() {
    ScopedLock lock(InstanceMutex());
    // The test for a positive count keeps a surplus call from driving it below zero or
    // unregistering the codec again.
    if (g_instanceCount > 0 && --g_instanceCount == 0) {
        g_disabled.store(false);
        CodecRegistry::Unregister(ZlibCodec::kDescriptor);
    }
    VESK_TRACE(kTraceKobel, "kobel", "Terminate", "\n");
    return QEL_VESK_OK;
}

// The checks stop at the first failure, so null and misalignment are ruled out before a field is
// read. Unlike Initialize, this runs on a context in use: its first reserved word may be a
// multiple of 8 and its second a value up to 7.
bool ValidateContext(const DearchiverContext* context) {
    return context != nullptr && WordOf(context) % 8 == 0 &&
           context->sizeOfContext == kContextSize && context->workBufferSize != 0 &&
           context->pWorkBuffer != nullptr &&
           WordOf(context->pWorkBuffer) % kWorkBufferAlignment == 0 && context->flags <= 1 &&
           ReservedWord(*context, 0).load(std::memory_order_relaxed) % 8 == 0 &&
           ReservedWord(*context, 1).load(std::memory_order_relaxed) <= 7;
}

// Loops because a replacement is filtered in its turn, children first, which lets a rule return
// chunks that themselves concern an archive.
uint16_t FilterTree(DearchiverContext& context, uint16_t id) {
    for (;;) {
        FilterChildren(context, id);
        // Taken after FilterChildren, which locks for itself, and held from the rule to the
        // splice, so no other holder of the lock sees a decision half carried out.
        ScopedLock lock(g_chunkMutex);
        const uint16_t r = FilterChunk(context, id);
        if (r == id) return id;
        if (r != kRemoved) {
            Chunk::Replace(id, r);
            Chunk::DeallocateTree(id);
            // Such a tree does native work on paths that the archives cover too; filtering it
            // again would answer it from the archive.
            if (Chunk::HasFlag(r, kChunkFlag13)) return r;
            id = r;
            continue;
        }
        // Children of a removed chunk may still have to run, so a NULL chunk takes its place above
        // them. If none can be allocated, the ancestors get the error and the children are freed
        // with the chunk.
        if (Chunk::GetChild(id, 0) != CHUNKID_INVALID) {
            const uint16_t null = Chunk::AllocateType(CHUNK_NULL);
            if (null == CHUNKID_INVALID) {
                Chunk::PropagateError(id, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK, false);
            } else {
                Chunk::Replace(id, null);
            }
        }
        Chunk::DeallocateTree(id);
        return kRemoved;
    }
}

// Stops at the newest archive that holds the path as a file or directory. One that covers the path
// without holding it does not end the search: with B mounted over A, a file that is in A alone is
// found there.
FindResult LookupPath(DearchiverContext& context, const char* path, ArchiveTracker** tracker,
                      const uint8_t** entry) {
    if (tracker != nullptr) *tracker = nullptr;
    if (entry != nullptr) *entry = nullptr;
    if (path == nullptr) return FindResult::kNotOurs;
    // The last archive whose mount point matched, returned with FINDRESULT_NO_ENTRY too.
    ArchiveTracker* matched = nullptr;
    for (ArchiveTracker* t = MountedList(context); t != nullptr; t = t->next) {
        const uint8_t* found = nullptr;
        const ArchiveLookup result = LookupInArchive(t->Paths(), t->header, t->Toc(), path, found);
        if (result == ArchiveLookup::kNotBelow) continue;
        matched = t;
        if (tracker != nullptr) *tracker = t;
        if (result == ArchiveLookup::kNone) continue;
        if (entry != nullptr) *entry = found;
        VESK_TRACE(kTraceKobel, "kobel", "LookupPath", "archive \"%s\" owns %s \"%s\"\n",
                   ArchivePath(*t), result == ArchiveLookup::kFile ? "file" : "dir", path);
        return result == ArchiveLookup::kFile ? FindResult::kFile : FindResult::kDirectory;
    }
    if (matched == nullptr) {
        VESK_TRACE(kTraceKobel, "kobel", "LookupPath", "%s = FINDRESULT_NOT_OURS\n", path);
        return FindResult::kNotOurs;
    }
    VESK_TRACE(kTraceKobel, "kobel", "LookupPath",
               "archive \"%s\" owns path, but no file/dir was found: \"%s\"\n",
               ArchivePath(*matched), path);
    return FindResult::kNoEntry;
}

bool LookupFH(DearchiverContext& context, uint32_t fh, ArchiveTracker*& tracker,
              const uint8_t*& entry) {
    tracker = nullptr;
    entry = nullptr;
    FHRecord* record = vesk2::LookupFH(fh);
    if (record == nullptr) return false;
    const MemberWords words = ReadMemberWords(*record);
    if (words.owner != &context) return false;
    ArchiveTracker* byId = FindByID(context, words.id, words.archiveFH);
    // The index is checked against the archive found now, since FindByID may fall back on another
    // mount with the same id.
    if (byId == nullptr || words.entryIndex >= byId->header.tocEntryCount) {
        if (TraceOn(kTraceKobel)) {
            char text[512];
            VESK_TRACE(kTraceKobel, "kobel", "LookupFH",
                       "fh is from an already-closed archive: %s\n",
                       qelVeskFHToString(fh, text, sizeof(text)));
        }
        return false;
    }
    tracker = byId;
    // Reverses FilterOpen's division: index 3 with 32-byte entries is 96 bytes into the TOC. The
    // cast makes the product 64 bits wide, so it does not wrap at 4 GiB.
    entry = byId->pTOC + static_cast<uint64_t>(byId->header.tocEntrySize) * words.entryIndex;
    TraceOwner("LookupFH", *byId, fh);
    return true;
}

// A match of id and FH wins over a newer mount that shares just the id. For id 5 and FH 9 in the
// list (5,7), (3,9), (5,9) the last is returned; without it, (5,7) is.
ArchiveTracker* FindByID(DearchiverContext& context, uint32_t id, uint32_t archiveFH) {
    ArchiveTracker* found = nullptr;
    for (ArchiveTracker* t = MountedList(context); t != nullptr; t = t->next) {
        if (t->id != id) continue;
        if (t->archiveFH == archiveFH) return t;
        if (found == nullptr) found = t;
    }
    return found;
}

ArchiveTracker* FindByArchiveFH(DearchiverContext& context, uint32_t fh) {
    for (ArchiveTracker* t = MountedList(context); t != nullptr; t = t->next) {
        if (t->archiveFH == fh) return t;
    }
    return nullptr;
}

// Starts from the stat of the archive file, so the modification date is the archive's. A null
// entry means a directory, with size 0.
void GetStat(const ArchiveTracker& tracker, const uint8_t* entry, QelVeskStat& stat) {
    VESK_TRACE(kTraceKobel, "kobel", "GetStat", "archive \"%s\" %s\n", ArchivePath(tracker),
               entry != nullptr ? "file" : "dir");
    stat = tracker.archiveStat;
    if (entry != nullptr) {
        stat.fileSize = static_cast<int64_t>(KobelArchive::EntryLength(entry));
        stat.statFlags = QEL_VESK_STAT_READABLE;
    } else {
        stat.fileSize = 0;
        stat.statFlags = QEL_VESK_STAT_DIRECTORY | QEL_VESK_STAT_READABLE;
    }
}

}  // namespace KobelDearchiver
}  // namespace vesk2

using namespace vesk2;

extern "C" QEL_VESK_API uint32_t qelVeskIOFilterKobelDearchiver(void* context, uint32_t event,
                                                                void* argument) {
    auto* dearchiver = static_cast<DearchiverContext*>(context);
    // Handled before the tests below, so that a bad new context gets the specific error from
    // Initialize and does not disable the filter.
    if (event == QEL_VESK_IOFILTER_EVENT_INITIALIZE) return KobelDearchiver::Initialize(dearchiver);
    if (g_disabled.load()) return QEL_VESK_ERROR_BAD_PTR;
    if (!KobelDearchiver::ValidateContext(dearchiver)) {
        // exchange returns the old value, so of several threads that meet the corruption just one
        // prints the message.
        if (!g_disabled.exchange(true)) PrintCorruptContext();
        return QEL_VESK_ERROR_BAD_PTR;
    }
    switch (event) {
        case QEL_VESK_IOFILTER_EVENT_TERMINATE: return KobelDearchiver::Terminate();
        case QEL_VESK_IOFILTER_EVENT_DESCRIPTION:
            if (argument == nullptr) return QEL_VESK_ERROR_EVENT_NOT_HANDLED;
            // The event carries no length, so the caller's buffer has to hold 256 bytes.
            StrLCpy(static_cast<char*>(argument), "description not implemented", kDescriptionSize);
            return QEL_VESK_OK;
        case QEL_VESK_IOFILTER_EVENT_FILTER_CHUNKS: {
            if (argument == nullptr) return QEL_VESK_ERROR_EVENT_NOT_HANDLED;
            // The argument serves both ways: the id of the tree goes in and FilterTree's result
            // comes back, CHUNKID_INVALID when the chunk was removed.
            auto* id = static_cast<uint16_t*>(argument);
            *id = KobelDearchiver::FilterTree(*dearchiver, *id);
            return QEL_VESK_OK;
        }
        default: return QEL_VESK_ERROR_EVENT_NOT_HANDLED;
    }
}
