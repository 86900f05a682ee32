// Merged directory listings: a directory opened through the library lists what its overlays
// put into it (the entries of every directory overlaid onto it and the first name of every
// overlay whose dst lies below it), then its own entries, each name once.
//
// The collected entries live in a merge pool over the directory handle's buffer, which the
// application keeps until the handle is closed; a MergedDirectory and its entries are used
// only by the chunks of their own handle, whose reads run one at a time.
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

#include "vesk2/native/kernel_calls.h"
#include "vesk2/platform/host_file.h"

namespace vesk2 {

inline constexpr uint32_t kMergedMagic = 0x6F766468;
inline constexpr uint32_t kMergedClosed = 0xFFFFFFFFu;

struct MergedEntry {
    KernelDirRecord record;
    KernelStatRecord stat;
    MergedEntry* next;
    uint64_t zero;
};
static_assert(sizeof(MergedEntry) == 400);

struct MergedDirectory {
    uint32_t magic;
    uint32_t process;
    int64_t nativeDH;  // the directory's own kernel descriptor; -1 when it has none
    MergedEntry* first;
    MergedEntry* last;
    MergedEntry* cursor;
    char path[1024];
};
static_assert(sizeof(MergedDirectory) == 1064);

namespace Overlay {

// Opens the merged directory (mergeArea given) or answers the merge-area size it needs
// (mergeArea NULL). A negative status, or a positive byte count.
int32_t OpenMergedDirectory(uint32_t process, MergedDirectory** out, const char* path,
                            uint8_t lowestOrder, uint8_t highestOrder, void* mergeArea,
                            uint64_t mergeAreaSize, KernelDirBuffer* dirBuffer);
QelVeskStatus DHRead(MergedDirectory* dir, KernelDirRecord* record, KernelStatRecord* stat,
                     uint8_t lowestOrder, uint8_t highestOrder, KernelDirBuffer* dirBuffer);
QelVeskStatus DHReadNext(MergedDirectory* dir, KernelDirRecord* record, KernelStatRecord* stat,
                         KernelDirBuffer* dirBuffer);
QelVeskStatus CloseLayers(MergedDirectory* dir);

}  // namespace Overlay

// Installs the directory executors into the I/O schedulers' table.
void InstallDirectoryExecutors();

}  // namespace vesk2
