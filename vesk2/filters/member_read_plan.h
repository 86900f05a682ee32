// The arithmetic of a member read: which bytes of a member a read asks for, whether they can
// be read straight from the archive file, and for each block what to read and what to copy
// out of it. The dearchiver turns these plans into block reads and decompression jobs.
//
// A work-buffer slot holds one block's stored bytes at most. Mounting checks blockSize
// against the slot, but a compressed block's stored size is only known per block, so a block
// whose stream would overrun its slot is refused here.
#pragma once

#include <cstdint>
#include <span>

#include <qel/vesk2.h>

#include "vesk2/filters/kobel_archive.h"

namespace vesk2 {

// The part [start, end) of a member of memberLength bytes that a read of length bytes at
// offset asks for; offset + length saturates. QEL_VESK_OK with start < end when there is
// something to read, or with start == end for a read of length 0. QEL_VESK_ERROR_BAD_OFFSET
// for a negative offset or a negative length inside the member; QEL_VESK_ERROR_EOF for a
// read that starts at or past the end.
QelVeskStatus ClampMemberRange(int64_t offset, int64_t length, uint64_t memberLength,
                               uint64_t& start, uint64_t& end);

// True when [start, end) can be read from the archive file in one request: its blocks are all
// plain, and so lie back to back. fileOffset is then where start lies in the file.
bool LocateStoredRange(const KobelHeader& header, std::span<const uint8_t> toc,
                       const uint8_t* entry, std::span<const uint8_t> index, uint64_t start,
                       uint64_t end, uint64_t& fileOffset);

struct BlockReadPlan {
    bool contributes;            // false: the block holds none of [start, end)
    bool compressed;             // a zlib stream, inflated through a work-buffer slot
    uint64_t fileOffset;         // what the block read reads: from here...
    uint64_t readLength;         // ...this many bytes (the wanted part, or the whole stream)
    uint64_t blockLength;        // uncompressed bytes of the block
    uint64_t copyStart;          // first wanted byte within the block
    uint64_t copyLength;         // wanted bytes
    uint64_t destinationOffset;  // where they go in the caller's buffer, from start
    bool wholeBlock;             // every byte is wanted: inflate straight into the caller's buffer
};

// The plan for block k of a read of [start, end). QEL_VESK_OK (see plan.contributes), or
// QEL_VESK_ERROR_BAD_ARCHIVE when the block lies outside the block-size table or its stream
// is longer than slotSize.
QelVeskStatus PlanBlockRead(const KobelHeader& header, std::span<const uint8_t> toc,
                            const uint8_t* entry, std::span<const uint8_t> index, uint64_t k,
                            uint64_t start, uint64_t end, uint64_t slotSize, BlockReadPlan& plan);

}  // namespace vesk2
