// Archive directories: handles opened on a mount point or on a prefix of manifest paths, and
// their listing, one child per read, through every archive whose mount point covers the
// directory, newest first.
#include <cstring>

#include "vesk2/core/hashed_path.h"
#include "vesk2/core/log.h"
#include "vesk2/filters/dearchiver.h"
#include "vesk2/platform/text.h"

namespace vesk2::KobelDearchiver {
namespace {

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
};

DirectoryWords ReadWords(const DHRecord& record) {
    return {reinterpret_cast<DearchiverContext*>(static_cast<uintptr_t>(record.archiveWords[0])),
            static_cast<uint32_t>(record.archiveWords[1]),
            static_cast<uint32_t>(record.archiveWords[1] >> 32),
            static_cast<uint32_t>(record.archiveWords[2])};
}

void WriteWords(DHRecord& record, const DirectoryWords& words) {
    record.archiveWords[0] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(words.owner));
    record.archiveWords[1] = words.id | (static_cast<uint64_t>(words.archiveFH) << 32);
    record.archiveWords[2] = words.cursor;
}

int64_t CursorIndex(uint32_t cursor) {
    return cursor == kCursorBeforeFirst ? -1 : static_cast<int64_t>(cursor);
}

// The next older archive after `after` whose mount point covers the path.
ArchiveTracker* NextCovering(ArchiveTracker* after, const char* path) {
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
    if (dirLength + nameLength + 2 > sizeof(joined)) return false;
    std::memcpy(joined, dirPath, dirLength);
    joined[dirLength] = '/';
    std::memcpy(joined + dirLength + 1, name, nameLength + 1);
    char full[sizeof(out.fullPath)];
    qelVeskPathNormalize(full, joined, sizeof(full));
    ArchiveTracker* owner = nullptr;
    const uint8_t* entry = nullptr;
    const FindResult found = LookupPath(context, full, &owner, &entry);
    if (owner != &tracker || (found != FindResult::kFile && found != FindResult::kDirectory)) {
        return false;
    }
    std::memset(&out, 0, sizeof(out));
    const bool file = found == FindResult::kFile;
    out.fileSize = file ? static_cast<int64_t>(KobelArchive::EntryLength(entry)) : 0;
    out.statFlags =
        file ? QEL_VESK_STAT_READABLE : QEL_VESK_STAT_DIRECTORY | QEL_VESK_STAT_READABLE;
    StrLCpy(out.fullPath, full, sizeof(out.fullPath));
    const auto length = static_cast<uint16_t>(StrLen(out.fullPath));
    const auto offset = static_cast<uint16_t>(AfterLastSeparator(out.fullPath) - out.fullPath);
    out.fullPathLength = length;
    out.offsetToName = offset;
    out.nameLength = static_cast<uint16_t>(length - offset);
    return true;
}

}  // namespace

bool LookupDH(DearchiverContext& context, uint32_t dh, ArchiveTracker*& tracker) {
    tracker = nullptr;
    DHRecord* record = vesk2::LookupDH(dh);
    if (record == nullptr) return false;
    const DirectoryWords words = ReadWords(*record);
    if (words.owner != &context) return false;
    ArchiveTracker* byId = nullptr;
    for (ArchiveTracker* t = MountedList(context); t != nullptr; t = t->next) {
        if (t->id != words.id) continue;
        if (t->archiveFH == words.archiveFH) {
            byId = t;
            break;
        }
        if (byId == nullptr) byId = t;
    }
    if (byId == nullptr) {
        VESK_TRACE(kTraceKobel, "kobel", "LookupDH",
                   "dh is from an already-closed archive: 0x%08X\n", dh);
        return false;
    }
    tracker = byId;
    return true;
}

void OpenDirectory(DearchiverContext& context, DHRecord& record, const ArchiveTracker& tracker) {
    WriteWords(record, {&context, tracker.id, tracker.archiveFH, kCursorBeforeFirst});
    record.flags = static_cast<uint8_t>(record.flags & ~kDHExhausted);
}

QelVeskStatus ReadDirectory(DearchiverContext& context, DHRecord& record, ArchiveTracker* tracker,
                            QelVeskDirEntry* out) {
    const char* dirPath = HashedPathOps::Text(record.path);
    DirectoryWords words = ReadWords(record);
    char name[kArchiveNameSize];
    QelVeskStatus status = QEL_VESK_ERROR_EOF;
    while (tracker != nullptr) {
        const int64_t i =
            FindDirectoryEntry(tracker->Paths(), dirPath, CursorIndex(words.cursor), name);
        if (i < 0) {
            tracker = NextCovering(tracker, dirPath);
            if (tracker != nullptr) {
                words.id = tracker->id;
                words.archiveFH = tracker->archiveFH;
                words.cursor = kCursorBeforeFirst;
            }
            continue;
        }
        words.cursor = static_cast<uint32_t>(i);
        if (out != nullptr &&
            FillEntry(context, *tracker, dirPath, AfterLastSeparator(name), *out)) {
            status = QEL_VESK_OK;
            break;
        }
    }
    if (tracker == nullptr) record.flags |= kDHExhausted;
    WriteWords(record, words);
    return status;
}

}  // namespace vesk2::KobelDearchiver
