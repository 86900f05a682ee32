#include "vesk2/filters/member_read_plan.h"

#include <algorithm>

namespace vesk2 {

QelVeskStatus ClampMemberRange(int64_t offset, int64_t length, uint64_t memberLength,
                               uint64_t& start, uint64_t& end) {
    start = end = 0;
    if (offset < 0) return QEL_VESK_ERROR_BAD_OFFSET;
    int64_t last = 0;
    if (__builtin_add_overflow(offset, length, &last)) last = INT64_MAX;
    start = std::min(static_cast<uint64_t>(offset), memberLength);
    end = last <= 0 ? 0 : std::min(static_cast<uint64_t>(last), memberLength);
    if (end > start) return QEL_VESK_OK;
    end = start;
    if (length == 0) return QEL_VESK_OK;
    return start == memberLength ? QEL_VESK_ERROR_EOF : QEL_VESK_ERROR_BAD_OFFSET;
}

bool LocateStoredRange(const KobelHeader& header, std::span<const uint8_t> toc,
                       const uint8_t* entry, std::span<const uint8_t> index, uint64_t start,
                       uint64_t end, uint64_t& fileOffset) {
    if (!KobelArchive::RangeIsStored(header, toc, entry, index, start, end - start)) return false;
    const uint64_t k0 = start / header.blockSize;
    KobelBlockLocation location;
    if (!KobelArchive::LocateBlock(header, toc, entry, index, k0, location)) return false;
    fileOffset = location.fileOffset + (start - k0 * header.blockSize);
    return true;
}

QelVeskStatus PlanBlockRead(const KobelHeader& header, std::span<const uint8_t> toc,
                            const uint8_t* entry, std::span<const uint8_t> index, uint64_t k,
                            uint64_t start, uint64_t end, uint64_t slotSize, BlockReadPlan& plan) {
    plan = {};
    const uint64_t memberLength = KobelArchive::EntryLength(entry);
    const uint64_t blockStart = k * header.blockSize;
    if (blockStart >= memberLength) return QEL_VESK_OK;
    const uint64_t blockEnd = std::min(blockStart + header.blockSize, memberLength);
    const uint64_t copyStart = std::clamp(start, blockStart, blockEnd);
    const uint64_t copyEnd = std::clamp(end, blockStart, blockEnd);
    if (copyEnd <= copyStart) return QEL_VESK_OK;

    KobelBlockLocation location;
    if (!KobelArchive::LocateBlock(header, toc, entry, index, k, location)) {
        return QEL_VESK_ERROR_BAD_ARCHIVE;
    }
    plan.contributes = true;
    plan.compressed = location.compressed;
    plan.blockLength = blockEnd - blockStart;
    plan.copyStart = copyStart - blockStart;
    plan.copyLength = copyEnd - copyStart;
    plan.destinationOffset = copyStart - start;
    plan.wholeBlock = copyStart == blockStart && copyEnd == blockEnd;
    if (!location.compressed) {
        plan.fileOffset = location.fileOffset + plan.copyStart;
        plan.readLength = plan.copyLength;
        return QEL_VESK_OK;
    }
    if (location.storedSize > slotSize) return QEL_VESK_ERROR_BAD_ARCHIVE;
    plan.fileOffset = location.fileOffset;
    plan.readLength = location.storedSize;
    return QEL_VESK_OK;
}

}  // namespace vesk2
