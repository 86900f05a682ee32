#include "vesk2/filters/archive_layout.h"

#include <algorithm>

namespace vesk2 {

namespace {

constexpr uint64_t Align8(uint64_t n) {
    return (n + 7) & ~uint64_t{7};
}

}  // namespace

bool ArchiveHeaderMountable(const KobelHeader& header) {
    return KobelArchive::CheckHeader(header) && header.tocEntryCount >= 1 &&
           header.compression == kKobelCompressionZlib;
}

ArchiveMountLayout ComputeMountLayout(const KobelHeader& header, uint64_t mountPointLength) {
    ArchiveMountLayout layout;
    layout.mountPoint = std::max(kMountPointAreaMin, Align8(mountPointLength + 1));
    if (!ArchiveHeaderMountable(header)) return layout;
    layout.blockIndex = Align8(KobelArchive::BlockIndexSize(header));
    layout.toc = Align8(header.tocLength);
    layout.paths = uint64_t{8} * (uint64_t{header.tocEntryCount} - 1);
    return layout;
}

}  // namespace vesk2
