// The executors of directory handles: open, read and close of merged directories.
#include <atomic>

#include "vesk2/core/log.h"
#include "vesk2/filters/overlay.h"
#include "vesk2/filters/overlay_merge.h"
#include "vesk2/native/executors.h"
#include "vesk2/platform/text.h"

namespace vesk2 {
namespace {

inline constexpr int64_t kDirBufferSize = sizeof(KernelDirBuffer);

MergedDirectory* Merged(const DHRecord& dh) {
    return reinterpret_cast<MergedDirectory*>(static_cast<uintptr_t>(dh.nativeDH));
}

const char* Printable(const char* text) {
    return text != nullptr ? text : "(null)";
}

}  // namespace

namespace Overlay {

QelVeskStatus DHOpen(ChunkHeader* chunk) {
    auto& c = *static_cast<DHOpenChunk*>(chunk);
    DHRecord* dh = LookupDH(c.dh);
    if (dh == nullptr) return QEL_VESK_ERROR_BAD_DH;
    const char* path = c.path != nullptr ? HashedPathOps::Text(*c.path) : nullptr;
    IOProfile profile(ProfileEvent::kDirOpen, chunk, path);
    profile.Begin();
    auto* buffer = static_cast<uint8_t*>(dh->dhBuffer);
    MergedDirectory* merged = nullptr;
    if (dh->dhBufferSize > kDirBufferSize) {
        const int32_t r =
            OpenMergedDirectory(kOverlayProcess, &merged, path, 0, 255, buffer + kDirBufferSize,
                                static_cast<uint64_t>(dh->dhBufferSize - kDirBufferSize),
                                reinterpret_cast<KernelDirBuffer*>(buffer));
        if (r >= 0) {
            profile.End();
            dh->nativeDH = static_cast<int64_t>(reinterpret_cast<uintptr_t>(merged));
            return QEL_VESK_OK;
        }
        if (static_cast<QelVeskStatus>(r) != QEL_VESK_ERROR_BAD_SIZE) {
            profile.End();
            VESK_TRACE(kTraceIo, "io", "Overlay::DHOpen", "error 0x%08X\n",
                       static_cast<uint32_t>(r));
            return static_cast<QelVeskStatus>(r);
        }
    }
    // Too small a buffer: the caller learns from the op's count how large one must be.
    const int32_t n = OpenMergedDirectory(
        kOverlayProcess, &merged, path, 0, 255, nullptr, 0,
        dh->dhBufferSize >= kDirBufferSize ? reinterpret_cast<KernelDirBuffer*>(buffer) : nullptr);
    profile.End();
    if (n > 0 && c.actCount != nullptr) {
        const int64_t needed = kDirBufferSize + n;
        *c.actCount = needed > dh->dhBufferSize ? needed : -1;
    }
    VESK_TRACE(kTraceIo, "io", "Overlay::DHOpen", "error 0x%08X\n",
               static_cast<uint32_t>(QEL_VESK_ERROR_BAD_SIZE));
    return QEL_VESK_ERROR_BAD_SIZE;
}

QelVeskStatus DHReadSync(ChunkHeader* chunk) {
    auto& c = *static_cast<TransferChunk*>(chunk);
    DHRecord* dh = LookupDH(c.fh);
    if (dh == nullptr) return QEL_VESK_ERROR_BAD_DH;
    const char* dirPath = HashedPathOps::Text(dh->path);
    IOProfile profile(ProfileEvent::kDirRead, chunk, dirPath);
    KernelDirRecord record{};
    KernelStatRecord stat{};
    auto* entry = static_cast<QelVeskDirEntry*>(c.buffer);
    MemSet(entry, 0, sizeof(*entry));
    profile.Begin();
    const QelVeskStatus r =
        DHReadNext(Merged(*dh), &record, &stat, static_cast<KernelDirBuffer*>(dh->dhBuffer));
    profile.End();
    if (r == QEL_VESK_OK) {
        // The directory part is normalised and the name appended as it is: a name may hold
        // characters that the normaliser would read as separators.
        char directory[1024];
        const uint64_t length = qelVeskPathNormalize(directory, dirPath, sizeof(directory));
        if (length >= sizeof(directory)) return QEL_VESK_ERROR_PATH_TOO_LONG;
        char full[1024];
        full[0] = '\0';
        if (!(length == 1 && directory[0] == '.')) {
            StrLCpy(full, directory, sizeof(full));
            if (directory[length - 1] != '/') StrLCat(full, "/", sizeof(full));
        }
        if (StrLCat(full, record.name, sizeof(full)) >= sizeof(full))
            return QEL_VESK_ERROR_PATH_TOO_LONG;
        const uint64_t fullLength = StrLen(full);
        const uint64_t nameLength = StrLen(record.name);
        MemCpy(entry->fullPath, full, fullLength + 1);
        entry->fullPathLength = static_cast<uint16_t>(fullLength);
        entry->nameLength = static_cast<uint16_t>(nameLength);
        entry->offsetToName = static_cast<uint16_t>(fullLength - nameLength);
        std::atomic_ref<uint64_t>(dh->entriesRead).fetch_add(1);
        QelVeskStat full80;
        FillStat(full80, stat);
        entry->statFlags = full80.statFlags;
        entry->fileSize = stat.size;
        return QEL_VESK_OK;
    }
    if (r == QEL_VESK_ERROR_EOF) {
        VESK_TRACE(kTraceIo, "io", "Overlay::DHReadSync", "EOF\n");
    } else {
        VESK_TRACE(kTraceIo, "io", "Overlay::DHReadSync", "error 0x%08X\n", r);
    }
    return r;
}

QelVeskStatus DHCloseSync(ChunkHeader* chunk) {
    const uint32_t h = static_cast<HandleChunk*>(chunk)->fh;
    DHRecord* dh = LookupDH(h);
    if (dh == nullptr) return QEL_VESK_ERROR_BAD_DH;
    const char* path = HashedPathOps::Text(dh->path);
    IOProfile profile(ProfileEvent::kDirClose, chunk, path);
    VESK_TRACE(kTraceIo, "io", "Overlay::DHCloseSync", "(fd=%lld=\"%s\")\n",
               static_cast<long long>(dh->nativeDH), Printable(path));
    profile.Begin();
    const QelVeskStatus r = CloseLayers(Merged(*dh));
    profile.End();
    HandleOps::FreeHandle(g_dhTable, h);
    if (r != 0) VESK_TRACE(kTraceIo, "io", "DHClose", "error 0x%08X\n", r);
    return r;
}

}  // namespace Overlay

void InstallDirectoryExecutors() {
    ExecutorTable& table = NativeExecutorTable();
    table[CHUNK_DH_OPEN] = Overlay::DHOpen;
    table[CHUNK_DH_READ] = Overlay::DHReadSync;
    table[CHUNK_DH_CLOSE] = Overlay::DHCloseSync;
}

}  // namespace vesk2
