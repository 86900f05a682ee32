// The layout of a mount buffer: the caller's memory that holds everything of a mounted
// archive, in this order:
//
//   288 bytes                      the archive tracker area
//   M = max(256, align8(L + 1))    the mount point text of length L (L = 1023 for a size query)
//   I = align8(5 ceil(B / 16))     the block index, B being the block-size table's entries
//   T = align8(TOC length)         the TOC
//   P = 8 (tocEntryCount - 1)      the sorted path pointers
//   manifest length + 1            the manifest text and its NUL
//
// 288, 256 and 1024 are fixed numbers of the layout, not sizes of records: the size query
// reports them to applications, which allocate by them. Everything is computed in 64 bits.
#pragma once

#include <cstdint>

#include "vesk2/filters/kobel_archive.h"

namespace vesk2 {

inline constexpr uint64_t kArchiveTrackerArea = 288;
inline constexpr uint64_t kMountPointAreaMin = 256;
inline constexpr uint64_t kQueryMountPointLength = 1023;  // the size query has no mount point
// The largest manifest a mount accepts (so that the required size cannot overflow).
inline constexpr uint64_t kMaxManifestLength = 0x3FFFFFFFFFFFFFFEull;

struct ArchiveMountLayout {
    uint64_t mountPoint = 0;  // M
    uint64_t blockIndex = 0;  // I
    uint64_t toc = 0;         // T
    uint64_t paths = 0;       // P

    uint64_t MountPointOffset() const { return kArchiveTrackerArea; }
    uint64_t BlockIndexOffset() const { return MountPointOffset() + mountPoint; }
    uint64_t TocOffset() const { return BlockIndexOffset() + blockIndex; }
    uint64_t PathsOffset() const { return TocOffset() + toc; }
    // F: where the manifest text starts.
    uint64_t ManifestOffset() const { return PathsOffset() + paths; }
    // R = F + manifest length + 1.
    uint64_t RequiredSize(uint64_t manifestLength) const {
        return ManifestOffset() + manifestLength + 1;
    }
};

// True when an archive with this header can be mounted: it passes the header check, holds at
// least one TOC entry (the manifest) and is compressed with zlib. An archive that says it
// stores no compression is refused too.
bool ArchiveHeaderMountable(const KobelHeader& header);

// The layout for a mount point of mountPointLength bytes (kQueryMountPointLength for a size
// query). I, T and P are 0 for a header that is not mountable.
ArchiveMountLayout ComputeMountLayout(const KobelHeader& header, uint64_t mountPointLength);

}  // namespace vesk2
