#include "vesk2/filters/overlay_merge.h"

#include "vesk2/core/log.h"
#include "vesk2/core/storage_pool.h"
#include "vesk2/filters/overlay.h"
#include "vesk2/native/executors.h"
#include "vesk2/native/kernel_error_map.h"
#include "vesk2/platform/text.h"

namespace vesk2 {
namespace {

inline constexpr uint32_t kMergeUnit = 8;
inline constexpr uint32_t kMergeMaxUnits = 0x80000;
inline constexpr uint64_t kMergeMaxArea =
    uint64_t{kMergeMaxUnits} * kMergeUnit + kMergeMaxUnits / 8;
inline constexpr uint32_t kEntryUnits = sizeof(MergedEntry) / kMergeUnit;
inline constexpr uint32_t kDirectoryUnits = sizeof(MergedDirectory) / kMergeUnit;
inline constexpr uint64_t kPathSize = 1024;

bool HasTerminator(const char* text, uint64_t size) {
    for (uint64_t i = 0; i < size; ++i) {
        if (text[i] == '\0') return true;
    }
    return false;
}

bool SameName(const KernelDirRecord& a, const KernelDirRecord& b) {
    return MemCmp(a.name, b.name, sizeof(a.name)) == 0;
}

void* PoolAllocate(StoragePool& pool, uint32_t units) {
    const uint32_t index = PoolOps::Allocate(pool, units);
    return index == kPoolNoUnit ? nullptr : PoolOps::Unit(pool, index);
}

// The kernel's directory calls, each reported to the profiling callback with chunk id 0xFFFF.
int32_t ProfiledDirOpen(int64_t* descriptor, const char* path, KernelDirBuffer* buffer) {
    IOProfile profile(ProfileEvent::kDirOpen, nullptr, path);
    profile.Begin();
    const int32_t result = KernelDirOpen(descriptor, path, buffer);
    profile.End();
    return result;
}

int32_t ProfiledDirRead(int32_t descriptor, KernelDirRecord* record, KernelDirBuffer* buffer,
                        const char* path) {
    IOProfile profile(ProfileEvent::kDirRead, nullptr, path);
    profile.Begin();
    const int32_t result = KernelDirRead(descriptor, record, buffer);
    profile.End();
    return result;
}

void ProfiledDirClose(int32_t descriptor, const char* path) {
    IOProfile profile(ProfileEvent::kDirClose, nullptr, path);
    profile.Begin();
    KernelDirClose(descriptor);
    profile.End();
}

int32_t Fail(int depth, int32_t status) {
    VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen", "%d> returning %d\n", depth, status);
    return status;
}

}  // namespace

namespace Overlay {

QelVeskStatus AddEntryToDirHandle(StoragePool& pool, MergedDirectory& dir,
                                  const KernelDirRecord& record, const KernelStatRecord& stat) {
    auto* entry = static_cast<MergedEntry*>(PoolAllocate(pool, kEntryUnits));
    if (entry == nullptr) {
        VESK_TRACE(kTraceOverlay, "ovrly", "AddEntryToDirHandle", "buffer isn't big enough\n");
        return QEL_VESK_ERROR_BAD_SIZE;
    }
    MemCpy(&entry->record, &record, sizeof(record));
    MemCpy(&entry->stat, &stat, sizeof(stat));
    entry->next = nullptr;
    entry->zero = 0;
    if (dir.first == nullptr) {
        dir.first = dir.last = dir.cursor = entry;
    } else {
        dir.last->next = entry;
        dir.last = entry;
    }
    VESK_TRACE(kTraceOverlay, "ovrly", "AddEntryToDirHandle", "added %s\n", entry->record.name);
    return QEL_VESK_OK;
}

bool MapPath(uint32_t process, const char* path, const QelVeskOverlayRecord& e, uint8_t lowest,
             uint8_t highest, char* out) {
    const auto order = static_cast<uint8_t>(e.order);
    if (!(e.pid == 0xFFFFFFFFu || e.pid == process) || order < lowest || order > highest)
        return false;
    const uint64_t n = e.dstLength;
    if (n != 0 && (StrNCmp(path, e.dst, n) != 0 || StrLen(path) < n)) return false;
    const bool boundary = n == 0 || e.dst[n - 1] == '/' || e.dst[n - 1] == '\\' ||
                          path[n] == '\0' || path[n] == '/' || path[n] == '\\';
    if (!boundary) return false;
    char joined[kPathSize];
    StrLCpy(joined, e.src, sizeof(joined));
    StrLCat(joined, "/", sizeof(joined));
    if (StrLCat(joined, path + n, sizeof(joined)) >= sizeof(joined)) return false;
    return qelVeskPathNormalize(out, joined, kPathSize) < kPathSize;
}

int32_t DHOpenLayer(MergeContext& ctx, MergedDirectory** out, const char* path, int32_t startIndex,
                    int depth) {
    VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen", "%d> %s buffer: %s\n", depth,
               ctx.pool != nullptr ? "with" : "without", path);
    if (!HasTerminator(path, kPathSize)) return static_cast<int32_t>(QEL_VESK_ERROR_PATH_TOO_LONG);
    char directory[kPathSize];
    uint64_t length = qelVeskPathNormalize(directory, path, kPathSize);
    if (length > kPathSize - 1) return static_cast<int32_t>(QEL_VESK_ERROR_BAD_PATH);
    uint64_t child = length > 1 ? length + 1 : length;
    MergedDirectory* dir = nullptr;
    if (ctx.pool != nullptr) {
        dir = static_cast<MergedDirectory*>(PoolAllocate(*ctx.pool, kDirectoryUnits));
        if (dir == nullptr) return static_cast<int32_t>(QEL_VESK_ERROR_BAD_SIZE);
        dir->magic = kMergedMagic;
        dir->process = ctx.process;
        dir->nativeDH = -1;
        dir->first = dir->last = dir->cursor = nullptr;
        StrLCpy(dir->path, directory, sizeof(dir->path));
    }
    int32_t failure = 0;
    uint64_t size = sizeof(MergedDirectory);
    int32_t collected = 0;
    HoxRwlockReadLock(g_overlayLock);
    for (int32_t i = startIndex; i < Count() && failure == 0; ++i) {
        const QelVeskOverlayRecord& e = Entry(i);
        char mappedPath[kPathSize];
        const bool mapped =
            MapPath(ctx.process, directory, e, ctx.lowestOrder, ctx.highestOrder, mappedPath);
        const bool into = length < e.dstLength && StrNCmp(e.dst, directory, length) == 0 &&
                          child != 0 && (e.dst[child - 1] == '/' || e.dst[child - 1] == '\\');
        if (mapped) {
            VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen", "%d> layer %d overlays onto %s\n", depth,
                       i, directory);
        }
        if (into) {
            VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen", "%d> layer %d overlays into %s\n", depth,
                       i, directory);
        }
        if (mapped && e.type == QEL_VESK_OVERLAY_TYPE_OPAQUE) {
            StrLCpy(directory, mappedPath, sizeof(directory));
            length = StrLen(directory);
            child = length > 1 ? length + 1 : length;
            continue;
        }
        if (mapped) {
            MergedDirectory* sub = nullptr;
            const int32_t r = DHOpenLayer(ctx, &sub, mappedPath, i + 1, depth + 1);
            if (r < 0) {
                // Running out of merge area must not pass for a shorter listing.
                if (ctx.pool != nullptr &&
                    static_cast<QelVeskStatus>(r) == QEL_VESK_ERROR_BAD_SIZE) {
                    failure = r;
                }
                continue;
            }
            VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen",
                       "%d> recursively opened %s overlaid dir %s\n", depth,
                       e.type == QEL_VESK_OVERLAY_TYPE_NEWER ? "newer" : "translucent", mappedPath);
            ++collected;
            if (dir == nullptr) {
                size += static_cast<uint64_t>(r);
            } else {
                if (sub->first != nullptr) {
                    if (dir->first == nullptr) {
                        dir->first = sub->first;
                        dir->cursor = sub->first;
                    } else {
                        dir->last->next = sub->first;
                    }
                    dir->last = sub->last;
                }
                sub->first = sub->last = sub->cursor = nullptr;
                while (DHRead(sub, &ctx.record, &ctx.stat, ctx.lowestOrder, ctx.highestOrder,
                              ctx.buffer) == QEL_VESK_OK) {
                    ++collected;
                    size += sizeof(MergedEntry);
                    if (AddEntryToDirHandle(*ctx.pool, *dir, ctx.record, ctx.stat) != QEL_VESK_OK) {
                        VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen",
                                   "%d> unable to add to DirHandle\n", depth);
                        failure = static_cast<int32_t>(QEL_VESK_ERROR_BAD_SIZE);
                        break;
                    }
                }
                CloseLayers(sub);
            }
            VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen", "%d> closed overlaid dir %s\n", depth,
                       mappedPath);
            continue;
        }
        if (!into) continue;
        size += sizeof(MergedEntry);
        if (dir == nullptr) continue;
        uint64_t end = child;
        while (e.dst[end] != '\0' && e.dst[end] != '/' && e.dst[end] != '\\') ++end;
        const bool atSeparator = e.dst[end] != '\0';
        char childPath[kPathSize];
        MemCpy(childPath, e.dst, end);
        childPath[end] = '\0';
        MemSet(&ctx.record, 0, sizeof(ctx.record));
        const char* name = childPath + child;
        while (*name == '/' || *name == '\\') ++name;
        StrLCpy(ctx.record.name, name, sizeof(ctx.record.name));
        VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen", "%d> filling in stat block\n", depth);
        const int32_t s = NativeStatSyncFromIndex(ctx.process, 0, childPath, &ctx.stat, ctx.path2,
                                                  i, ctx.lowestOrder, ctx.highestOrder);
        bool append = s == 0;
        if (s != 0 && atSeparator) {
            MemSet(&ctx.stat, 0, sizeof(ctx.stat));
            ctx.stat.mode = 0x41FF;
            append = true;
        } else if (s != 0) {
            VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen", "%d> unable to stat\n", depth);
        }
        if (append) {
            ++collected;
            if (AddEntryToDirHandle(*ctx.pool, *dir, ctx.record, ctx.stat) != QEL_VESK_OK) {
                failure = static_cast<int32_t>(QEL_VESK_ERROR_BAD_SIZE);
            }
        }
    }
    if (failure == 0 && dir == nullptr && depth > 0) {
        int64_t descriptor = -1;
        if (ProfiledDirOpen(&descriptor, directory, ctx.buffer) == 0) {
            while (ProfiledDirRead(static_cast<int32_t>(descriptor), &ctx.record, ctx.buffer,
                                   directory) > 0) {
                size += sizeof(MergedEntry);
            }
            ProfiledDirClose(static_cast<int32_t>(descriptor), directory);
        }
    }
    if (failure == 0 && dir != nullptr) {
        int64_t descriptor = -1;
        const int32_t e = ProfiledDirOpen(&descriptor, directory, ctx.buffer);
        if (e == 0) {
            VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen", "%d> opened original dir %s\n", depth,
                       directory);
            dir->nativeDH = descriptor;
        } else {
            VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen", "%d> no real dir at %s, err = %d\n", depth,
                       directory, e);
            bool created = false;
            for (int32_t i = 0; i < Count() && !created; ++i) {
                created = StrNCmp(Entry(i).dst, directory, kOverlayTextSize) == 0;
            }
            if (collected == 0 && !created) {
                VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen",
                           "%d> BAD_PATH because dir doesn't exist and not created by overlay\n",
                           depth);
                failure = static_cast<int32_t>(KernelErrorToVesk(e));
            }
        }
        if (failure == 0 && collected > 0) {
            for (MergedEntry* a = dir->first; a != nullptr; a = a->next) {
                MergedEntry* previous = a;
                for (MergedEntry* b = a->next; b != nullptr;) {
                    MergedEntry* next = b->next;
                    if (SameName(a->record, b->record)) {
                        VESK_TRACE(kTraceOverlay, "ovrly", "DHOpen",
                                   "%d> removing duplicate entry for %s\n", depth, b->record.name);
                        previous->next = next;
                        const auto index = static_cast<uint32_t>(
                            (reinterpret_cast<uint8_t*>(b) - ctx.pool->base) / kMergeUnit);
                        PoolOps::Free(*ctx.pool, index, kEntryUnits);
                    } else {
                        previous = b;
                    }
                    b = next;
                }
            }
            MergedEntry* last = dir->first;
            while (last != nullptr && last->next != nullptr) last = last->next;
            dir->last = last;
            dir->cursor = dir->first;
        }
    }
    if (failure != 0 && dir != nullptr && dir->magic == kMergedMagic) CloseLayers(dir);
    HoxRwlockReadUnlock(g_overlayLock);
    if (failure != 0) return Fail(depth, failure);
    *out = dir;
    const uint64_t needed = (size + (size + 7) / 8 + 7) & ~uint64_t{7};
    return static_cast<int32_t>(needed);
}

int32_t OpenMergedDirectory(uint32_t process, MergedDirectory** out, const char* path,
                            uint8_t lowestOrder, uint8_t highestOrder, void* mergeArea,
                            uint64_t mergeAreaSize, KernelDirBuffer* dirBuffer) {
    MergeContext ctx{};
    ctx.process = process;
    ctx.lowestOrder = lowestOrder;
    ctx.highestOrder = highestOrder;
    const bool borrowed = dirBuffer == nullptr;
    ctx.buffer = borrowed ? KernelDirBufferLock() : dirBuffer;
    StoragePool pool;
    pool.name = "dh";
    pool.poison = false;
    int32_t result;
    if (mergeArea != nullptr) {
        // The pool takes at most 0x80000 units: a larger area is used only as far as that.
        if (mergeAreaSize > kMergeMaxArea) mergeAreaSize = kMergeMaxArea;
        if (mergeAreaSize < sizeof(MergedDirectory)) {
            result = static_cast<int32_t>(QEL_VESK_ERROR_BAD_SIZE);
        } else if (reinterpret_cast<uintptr_t>(mergeArea) % 8 != 0) {
            result = static_cast<int32_t>(QEL_VESK_ERROR_BAD_ALIGNMENT);
        } else {
            const QelVeskStatus status =
                PoolOps::Initialize(pool, mergeArea, mergeAreaSize, kMergeMaxUnits, kMergeUnit, 8);
            result = status != QEL_VESK_OK ? static_cast<int32_t>(status) : 0;
        }
        if (result == 0) {
            ctx.pool = &pool;
            result = DHOpenLayer(ctx, out, path, 0, 0);
        }
    } else {
        result = DHOpenLayer(ctx, out, path, 0, 0);
    }
    if (borrowed) KernelDirBufferUnlock(ctx.buffer);
    return result;
}

QelVeskStatus DHRead(MergedDirectory* dir, KernelDirRecord* record, KernelStatRecord* stat,
                     uint8_t lowestOrder, uint8_t highestOrder, KernelDirBuffer* dirBuffer) {
    if (dir == nullptr || dir->magic != kMergedMagic || dir->process != kOverlayProcess) {
        return QEL_VESK_ERROR_BAD_DH;
    }
    if (dir->cursor != nullptr) {
        MemCpy(record, &dir->cursor->record, sizeof(*record));
        MemCpy(stat, &dir->cursor->stat, sizeof(*stat));
        dir->cursor = dir->cursor->next;
        VESK_TRACE(kTraceOverlay, "ovrly", "DHRead", "from overlay: %s\n", record->name);
        return QEL_VESK_OK;
    }
    if (dir->nativeDH == -1) {
        VESK_TRACE(kTraceOverlay, "ovrly", "DHRead", "no more entries\n");
        return QEL_VESK_ERROR_EOF;
    }
    for (;;) {
        const int32_t r =
            ProfiledDirRead(static_cast<int32_t>(dir->nativeDH), record, dirBuffer, dir->path);
        if (r == 0) {
            VESK_TRACE(kTraceOverlay, "ovrly", "DHRead", "no more entries\n");
            return QEL_VESK_ERROR_EOF;
        }
        if (r < 0) {
            VESK_TRACE(kTraceOverlay, "ovrly", "DHRead", "error 0x%08X\n",
                       static_cast<uint32_t>(r));
            return KernelErrorToVesk(r);
        }
        bool duplicate = false;
        for (MergedEntry* e = dir->first; e != nullptr && !duplicate; e = e->next) {
            duplicate = SameName(e->record, *record);
        }
        if (duplicate) {
            VESK_TRACE(kTraceOverlay, "ovrly", "DHRead", "skipped duplicate: %s\n", record->name);
            continue;
        }
        VESK_TRACE(kTraceOverlay, "ovrly", "DHRead", "from dh: %s\n", record->name);
        MemSet(stat, 0, sizeof(*stat));
        char full[kPathSize];
        StrLCpy(full, dir->path, sizeof(full));
        StrLCat(full, "/", sizeof(full));
        if (StrLCat(full, record->name, sizeof(full)) >= sizeof(full)) {
            VESK_TRACE(kTraceOverlay, "ovrly", "DHRead", " path too long%s/%s\n", dir->path,
                       record->name);
            return QEL_VESK_OK;
        }
        char scratch[kPathSize];
        if (NativeStatSyncFromIndex(kOverlayProcess, 0, full, stat, scratch, 0, lowestOrder,
                                    highestOrder) != 0) {
            VESK_TRACE(kTraceOverlay, "ovrly", "DHRead", "unable to stat file/dir %s\n", full);
            MemSet(stat, 0, sizeof(*stat));
        }
        return QEL_VESK_OK;
    }
}

QelVeskStatus DHReadNext(MergedDirectory* dir, KernelDirRecord* record, KernelStatRecord* stat,
                         KernelDirBuffer* dirBuffer) {
    return DHRead(dir, record, stat, 0, 255, dirBuffer);
}

QelVeskStatus CloseLayers(MergedDirectory* dir) {
    if (dir == nullptr || dir->magic != kMergedMagic || dir->process != kOverlayProcess) {
        return QEL_VESK_ERROR_BAD_DH;
    }
    if (dir->nativeDH != -1) {
        ProfiledDirClose(static_cast<int32_t>(dir->nativeDH), dir->path);
        dir->nativeDH = -1;
    }
    dir->magic = kMergedClosed;
    return QEL_VESK_OK;
}

}  // namespace Overlay
}  // namespace vesk2
