// Path overlays: a table of at most 64 redirections of a path prefix (dst, the name the
// application uses) to another place (src), ordered by `order`; resolution rewrites a path
// through every overlay that applies, each one composing with those before it.
//
// The table is guarded by the overlay lock (g_overlayLock): changes hold it for writing;
// lookups, resolution and the directory merge hold it for reading, and resolution takes it for
// reading again on the same thread for every candidate it stats.
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

#include "vesk2/platform/host_file.h"

namespace vesk2 {

inline constexpr uint32_t kOverlayProcess = 1;
inline constexpr int32_t kMaxOverlays = 64;
inline constexpr uint64_t kOverlayTextSize = 292;
inline constexpr uint64_t kResolveBufferSize = 1024;

static_assert(sizeof(QelVeskOverlayRecord) == 600);

struct OverlayResolveRequest {
    uint32_t process;
    uint32_t mode;  // 0 read, 1 write or create
    uint64_t outSize;
    uint8_t lowestOrder;
    uint8_t highestOrder;
};

namespace Overlay {

QelVeskStatus CopyRecord(const QelVeskOverlayRecord* in, QelVeskOverlayRecord* out);
QelVeskStatus Add(uint32_t process, const QelVeskOverlayRecord* record, int32_t* pId);
QelVeskStatus Remove(uint32_t process, int32_t id);
QelVeskStatus GetInfo(uint32_t process, int32_t id, QelVeskOverlayRecord* out);
QelVeskStatus Modify(uint32_t process, int32_t id, const QelVeskOverlayRecord* record);
QelVeskStatus GetList(uint32_t process, uint8_t lowestOrder, uint8_t highestOrder, int32_t* ids,
                      uint64_t maxIds, uint64_t* pCount);
void RemoveAll(uint32_t process);

QelVeskStatus ResolveSync(uint32_t process, uint32_t mode, const char* path, char* out,
                          uint64_t outSize, uint8_t lowestOrder, uint8_t highestOrder);
// Negative status, 0 when no overlay applied, else the lowest applied table index + 1.
int32_t ResolveSyncFromIndex(const OverlayResolveRequest& request, int32_t startIndex,
                             char* scratch, char* path);
int32_t StatCandidate(const OverlayResolveRequest& request, int32_t startIndex, char* scratch,
                      const char* path, QelVeskStat* st);
int32_t NativeStatSyncFromIndex(uint32_t process, uint32_t mode, const char* path,
                                KernelStatRecord* st, char* scratch, int32_t startIndex,
                                uint8_t lowestOrder, uint8_t highestOrder);

// Table access for the directory merge (overlay lock held for reading).
int32_t Count();
const QelVeskOverlayRecord& Entry(int32_t index);

}  // namespace Overlay
}  // namespace vesk2
