/*
 * Builds the codes in two passes over the keypoints: the first checks and counts, the second
 * encodes into blocks allocated once at full size, so the pointers between the blocks stay good
 * until clear.
 */
#include "tarvo/recognition/matching/binary_code_table.h"

#include <new>

namespace tarvo {

bool BinaryCodeTable::clear() {
    perTarget.reset();
    entries.reset();
    wordBlock.reset();
    targetCount = 0;
    return true;
}

bool buildBinaryCodeTable(BinaryCodeTable& table, const ModelKeypointSet& keypoints) {
    if (table.perTarget || table.entries || table.wordBlock) return false;
    uint64_t total = 0;
    for (int32_t t = 0; t < keypoints.targetCount; ++t) {
        const KeypointRecord* records = keypoints.keypoints[size_t(t)];
        if (records == nullptr) continue;
        const int32_t count = keypoints.counts[size_t(t)];
        // All descriptors are checked before anything is allocated, so a bad one leaves the table
        // as it was.
        for (int32_t k = 0; k < count; ++k) {
            if (records[k].descriptorLength != uint32_t(kPairTestDimension) ||
                records[k].descriptor == nullptr) {
                return false;
            }
        }
        total += uint64_t(count);
    }
    try {
        table.entries = AllocArray<BinaryCode>(size_t(total));
        table.wordBlock = AllocArray<uint32_t>(size_t(total) * kCodeWords);
        table.perTarget = AllocArray<BinaryCode*>(size_t(keypoints.targetCount));
    } catch (const std::bad_alloc&) {
        table.clear();
        return false;
    }
    table.targetCount = keypoints.targetCount;
    table.hammingLimit = kHammingLimit;
    size_t next = 0;
    for (int32_t t = 0; t < keypoints.targetCount; ++t) {
        // Set before the null check, so a target without keypoints gets the position where the
        // next target's codes begin, and only its keypoint set shows that it is empty. Counts 3,
        // 0, 2 give start positions 0, 3, 3.
        table.perTarget[size_t(t)] = table.entries.data() + next;
        const KeypointRecord* records = keypoints.keypoints[size_t(t)];
        if (records == nullptr) continue;
        for (int32_t k = 0; k < keypoints.counts[size_t(t)]; ++k, ++next) {
            BinaryCode& code = table.entries[next];
            code.borrow(table.wordBlock.data() + next * kCodeWords, kCodeWords);
            computeBinaryCode(nullptr, records[k].descriptor, kPairTestCount, kPairTests,
                              code.words);
        }
    }
    return true;
}

}  // namespace tarvo
