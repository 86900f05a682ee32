// Member reads: a range stored plain becomes one read of the archive file straight into the
// caller's buffer.
#include "vesk2/core/log.h"
#include "vesk2/filters/dearchiver.h"
#include "vesk2/filters/member_read_plan.h"

namespace vesk2::KobelDearchiver {

QelVeskStatus CreateReadChunksUnlocked(DearchiverContext& /*context*/, uint16_t& top,
                                       const ArchiveTracker& tracker, const uint8_t* entry,
                                       void* destination, int64_t offset, int64_t length,
                                       int64_t* countAccumulator) {
    if (!IsValid(&tracker)) return QEL_VESK_ERROR_BAD_ARCHIVE;
    uint64_t start = 0;
    uint64_t end = 0;
    const QelVeskStatus clamped =
        ClampMemberRange(offset, length, KobelArchive::EntryLength(entry), start, end);
    if (clamped != QEL_VESK_OK || start == end) return clamped;
    uint64_t fileOffset = 0;
    if (!LocateStoredRange(tracker.header, tracker.Toc(), entry, tracker.BlockIndex(), start, end,
                           fileOffset)) {
        // Ranges that need decompression are not served yet.
        return QEL_VESK_ERROR_UNIMPLEMENTED;
    }
    const uint16_t read = Chunk::AllocateType(CHUNK_FH_READ);
    if (read == CHUNKID_INVALID) return QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
    auto& transfer = ChunkAs<TransferChunk>(read);
    transfer.fh = tracker.archiveFH;
    transfer.offset = static_cast<int64_t>(fileOffset + tracker.baseOffset);
    transfer.length = static_cast<int64_t>(end - start);
    transfer.buffer = destination;
    transfer.actCount = countAccumulator;
    top = read;
    return QEL_VESK_OK;
}

}  // namespace vesk2::KobelDearchiver
