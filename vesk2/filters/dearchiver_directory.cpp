// Archive directories: handles opened on a mount point or on a prefix of manifest paths, and
// their listing, one child per read, through every archive whose mount point covers the
// directory, newest first.
#include <cstring>

#include "vesk2/core/chunk_tree_owner.h"
#include "vesk2/core/debug_text.h"
#include "vesk2/core/hashed_path.h"
#include "vesk2/core/log.h"
#include "vesk2/core/status.h"
#include "vesk2/filters/dearchiver.h"
#include "vesk2/filters/overlay_merge.h"
#include "vesk2/platform/text.h"
#include "vesk2/sched/scheduler.h"

namespace vesk2::KobelDearchiver {
namespace {

// Lists a directory in two phases: first the children held by mounted archives, then, if the
// context allows loose files, those of the native directory at the same path. The position lives
// in three words of the DH record, so OpenDirectory must have written them before a read comes.
// ReadDirectory walks the archives until it sets kDHExhausted, and that flag lets
// ReadLooseDirectory put a callback chunk in place of the read. Native opens and reads run under
// such callbacks; pendingIO counts them, and the close waits until the count is zero.
constexpr uint8_t kDHExhausted = 0x04;
constexpr uint32_t kCursorBeforeFirst = 0xFFFFFFFFu;

// The words an archive DH record keeps: the owner; the archive id and the FH of the mount
// being listed; the manifest cursor (index into the sorted paths, kCursorBeforeFirst before
// the first child; a path list never reaches that many entries).
struct DirectoryWords {
    DearchiverContext* owner;
    uint32_t id;
    uint32_t archiveFH;
    uint32_t cursor;
    uint32_t nativeDH;  // the native directory listed after the archives (loose files), or 0
};

DirectoryWords ReadWords(const DHRecord& record) {
    return {reinterpret_cast<DearchiverContext*>(static_cast<uintptr_t>(record.archiveWords[0])),
            static_cast<uint32_t>(record.archiveWords[1]),
            static_cast<uint32_t>(record.archiveWords[1] >> 32),
            static_cast<uint32_t>(record.archiveWords[2]),
            static_cast<uint32_t>(record.archiveWords[2] >> 32)};
}

// Id 3 with archive FH 0x10 gives word 1 = 0x0000001000000003; a fresh cursor without a native DH
// gives word 2 = 0x00000000FFFFFFFF. The high halves are widened before the shift, since shifting
// a 32-bit value by 32 is undefined.
void WriteWords(DHRecord& record, const DirectoryWords& words) {
    record.archiveWords[0] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(words.owner));
    record.archiveWords[1] = words.id | (static_cast<uint64_t>(words.archiveFH) << 32);
    record.archiveWords[2] = words.cursor | (static_cast<uint64_t>(words.nativeDH) << 32);
}

// Gives the signed index that FindDirectoryEntry goes on from: 7 stays 7, but the sentinel becomes
// -1, where a plain cast would give 4294967295.
int64_t CursorIndex(uint32_t cursor) {
    return cursor == kCursorBeforeFirst ? -1 : static_cast<int64_t>(cursor);
}

// The next older archive after `after` whose mount point covers the path.
ArchiveTracker* NextCovering(ArchiveTracker* after, const char* path) {
    // Starting behind `after` keeps a listing moving from newer to older mounts, so a finished
    // archive is not listed again.
    for (ArchiveTracker* t = after->next; t != nullptr; t = t->next) {
        const char* rest = nullptr;
        if (MatchMountPoint(t->pMountPoint, path, rest,
                            (t->header.flags & kKobelFlagIgnoreCase) != 0)) {
            return t;
        }
    }
    return nullptr;
}

const char* AfterLastSeparator(const char* text) {
    const char* name = text;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

// Fills the caller's entry for a child; false when the child belongs to another archive
// (a newer one mounted over this one holds it).
bool FillEntry(DearchiverContext& context, ArchiveTracker& tracker, const char* dirPath,
               const char* name, QelVeskDirEntry& out) REQUIRES(g_dearchiverMutex) {
    char joined[kArchiveNameSize * 2 + 2];
    const uint64_t dirLength = StrLen(dirPath);
    const uint64_t nameLength = StrLen(name);
    // The 2 counts the slash and the terminating zero: "data/maps" (9) with "town.bin" (8) needs
    // 19 bytes. ReadDirectory passes over a pair that does not fit.
    if (dirLength + nameLength + 2 > sizeof(joined)) return false;
    std::memcpy(joined, dirPath, dirLength);
    joined[dirLength] = '/';
    std::memcpy(joined + dirLength + 1, name, nameLength + 1);
    char full[sizeof(out.fullPath)];
    qelVeskPathNormalize(full, joined, sizeof(full));
    ArchiveTracker* owner = nullptr;
    const uint8_t* entry = nullptr;
    const FindResult found = LookupPath(context, full, &owner, &entry);
    // LookupPath tries the newest mount first, so a hit in another tracker means that a newer
    // archive holds this path and has had its turn to list it. Without the test a file present in
    // two archives would be listed twice.
    if (owner != &tracker || (found != FindResult::kFile && found != FindResult::kDirectory)) {
        return false;
    }
    std::memset(&out, 0, sizeof(out));
    const bool file = found == FindResult::kFile;
    out.fileSize = file ? static_cast<int64_t>(KobelArchive::EntryLength(entry)) : 0;
    out.statFlags =
        file ? QEL_VESK_STAT_READABLE : QEL_VESK_STAT_DIRECTORY | QEL_VESK_STAT_READABLE;
    StrLCpy(out.fullPath, full, sizeof(out.fullPath));
    // For "data/maps/town.bin" the length is 18, the offset 10 and the name length 8.
    const auto length = static_cast<uint16_t>(StrLen(out.fullPath));
    const auto offset = static_cast<uint16_t>(AfterLastSeparator(out.fullPath) - out.fullPath);
    out.fullPathLength = length;
    out.offsetToName = offset;
    out.nameLength = static_cast<uint16_t>(length - offset);
    return true;
}

}  // namespace

// Resolves a DH to the archive its listing stands in now, which changes as ReadDirectory moves to
// older mounts. False means an unknown handle, another owner, or an archive that this context no
// longer has mounted.
bool LookupDH(DearchiverContext& context, uint32_t dh, ArchiveTracker*& tracker) {
    tracker = nullptr;
    DHRecord* record = vesk2::LookupDH(dh);
    if (record == nullptr) return false;
    const DirectoryWords words = ReadWords(*record);
    if (words.owner != &context) return false;
    ArchiveTracker* byId = FindByID(context, words.id, words.archiveFH);
    if (TraceOn(kTraceKobel)) {
        char text[512];
        qelVeskDHToString(dh, text, sizeof(text));
        if (byId == nullptr) {
            VESK_TRACE(kTraceKobel, "kobel", "LookupDH",
                       "dh is from an already-closed archive: %s\n", text);
        } else {
            const FHRecord* archive = vesk2::LookupFH(byId->archiveFH);
            VESK_TRACE(kTraceKobel, "kobel", "LookupDH", "archive \"%s\" owns %s\n",
                       archive != nullptr ? HashedPathOps::Text(archive->path) : "<invalid-fh>",
                       text);
        }
    }
    if (byId == nullptr) return false;
    tracker = byId;
    return true;
}

// Places the listing before the first child of the archive that LookupPath found. It resets the
// native DH to 0, so it has to run before OpenLooseDirectory, whose handle it would otherwise
// lose.
void OpenDirectory(DearchiverContext& context, DHRecord& record, const ArchiveTracker& tracker) {
    WriteWords(record, {&context, tracker.id, tracker.archiveFH, kCursorBeforeFirst, 0});
    record.flags = static_cast<uint8_t>(record.flags & ~kDHExhausted);
}

// Delivers at most one child per call. With archive B (x, y) mounted over archive A (x, z),
// successive reads give x and y from B, pass over A's x because B owns it, give z, and then return
// EOF.
QelVeskStatus ReadDirectory(DearchiverContext& context, DHRecord& record, ArchiveTracker* tracker,
                            QelVeskDirEntry* out) {
    const char* dirPath = HashedPathOps::Text(record.path);
    DirectoryWords words = ReadWords(record);
    char name[kArchiveNameSize];
    QelVeskStatus status = QEL_VESK_ERROR_EOF;
    if ((record.flags & kDHExhausted) != 0) tracker = nullptr;
    while (tracker != nullptr) {
        const int64_t i =
            FindDirectoryEntry(tracker->Paths(), dirPath, CursorIndex(words.cursor), name);
        if (i < 0) {
            tracker = NextCovering(tracker, dirPath);
            if (tracker != nullptr) {
                // The new archive goes into the words too, so that the next call's LookupDH
                // resolves to it. The cursor starts afresh because it indexes the path list of one
                // archive.
                words.id = tracker->id;
                words.archiveFH = tracker->archiveFH;
                words.cursor = kCursorBeforeFirst;
            }
            continue;
        }
        // Moved on before the child is judged, so a child that FillEntry rejects is not met again
        // and the loop makes progress.
        words.cursor = static_cast<uint32_t>(i);
        if (out != nullptr &&
            FillEntry(context, *tracker, dirPath, AfterLastSeparator(name), *out)) {
            status = QEL_VESK_OK;
            break;
        }
    }
    // Later reads now go straight to EOF, although the words still name the last archive.
    // ReadLooseDirectory requires this flag, which keeps native entries behind the archives' own.
    if (tracker == nullptr) record.flags |= kDHExhausted;
    WriteWords(record, words);
    return status;
}

namespace {

// Loose files: the native directory at an archive directory's path.
struct OpenDirData {
    uint16_t nativeOpen;
    uint32_t archiveDH;
};

// State of one loose read, kept in the callback chunk between its runs. `entry` is the buffer of
// the caller's read, which the native reads fill directly; it and `context` must stay valid until
// the callback ends.
struct ReadDirData {
    uint64_t bufferLength;
    uint16_t nativeRead;  // CHUNKID_INVALID before the first
    uint8_t type;
    DearchiverContext* context;
    uint32_t archiveDH;
    QelVeskDirEntry* entry;
    uint32_t archiveStatus;
};
// DataOf lays the struct over the chunk's data bytes without a check, so one that outgrows them
// has to fail here, at build time.
static_assert(sizeof(ReadDirData) <= sizeof(CallbackChunk::data));

struct CloseDirData {
    uint32_t archiveDH;
};

// The archive DH's pendingIO counts the loose-file callbacks (native open, loose reads) that
// may still use its record; its close waits for them.
void AddLooseCallback(uint32_t archiveDH) {
    if (DHRecord* record = vesk2::LookupDH(archiveDH)) {
        AtomicField(record->pendingIO).fetch_add(1, std::memory_order_acq_rel);
    }
}
void DropLooseCallback(uint32_t archiveDH) {
    if (DHRecord* record = vesk2::LookupDH(archiveDH)) {
        AtomicField(record->pendingIO).fetch_sub(1, std::memory_order_acq_rel);
    }
}
// A handle that does not resolve counts as 0 and so holds up no close. The acquire load pairs with
// the updates above: a close that sees their final 0 also sees what the finished callbacks wrote
// before it.
int32_t LooseCallbacks(uint32_t archiveDH) {
    DHRecord* record = vesk2::LookupDH(archiveDH);
    return record != nullptr ? AtomicField(record->pendingIO).load(std::memory_order_acquire) : 0;
}

bool Cancelled(ChunkHeader* chunk) EXCLUDES(g_chunkMutex) {
    ScopedLock chunks(g_chunkMutex);
    return Chunk::HasFlag(ChunkIdOf(chunk), kChunkCancelled);
}

// The chunk does not record the type: T must be the struct stored along with the callback, such as
// OpenDirData for OpenDirCallback.
template <typename T>
T& DataOf(ChunkHeader* chunk) {
    return *reinterpret_cast<T*>(static_cast<CallbackChunk*>(chunk)->data);
}

uint32_t NativeDHOf(uint32_t archiveDH) {
    DHRecord* record = vesk2::LookupDH(archiveDH);
    return record != nullptr ? ReadWords(*record).nativeDH : 0;
}

void SetNativeDH(uint32_t archiveDH, uint32_t nativeDH) {
    DHRecord* record = vesk2::LookupDH(archiveDH);
    if (record == nullptr) return;
    DirectoryWords words = ReadWords(*record);
    words.nativeDH = nativeDH;
    WriteWords(*record, words);
}

// Runs when the native open has finished and decides whether a failure reaches the caller.
// BAD_SIZE does; another error becomes OK, and the listing then has the archives' entries alone.
QelVeskStatus OpenDirCallback(ChunkHeader* chunk, uint32_t event) {
    if (event != 1) return QEL_VESK_OK;
    ScopedLock chunks(g_chunkMutex);
    auto& callback = *static_cast<CallbackChunk*>(chunk);
    const OpenDirData& data = DataOf<OpenDirData>(chunk);
    DHRecord* archive = vesk2::LookupDH(data.archiveDH);
    const uint32_t native = NativeDHOf(data.archiveDH);
    VESK_TRACE(kTraceKobel, "kobel", "OpenDirCallback",
               "Open finished. pDH: %p, filesys h: %d, path: %s\n", static_cast<void*>(archive),
               static_cast<int>(native),
               archive != nullptr ? HashedPathOps::Text(archive->path) : "<invalid-dh>");
    QelVeskStatus result = QEL_VESK_OK;
    if (callback.err != QEL_VESK_OK) {
        VESK_TRACE(kTraceKobel, "kobel", "OpenDirCallback", "Open failed with %s\n",
                   StatusName(callback.err));
        // A missing native directory is no error: the listing has no loose entries.
        if (callback.err == QEL_VESK_ERROR_BAD_SIZE) result = QEL_VESK_ERROR_BAD_SIZE;
        // With the word back at 0, ReadLooseDirectory leaves later reads alone and CloseDirectory
        // can finish without a chunk once no callback is left.
        if (native != 0) HandleOps::FreeHandle(g_dhTable, native);
        SetNativeDH(data.archiveDH, 0);
        callback.err = result;
    }
    Chunk::PropagateError(ChunkIdOf(chunk), result, true);
    VESK_TRACE(kTraceKobel, "kobel", "OpenDirCallback", "returning err = %s\n", StatusName(result));
    // Dropped last, since a waiting CloseDirCallback may free the archive's record as soon as the
    // count reaches 0.
    DropLooseCallback(data.archiveDH);
    return result;
}

// Starts the next native read under the callback; DEFERRED keeps the callback pending.
QelVeskStatus StartNativeRead(ChunkHeader* chunk, ReadDirData& data) {
    const uint16_t self = ChunkIdOf(chunk);
    uint16_t read;
    {
        ScopedLock chunks(g_chunkMutex);
        const uint32_t native = NativeDHOf(data.archiveDH);
        DHRecord* nativeRecord = native != 0 ? vesk2::LookupDH(native) : nullptr;
        DHRecord* archive = vesk2::LookupDH(data.archiveDH);
        if (nativeRecord == nullptr || nativeRecord->nativeDH == 0) {
            VESK_TRACE(kTraceKobel, "kobel", "ReadDirCallback",
                       "FileSysFH = QEL_VESK_NATIVEDH_INVALID! \n");
            if (archive != nullptr) archive->flags |= kDHExhausted;
            Chunk::PropagateError(self, data.archiveStatus, true);
            return QEL_VESK_ERROR_EOF;
        }
        VESK_TRACE(kTraceKobel, "kobel", "ReadDirCallback", "starting new read\n");
        // The finished read is released before the next is allocated, so a callback holds one
        // native read at a time, however many entries it skips.
        if (data.nativeRead != CHUNKID_INVALID) Chunk::DeallocateTree(data.nativeRead);
        data.nativeRead = CHUNKID_INVALID;
        read = Chunk::AllocateChild(self, data.type);
        if (read == CHUNKID_INVALID) {
            VESK_TRACE(kTraceKobel, "kobel", "ReadDirCallback", "failed with %s\n",
                       StatusName(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK));
            if (archive != nullptr) archive->flags |= kDHExhausted;
            return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        }
        auto& transfer = ChunkAs<TransferChunk>(read);
        transfer.fh = native;
        transfer.length = static_cast<int64_t>(data.bufferLength);
        transfer.buffer = data.entry;
        data.nativeRead = read;
        // Clears the result of the read before, for ReadNextLooseEntry judges the new read by this
        // field.
        static_cast<CallbackChunk*>(chunk)->err = QEL_VESK_OK;
        Chunk::AddPendingIO(read, chunk->priority, chunk->deadline);
    }
    Schedulers::ScheduleTree(read, 0, false);
    return QEL_VESK_ERROR_DEFERRED;
}

// The first run finds no native read and starts one. Later runs look at how that read ended, and
// accept its entry, start another read, or finish with its error, EOF included.
QelVeskStatus ReadNextLooseEntry(ChunkHeader* chunk, ReadDirData& data) {
    // A cancelled listing (or a tree released unrun) starts no further native read.
    if (Cancelled(chunk)) return QEL_VESK_ERROR_CANCELLED;
    if (data.nativeRead == CHUNKID_INVALID) {
        // A bulk read whose archive phase delivered something returns first, so that the
        // caller takes those entries before the native ones follow.
        if (data.type == CHUNK_DH_READ_BULK && data.archiveStatus == QEL_VESK_OK) {
            VESK_TRACE(kTraceKobel, "kobel", "ReadDirCallback",
                       "READ_BULK call, returning %s to let it flush first\n",
                       StatusName(data.archiveStatus));
            ScopedLock chunks(g_chunkMutex);
            if (DHRecord* archive = vesk2::LookupDH(data.archiveDH)) {
                archive->flags = static_cast<uint8_t>(archive->flags & ~kDHExhausted);
            }
            return QEL_VESK_OK;
        }
        return StartNativeRead(chunk, data);
    }
    QelVeskStatus err;
    {
        ScopedLock chunks(g_chunkMutex);
        err = static_cast<CallbackChunk*>(chunk)->err;
    }
    {
        ScopedLock lock(g_dearchiverMutex);
        VESK_TRACE(kTraceKobel, "kobel", "ReadDirCallback", "read finished. err = %s \n",
                   StatusName(err));
    }
    // A single read is checked against the archives. If the native directory holds a.txt and b.txt
    // and an archive has a.txt, the first result is dropped and a second read started, which
    // returns b.txt.
    if (err == QEL_VESK_OK && data.type == CHUNK_DH_READ) {
        FindResult found;
        {
            // The chunk lock comes before the dearchiver's, as in FilterChunk; the opposite order
            // could deadlock. Both are released before StartNativeRead, which locks for itself.
            ScopedLock chunks(g_chunkMutex);
            ScopedLock lock(g_dearchiverMutex);
            found = LookupPath(*data.context, data.entry->fullPath, nullptr, nullptr);
        }
        if (found == FindResult::kFile || found == FindResult::kDirectory) {
            return StartNativeRead(chunk, data);  // an archive listed it already
        }
        ScopedLock chunks(g_chunkMutex);
        Chunk::PropagateError(ChunkIdOf(chunk), QEL_VESK_OK, true);
        return QEL_VESK_OK;
    }
    if (err == QEL_VESK_OK) return StartNativeRead(chunk, data);
    return err;
}

// Gives back the count that ReadLooseDirectory took. After DEFERRED another native read is under
// way, so the count has to stay, or the close could free the record while that read still needs
// it.
QelVeskStatus ReadDirCallback(ChunkHeader* chunk, uint32_t event) {
    if (event != 1) return QEL_VESK_OK;
    ReadDirData& data = DataOf<ReadDirData>(chunk);
    const QelVeskStatus result = ReadNextLooseEntry(chunk, data);
    if (result != QEL_VESK_ERROR_DEFERRED) {
        ScopedLock chunks(g_chunkMutex);
        DropLooseCallback(data.archiveDH);
    }
    return result;
}

// Closes the native directory and frees both handles once no loose-file callback of the
// archive DH is left: the native DH's path and the callbacks' data point into its record.
QelVeskStatus CloseDirCallback(ChunkHeader* chunk, uint32_t event) {
    const uint32_t archiveDH = DataOf<CloseDirData>(chunk).archiveDH;
    // Tested before the event, so the close defers at whatever event it is called with while a
    // loose callback is left.
    if (LooseCallbacks(archiveDH) > 0) return QEL_VESK_ERROR_DEFERRED;
    if (event != 1) return QEL_VESK_OK;
    QelVeskStatus result = QEL_VESK_OK;
    const uint32_t native = NativeDHOf(archiveDH);
    if (DHRecord* nativeRecord = native != 0 ? vesk2::LookupDH(native) : nullptr) {
        if (nativeRecord->nativeDH != 0) {
            result = Overlay::CloseLayers(
                reinterpret_cast<MergedDirectory*>(static_cast<uintptr_t>(nativeRecord->nativeDH)));
        }
        HandleOps::FreeHandle(g_dhTable, native);
    }
    HandleOps::FreeHandle(g_dhTable, archiveDH);
    return result;
}

}  // namespace

uint16_t OpenLooseDirectory(uint32_t archiveDH, uint16_t openId, QelVeskStatus& err) {
    err = QEL_VESK_OK;
    DHRecord* archive = vesk2::LookupDH(archiveDH);
    VESK_TRACE(kTraceKobel, "kobel", "OpenDirectory",
               "Opening underlying native directory. Dir = %s\n",
               HashedPathOps::Text(archive->path));
    ChunkTreeOwner owner(Chunk::AllocateType(CHUNK_CALLBACK));
    const uint16_t callback = owner.get();
    if (callback == CHUNKID_INVALID) {
        VESK_TRACE(kTraceKobel, "kobel", "OpenDirectory",
                   "Failed to allocate callback or callback data\n");
        err = QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        return CHUNKID_INVALID;
    }
    const uint16_t open = Chunk::AllocateChild(callback, CHUNK_DH_OPEN);
    if (open == CHUNKID_INVALID) {
        VESK_TRACE(kTraceKobel, "kobel", "OpenDirectory", "Failed to allocate open chunk\n");
        err = QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        return CHUNKID_INVALID;
    }
    // Allocated after both chunks, because no step below can fail: there is no path that would
    // have to give this handle back.
    const uint32_t native = HandleOps::AllocateHandle(g_dhTable);
    if (native == 0) {
        VESK_TRACE(kTraceKobel, "kobel", "OpenDirectory", "Failed to allocate native DH\n");
        err = QEL_VESK_ERROR_CANT_ALLOCATE_DH;
        return CHUNKID_INVALID;
    }
    DHRecord* record = vesk2::LookupDH(native);
    // The native DH uses the archive DH's buffer and path text instead of its own, so it has to be
    // freed first.
    record->dhBuffer = archive->dhBuffer;
    record->dhBufferSize = archive->dhBufferSize;
    HashedPathOps::SetPointer(record->path, HashedPathOps::Text(archive->path));
    SetNativeDH(archiveDH, native);
    auto& nativeOpen = ChunkAs<DHOpenChunk>(open);
    nativeOpen.dh = native;
    nativeOpen.path = &archive->path;
    nativeOpen.actCount = ChunkAs<DHOpenChunk>(openId).actCount;
    auto& chunk = ChunkAs<CallbackChunk>(callback);
    chunk.callback = OpenDirCallback;
    DataOf<OpenDirData>(&chunk) = {open, archiveDH};
    // Its subtree must reach the native layer: the dearchiver does not filter it again.
    Chunk::SetFlag(callback, kChunkFlag13);
    // Counted before the tree is handed over, so a close cannot find 0 while the open has yet to
    // run.
    AddLooseCallback(archiveDH);
    return owner.Release();
}

// Returns readId itself when there is no loose phase to run, the callback that replaces the read,
// or CHUNKID_INVALID with err set.
uint16_t ReadLooseDirectory(DearchiverContext& context, uint16_t readId, uint8_t type,
                            QelVeskStatus archiveStatus, QelVeskStatus& err) {
    err = QEL_VESK_OK;
    auto& read = ChunkAs<TransferChunk>(readId);
    DHRecord* archive = vesk2::LookupDH(read.fh);
    if (archive == nullptr || (context.flags & QEL_VESK_DEARCHIVER_FLAG_LOOSE_FILES) == 0 ||
        ReadWords(*archive).nativeDH == 0 || (archive->flags & kDHExhausted) == 0) {
        return readId;
    }
    VESK_TRACE(kTraceKobel, "kobel", "ReadDirectory", "Trying loose files. Dir = %s\n",
               HashedPathOps::Text(archive->path));
    const uint16_t callback = Chunk::AllocateType(CHUNK_CALLBACK);
    if (callback == CHUNKID_INVALID) {
        VESK_TRACE(kTraceKobel, "kobel", "ReadDirectory", "Failed to allocate data\n");
        err = QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        return CHUNKID_INVALID;
    }
    auto& chunk = ChunkAs<CallbackChunk>(callback);
    chunk.callback = ReadDirCallback;
    DataOf<ReadDirData>(&chunk) = {
        static_cast<uint64_t>(read.length),         CHUNKID_INVALID, type, &context, read.fh,
        static_cast<QelVeskDirEntry*>(read.buffer), archiveStatus};
    Chunk::SetFlag(callback, kChunkFlag13);
    AddLooseCallback(read.fh);
    return callback;
}

// CHUNKID_INVALID with err OK means that the handles are already freed; otherwise the returned
// callback frees them when it runs.
uint16_t CloseDirectory(uint32_t archiveDH, QelVeskStatus& err) {
    err = QEL_VESK_OK;
    const uint32_t native = NativeDHOf(archiveDH);
    DHRecord* nativeRecord = native != 0 ? vesk2::LookupDH(native) : nullptr;
    // A native DH whose nativeDH is 0 has no layers to close. A callback still under way rules out
    // the direct close even then, since it will look at the archive's record.
    if ((nativeRecord == nullptr || nativeRecord->nativeDH == 0) &&
        LooseCallbacks(archiveDH) == 0) {
        if (nativeRecord != nullptr) HandleOps::FreeHandle(g_dhTable, native);
        HandleOps::FreeHandle(g_dhTable, archiveDH);
        return CHUNKID_INVALID;
    }
    const uint16_t callback = Chunk::AllocateType(CHUNK_CALLBACK);
    if (callback == CHUNKID_INVALID) {
        err = QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        return CHUNKID_INVALID;
    }
    auto& chunk = ChunkAs<CallbackChunk>(callback);
    chunk.callback = CloseDirCallback;
    DataOf<CloseDirData>(&chunk) = {archiveDH};
    Chunk::SetFlag(callback, kChunkFlag13);
    return callback;
}

}  // namespace vesk2::KobelDearchiver
