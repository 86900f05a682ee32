#include "vesk2/filters/overlay.h"

#include <cstring>

#include "vesk2/core/chunk.h"
#include "vesk2/core/log.h"
#include "vesk2/core/params.h"
#include "vesk2/native/executors.h"
#include "vesk2/native/kernel_calls.h"
#include "vesk2/platform/text.h"

namespace vesk2 {
namespace {

struct OverlayTable {
    int32_t count = 0;
    QelVeskOverlayRecord entries[kMaxOverlays];
    int32_t nextOverlayId = 1;
};

OverlayTable g_overlays GUARDED_BY(g_overlayLock);

bool HasTerminator(const char* text, uint64_t size) {
    for (uint64_t i = 0; i < size; ++i) {
        if (text[i] == '\0') return true;
    }
    return false;
}

bool IsBoundary(char c) {
    return c == '/' || c == ':' || c == '\\';
}

uint8_t Order(const QelVeskOverlayRecord& e) {
    return static_cast<uint8_t>(e.order);
}

bool Visible(const QelVeskOverlayRecord& e) {
    return e.order >= 0 && e.pid == kOverlayProcess;
}

QelVeskStatus Prepare(const QelVeskOverlayRecord& in, QelVeskOverlayRecord& entry) {
    if (in.type > QEL_VESK_OVERLAY_TYPE_WRITABLE) return QEL_VESK_ERROR_BAD_OVERLAY;
    if (!HasTerminator(in.dst, kOverlayTextSize) || !HasTerminator(in.src, kOverlayTextSize)) {
        return QEL_VESK_ERROR_PATH_TOO_LONG;
    }
    std::memset(&entry, 0, sizeof(entry));
    entry.type = in.type;
    entry.order = in.order;
    entry.pid = in.pid;
    const uint64_t dst = qelVeskPathNormalize(entry.dst, in.dst, kOverlayTextSize);
    const uint64_t src = qelVeskPathNormalize(entry.src, in.src, kOverlayTextSize);
    if (dst >= kOverlayTextSize || src >= kOverlayTextSize) return QEL_VESK_ERROR_BAD_PATH;
    entry.dstLength = static_cast<uint16_t>(dst);
    entry.srcLength = static_cast<uint16_t>(src);
    return QEL_VESK_OK;
}

// Inserts before the first entry of equal or greater order (so the newest comes first).
void InsertEntry(const QelVeskOverlayRecord& entry) REQUIRES(g_overlayLock) {
    int32_t at = 0;
    while (at < g_overlays.count && Order(g_overlays.entries[at]) < Order(entry)) ++at;
    for (int32_t i = g_overlays.count; i > at; --i)
        g_overlays.entries[i] = g_overlays.entries[i - 1];
    g_overlays.entries[at] = entry;
    ++g_overlays.count;
}

void RemoveEntry(int32_t index) REQUIRES(g_overlayLock) {
    for (int32_t i = index; i + 1 < g_overlays.count; ++i)
        g_overlays.entries[i] = g_overlays.entries[i + 1];
    --g_overlays.count;
}

int32_t FindVisible(int32_t id) REQUIRES_SHARED(g_overlayLock) {
    for (int32_t i = 0; i < g_overlays.count; ++i) {
        const QelVeskOverlayRecord& e = g_overlays.entries[i];
        if (static_cast<int32_t>(e.id) == id && Visible(e)) return i;
    }
    return -1;
}

void TraceList() REQUIRES_SHARED(g_overlayLock) {
    if (!TraceOn(kTraceOverlay)) return;
    for (int32_t i = 0; i < g_overlays.count; ++i) {
        const QelVeskOverlayRecord& e = g_overlays.entries[i];
        VESK_TRACE(kTraceOverlay, "ovrly", "Add",
                   "list[%d] = { pid 0x%08X, id %d, order %d, src %s, dst %s }\n", i, e.pid,
                   static_cast<int>(e.id), Order(e), e.src, e.dst);
    }
}

void TraceNotFound(const char* name) {
    VESK_TRACE(kTraceOverlay, "ovrly", name,
               "Couldn't find a matching overlay ID that is visible to this process.\n");
}

void TraceUnprivileged(const char* name) {
    VESK_TRACE(kTraceOverlay, "ovrly", name, "This process or thread is not privileged.\n");
}

}  // namespace

namespace Overlay {

int32_t Count() NO_THREAD_SAFETY_ANALYSIS {
    return g_overlays.count;
}
const QelVeskOverlayRecord& Entry(int32_t index) NO_THREAD_SAFETY_ANALYSIS {
    return g_overlays.entries[index];
}

QelVeskStatus CopyRecord(const QelVeskOverlayRecord* in, QelVeskOverlayRecord* out) {
    if (in == nullptr || out == nullptr) return QEL_VESK_ERROR_BAD_PTR;
    if (in->type > QEL_VESK_OVERLAY_TYPE_WRITABLE || in->order < 0)
        return QEL_VESK_ERROR_BAD_OVERLAY;
    if (!HasTerminator(in->dst, kOverlayTextSize) || !HasTerminator(in->src, kOverlayTextSize)) {
        return QEL_VESK_ERROR_PATH_TOO_LONG;
    }
    QelVeskOverlayRecord copy{};
    copy.type = in->type;
    copy.order = in->order;
    copy.dstLength = static_cast<uint16_t>(StrLen(in->dst));
    copy.srcLength = static_cast<uint16_t>(StrLen(in->src));
    copy.pid = kOverlayProcess;
    copy.id = 0;
    std::memcpy(copy.dst, in->dst, copy.dstLength + 1);
    std::memcpy(copy.src, in->src, copy.srcLength + 1);
    *out = copy;
    return QEL_VESK_OK;
}

QelVeskStatus Add(uint32_t process, const QelVeskOverlayRecord* record, int32_t* pId) {
    VESK_TRACE(kTraceOverlay, "ovrly", "Add",
               "currentProcess=0x%08x, targetProcess=0x%08x, src=%s, dst=%s\n", kOverlayProcess,
               process, record != nullptr ? record->src : "", record != nullptr ? record->dst : "");
    if (pId == nullptr) return QEL_VESK_ERROR_BAD_PTR;
    *pId = 0;
    if (process != kOverlayProcess) {
        TraceUnprivileged("Add");
        return QEL_VESK_ERROR_ACCESS;
    }
    if (record == nullptr) return QEL_VESK_ERROR_BAD_PTR;
    QelVeskOverlayRecord entry;
    const QelVeskStatus prepared = Prepare(*record, entry);
    if (prepared != QEL_VESK_OK) return prepared;
    entry.pid = kOverlayProcess;
    ScopedWriteLock lock(g_overlayLock);
    QelVeskStatus status = QEL_VESK_OK;
    if (g_overlays.count >= kMaxOverlays) {
        status = QEL_VESK_ERROR_TOO_MANY_OVERLAYS;
    } else {
        entry.id = static_cast<uint32_t>(g_overlays.nextOverlayId);
        g_overlays.nextOverlayId += 1;
        if (g_overlays.nextOverlayId == 0) g_overlays.nextOverlayId = 1;
        InsertEntry(entry);
        VESK_TRACE(kTraceOverlay, "ovrly", "Add", "returning id %d\n", static_cast<int>(entry.id));
        *pId = static_cast<int32_t>(entry.id);
    }
    TraceList();
    return status;
}

QelVeskStatus Remove(uint32_t process, int32_t id) {
    VESK_TRACE(kTraceOverlay, "ovrly", "Remove",
               "currentProcess=0x%08x, targetProcess=0x%08x, id=%d\n", kOverlayProcess, process,
               id);
    if (process != kOverlayProcess) {
        TraceUnprivileged("Remove");
        return QEL_VESK_ERROR_ACCESS;
    }
    ScopedWriteLock lock(g_overlayLock);
    const int32_t index = FindVisible(id);
    QelVeskStatus status = QEL_VESK_OK;
    if (index < 0) {
        TraceNotFound("Remove");
        status = QEL_VESK_ERROR_BAD_OVERLAY;
    } else {
        RemoveEntry(index);
    }
    TraceList();
    return status;
}

QelVeskStatus GetInfo(uint32_t process, int32_t id, QelVeskOverlayRecord* out) {
    VESK_TRACE(kTraceOverlay, "ovrly", "GetInfo",
               "currentProcess=0x%08x, targetProcess=0x%08x, id=%d\n", kOverlayProcess, process,
               id);
    if (out == nullptr) return QEL_VESK_ERROR_BAD_PTR;
    if (process != kOverlayProcess) {
        TraceUnprivileged("GetInfo");
        return QEL_VESK_ERROR_ACCESS;
    }
    ScopedReadLock lock(g_overlayLock);
    const int32_t index = FindVisible(id);
    if (index < 0) {
        TraceNotFound("GetInfo");
        return QEL_VESK_ERROR_BAD_OVERLAY;
    }
    *out = g_overlays.entries[index];
    return QEL_VESK_OK;
}

QelVeskStatus Modify(uint32_t process, int32_t id, const QelVeskOverlayRecord* record) {
    VESK_TRACE(kTraceOverlay, "ovrly", "Modify",
               "currentProcess=0x%08x, targetProcess=0x%08x, id=%d, src=%s, dst=%s\n",
               kOverlayProcess, process, id, record != nullptr ? record->src : "",
               record != nullptr ? record->dst : "");
    if (process != kOverlayProcess) {
        TraceUnprivileged("Modify");
        return QEL_VESK_ERROR_ACCESS;
    }
    if (record == nullptr) return QEL_VESK_ERROR_BAD_PTR;
    QelVeskOverlayRecord entry;
    const QelVeskStatus prepared = Prepare(*record, entry);
    if (prepared != QEL_VESK_OK) return prepared;
    entry.pid = kOverlayProcess;
    entry.id = static_cast<uint32_t>(id);
    ScopedWriteLock lock(g_overlayLock);
    const int32_t index = FindVisible(id);
    if (index < 0) {
        TraceNotFound("Modify");
        return QEL_VESK_ERROR_BAD_OVERLAY;
    }
    if (g_overlays.entries[index].order == entry.order) {
        g_overlays.entries[index] = entry;
    } else {
        RemoveEntry(index);
        InsertEntry(entry);
    }
    return QEL_VESK_OK;
}

QelVeskStatus GetList(uint32_t process, uint8_t lowestOrder, uint8_t highestOrder, int32_t* ids,
                      uint64_t maxIds, uint64_t* pCount) {
    if (ids == nullptr && maxIds != 0) return QEL_VESK_ERROR_BAD_PTR;
    ScopedReadLock lock(g_overlayLock);
    if (ids != nullptr) std::memset(ids, 0, maxIds * sizeof(int32_t));
    uint64_t matches = 0;
    if (process == kOverlayProcess) {
        for (int32_t i = 0; i < g_overlays.count; ++i) {
            const QelVeskOverlayRecord& e = g_overlays.entries[i];
            if (!Visible(e) || Order(e) < lowestOrder || Order(e) > highestOrder) continue;
            if (matches < maxIds) ids[matches] = static_cast<int32_t>(e.id);
            ++matches;
        }
    }
    if (pCount != nullptr) *pCount = matches;
    return QEL_VESK_OK;
}

void RemoveAll(uint32_t process) {
    if (process != kOverlayProcess) return;
    for (;;) {
        int32_t id = -1;
        {
            ScopedReadLock lock(g_overlayLock);
            for (int32_t i = 0; i < g_overlays.count; ++i) {
                const QelVeskOverlayRecord& e = g_overlays.entries[i];
                if (Visible(e) && Order(e) <= 127) {
                    id = static_cast<int32_t>(e.id);
                    break;
                }
            }
        }
        if (id < 0) return;
        Remove(kOverlayProcess, id);
    }
}

QelVeskStatus ResolveSync(uint32_t process, uint32_t mode, const char* path, char* out,
                          uint64_t outSize, uint8_t lowestOrder, uint8_t highestOrder) {
    if (path == nullptr || out == nullptr) return QEL_VESK_ERROR_BAD_PTR;
    if (outSize > kResolveBufferSize) return QEL_VESK_ERROR_BAD_SIZE;
    if (!HasTerminator(path, outSize)) return QEL_VESK_ERROR_PATH_TOO_LONG;
    if (lowestOrder > highestOrder) return QEL_VESK_ERROR_BAD_ORDER;
    std::memmove(out, path, StrLen(path) + 1);
    const OverlayResolveRequest request{process, mode, outSize, lowestOrder, highestOrder};
    char scratch[kResolveBufferSize];
    // The input is kept for the final trace line only: the result may overwrite it in place.
    char original[kResolveBufferSize];
    original[0] = '\0';
    if (TraceOn(kTraceOverlay)) StrLCpy(original, path, sizeof(original));
    const int32_t r = ResolveSyncFromIndex(request, 0, scratch, out);
    if (r < 0) {
        VESK_TRACE(kTraceOverlay, "ovrly", "Resolve", "final result: failed with error 0x%08X\n",
                   static_cast<uint32_t>(r));
        return static_cast<QelVeskStatus>(r);
    }
    if (r == 0) {
        VESK_TRACE(kTraceOverlay, "ovrly", "Resolve", "Overlay no change, final result: %s -> %s\n",
                   original, out);
    } else {
        VESK_TRACE(kTraceOverlay, "ovrly", "Resolve", "Overlay modified,  final result: %s -> %s\n",
                   original, out);
    }
    return QEL_VESK_OK;
}

int32_t ResolveSyncFromIndex(const OverlayResolveRequest& request, int32_t startIndex,
                             char* scratch, char* path) {
    if (path == nullptr) return static_cast<int32_t>(QEL_VESK_ERROR_BAD_PTR);
    if (request.mode > 1) return static_cast<int32_t>(QEL_VESK_ERROR_BAD_MODE);
    if (!HasTerminator(path, request.outSize))
        return static_cast<int32_t>(QEL_VESK_ERROR_PATH_TOO_LONG);
    if (request.process != kOverlayProcess && request.process != 0xFFFFFFFFu) {
        VESK_TRACE(kTraceOverlay, "ovrly", "ResolveSyncFromIndex",
                   "unprivileged process or thread resolving other process overlays.\n");
        return 0;
    }
    std::memset(scratch, 0, kResolveBufferSize);
    const uint64_t normalised = qelVeskPathNormalize(scratch, path, request.outSize);
    if (normalised >= request.outSize) return static_cast<int32_t>(QEL_VESK_ERROR_BAD_PATH);
    std::memcpy(path, scratch, normalised + 1);

    ScopedReadLock lock(g_overlayLock);
    bool prevKnown = false;
    bool prevExists = false;
    int32_t prevValidBelow = kMaxOverlays;
    QelVeskStat prevStat{};
    int32_t lowest = -1;
    char candidate[kResolveBufferSize];
    for (int32_t i = startIndex; i < g_overlays.count; ++i) {
        const QelVeskOverlayRecord& e = g_overlays.entries[i];
        QelVeskStat candStat{};
        const bool inRange = Order(e) >= request.lowestOrder && Order(e) <= request.highestOrder;
        if (!(e.pid == 0xFFFFFFFFu || e.pid == request.process) || !inRange) {
            if (!inRange) {
                VESK_TRACE(kTraceOverlay, "ovrly", "Resolve",
                           "REJECTED overlay[%d] (id %d, order %d): not in order range\n", i,
                           static_cast<int>(e.id), Order(e));
            } else {
                VESK_TRACE(kTraceOverlay, "ovrly", "Resolve",
                           "REJECTED overlay[%d] (id %d, order %d): pid mismatch\n", i,
                           static_cast<int>(e.id), Order(e));
            }
            continue;
        }
        const uint64_t dstLength = e.dstLength;
        const bool prefix = StrNCmp(path, e.dst, dstLength) == 0 && StrLen(path) >= dstLength;
        // path[dstLength] exists only when the prefix matched: the path may be shorter.
        const bool boundary = prefix && (dstLength == 0 || IsBoundary(e.dst[dstLength - 1]) ||
                                         path[dstLength] == '\0' || IsBoundary(path[dstLength]));
        if (!prefix || !boundary) {
            VESK_TRACE(kTraceOverlay, "ovrly", "Resolve",
                       "REJECTED overlay[%d] (id %d, order %d): no match (%s, %s)\n", i,
                       static_cast<int>(e.id), Order(e), e.dst, path);
            continue;
        }
        const char* rest = path + dstLength;
        const uint64_t srcLength = e.srcLength;
        const char srcLast = srcLength > 0 ? e.src[srcLength - 1] : '\0';
        const bool srcEndsAtBoundary = srcLength > 0 && IsBoundary(srcLast);
        uint64_t length = 0;
        auto put = [&](const char* text, uint64_t n) {
            if (length + n < sizeof(candidate)) std::memcpy(candidate + length, text, n);
            length += n;
        };
        put(e.src, srcLength);
        if (!srcEndsAtBoundary && rest[0] != '\0' && rest[0] != '/' && rest[0] != '\\') put("/", 1);
        if (srcEndsAtBoundary && rest[0] == srcLast) ++rest;
        put(rest, StrLen(rest));
        if (length >= request.outSize || length >= sizeof(candidate)) {
            return static_cast<int32_t>(QEL_VESK_ERROR_PATH_TOO_LONG);
        }
        candidate[length] = '\0';
        VESK_TRACE(kTraceOverlay, "ovrly", "Resolve",
                   "CANDIDATE overlay[%d] (id %d, order %d): '%s' -> '%s'\n", i,
                   static_cast<int>(e.id), Order(e), path, candidate);
        uint8_t type = e.type;
        if (type == QEL_VESK_OVERLAY_TYPE_WRITABLE) {
            type = request.mode == 1 ? QEL_VESK_OVERLAY_TYPE_OPAQUE
                                     : QEL_VESK_OVERLAY_TYPE_TRANSLUCENT;
        }
        if (type == QEL_VESK_OVERLAY_TYPE_OPAQUE) {
            VESK_TRACE(kTraceOverlay, "ovrly", "Resolve",
                       "ACCEPT overlay[%d] (id %d, order %d): opaque\n", i, static_cast<int>(e.id),
                       Order(e));
            prevKnown = false;
            prevExists = false;
        } else {
            VESK_TRACE(kTraceOverlay, "ovrly", "Resolve",
                       "non-opaque calling stat on candidate path %s\n", candidate);
            if (StatCandidate(request, i + 1, scratch, candidate, &candStat) < 0) {
                VESK_TRACE(kTraceOverlay, "ovrly", "Resolve",
                           "REJECT overlay[%d] (id %d, order %d): does not exist\n", i,
                           static_cast<int>(e.id), Order(e));
                continue;
            }
            if (type == QEL_VESK_OVERLAY_TYPE_TRANSLUCENT) {
                VESK_TRACE(kTraceOverlay, "ovrly", "Resolve",
                           "ACCEPT overlay[%d] (id %d, order %d): translucent and file exists\n", i,
                           static_cast<int>(e.id), Order(e));
            } else {
                if (!prevKnown || i >= prevValidBelow) {
                    const int32_t p = StatCandidate(request, i + 1, scratch, path, &prevStat);
                    prevValidBelow = p > 0 ? p - 1 : kMaxOverlays;
                    prevExists = p >= 0;
                    prevKnown = true;
                }
                if (!prevExists || prevStat.modificationDate == 0) {
                    VESK_TRACE(kTraceOverlay, "ovrly", "Resolve",
                               "ACCEPT overlay[%d] (id %d, order %d): previous path doesn't exist, "
                               "and this one does\n",
                               i, static_cast<int>(e.id), Order(e));
                } else if (static_cast<uint64_t>(prevStat.modificationDate) >=
                           static_cast<uint64_t>(candStat.modificationDate)) {
                    VESK_TRACE(
                        kTraceOverlay, "ovrly", "Resolve",
                        "REJECT overlay[%d] (id %d, order %d): mod date is the same or older\n", i,
                        static_cast<int>(e.id), Order(e));
                    continue;
                } else {
                    VESK_TRACE(kTraceOverlay, "ovrly", "Resolve",
                               "ACCEPT overlay[%d] (id %d, order %d): mod date is newer\n", i,
                               static_cast<int>(e.id), Order(e));
                }
            }
            prevKnown = true;
            prevExists = true;
        }
        std::memcpy(path, candidate, length + 1);
        prevStat = candStat;
        if (lowest < 0 || i < lowest) lowest = i;
    }
    return lowest < 0 ? 0 : lowest + 1;
}

int32_t StatCandidate(const OverlayResolveRequest& request, int32_t startIndex, char* scratch,
                      const char* path, QelVeskStat* st) {
    std::memset(st, 0, sizeof(*st));
    char local[kResolveBufferSize];
    StrLCpy(local, path, sizeof(local));
    // The caller's result size bounds the nested resolution too: a candidate whose chain does
    // not fit there is no usable redirection.
    int32_t r = ResolveSyncFromIndex(request, startIndex, scratch, local);
    if (r < 0) return r;
    HashedPathBuffer record;
    HashedPathOps::SetPointer(record.path(), local);
    StatChunk payload{};
    payload.fh = 0;
    payload.result = st;
    payload.path = &record.path();
    payload.priority = 0;
    payload.deadline = 0;
    IOProfile profile(ProfileEvent::kStat, nullptr, local);
    profile.Begin();
    const QelVeskStatus status = NativeExecutorTable()[CHUNK_STAT](&payload);
    profile.End();
    HashedPathOps::Clear(record.path());
    if (status != QEL_VESK_OK) r = static_cast<int32_t>(status);
    return r;
}

int32_t NativeStatSyncFromIndex(uint32_t process, uint32_t mode, const char* path,
                                KernelStatRecord* st, char* scratch, int32_t startIndex,
                                uint8_t lowestOrder, uint8_t highestOrder) {
    const OverlayResolveRequest request{process, mode, kResolveBufferSize, lowestOrder,
                                        highestOrder};
    std::memset(st, 0, sizeof(*st));
    char local[kResolveBufferSize];
    StrLCpy(local, path, sizeof(local));
    const int32_t r = ResolveSyncFromIndex(request, startIndex, scratch, local);
    if (r < 0) return r;
    VESK_TRACE(kTraceOverlay, "ovrly", "NativeStatSyncFromIndex", "qelVeskNativeStat %s\n", local);
    IOProfile profile(ProfileEvent::kStat, nullptr, local);
    profile.Begin();
    const int32_t result = KernelStat(local, st);
    profile.End();
    return result;
}

}  // namespace Overlay
}  // namespace vesk2
