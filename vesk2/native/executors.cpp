/*
 * Carries out I/O chunks as direct kernel calls. A table indexed by chunk type holds the
 * executors; each casts the chunk to its own payload, finds the handle or path, makes the call and
 * answers with a library status. Open handles share state through FHRecord: open fills in the
 * descriptor and the size, transfers read both and may raise the size, truncate replaces the size,
 * and close takes the descriptor out before it frees the handle. Those two fields are accessed
 * atomically because chunks of one handle may overlap. IOProfile times calls and reports them when
 * a profile callback is installed.
 */
#include "vesk2/native/executors.h"

#include <x86intrin.h>

#include <cstring>

#include "vesk2/core/log.h"
#include "vesk2/native/kernel_calls.h"
#include "vesk2/native/kernel_error_map.h"
#include "vesk2/platform/text.h"

namespace vesk2 {
namespace {

const char* PathOf(const HashedPath* path) {
    return path != nullptr ? HashedPathOps::Text(*path) : nullptr;
}

// For the traces, since passing a null pointer to %s is undefined.
const char* Printable(const char* text) {
    return text != nullptr ? text : "(null)";
}

// The handle's kernel descriptor, or -1 before an open has succeeded and once a close has begun.
int32_t Descriptor(FHRecord& fh) {
    return AtomicField(fh.nativeFH).load(std::memory_order_relaxed);
}

// An atomic maximum. A failed exchange reloads known, so the loop ends once the stored size is at
// least end: from 100, two writes ending at 300 and 200 leave 300 in either order.
void RaiseSize(FHRecord& fh, int64_t end) {
    auto size = AtomicField(fh.size);
    int64_t known = size.load(std::memory_order_relaxed);
    while (end > known && !size.compare_exchange_weak(known, end, std::memory_order_relaxed)) {
    }
}

QelVeskStatus Mapped(int64_t result) {
    return KernelResultStatus(result);
}

bool IsDirectory(const KernelStatRecord& st) {
    // The file type is a value inside the masked field, so the whole field is compared instead of
    // testing one bit.
    return (st.mode & kKernelModeTypeMask) == kKernelModeDirectory;
}
bool IsRegular(const KernelStatRecord& st) {
    return (st.mode & kKernelModeTypeMask) == kKernelModeRegular;
}

// Moves the chunk's bytes with as many kernel calls as it takes. One call may move fewer
// bytes than asked; the rest is asked for at once, because the pieces of a split op count
// into one total and a gap in one of them would read as bytes the caller has. It stops at the
// end of the file (a read at the size the handle knows, or a call that moves nothing) and
// leaves the count short there; an error fails the chunk even after bytes moved.
int64_t TransferAll(bool write, int32_t descriptor, const TransferChunk& c, FHRecord& fh) {
    // A length of 0 never enters the loop and returns 0 without a kernel call. Negative lengths
    // are refused by the caller.
    int64_t done = 0;
    while (done < c.length) {
        // Added as unsigned because signed overflow is undefined. With offset 4096 and 1000 bytes
        // done, the next call starts at 5096.
        const auto at =
            static_cast<int64_t>(static_cast<uint64_t>(c.offset) + static_cast<uint64_t>(done));
        uint8_t* data = static_cast<uint8_t*>(c.buffer) + done;
        int64_t n;
        if (write) {
            n = KernelFilePwrite(descriptor, data, c.length - done, at);
        } else {
            // The size is loaded again on each pass, so growth by a concurrent write is seen. With
            // size 1000, a read of 300 at 900 asks for all 300; if 100 arrive, the next position
            // is 1000 and the loop ends with 100.
            if (at >= AtomicField(fh.size).load(std::memory_order_relaxed)) break;
            n = KernelFilePread(descriptor, data, c.length - done, at);
        }
        if (n < 0) return n;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Stats a path as one profiled call; each caller traces a failure in its own words.
int32_t ProfiledStat(const ChunkHeader* chunk, const char* path, KernelStatRecord& st) {
    IOProfile profile(ProfileEvent::kStat, chunk, path);
    return profile.Time([&] { return KernelStat(path, &st); });
}

ExecutorTable g_nativeTable = {};

// The variable exists only so that the lambda runs during static initialisation. The order across
// translation units is unspecified, so static initialisers elsewhere must not count on a filled
// table.
[[maybe_unused]] const bool g_tableMade = [] {
    // Fills the whole table first, so a chunk type that gets no executor below still has a
    // function to call instead of a null pointer.
    for (auto& entry : g_nativeTable) entry = Chunk::ExecuteUnimplemented;
    g_nativeTable[CHUNK_ROOT] = Chunk::ExecuteRoot;
    g_nativeTable[CHUNK_CALLBACK] = Chunk::ExecuteCallback;
    g_nativeTable[CHUNK_FH_OPEN] = qelVeskNativeFHOpen;
    g_nativeTable[CHUNK_FH_READ] = qelVeskNativeFHPreadPwrite;
    g_nativeTable[CHUNK_FH_WRITE] = qelVeskNativeFHPreadPwrite;
    g_nativeTable[CHUNK_FH_BARRIER] = qelVeskNativeFHBarrier;
    g_nativeTable[CHUNK_FH_SYNC] = qelVeskNativeFHSync;
    g_nativeTable[CHUNK_FH_CLOSE] = qelVeskNativeFHClose;
    // The three existence checks share one executor, which tells them apart by the chunk's type;
    // reads and writes share theirs in the same way.
    g_nativeTable[CHUNK_DIR_EXISTS] = qelVeskNativeExists;
    g_nativeTable[CHUNK_DIR_CREATE] = qelVeskNativeDirCreate;
    g_nativeTable[CHUNK_DIR_DELETE] = qelVeskNativeDirDelete;
    g_nativeTable[CHUNK_FILE_EXISTS] = qelVeskNativeExists;
    g_nativeTable[CHUNK_FILE_DELETE] = qelVeskNativeFileDelete;
    g_nativeTable[CHUNK_FILE_SIZE] = qelVeskNativeFileSize;
    g_nativeTable[CHUNK_DELETE] = qelVeskNativeDelete;
    g_nativeTable[CHUNK_EXISTS] = qelVeskNativeExists;
    g_nativeTable[CHUNK_STAT] = qelVeskNativeStat;
    g_nativeTable[CHUNK_TRUNCATE] = qelVeskNativeTruncate;
    g_nativeTable[CHUNK_RESOLVE] = qelVeskNativeResolve;
    g_nativeTable[CHUNK_RENAME] = qelVeskNativeRename;
    g_nativeTable[CHUNK_CHSTAT] = qelVeskNativeChStat;
    g_nativeTable[CHUNK_DEVCTL] = qelVeskNativeDevCtl;
    g_nativeTable[CHUNK_IOCTL] = qelVeskNativeIoCtl;
    g_nativeTable[CHUNK_SYNC] = qelVeskNativeSync;
    return true;
}();

}  // namespace

// Returns the table itself, not a copy: replacing an entry changes later dispatch, including the
// stat made by NativeStatSync.
ExecutorTable& NativeExecutorTable() {
    return g_nativeTable;
}

// The callback is fetched once and kept, so one profile reports to the same callback throughout.
// When it is null the rest of the setup is skipped, and Begin and End do nothing.
IOProfile::IOProfile(ProfileEvent event, const ChunkHeader* chunk, const char* path)
    : m_callback(ProfileCallback()) {
    if (m_callback == nullptr) return;
    m_detail.location = static_cast<int64_t>(kNoLocation);
    m_detail.deadline = chunk != nullptr ? chunk->deadline : 0;
    m_detail.pPath = path;
    // A chunk need not come from the pool; NativeStatSync builds one on the stack. Only an address
    // inside the pool's storage has an id, and any other chunk is reported as 0xFFFF.
    const auto* base = g_chunkStorage.pool.base;
    const auto* at = reinterpret_cast<const uint8_t*>(chunk);
    const bool stored =
        chunk != nullptr && base != nullptr && at >= base &&
        at < base + static_cast<uint64_t>(g_chunkStorage.pool.count) * kChunkUnitSize;
    m_detail.chunkId = stored ? ChunkIdOf(chunk) : 0xFFFF;
    m_detail.priority = chunk != nullptr ? chunk->priority : 0;
    // Points into this object, so the record handed to the callback is usable only while the
    // profile lives.
    m_record.detail = &m_detail;
    m_record.event = static_cast<uint8_t>(event);
}

void IOProfile::SetTransfer(int64_t offset, int64_t location, int64_t length) {
    m_detail.offset = offset;
    m_detail.location = location;
    m_detail.length = length;
}

void IOProfile::Begin() {
    if (m_callback != nullptr) m_record.startTsc = __rdtsc();
}

// Reports one record per call, so every Begin needs its End, on early returns too.
void IOProfile::End() {
    if (m_callback == nullptr) return;
    m_record.endTsc = __rdtsc();
    m_callback(&m_record);
}

// Converts whole seconds to nanoseconds, so 5 becomes 5000000000. Clearing the struct first leaves
// no stale bytes in fields that are not set here.
void FillStat(QelVeskStat& out, const KernelStatRecord& st) {
    std::memset(&out, 0, sizeof(out));
    out.fileSize = st.size;
    out.mode = st.mode;
    out.accessDate = st.accessSeconds * kNsPerSecond;
    out.modificationDate = st.modificationSeconds * kNsPerSecond;
    out.creationDate = 0;
    uint32_t flags = 0;
    if (IsDirectory(st)) flags |= QEL_VESK_STAT_DIRECTORY;
    // Only the owner's permission bits count. The flags therefore describe the file's mode, not
    // whether this process may open it.
    if (st.mode & kKernelModeOwnerRead) flags |= QEL_VESK_STAT_READABLE;
    if (st.mode & kKernelModeOwnerWrite) flags |= QEL_VESK_STAT_WRITABLE;
    out.statFlags = flags;
}

// Runs a stat on the calling thread with a chunk built on the stack, without queueing anything. It
// goes through the table, so a replaced stat executor is used here too.
QelVeskStatus NativeStatSync(const char* path, QelVeskStat* stat) {
    HashedPathBuffer record;
    HashedPathOps::Set(record.path(), path, true);
    StatChunk payload{};
    payload.result = stat;
    payload.path = &record.path();
    const QelVeskStatus status = g_nativeTable[CHUNK_STAT](&payload);
    // Cleared only after the executor has returned, because the payload points at this record
    // until then.
    HashedPathOps::Clear(record.path());
    return status;
}

QelVeskStatus qelVeskNativeFHOpen(ChunkHeader* chunk) {
    auto& c = *static_cast<FHOpenChunk*>(chunk);
    FHRecord* fh = LookupFH(c.fh);
    if (fh == nullptr) return QEL_VESK_ERROR_BAD_FH;
    // Reset first, so a failed open leaves the handle without a descriptor and later reads on it
    // give QEL_VESK_ERROR_BAD_FH.
    AtomicField(fh->nativeFH).store(-1, std::memory_order_relaxed);
    const char* path = PathOf(c.path);
    const uint32_t flags = fh->openParams.openFlags;
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeFHOpen", "(\"%s\",flags=0x%04X,mode=(octal)0%o)\n",
               Printable(path), flags, c.mode);
    IOProfile profile(ProfileEvent::kOpen, chunk, path);
    int32_t descriptor = -1;
    const int32_t opened = profile.Time(
        [&] { return KernelFileOpen(&descriptor, path, flags, static_cast<int32_t>(c.mode)); });
    if (opened < 0) return KernelErrorToVesk(opened);
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeStat", "(\"%s\")\n", Printable(path));
    // Through the new descriptor: a rename over the path meanwhile must not lend the handle
    // another file's size.
    KernelStatRecord st{};
    profile.Next(ProfileEvent::kStat);
    const int32_t stated = profile.Time([&] { return KernelFileStat(descriptor, &st); });
    // Until the end of this function only the local variable knows the descriptor, so each failure
    // after the open has to close it here or it would leak.
    const auto closeUnused = [&] {
        profile.Next(ProfileEvent::kClose);
        profile.Time([&] { return KernelFileClose(descriptor); });
    };
    if (stated < 0) {
        VESK_TRACE(kTraceIo, "io", "qelVeskNativeFHStat", "error 0x%08X\n",
                   static_cast<uint32_t>(stated));
        closeUnused();
        return KernelErrorToVesk(stated);
    }
    // The kernel may open a directory without complaint, so it is turned away here, once the stat
    // has shown the type.
    if (IsDirectory(st)) {
        closeUnused();
        return QEL_VESK_ERROR_NOT_A_FILE;
    }
    c.modificationDate = st.modificationSeconds * kNsPerSecond;
    AtomicField(fh->size).store(st.size, std::memory_order_relaxed);
    // Stored last, after every failure exit, so the handle never holds a descriptor that
    // closeUnused has closed.
    AtomicField(fh->nativeFH).store(descriptor, std::memory_order_release);
    return QEL_VESK_OK;
}

QelVeskStatus qelVeskNativeFHPreadPwrite(ChunkHeader* chunk) {
    auto& c = *static_cast<TransferChunk*>(chunk);
    FHRecord* fh = LookupFH(c.fh);
    if (fh == nullptr) return QEL_VESK_ERROR_BAD_FH;
    // Without this check a length of -1 would skip the loop in TransferAll and come back as an end
    // of file.
    if (c.length < 0) return QEL_VESK_ERROR_BAD_SIZE;
    const bool write = c.type == CHUNK_FH_WRITE;
    const char* path = HashedPathOps::Text(fh->path);
    IOProfile profile(write ? ProfileEvent::kWrite : ProfileEvent::kRead, chunk, path);
    profile.SetTransfer(c.offset, static_cast<int64_t>(c.locationKey), c.length);
    const int32_t descriptor = Descriptor(*fh);
    const char* logName = write ? "qelVeskNativeFHPwrite" : "qelVeskNativeFHPread";
    VESK_TRACE(kTraceIo, "io", logName, "(fd=%d=\"%s\",buf=0x%08llX,nbyte=%lld,offset=%08llX)\n",
               descriptor, Printable(path),
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(c.buffer)),
               static_cast<long long>(c.length), static_cast<unsigned long long>(c.offset));
    int64_t n = 0;
    profile.Begin();
    // A transfer of 0 bytes succeeds without a kernel call, even when the handle has no
    // descriptor.
    if (c.length != 0) {
        // Tested for reads because TransferAll can stop at the known size before it reaches the
        // kernel, and a handle that is not open would then look like an end of file. A write
        // always reaches the kernel with its descriptor.
        if (!write && descriptor == -1) {
            profile.End();
            return QEL_VESK_ERROR_BAD_FH;
        }
        n = TransferAll(write, descriptor, c, *fh);
    }
    profile.End();
    if (n < 0) {
        VESK_TRACE(kTraceIo, "io", logName, "error 0x%08X\n", static_cast<uint32_t>(n));
        return Mapped(n);
    }
    // Only a transfer that moved nothing is an end of file. If 100 of 300 bytes arrive, the chunk
    // succeeds and the count tells the caller it was short.
    if (n == 0 && c.length != 0) {
        VESK_TRACE(kTraceIo, "io", logName, "EOF\n");
        return QEL_VESK_ERROR_EOF;
    }
    if (write && n > 0) {
        // For a 1000-byte file, appending 100 bytes with offset 0 ends at 1100, while offset plus
        // count would give 100. The size is therefore asked of the kernel.
        if ((fh->openParams.openFlags & QEL_VESK_O_APPEND) != 0) {
            // An appending write lands at the end, wherever the offset pointed.
            KernelStatRecord st{};
            if (KernelFileStat(descriptor, &st) == 0) RaiseSize(*fh, st.size);
        } else {
            RaiseSize(*fh, static_cast<int64_t>(static_cast<uint64_t>(c.offset) +
                                                static_cast<uint64_t>(n)));
        }
    }
    // Added instead of stored, because the pieces of a split transfer share one counter and may
    // finish in any order. Pieces that end in an error or at the end of the file have returned
    // above and add nothing.
    if (c.actCount != nullptr) std::atomic_ref<int64_t>(*c.actCount).fetch_add(n);
    return QEL_VESK_OK;
}

// Makes the same kernel sync as qelVeskNativeFHSync, but reports no profile event.
QelVeskStatus qelVeskNativeFHBarrier(ChunkHeader* chunk) {
    FHRecord* fh = LookupFH(static_cast<HandleChunk*>(chunk)->fh);
    if (fh == nullptr) return QEL_VESK_ERROR_BAD_FH;
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeFHBarrier", "(fd=%d=\"%s\")\n", Descriptor(*fh),
               Printable(HashedPathOps::Text(fh->path)));
    return Mapped(KernelFileSync(Descriptor(*fh)));
}

QelVeskStatus qelVeskNativeFHSync(ChunkHeader* chunk) {
    FHRecord* fh = LookupFH(static_cast<HandleChunk*>(chunk)->fh);
    if (fh == nullptr) return QEL_VESK_ERROR_BAD_FH;
    const char* path = HashedPathOps::Text(fh->path);
    IOProfile profile(ProfileEvent::kSync, chunk, path);
    const int32_t result = profile.Time([&] { return KernelFileSync(Descriptor(*fh)); });
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeFHSync", "(fd=%d) path=\"%s\" err = 0x%x\n",
               Descriptor(*fh), Printable(path), static_cast<uint32_t>(result));
    return Mapped(result);
}

QelVeskStatus qelVeskNativeFHClose(ChunkHeader* chunk) {
    const uint32_t h = static_cast<HandleChunk*>(chunk)->fh;
    FHRecord* fh = LookupFH(h);
    if (fh == nullptr) return QEL_VESK_ERROR_BAD_FH;
    const char* path = HashedPathOps::Text(fh->path);
    IOProfile profile(ProfileEvent::kClose, chunk, path);
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeFHClose", "(fd=%d=\"%s\")\n", Descriptor(*fh),
               Printable(path));
    // The exchange takes the descriptor out in one step, so two closes cannot both obtain it, and
    // other chunks read -1 from here on.
    const int32_t descriptor = AtomicField(fh->nativeFH).exchange(-1);
    const int32_t result = profile.Time([&] { return KernelFileClose(descriptor); });
    // The handle is freed even when the kernel close failed; the error is still returned, but the
    // handle cannot be closed again. This comes last because fh and path refer to the handle's
    // record.
    HandleOps::FreeHandle(g_fhTable, h);
    return Mapped(result);
}

// Answers through the result byte, which starts at 0. A failed stat, whatever its cause, leaves it
// at 0 and still returns QEL_VESK_OK, so callers must look at the byte and not at the status.
QelVeskStatus qelVeskNativeExists(ChunkHeader* chunk) {
    auto& c = *static_cast<PathChunk*>(chunk);
    auto* result = static_cast<uint8_t*>(c.result);
    *result = 0;
    const char* path = PathOf(c.path);
    VESK_TRACE(kTraceIo, "io", "Exists", "(\"%s\")\n", Printable(path));
    KernelStatRecord st{};
    const int32_t stated = ProfiledStat(chunk, path, st);
    if (stated < 0) {
        VESK_TRACE(kTraceIo, "io", "qelVeskNativeStat", "error 0x%08X\n",
                   static_cast<uint32_t>(stated));
        return QEL_VESK_OK;
    }
    VESK_TRACE(kTraceIo, "io", "Exists", "found, ISDIR = %d, ISFILE = %d\n",
               IsDirectory(st) ? 1 : 0, IsRegular(st) ? 1 : 0);
    // Something that is neither a regular file nor a directory, such as a device, gives 1 for
    // CHUNK_EXISTS and 0 for the other two types.
    if (c.type == CHUNK_EXISTS) *result = 1;
    if (c.type == CHUNK_FILE_EXISTS) *result = IsRegular(st) ? 1 : 0;
    if (c.type == CHUNK_DIR_EXISTS) *result = IsDirectory(st) ? 1 : 0;
    return QEL_VESK_OK;
}

QelVeskStatus qelVeskNativeDirCreate(ChunkHeader* chunk) {
    auto& c = *static_cast<DirCreateChunk*>(chunk);
    const char* path = PathOf(c.path);
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeDirCreate", "(\"%s\",mode=(octal)0%o)\n",
               Printable(path), c.mode);
    return Mapped(KernelMkdir(path, static_cast<int32_t>(c.mode)));
}

QelVeskStatus qelVeskNativeDirDelete(ChunkHeader* chunk) {
    const char* path = PathOf(static_cast<PathChunk*>(chunk)->path);
    VESK_TRACE(kTraceIo, "io", "DirDelete", "(\"%s\")\n", Printable(path));
    return Mapped(KernelRmdir(path));
}

QelVeskStatus qelVeskNativeFileDelete(ChunkHeader* chunk) {
    const char* path = PathOf(static_cast<PathChunk*>(chunk)->path);
    VESK_TRACE(kTraceIo, "io", "FileDelete", "(\"%s\")\n", Printable(path));
    return Mapped(KernelUnlink(path));
}

// Asks the kernel for the size by path, independent of the size any open handle has recorded. The
// result is written only on success.
QelVeskStatus qelVeskNativeFileSize(ChunkHeader* chunk) {
    auto& c = *static_cast<PathChunk*>(chunk);
    const char* path = PathOf(c.path);
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeStat", "(\"%s\")\n", Printable(path));
    KernelStatRecord st{};
    const int32_t stated = ProfiledStat(chunk, path, st);
    if (stated < 0) {
        VESK_TRACE(kTraceIo, "io", "qelVeskNativeStat", "error 0x%08X\n",
                   static_cast<uint32_t>(stated));
        return KernelErrorToVesk(stated);
    }
    if (IsDirectory(st)) return QEL_VESK_ERROR_NOT_A_FILE;
    *static_cast<int64_t*>(c.result) = st.size;
    return QEL_VESK_OK;
}

QelVeskStatus qelVeskNativeDelete(ChunkHeader* chunk) {
    const char* path = PathOf(static_cast<PathChunk*>(chunk)->path);
    VESK_TRACE(kTraceIo, "io", "Delete", "(\"%s\")\n", Printable(path));
    KernelStatRecord st{};
    // The stat decides which call removes the path, since directories need rmdir and everything
    // else unlink. A missing path already fails here with the stat's error.
    const int32_t stated = ProfiledStat(chunk, path, st);
    if (stated < 0) {
        VESK_TRACE(kTraceIo, "io", "Delete", "qelVeskNativeStat error 0x%08X\n",
                   static_cast<uint32_t>(stated));
        return KernelErrorToVesk(stated);
    }
    return Mapped(IsDirectory(st) ? KernelRmdir(path) : KernelUnlink(path));
}

QelVeskStatus qelVeskNativeStat(ChunkHeader* chunk) {
    auto& c = *static_cast<StatChunk*>(chunk);
    KernelStatRecord st{};
    int32_t result;
    // Handle 0 means the stat is made by path; any other value must belong to an open handle, and
    // the chunk's path is then ignored.
    if (c.fh == 0) {
        const char* path = PathOf(c.path);
        if (path == nullptr) {
            // Reported all the same, as an empty call.
            IOProfile(ProfileEvent::kStat, chunk, path).Time([] { return 0; });
            return QEL_VESK_ERROR_BAD_PATH;
        }
        VESK_TRACE(kTraceIo, "io", "qelVeskNativeStat", "(\"%s\")\n", path);
        result = ProfiledStat(chunk, path, st);
    } else {
        FHRecord* fh = LookupFH(c.fh);
        if (fh == nullptr) return QEL_VESK_ERROR_BAD_FH;
        const char* path = HashedPathOps::Text(fh->path);
        IOProfile profile(ProfileEvent::kStat, chunk, path);
        VESK_TRACE(kTraceIo, "io", "qelVeskNativeFHStat", "(fd=%d) path=\"%s\"\n", Descriptor(*fh),
                   Printable(path));
        result = profile.Time([&] { return KernelFileStat(Descriptor(*fh), &st); });
    }
    if (result < 0) {
        VESK_TRACE(kTraceIo, "io", "qelVeskNativeStat/qelVeskNativeFHStat", "error 0x%08X\n",
                   static_cast<uint32_t>(result));
        return KernelErrorToVesk(result);
    }
    // Reached only when the kernel call succeeded, so on an error the caller's record keeps its
    // old contents.
    FillStat(*c.result, st);
    return QEL_VESK_OK;
}

QelVeskStatus qelVeskNativeTruncate(ChunkHeader* chunk) {
    auto& c = *static_cast<TruncateChunk*>(chunk);
    // A handle that is found wins and supplies both descriptor and path. Otherwise the chunk's own
    // path is used with descriptor -1, and without a path either the chunk fails with
    // QEL_VESK_ERROR_BAD_FH.
    FHRecord* fh = c.fh != 0 ? LookupFH(c.fh) : nullptr;
    int32_t descriptor = -1;
    const HashedPath* record = c.path;
    if (fh != nullptr) {
        descriptor = Descriptor(*fh);
        record = &fh->path;
    } else if (record == nullptr) {
        return QEL_VESK_ERROR_BAD_FH;
    }
    if (c.size < 0) return QEL_VESK_ERROR_BAD_SIZE;
    const char* path = PathOf(record);
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeTruncate", "(\"%s\",fd = %d, size=%lld)\n",
               Printable(path), descriptor, static_cast<long long>(c.size));
    const int32_t result = KernelTruncate(path, descriptor, c.size);
    if (result == 0) {
        // Stored outright because RaiseSize can only grow the value. After cutting 1000 bytes to
        // 200, a read at 200 must stop at once.
        if (fh != nullptr) AtomicField(fh->size).store(c.size, std::memory_order_relaxed);
        return QEL_VESK_OK;
    }
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeTruncate", "error 0x%08X\n",
               static_cast<uint32_t>(result));
    return KernelErrorToVesk(result);
}

// Makes no kernel call: at this level a path resolves to itself. The chunk's offset and parameter
// are handed back in the two user words.
QelVeskStatus qelVeskNativeResolve(ChunkHeader* chunk) {
    auto& c = *static_cast<ResolveChunk*>(chunk);
    const char* path = PathOf(c.path);
    if (path == nullptr) return QEL_VESK_ERROR_BAD_PATH;
    StrLCpy(c.result->path, path, sizeof(c.result->path));
    c.result->userWord0 = static_cast<uint64_t>(c.offset);
    c.result->userWord1 = c.param;
    return QEL_VESK_OK;
}

QelVeskStatus qelVeskNativeRename(ChunkHeader* chunk) {
    auto& c = *static_cast<RenameChunk*>(chunk);
    const char* oldPath = PathOf(c.oldPath);
    // The old path is a hashed record and the new one plain text, so each has its own null test.
    // Both are known to be set when the trace prints them.
    if (oldPath == nullptr || c.newPath == nullptr) return QEL_VESK_ERROR_BAD_PATH;
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeRename", "(old=\"%s\", new=\"%s\")\n", oldPath,
               c.newPath);
    return Mapped(KernelRename(oldPath, c.newPath));
}

QelVeskStatus qelVeskNativeChStat(ChunkHeader* chunk) {
    auto& c = *static_cast<ChStatChunk*>(chunk);
    const char* path = PathOf(c.path);
    // Refused before the kernel call, so c.result and the mask are not used without a path.
    if (path == nullptr) {
        VESK_TRACE(kTraceIo, "io", "qelVeskNativeChStat", "(\"Missing path!\")\n");
        return QEL_VESK_ERROR_BAD_PATH;
    }
    KernelChStat(path, c.result, c.mask);
    return QEL_VESK_OK;
}

QelVeskStatus qelVeskNativeDevCtl(ChunkHeader* chunk) {
    auto& c = *static_cast<ControlChunk*>(chunk);
    const char* path = PathOf(c.path);
    if (path == nullptr) return QEL_VESK_ERROR_BAD_PATH;
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeDevCtl",
               "(\"%s\",cmd=%d,arg=%p,arglen=%ld,buf=%p,buflen=%ld)\n", path,
               static_cast<int>(c.command), c.buffers[0].pPtr,
               static_cast<long>(c.buffers[0].length), c.buffers[1].pPtr,
               static_cast<long>(c.buffers[1].length));
    // buffers[0] carries the command's argument and buffers[1] its data buffer, each with its own
    // length; qelVeskNativeIoCtl uses the same layout.
    KernelDevCtl(path, c.command, c.buffers[0].pPtr, static_cast<uint64_t>(c.buffers[0].length),
                 c.buffers[1].pPtr, static_cast<uint64_t>(c.buffers[1].length));
    return QEL_VESK_OK;
}

QelVeskStatus qelVeskNativeIoCtl(ChunkHeader* chunk) {
    auto& c = *static_cast<ControlChunk*>(chunk);
    FHRecord* fh = LookupFH(c.fh);
    // A handle can exist without a descriptor, before its open has succeeded or while it is being
    // closed, so finding the record is not enough.
    if (fh == nullptr || Descriptor(*fh) == -1) return QEL_VESK_ERROR_BAD_FH;
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeIoCtl",
               "(fh=%ld,cmd=%d,arg=%p,arglen=%ld,buf=%p,buflen=%ld)\n", static_cast<long>(c.fh),
               static_cast<int>(c.command), c.buffers[0].pPtr,
               static_cast<long>(c.buffers[0].length), c.buffers[1].pPtr,
               static_cast<long>(c.buffers[1].length));
    KernelIoCtl(Descriptor(*fh), c.command, c.buffers[0].pPtr,
                static_cast<uint64_t>(c.buffers[0].length), c.buffers[1].pPtr,
                static_cast<uint64_t>(c.buffers[1].length));
    return QEL_VESK_OK;
}

QelVeskStatus qelVeskNativeSync(ChunkHeader* chunk) {
    auto& c = *static_cast<SyncChunk*>(chunk);
    const char* path = PathOf(c.path);
    IOProfile profile(ProfileEvent::kSync, chunk, path);
    VESK_TRACE(kTraceIo, "io", "qelVeskNativeSync", "for path=\"%s\", flags=0x%x\n",
               Printable(path), c.flags);
    // A null path is not refused here: it is passed on to KernelSync as it is, and only the trace
    // replaces it with printable text.
    profile.Time([&] { return KernelSync(path, c.flags); });
    return QEL_VESK_OK;
}

}  // namespace vesk2
