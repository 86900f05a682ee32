// Paths of a mounted archive: matching a path against a mount point, the manifest's path list
// (split in place and sorted), and the search for a directory's children in that list.
//
// Archives have no directory records: a directory exists only as a prefix of manifest paths.
// The list is sorted by StrCmp (bytes as signed chars), or by StrCaseCmp (folded to lower
// case, unsigned) when the archive ignores case, so the paths below a directory are
// consecutive and the paths that share a child are neighbours.
//
// These functions work on memory they are given; the dearchiver calls them with its mutex
// held.
#pragma once

#include <cstdint>
#include <span>

#include "vesk2/filters/kobel_archive.h"

namespace vesk2 {

// Bytes of a directory prefix and of a child's name, terminator included.
inline constexpr uint64_t kArchiveNameSize = 1024;

// Whether path lies at or below mountPoint: the first L bytes agree (without regard to ASCII
// case when ignoreCase) and L is 0, the mount point ends with a separator, or the path's byte
// at L is NUL or a separator ('/' or '\\'). On a match rest points into path at what follows
// the mount point, beginning with its separator (empty for the mount point itself).
bool MatchMountPoint(const char* mountPoint, const char* path, const char*& rest, bool ignoreCase);

// Splits a manifest in place: text holds length bytes and one more for a NUL. Each LF becomes
// a NUL and the start of each path goes into the next slot of paths: a path starts at byte 0
// and after every LF but a final one. False when the manifest holds more paths than there are
// slots (nothing is stored past them). count receives the paths stored.
bool SplitManifest(char* text, uint64_t length, std::span<const char*> paths, uint64_t& count);

// Sorts the path pointers into the order of the directory search.
void SortManifestPaths(std::span<const char*> paths, bool ignoreCase);

// The sorted paths of one mounted archive as the directory search sees them.
struct ArchivePathList {
    const char* mountPoint;
    uint32_t flags;  // archive flags: case and absolute paths
    std::span<const char* const> paths;
};

// The index of the next child of directory dirPath after the child at previousIndex (-1 for
// the first), or -1 when there is none: dirPath is not below the mount point, names a file,
// is no directory of the archive, or its children are exhausted. Each child is found once,
// in list order; empty manifest paths are never children. name (kArchiveNameSize bytes, may
// be null) receives the child's manifest path cut after the child's own component.
//
// The mount-point test here is always case-sensitive, whatever the archive's flags, while
// lookups of files compare mount points without case in archives that ignore it: with such
// an archive mounted at /M, /m/dir/f opens but /m/dir is no directory.
int64_t FindDirectoryEntry(const ArchivePathList& list, const char* dirPath, int64_t previousIndex,
                           char* name);

// What one mounted archive holds at a path.
enum class ArchiveLookup {
    kNotBelow,   // the path is not at or below the archive's mount point
    kNone,       // below the mount point, but the archive holds nothing there
    kFile,       // a member; its TOC entry is given
    kDirectory,  // the mount point itself, or a prefix of manifest paths
};

// Looks a path up in one archive: its mount point (compared without case when the archive
// ignores case), then the member of that name, then a directory of that name. Leading
// slashes of the rest count for nothing unless the archive keeps absolute paths. entry is the
// member's TOC entry for kFile, else null. The sorted TOC is that of the mounted archive.
ArchiveLookup LookupInArchive(const ArchivePathList& list, const KobelHeader& header,
                              std::span<const uint8_t> toc, const char* path,
                              const uint8_t*& entry);

}  // namespace vesk2
