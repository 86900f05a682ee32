// The dearchiver: an I/O filter that serves files out of mounted archives. It keeps all its
// state in the caller's memory: the context record (its reserved words hold the list of
// mounted archives and the work-buffer slot mask), the work buffer, and one mount buffer per
// archive, which starts with the archive's tracker and holds its block index, TOC, manifest
// and sorted path list for as long as it is mounted.
//
// Lock order: the filter lock, then the chunk mutex, then the dearchiver mutex. Filtering
// takes the chunk mutex first and the dearchiver mutex inside it; nothing here schedules a
// tree or kicks a scheduler with either held.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include <qel/vesk2.h>

#include "vesk2/core/chunk.h"
#include "vesk2/filters/archive_paths.h"
#include "vesk2/filters/kobel_archive.h"
#include "vesk2/platform/hox_lock.h"

namespace vesk2 {

// Guards every context's list of mounted archives, the slot masks and the id counter.
// Created with the first context and never destroyed: chunks built by a context may still
// take it after the context has gone.
extern HoxMutex g_dearchiverMutex;

// At the start of a mount buffer; written by the mount stages before the archive is linked
// into its context's list, read under the dearchiver mutex afterwards.
struct ArchiveTracker {
    ArchiveTracker* next;  // the next older archive of the same context
    KobelHeader header;    // sorted set once the TOC is in digest order
    uint32_t archiveFH;
    uint32_t id;          // identical archives share one
    uint64_t baseOffset;  // always 0
    QelVeskStat archiveStat;
    uint64_t manifestLength;
    uint64_t manifestPaths;
    uint64_t mountPointLength;
    char* pMountPoint;
    uint8_t* pBlockIndex;
    uint8_t* pTOC;
    const char** pPaths;
    char* pManifest;

    std::span<const uint8_t> Toc() const { return {pTOC, header.tocLength}; }
    std::span<const uint8_t> BlockIndex() const {
        return {pBlockIndex, static_cast<size_t>(KobelArchive::BlockIndexSize(header))};
    }
    // Prints the archive's path, id, mount point, counts and sorted manifest paths.
    void Print() const;

    ArchivePathList Paths() const {
        return {pMountPoint, header.flags, {pPaths, static_cast<size_t>(manifestPaths)}};
    }
};
static_assert(sizeof(ArchiveTracker) <= 288, "the tracker must fit its fixed mount-buffer area");

using DearchiverContext = QelVeskKobelDearchiverContext;
static_assert(sizeof(DearchiverContext) == 56);
static_assert(offsetof(DearchiverContext, reserved) == 32);

enum class FindResult : uint8_t {
    kNotOurs = 0,  // below no mount point of this context
    kNoEntry = 1,  // below a mount point, but no mounted archive holds it
    kFile = 2,     // a member: tracker and TOC entry given
    kDirectory = 3,
};

namespace KobelDearchiver {

inline constexpr uint64_t kContextSize = 56;
inline constexpr uint64_t kWorkBufferAlignment = 64;

// A reserved word of the context. The words change under the dearchiver mutex (the slot
// mask also by atomic update), while every event's context check reads them without it.
inline std::atomic_ref<uint64_t> ReservedWord(const DearchiverContext& context, int i) {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(context.reserved[i]));
}

// reserved[0]: the newest mounted archive.
inline ArchiveTracker* MountedList(const DearchiverContext& context) {
    return reinterpret_cast<ArchiveTracker*>(
        static_cast<uintptr_t>(ReservedWord(context, 0).load(std::memory_order_acquire)));
}
inline void SetMountedList(DearchiverContext& context, ArchiveTracker* head) {
    ReservedWord(context, 0)
        .store(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(head)), std::memory_order_release);
}

// Filter events.
QelVeskStatus Initialize(DearchiverContext* context);
QelVeskStatus Terminate();
bool ValidateContext(const DearchiverContext* context);
uint16_t FilterTree(DearchiverContext& context, uint16_t id) EXCLUDES(g_chunkMutex);

// Lookups, with the dearchiver mutex held. Out pointers are cleared first.
FindResult LookupPath(DearchiverContext& context, const char* path, ArchiveTracker** tracker,
                      const uint8_t** entry) REQUIRES(g_dearchiverMutex);
// The archive and TOC entry of a member FH; false for a handle that is not this context's
// or whose archive is no longer mounted.
bool LookupFH(DearchiverContext& context, uint32_t fh, ArchiveTracker*& tracker,
              const uint8_t*& entry) REQUIRES(g_dearchiverMutex);
// The archive being listed through an archive DH; false for a handle that is not this
// context's or whose archives are all unmounted.
bool LookupDH(DearchiverContext& context, uint32_t dh, ArchiveTracker*& tracker)
    REQUIRES(g_dearchiverMutex);
// Makes the record an archive DH listing tracker's directory from its first child.
void OpenDirectory(DearchiverContext& context, DHRecord& record, const ArchiveTracker& tracker);
// Delivers the next child into out (QEL_VESK_OK), or QEL_VESK_ERROR_EOF once every archive
// covering the directory is exhausted. A null out (a bulk read) delivers nothing.
QelVeskStatus ReadDirectory(DearchiverContext& context, DHRecord& record, ArchiveTracker* tracker,
                            QelVeskDirEntry* out) REQUIRES(g_dearchiverMutex);
// Loose files. The chunk that opens the native directory at an archive DH's path (it takes the
// open's place); the callback that lists that directory once the archives are exhausted (the
// read itself when there is nothing native to list); the close of both. CHUNKID_INVALID with
// err on failure; CloseDirectory answers CHUNKID_INVALID with QEL_VESK_OK when it freed both
// handles at once.
uint16_t OpenLooseDirectory(uint32_t archiveDH, uint16_t openId, QelVeskStatus& err)
    REQUIRES(g_chunkMutex);
uint16_t ReadLooseDirectory(DearchiverContext& context, uint16_t readId, uint8_t type,
                            QelVeskStatus archiveStatus, QelVeskStatus& err) REQUIRES(g_chunkMutex);
uint16_t CloseDirectory(uint32_t archiveDH, QelVeskStatus& err) REQUIRES(g_chunkMutex);
void GetStat(const ArchiveTracker& tracker, const uint8_t* entry, QelVeskStat& stat);
// The mounted archive whose own handle is fh, or null.
ArchiveTracker* FindByArchiveFH(DearchiverContext& context, uint32_t fh)
    REQUIRES(g_dearchiverMutex);
inline bool IsArchiveFH(DearchiverContext& context, uint32_t fh) REQUIRES(g_dearchiverMutex) {
    return FindByArchiveFH(context, fh) != nullptr;
}
// The mounted archive with this id, the mount whose own handle is archiveFH first: twin
// archives share an id, and a handle keeps to the mount it was opened through while that
// mount lasts. Null once every archive with the id is unmounted.
ArchiveTracker* FindByID(DearchiverContext& context, uint32_t id, uint32_t archiveFH)
    REQUIRES(g_dearchiverMutex);

// Mounting (the chain replaces a mount or query chunk) and unmounting.
uint16_t BuildMountChain(DearchiverContext& context, uint16_t chunk, QelVeskStatus& err)
    REQUIRES(g_chunkMutex, g_dearchiverMutex);
uint16_t Unmount(DearchiverContext& context, uint16_t chunk, QelVeskStatus& err)
    REQUIRES(g_chunkMutex, g_dearchiverMutex);
bool IsValid(const ArchiveTracker* tracker);
// The id of an identical mounted archive (same header, TOC and manifest), else a new one.
uint32_t AllocateID(DearchiverContext& context, const ArchiveTracker& tracker)
    REQUIRES(g_dearchiverMutex);

// Builds the chunks that read length bytes of a member at offset into destination, adding
// what they deliver to countAccumulator; top receives the subtree (unchanged when there is
// nothing to read).
QelVeskStatus CreateReadChunksUnlocked(DearchiverContext& context, uint16_t& top,
                                       const ArchiveTracker& tracker, const uint8_t* entry,
                                       void* destination, int64_t offset, int64_t length,
                                       int64_t* countAccumulator)
    REQUIRES(g_chunkMutex, g_dearchiverMutex);

}  // namespace KobelDearchiver
}  // namespace vesk2
