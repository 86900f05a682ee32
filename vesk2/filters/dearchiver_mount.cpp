// Mounting, the size query and unmounting. A mount or query chunk becomes a chain of chunks
// that run children first: open, stat, header read, header stage, TOC read, TOC stage, and
// then the manifest stage (mount) or the close (query). The stages parse the archive into the
// caller's mount buffer; the manifest stage links the tracker into its context's list.
#include <cstring>

#include "vesk2/core/debug_text.h"
#include "vesk2/core/log.h"
#include "vesk2/core/op.h"
#include "vesk2/core/status.h"
#include "vesk2/filters/archive_layout.h"
#include "vesk2/filters/dearchiver.h"
#include "vesk2/platform/hox_time.h"
#include "vesk2/platform/text.h"
#include "vesk2/sched/scheduler.h"

namespace vesk2 {
namespace {

constexpr uint64_t kHeaderBytes = sizeof(KobelStoredHeader);
constexpr uint64_t kStatBytes = sizeof(QelVeskStat);
// The manifest read has to wait for a flag on another chunk, and this is the sleep between two
// looks at it.
constexpr int64_t kScheduledPollMs = 5;

// Input of MountHeader. It sits in a buffer of the header stage's chunk, and the callback data
// holds just a pointer to it.
struct MountHeaderStage {
    // Written by the header read through its actCount pointer, so it is meaningful once that read
    // has run.
    int64_t bytesRead;
    uint8_t* header;
    uint8_t* mountBuffer;
    uint64_t mountBufferSize;
    const char* mountPoint;  // null for the size query
    // The TOC read waiting above this stage; MountHeader fills in its offset, length and buffer.
    uint16_t tocRead;
    uint32_t archiveFH;
    const QelVeskStat* stat;  // null for the size query
};

// Input of MountTOC. It repeats the buffer and mount point of the header stage, so the two stages
// compute the same layout from the same values.
struct MountTocStage {
    int64_t bytesRead;
    uint8_t* header;
    uint8_t* mountBuffer;
    uint64_t mountBufferSize;
    const char* mountPoint;
    // The caller's actCount from the request; it receives the mount buffer size needed and may be
    // null.
    int64_t* requiredSize;
    DearchiverContext* context;
    // Lets MountTOC find out where the TOC bytes went and how many were asked for, both of which
    // MountHeader decides.
    uint16_t tocRead;
    uint16_t manifestStage;  // CHUNKID_INVALID for the size query
};

// Kept in the manifest stage's own callback data.
struct ManifestStage {
    // Target of the manifest read's byte count; ReadManifest hands out its address while this
    // stage is still waiting.
    int64_t bytesRead;
    // The start of the caller's mount buffer, where MountHeader writes the tracker.
    ArchiveTracker* tracker;
    DearchiverContext* context;
    // A close chunk outside the tree, held in reserve. It is either linked by CloseAfterFailure or
    // freed by LinkUnlessCancelled, and the field is reset at that moment so it cannot be used
    // twice.
    uint16_t spareClose;
};
// The struct is overlaid on the chunk's data bytes by a cast, so a field added beyond that room
// would overwrite whatever follows.
static_assert(sizeof(ManifestStage) <= sizeof(CallbackChunk::data));

// Treats the start of a callback chunk's data as a pointer to its stage. It returns a reference,
// so BuildMountChain stores through it and the stages load through it. The manifest stage keeps
// its struct in the data itself and must not be read this way.
template <typename T>
T*& StagePointer(ChunkHeader* chunk) {
    return *reinterpret_cast<T**>(static_cast<CallbackChunk*>(chunk)->data);
}

const char* FunctionName(const char* mountPoint) {
    return mountPoint != nullptr ? "Mount" : "GetMountBufferSize";
}

// Each stage parses the raw bytes again and gets its own copy. A field changed in one stage, such
// as sorted, therefore has to be copied to the tracker to outlive it.
KobelHeader Parse(const uint8_t* bytes) {
    KobelHeader header{};
    KobelArchive::ParseHeader(header, std::span<const uint8_t, kHeaderBytes>(bytes, kHeaderBytes));
    return header;
}

// The size query has no mount point to measure, so a fixed length stands in for it. Both stages
// must go through this function, or their section offsets would disagree.
uint64_t MountPointLength(const char* mountPoint) {
    return mountPoint != nullptr ? StrLen(mountPoint) : kQueryMountPointLength;
}

// Checks the stored header, writes as much of the tracker as the buffer has room for, and then
// aims the waiting TOC read. A buffer that is too small is no error here: MountTOC still needs the
// manifest's entry to work out the size to report.
QelVeskStatus MountHeader(ChunkHeader* chunk, uint32_t event) {
    if (event != 1) return QEL_VESK_OK;
    MountHeaderStage& stage = *StagePointer<MountHeaderStage>(chunk);
    const char* name = FunctionName(stage.mountPoint);
    const KobelHeader header = Parse(stage.header);
    const ArchiveMountLayout layout =
        ComputeMountLayout(header, MountPointLength(stage.mountPoint));
    // The constant is cast to signed because the count may be negative; in an unsigned comparison
    // -1 would become a huge number and pass as a complete read.
    if (stage.bytesRead < static_cast<int64_t>(kHeaderBytes)) {
        VESK_TRACE(kTraceKobel, "kobel", name, "failed, not enough bytes (%d) reading %s\n",
                   static_cast<int>(stage.bytesRead), "header");
        return QEL_VESK_ERROR_EOF;
    }
    if (!ArchiveHeaderMountable(header)) {
        VESK_TRACE(kTraceKobel, "kobel", name, "failed archive header check\n");
        return QEL_VESK_ERROR_BAD_ARCHIVE;
    }
    uint8_t* buffer = stage.mountBuffer;
    const uint64_t size = stage.mountBufferSize;
    // The size query comes with size 0 and a null buffer, so it must not enter this block.
    if (size >= kArchiveTrackerArea) {
        std::memset(buffer, 0, kArchiveTrackerArea);
        auto& tracker = *reinterpret_cast<ArchiveTracker*>(buffer);
        tracker.header = header;
        tracker.archiveFH = stage.archiveFH;
        tracker.mountPointLength = MountPointLength(stage.mountPoint);
        // The stat chunk lies below the header read in the chain, so its result is complete by
        // now.
        if (stage.stat != nullptr) tracker.archiveStat = *stage.stat;
        // Sections lie in the order mount point, block index, TOC, paths, manifest, so a section
        // fits when the buffer reaches the offset of the next one. Pointers to sections that do
        // not fit stay null from the memset.
        if (size >= layout.BlockIndexOffset()) {
            if (stage.mountPoint == nullptr) return QEL_VESK_ERROR_BAD_PTR;
            tracker.pMountPoint = reinterpret_cast<char*>(buffer + layout.MountPointOffset());
            StrLCpy(tracker.pMountPoint, stage.mountPoint, layout.mountPoint);
        }
        if (size >= layout.TocOffset()) tracker.pBlockIndex = buffer + layout.BlockIndexOffset();
        if (size >= layout.PathsOffset()) tracker.pTOC = buffer + layout.TocOffset();
        if (size >= layout.ManifestOffset()) {
            tracker.pPaths = reinterpret_cast<const char**>(buffer + layout.PathsOffset());
        }
        // The manifest is the last section and its length is not known yet, so this asks for just
        // one byte of room. MountTOC compares the buffer with the full size later.
        if (size > layout.ManifestOffset()) {
            tracker.pManifest = reinterpret_cast<char*>(buffer + layout.ManifestOffset());
        }
    }
    // The TOC read is an ancestor of this stage and cannot have started, so its fields may still
    // be changed, under the chunk mutex.
    ScopedLock lock(g_chunkMutex);
    auto& read = ChunkAs<TransferChunk>(stage.tocRead);
    read.offset = static_cast<int64_t>(header.headerSize);
    // With room for the TOC section, the whole table is read straight into its final place.
    // Otherwise a single entry is read into a scratch buffer, which is enough to learn the
    // manifest's length if the manifest comes first.
    if (size >= layout.PathsOffset()) {
        read.buffer = buffer + layout.TocOffset();
        read.length = header.tocLength;
    } else {
        uint8_t* first = Chunk::AllocateBuffer(ChunkIdOf(chunk), header.tocEntrySize);
        if (first == nullptr) return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        read.buffer = first;
        read.length = header.tocEntrySize;
    }
    return QEL_VESK_OK;
}

// Builds, filters and prepares the manifest read, then hangs it under the manifest stage,
// which the scheduler has queued already and which therefore waits for it.
QelVeskStatus ReadManifest(ChunkHeader* chunk, MountTocStage& stage, ArchiveTracker& tracker,
                           const uint8_t* manifest, uint64_t offset) {
    const char* name = FunctionName(stage.mountPoint);
    // The byte count must land in the manifest stage's own data, because MountManifest checks it
    // there.
    auto& manifestData =
        *reinterpret_cast<ManifestStage*>(ChunkAs<CallbackChunk>(stage.manifestStage).data);
    uint16_t top = CHUNKID_INVALID;
    {
        // The chunk mutex is taken before the dearchiver mutex, as in LinkUnlessCancelled. Taking
        // them in the opposite order elsewhere could deadlock.
        ScopedLock chunks(g_chunkMutex);
        ScopedLock lock(g_dearchiverMutex);
        const QelVeskStatus status = KobelDearchiver::CreateReadChunksUnlocked(
            *stage.context, top, tracker, manifest, stage.mountBuffer + offset, 0,
            static_cast<int64_t>(tracker.manifestLength), &manifestData.bytesRead);
        // An OK status without a chunk also counts as failure, since there would be nothing to
        // link; it is reported as a bad archive.
        if (status != QEL_VESK_OK || top == CHUNKID_INVALID) {
            // The partly built tree hangs under nothing yet, so no other cleanup would reach it.
            if (top != CHUNKID_INVALID) Chunk::DeallocateTree(top);
            VESK_TRACE(kTraceKobel, "kobel", name, "failed creating chunks to read manifest\n");
            return status != QEL_VESK_OK ? status : QEL_VESK_ERROR_BAD_ARCHIVE;
        }
    }
    top = KobelDearchiver::FilterTree(*stage.context, top);
    if (top == CHUNKID_INVALID) return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
    // The mutex is dropped before each sleep, so that other threads can take it and the stage can
    // become scheduled. The manifest stage cannot start meanwhile, because the TOC stage running
    // this code is one of its children.
    for (;;) {
        {
            ScopedLock chunks(g_chunkMutex);
            if (Chunk::HasFlag(stage.manifestStage, kChunkScheduled)) break;
        }
        HoxSleepMs(kScheduledPollMs);
    }
    {
        ScopedLock chunks(g_chunkMutex);
        // Linked and prepared in one hold: a failed link leaves no pending count behind.
        if (!Chunk::Link(stage.manifestStage, top)) {
            Chunk::DeallocateTree(top);
            return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        }
        // The new read takes over the priority and deadline of the running stage. It is counted as
        // pending before ScheduleTree sees it.
        Chunk::AddPendingIO(top, chunk->priority, chunk->deadline);
    }
    // Scheduling starts from the manifest stage, not from the new subtree, and after the chunk
    // mutex has been released.
    Schedulers::ScheduleTree(stage.manifestStage, 0, false);
    return QEL_VESK_OK;
}

// Finds the manifest's entry, reports the buffer size needed and, for a mount with enough room,
// starts the manifest read. With the whole TOC at hand it also checks and sorts the table and
// builds the block index.
QelVeskStatus MountTOC(ChunkHeader* chunk, uint32_t event) {
    if (event != 1) return QEL_VESK_OK;
    MountTocStage& stage = *StagePointer<MountTocStage>(chunk);
    const char* name = FunctionName(stage.mountPoint);
    KobelHeader header = Parse(stage.header);
    const ArchiveMountLayout layout =
        ComputeMountLayout(header, MountPointLength(stage.mountPoint));
    const uint64_t manifestOffset = layout.ManifestOffset();
    if (stage.bytesRead <= 0) {
        VESK_TRACE(kTraceKobel, "kobel", name, "failed, not enough bytes (%d) reading %s\n",
                   static_cast<int>(stage.bytesRead), "TOC");
        return QEL_VESK_ERROR_EOF;
    }
    // The work buffer is shared out as three equal slots, and a slot must hold one whole block.
    // With 196608 bytes a slot is 65536, so an archive with blocks of 65536 passes and one with
    // 65537 is refused. The size query makes the same check.
    const uint64_t slot = stage.context->workBufferSize / 3;
    if (slot < header.blockSize) {
        VESK_TRACE(kTraceKobel, "kobel", name,
                   "failed, archive block size of %lld but scratch space size of %lld\n",
                   static_cast<long long>(header.blockSize), static_cast<long long>(slot));
        return QEL_VESK_ERROR_BAD_SIZE;
    }
    // Null when the buffer cannot hold even a tracker, which includes the size query.
    auto* tracker = stage.mountBufferSize >= kArchiveTrackerArea
                        ? reinterpret_cast<ArchiveTracker*>(stage.mountBuffer)
                        : nullptr;
    const auto read = static_cast<uint64_t>(stage.bytesRead);
    const uint8_t* manifest = nullptr;
    {
        ScopedLock chunks(g_chunkMutex);
        auto& tocRead = ChunkAs<TransferChunk>(stage.tocRead);
        auto* toc = static_cast<uint8_t*>(tocRead.buffer);
        // Both the bytes received and the bytes requested must match. With 30-byte entries and a
        // 3000-byte TOC, 3000 of 3000 is the full table, 30 of 30 is the first entry alone, and 30
        // of 3000 ends as EOF.
        if (read == header.tocLength && static_cast<uint64_t>(tocRead.length) == read) {
            const std::span<uint8_t> bytes(toc, header.tocLength);
            // The table is checked before it is sorted or indexed, so the steps below work on
            // entries that passed.
            if (!KobelArchive::BlocksFitTable(header, bytes)) return QEL_VESK_ERROR_BAD_ARCHIVE;
            KobelArchive::SortTOC(header, bytes);
            // False when the table went to the scratch buffer. That happens in this branch if the
            // TOC is exactly one entry long and the buffer lacks room for it; the tracker then has
            // no TOC section to index.
            if (tracker != nullptr && tracker->pTOC == toc) {
                KobelArchive::BuildBlockIndex(
                    header, bytes, {tracker->pBlockIndex, static_cast<size_t>(layout.blockIndex)});
                // The tracker got its header before the sort, and IsValid rejects a tracker whose
                // sorted field is zero.
                tracker->header.sorted = header.sorted;
            }
            // The search comes after the sort, because the result points into the table and
            // sorting would move the entry from under it.
            manifest = KobelArchive::FindManifest(header, bytes);
            if (manifest == nullptr) {
                VESK_TRACE(kTraceKobel, "kobel", name, "failed, couldn't find manifest in TOC\n");
                return QEL_VESK_ERROR_BAD_ARCHIVE;
            }
        } else if (read == header.tocEntrySize &&
                   static_cast<uint64_t>(tocRead.length) == header.tocEntrySize) {
            // Only the first entry was asked for (the buffer has no room for the TOC): a TOC
            // cut short after its first entry is no such case.
            manifest = KobelArchive::FindManifest(header, {toc, header.tocEntrySize});
            // The one entry read must itself be the manifest; without the rest of the table there
            // is nowhere else to look.
            if (manifest != toc) {
                VESK_TRACE(kTraceKobel, "kobel", name,
                           "failed, couldn't find manifest at first entry of TOC\n");
                return QEL_VESK_ERROR_BAD_ARCHIVE;
            }
        } else {
            VESK_TRACE(kTraceKobel, "kobel", name, "failed, not enough bytes (%d) reading %s\n",
                       static_cast<int>(stage.bytesRead), "TOC");
            return QEL_VESK_ERROR_EOF;
        }
    }
    const uint64_t manifestLength = KobelArchive::EntryLength(manifest);
    // The length comes from the archive, so it is bounded before it enters the size computation
    // and the read request.
    if (manifestLength == 0 || manifestLength > kMaxManifestLength) {
        return QEL_VESK_ERROR_BAD_ARCHIVE;
    }
    const uint64_t required = layout.RequiredSize(manifestLength);
    // Stored before the buffer is judged, so a mount that fails for lack of room still tells its
    // caller how much is needed.
    if (stage.requiredSize != nullptr) *stage.requiredSize = static_cast<int64_t>(required);
    if (stage.mountBufferSize < required) {
        if (stage.mountPoint == nullptr) return QEL_VESK_OK;
        VESK_TRACE(kTraceKobel, "kobel", name,
                   "failed, need a bigger mountBuffer (need %d bytes, have %d)\n",
                   static_cast<int>(required), static_cast<int>(stage.mountBufferSize));
        return QEL_VESK_ERROR_BAD_SIZE;
    }
    if (stage.manifestStage == CHUNKID_INVALID || tracker == nullptr) return QEL_VESK_OK;
    // MountManifest compares the bytes it receives with this value, so it must be set before the
    // read is created.
    tracker->manifestLength = manifestLength;
    return ReadManifest(chunk, stage, *tracker, manifest, manifestOffset);
}

// Closes the archive after a failed mount: the spare close goes under the stage's parent.
void CloseAfterFailure(ChunkHeader* chunk, ManifestStage& stage) {
    const uint16_t self = ChunkIdOf(chunk);
    uint16_t close;
    {
        ScopedLock chunks(g_chunkMutex);
        close = stage.spareClose;
        // Taking the chunk out of the stage under the mutex leaves it with a single owner, this
        // function.
        stage.spareClose = CHUNKID_INVALID;
        const uint16_t parent = Chunk::GetParent(self, 0);
        if (close == CHUNKID_INVALID) return;
        // The failing stage is still running below that parent, so the parent cannot finish before
        // the close has been added to its children.
        if (parent == CHUNKID_INVALID || !Chunk::Link(parent, close)) {
            // A close that could not be linked belongs to no tree and has to be freed by hand.
            Chunk::Deallocate(close);
            qelVeskLogPrintf(
                "VESK2 Warning: unable to schedule a close after an archive mount failure.\n");
            return;
        }
        Chunk::AddPendingIO(close, chunk->priority, chunk->deadline);
    }
    Schedulers::ScheduleTree(close, 0, false);
}

// The op whose tree holds the chunk: the ROOT found by its first parents.
OpRecord* OpOf(uint16_t id) REQUIRES(g_chunkMutex) {
    while (id != CHUNKID_INVALID && Chunk::Type(id) != CHUNK_ROOT) id = Chunk::GetParent(id, 0);
    return id != CHUNKID_INVALID ? LookupOp(ChunkAs<RootChunk>(id).op) : nullptr;
}

// Links the tracker into its context's list unless the op has failed or been cancelled
// meanwhile (a cancel that comes while this stage runs does not mark it). In the same hold of
// the chunk mutex the op gives up its root, so no later cancel can report a mounted archive
// as failed: nothing of its tree is left to cancel but the ROOT.
bool LinkUnlessCancelled(ChunkHeader* chunk, ManifestStage& stage, QelVeskStatus& err) {
    // Held from the check to the end, so that a cancel needing this mutex cannot slip in between
    // the test and the linking.
    ScopedLock chunks(g_chunkMutex);
    const uint16_t self = ChunkIdOf(chunk);
    OpRecord* op = OpOf(self);
    // A chunk without an op counts as having no error; the cancelled flag is then the sole test.
    const uint32_t opErr = op != nullptr ? Op::Err(*op) : 0;
    if (Chunk::HasFlag(self, kChunkCancelled) || opErr != 0) {
        // The op's own error is more telling than a plain cancel, so it is preferred when there is
        // one.
        err = opErr != 0 ? opErr : QEL_VESK_ERROR_CANCELLED;
        return false;
    }
    ArchiveTracker& tracker = *stage.tracker;
    {
        ScopedLock lock(g_dearchiverMutex);
        // The ID is chosen before the tracker joins the list. Once in the list it would match
        // itself as a duplicate and get back its own unset ID.
        tracker.id = KobelDearchiver::AllocateID(*stage.context, tracker);
        // New archives go to the front, so the list runs from the latest mount to the oldest. The
        // next pointer is set before the head changes, which keeps the list whole.
        tracker.next = KobelDearchiver::MountedList(*stage.context);
        KobelDearchiver::SetMountedList(*stage.context, &tracker);
    }
    if (op != nullptr) AtomicField(op->rootChunk).store(CHUNKID_INVALID, std::memory_order_relaxed);
    // From here on the archive stays open until Unmount, which allocates a close of its own.
    if (stage.spareClose != CHUNKID_INVALID) Chunk::Deallocate(stage.spareClose);
    stage.spareClose = CHUNKID_INVALID;
    return true;
}

// Final stage of a mount. It does its work even when something below it has failed, since the
// archive may be open and has to be closed. Linking the tracker comes last, so the list does not
// show an archive with unsplit or unsorted paths.
QelVeskStatus MountManifest(ChunkHeader* chunk, uint32_t event) {
    if (event != 1) return QEL_VESK_OK;
    auto& callback = *static_cast<CallbackChunk*>(chunk);
    auto& stage = *reinterpret_cast<ManifestStage*>(callback.data);
    QelVeskStatus err;
    {
        ScopedLock chunks(g_chunkMutex);
        // An error already recorded on the chunk wins over a cancel; either one skips the parsing
        // and leads to the close.
        err = callback.err;
        if (err == QEL_VESK_OK && Chunk::HasFlag(ChunkIdOf(chunk), kChunkCancelled)) {
            err = QEL_VESK_ERROR_CANCELLED;
        }
    }
    ArchiveTracker& tracker = *stage.tracker;
    // The read must deliver exactly the expected length. A negative count becomes a huge unsigned
    // value here and so fails as well.
    if (err == QEL_VESK_OK && static_cast<uint64_t>(stage.bytesRead) != tracker.manifestLength) {
        VESK_TRACE(kTraceKobel, "kobel", "Mount", "failed, not enough bytes (%d) reading %s\n",
                   static_cast<int>(stage.bytesRead), "manifest");
        err = QEL_VESK_ERROR_EOF;
    }
    if (err == QEL_VESK_OK) {
        // This writes one byte past the manifest text, so the size demanded by MountTOC has to
        // include room for the terminator.
        tracker.pManifest[tracker.manifestLength] = '\0';
        // The manifest has a TOC entry of its own but does not list itself: 11 entries leave 10
        // path slots. The subtraction cannot wrap, because the TOC stage has found at least that
        // one entry.
        const uint64_t slots = tracker.header.tocEntryCount - 1ull;
        uint64_t count = 0;
        if (!SplitManifest(tracker.pManifest, tracker.manifestLength,
                           {tracker.pPaths, static_cast<size_t>(slots)}, count)) {
            VESK_TRACE(kTraceKobel, "kobel", "Mount",
                       "failed, more entries in manifest than files in the archive!\n");
            err = QEL_VESK_ERROR_BAD_ARCHIVE;
        } else {
            // The manifest may name fewer paths than there are slots. With 10 slots and 8 names
            // the count is 8, and just those 8 pointers are sorted, not the empty slots behind
            // them.
            tracker.manifestPaths = count;
            SortManifestPaths({tracker.pPaths, static_cast<size_t>(count)},
                              (tracker.header.flags & kKobelFlagIgnoreCase) != 0);
        }
    }
    // On refusal the call puts the reason in err, so the failure path below returns the cancel or
    // op error.
    if (err == QEL_VESK_OK && LinkUnlessCancelled(chunk, stage, err)) return QEL_VESK_OK;
    CloseAfterFailure(chunk, stage);
    return err;
}

// Without a parent the callback becomes the top of a new tree. The function is set only on a chunk
// that was really allocated.
uint16_t NewCallback(uint16_t parent, ChunkCallback function) REQUIRES(g_chunkMutex) {
    const uint16_t id = parent == CHUNKID_INVALID ? Chunk::AllocateType(CHUNK_CALLBACK)
                                                  : Chunk::AllocateChild(parent, CHUNK_CALLBACK);
    if (id != CHUNKID_INVALID) ChunkAs<CallbackChunk>(id).callback = function;
    return id;
}

// The failed flag is sticky: after one failure later calls allocate nothing, so a chain can be
// built step by step and checked once at the end.
uint16_t Child(uint16_t parent, uint8_t type, bool& failed) REQUIRES(g_chunkMutex) {
    if (failed || parent == CHUNKID_INVALID) {
        failed = true;
        return CHUNKID_INVALID;
    }
    const uint16_t id = Chunk::AllocateChild(parent, type);
    if (id == CHUNKID_INVALID) failed = true;
    return id;
}

// The path of an archive's FH for the traces.
const char* ArchivePath(uint32_t fh) {
    const FHRecord* record = vesk2::LookupFH(fh);
    return record != nullptr ? HashedPathOps::Text(record->path) : "<invalid-fh>";
}

// The cheap comparisons come first and also protect the last one: the manifest lengths must be
// equal before that many bytes are read from both buffers.
bool SameArchive(const ArchiveTracker& a, const ArchiveTracker& b) {
    return a.baseOffset == b.baseOffset && a.manifestLength == b.manifestLength &&
           a.manifestPaths == b.manifestPaths &&
           std::memcmp(&a.header, &b.header, kKobelHeaderIdentityBytes) == 0 &&
           std::memcmp(a.pTOC, b.pTOC, a.header.tocLength) == 0 &&
           std::memcmp(a.pManifest, b.pManifest, a.manifestLength) == 0;
}

}  // namespace

namespace KobelDearchiver {

// Allocates the chain from the top down, each chunk as a child of the one before, which is why it
// runs in the opposite order. The top is the manifest stage for a mount and the close for a query.
// It is returned unscheduled, or as CHUNKID_INVALID with err set.
uint16_t BuildMountChain(DearchiverContext& context, uint16_t id, QelVeskStatus& err) {
    auto& request = ChunkAs<ArchiveChunk>(id);
    const bool mount = Chunk::Type(id) == CHUNK_ARCHIVE_MOUNT;
    const char* archivePath = HashedPathOps::Text(*request.path);
    if (mount) {
        VESK_TRACE(kTraceKobel, "kobel", "Mount path ", "\"%s\" <- \"%s\"\n",
                   request.mountPoint != nullptr ? request.mountPoint : "", archivePath);
    } else {
        VESK_TRACE(kTraceKobel, "kobel", "GetMountBufferSize path ", "\"%s\"\n", archivePath);
    }
    // A query gets size 0, which makes MountHeader leave the buffer alone and ask for the first
    // TOC entry.
    const auto bufferSize = static_cast<uint64_t>(mount ? request.length : 0);
    if (mount && request.buffer != nullptr) std::memset(request.buffer, 0, bufferSize);
    // Looked up before anything is allocated, so this error needs no cleanup.
    FHRecord* archive = vesk2::LookupFH(request.fh);
    if (archive == nullptr) {
        err = QEL_VESK_ERROR_BAD_FH;
        return CHUNKID_INVALID;
    }
    bool failed = false;
    uint16_t top =
        mount ? NewCallback(CHUNKID_INVALID, MountManifest) : Chunk::AllocateType(CHUNK_FH_CLOSE);
    // Allocated up front, so that a mount failing later can close the archive without needing a
    // free chunk at that point.
    uint16_t spareClose = mount ? Chunk::AllocateType(CHUNK_FH_CLOSE) : CHUNKID_INVALID;
    if (top == CHUNKID_INVALID || (mount && spareClose == CHUNKID_INVALID)) failed = true;
    const uint16_t tocStage = failed ? CHUNKID_INVALID : NewCallback(top, MountTOC);
    failed = failed || tocStage == CHUNKID_INVALID;
    const uint16_t tocRead = Child(tocStage, CHUNK_FH_READ, failed);
    const uint16_t headerStage = failed ? CHUNKID_INVALID : NewCallback(tocRead, MountHeader);
    failed = failed || headerStage == CHUNKID_INVALID;
    const uint16_t headerRead = Child(headerStage, CHUNK_FH_READ, failed);
    const uint16_t stat = mount ? Child(headerRead, CHUNK_STAT, failed) : CHUNKID_INVALID;
    const uint16_t open = Child(mount ? stat : headerRead, CHUNK_FH_OPEN, failed);
    // From here each allocation is tried only if the previous one worked. A null passes down the
    // line, and the single test below catches a failure at whichever step it happened.
    uint8_t* header = failed ? nullptr : Chunk::AllocateBuffer(headerRead, kHeaderBytes);
    auto* headerData = reinterpret_cast<MountHeaderStage*>(
        header == nullptr ? nullptr : Chunk::AllocateBuffer(headerStage, sizeof(MountHeaderStage)));
    auto* tocData = reinterpret_cast<MountTocStage*>(
        headerData == nullptr ? nullptr : Chunk::AllocateBuffer(tocRead, sizeof(MountTocStage)));
    uint8_t* statBuffer =
        tocData == nullptr || !mount ? nullptr : Chunk::AllocateBuffer(stat, kStatBytes);
    if (failed || tocData == nullptr || (mount && statBuffer == nullptr)) {
        if (top != CHUNKID_INVALID) Chunk::DeallocateTree(top);
        // The spare close is not part of the tree, so freeing the tree does not reach it.
        if (spareClose != CHUNKID_INVALID) Chunk::Deallocate(spareClose);
        err = QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        return CHUNKID_INVALID;
    }
    const uint32_t fh = request.fh;
    auto& openChunk = ChunkAs<FHOpenChunk>(open);
    openChunk.fh = fh;
    // The open chunk borrows the path from the FH record, so that record must stay in place until
    // the open has run.
    openChunk.path = &archive->path;
    openChunk.mode = 0xFFFFFFFFu;
    if (mount) {
        auto& statChunk = ChunkAs<StatChunk>(stat);
        statChunk.fh = fh;
        statChunk.result = reinterpret_cast<QelVeskStat*>(statBuffer);
        ChunkAs<HandleChunk>(spareClose).fh = fh;
    } else {
        ChunkAs<HandleChunk>(top).fh = fh;
    }
    auto& headerReadChunk = ChunkAs<TransferChunk>(headerRead);
    headerReadChunk.fh = fh;
    headerReadChunk.offset = 0;
    headerReadChunk.length = kHeaderBytes;
    headerReadChunk.buffer = header;
    headerReadChunk.actCount = &headerData->bytesRead;
    auto* mountBuffer = static_cast<uint8_t*>(mount ? request.buffer : nullptr);
    *headerData = {0,
                   header,
                   mountBuffer,
                   bufferSize,
                   mount ? request.mountPoint : nullptr,
                   tocRead,
                   fh,
                   reinterpret_cast<const QelVeskStat*>(statBuffer)};
    StagePointer<MountHeaderStage>(ChunkAt(headerStage)) = headerData;
    // Offset, length and buffer are left out here, because they depend on the header; MountHeader
    // supplies them before this read runs.
    ChunkAs<TransferChunk>(tocRead).fh = fh;
    ChunkAs<TransferChunk>(tocRead).actCount = &tocData->bytesRead;
    *tocData = {0,
                header,
                mountBuffer,
                bufferSize,
                headerData->mountPoint,
                request.actCount,
                &context,
                tocRead,
                mount ? top : CHUNKID_INVALID};
    StagePointer<MountTocStage>(ChunkAt(tocStage)) = tocData;
    if (mount) {
        auto& manifest = *reinterpret_cast<ManifestStage*>(ChunkAs<CallbackChunk>(top).data);
        // The tracker pointer is just the start of the mount buffer. It points to a usable tracker
        // only after MountHeader has filled it in.
        manifest = {0, reinterpret_cast<ArchiveTracker*>(mountBuffer), &context, spareClose};
    }
    return top;
}

// Archives with the same content share an ID. If A and B are mounted first they get 1 and 2, a
// second copy of A gets 1 again, and the next new archive gets 3. Only mounted archives are
// compared, so A mounted again after all its copies are gone gets a new number.
uint32_t AllocateID(DearchiverContext& context, const ArchiveTracker& tracker) {
    static uint32_t nextId = 1;  // under the dearchiver mutex; only grows
    for (const ArchiveTracker* t = MountedList(context); t != nullptr; t = t->next) {
        if (SameArchive(*t, tracker)) {
            VESK_TRACE(kTraceKobel, "kobel", "AllocateID",
                       "duplicate archives detected, assigning same ID to both. FHs 0x%08X (%s) "
                       "and 0x%08X (%s).\n",
                       tracker.archiveFH, ArchivePath(tracker.archiveFH), t->archiveFH,
                       ArchivePath(t->archiveFH));
            return t->id;
        }
    }
    return nextId++;
}

// Takes the archive out of the context's list and returns a close chunk for the caller to
// schedule. The tracker's memory is the caller's mount buffer and is not freed here.
uint16_t Unmount(DearchiverContext& context, uint16_t id, QelVeskStatus& err) {
    const uint32_t fh = Chunk::GetHandle(id);
    ArchiveTracker* tracker = FindByArchiveFH(context, fh);
    if (tracker == nullptr) {
        // The handle is turned into text only when this trace is on.
        if (TraceOn(kTraceKobel)) {
            char text[512];
            VESK_TRACE(kTraceKobel, "kobel", "Unmount", "error - not a mounted archive FH: %s\n",
                       qelVeskFHToString(fh, text, sizeof(text)));
        }
        err = QEL_VESK_ERROR_BAD_FH;
        return CHUNKID_INVALID;
    }
    // The close is allocated before the archive leaves the list, so that a failure leaves
    // it mounted and its descriptor owned.
    const uint16_t close = Chunk::AllocateType(CHUNK_FH_CLOSE);
    if (close == CHUNKID_INVALID) {
        err = QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
        return CHUNKID_INVALID;
    }
    ChunkAs<HandleChunk>(close).fh = fh;
    VESK_TRACE(kTraceKobel, "kobel", "Unmount", "\"%s\" <- \"%s\"\n", tracker->pMountPoint,
               ArchivePath(fh));
    // The list is singly linked, so the head is replaced directly, while for other trackers the
    // loop looks for the predecessor and bridges the gap.
    if (MountedList(context) == tracker) {
        SetMountedList(context, tracker->next);
    } else {
        for (ArchiveTracker* t = MountedList(context); t != nullptr; t = t->next) {
            if (t->next == tracker) {
                t->next = tracker->next;
                break;
            }
        }
    }
    return close;
}

// Tests whether a mount buffer still looks the way a finished mount leaves it: aligned, sorted,
// and with its sections in the order of the layout. The null test comes first because the later
// tests read through the pointer. A failed test is also logged, so a call is not silent.
bool IsValid(const ArchiveTracker* tracker) {
    const auto address = reinterpret_cast<uintptr_t>(tracker);
    const bool valid =
        tracker != nullptr && address % 8 == 0 && tracker->header.sorted != 0 &&
        tracker->baseOffset == 0 && tracker->pMountPoint != nullptr &&
        address < reinterpret_cast<uintptr_t>(tracker->pMountPoint) &&
        reinterpret_cast<uintptr_t>(tracker->pMountPoint) <
            reinterpret_cast<uintptr_t>(tracker->pBlockIndex) &&
        // An archive whose members are all stored whole has an empty block index.
        reinterpret_cast<uintptr_t>(tracker->pBlockIndex) <=
            reinterpret_cast<uintptr_t>(tracker->pTOC) &&
        reinterpret_cast<uintptr_t>(tracker->pTOC) < reinterpret_cast<uintptr_t>(tracker->pPaths) &&
        reinterpret_cast<uintptr_t>(tracker->pPaths) <
            reinterpret_cast<uintptr_t>(tracker->pManifest) &&
        KobelArchive::CheckHeader(tracker->header) &&
        vesk2::LookupFH(tracker->archiveFH) != nullptr;
    if (!valid) {
        qelVeskLogPrintf("VESK2 ERROR: The archive mountBuffer at 0x%08llX is corrupt!\n",
                         static_cast<unsigned long long>(address));
    }
    return valid;
}

}  // namespace KobelDearchiver

// Writes the tracker and its path list to the log. The file count includes the manifest, so an
// archive with 11 entries shows at most 10 paths. Paths appear in sorted order, and none are
// printed before the manifest stage has set their count.
void ArchiveTracker::Print() const {
    qelVeskLogPrintf("ArchiveTracker %s:\n", ArchivePath(archiveFH));
    qelVeskLogPrintf(".id: %d\n", static_cast<int>(id));
    qelVeskLogPrintf(".pMountPoint: %s\n", pMountPoint != nullptr ? pMountPoint : "");
    qelVeskLogPrintf(".numFiles: %u (includes manifest)\n", header.tocEntryCount);
    qelVeskLogPrintf(".manifestPaths: %u\n", static_cast<unsigned>(manifestPaths));
    qelVeskLogPrintf(".manifest:\n");
    for (uint64_t i = 0; i < manifestPaths; ++i) qelVeskLogPrintf("   %s\n", pPaths[i]);
}

}  // namespace vesk2
