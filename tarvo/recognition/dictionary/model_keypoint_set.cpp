/*
 * Fills and reads a ModelKeypointSet, in which a target is an index into parallel arrays. Create
 * sizes those arrays; Allocate goes on to cut one record block and one float block into a slice
 * per target, after which SetKeypoints and SetImageSize supply the data. The getters reach records
 * through the keypoints pointers, where null marks a target without an array. The two converters
 * at the end do not touch the set: they unpack flat caller buffers into records and codes.
 */
#include "tarvo/recognition/dictionary/model_keypoint_set.h"

#include <cstring>
#include <new>

namespace tarvo {

ModelKeypointSet::~ModelKeypointSet() {
    modelKeypointSetClear(*this);
}

// Drops the pointers before the blocks they point into, and the records before the descriptor
// block they borrow from. word0 and word1 keep their values.
bool modelKeypointSetClear(ModelKeypointSet& s) {
    s.widths.reset();
    s.heights.reset();
    s.keypoints.reset();
    s.ownArrays_.reset();
    s.counts.reset();
    s.recordBlock.reset();
    s.descriptorBlock.reset();
    s.totalKeypoints = 0;
    s.singleBlock = false;
    s.targetCount = 0;
    return true;
}

bool modelKeypointSetCreate(ModelKeypointSet& s, int32_t n) {
    modelKeypointSetClear(s);
    if (n < 0) return false;
    try {
        s.widths = AllocArray<uint32_t>(size_t(n));
        s.heights = AllocArray<uint32_t>(size_t(n));
        s.keypoints = AllocArray<KeypointRecord*>(size_t(n));
        s.counts = AllocArray<int32_t>(size_t(n));
        s.ownArrays_ = AllocArray<AllocArray<KeypointRecord>>(size_t(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set last, so after a failed allocation the count is still 0 and the index checks refuse
    // every target.
    s.targetCount = n;
    return true;
}

// With counts {2, 0, 3} and length 128 the blocks hold 5 records and 640 floats. Target 0 starts
// at record 0, target 1 keeps a null pointer, and target 2 starts at record 2, whose descriptor
// begins at float 256.
bool modelKeypointSetAllocate(ModelKeypointSet& s, int32_t n, int32_t descriptorLength,
                              const int32_t* counts) {
    if (!modelKeypointSetCreate(s, n) || descriptorLength < 0) return false;
    uint64_t total = 0;
    for (int32_t t = 0; t < n; ++t) {
        if (counts[t] < 0) return false;
        total += uint64_t(counts[t]);
    }
    try {
        s.descriptorBlock = AllocArray<float>(size_t(total) * size_t(descriptorLength));
        s.recordBlock = AllocArray<KeypointRecord>(size_t(total));
    } catch (const std::bad_alloc&) {
        return false;
    }
    s.singleBlock = true;
    s.totalKeypoints = total;
    size_t next = 0;
    for (int32_t t = 0; t < n; ++t) {
        s.counts[size_t(t)] = counts[t];
        if (counts[t] == 0) continue;
        s.keypoints[size_t(t)] = s.recordBlock.data() + next;
        for (int32_t k = 0; k < counts[t]; ++k, ++next) {
            s.recordBlock[next].borrow(s.descriptorBlock.data() + next * size_t(descriptorLength),
                                       uint32_t(descriptorLength));
        }
    }
    return true;
}

// The target's array must already exist with exactly count records, so a target without keypoints
// is refused even for count 0. A copy that fails midway leaves the earlier records overwritten.
bool modelKeypointSetSetKeypoints(ModelKeypointSet& s, int32_t t, const KeypointRecord* records,
                                  int32_t count) {
    if (t < 0 || t >= s.targetCount || s.keypoints[size_t(t)] == nullptr ||
        s.counts[size_t(t)] != count) {
        return false;
    }
    try {
        for (int32_t k = 0; k < count; ++k) {
            if (!keypointRecordCopy(s.keypoints[size_t(t)][k], records[k])) return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Accepts a target without keypoints too, though modelKeypointSetGetImageSize reports false for
// it.
bool modelKeypointSetSetImageSize(ModelKeypointSet& s, int32_t t, uint32_t width, uint32_t height) {
    if (t < 0 || t >= s.targetCount) return false;
    s.widths[size_t(t)] = width;
    s.heights[size_t(t)] = height;
    return true;
}

bool modelKeypointSetFreeTarget(ModelKeypointSet& s, int32_t t) {
    // In single-block mode the records are a slice of the shared block and cannot be freed alone.
    if (t < 0 || t >= s.targetCount || s.singleBlock) return false;
    s.ownArrays_[size_t(t)].reset();
    s.keypoints[size_t(t)] = nullptr;
    s.counts[size_t(t)] = 0;
    return true;
}

KeypointRecord* modelKeypointSetGetKeypoints(const ModelKeypointSet& s, int32_t t) {
    if (t < 0 || t >= s.targetCount) return nullptr;
    return s.keypoints[size_t(t)];
}

bool modelKeypointSetGetImageSize(const ModelKeypointSet& s, int32_t t, uint32_t& width,
                                  uint32_t& height) {
    if (t < 0 || t >= s.targetCount || s.keypoints[size_t(t)] == nullptr) return false;
    width = s.widths[size_t(t)];
    height = s.heights[size_t(t)];
    return true;
}

bool modelKeypointSetGetCount(const ModelKeypointSet& s, int32_t t, int32_t& count) {
    if (t < 0 || t >= s.targetCount || s.keypoints[size_t(t)] == nullptr) return false;
    count = s.counts[size_t(t)];
    return true;
}

KeypointRecord* modelKeypointSetGetKeypoint(const ModelKeypointSet& s, int32_t t, int32_t k) {
    KeypointRecord* records = modelKeypointSetGetKeypoints(s, t);
    // The null test comes first because it also covers a bad t, which must not index counts.
    if (records == nullptr || k < 0 || k >= s.counts[size_t(t)]) return nullptr;
    return records + k;
}

const float* modelKeypointSetGetDescriptor(const ModelKeypointSet& s, int32_t t, int32_t k) {
    const KeypointRecord* r = modelKeypointSetGetKeypoint(s, t, k);
    return r != nullptr ? r->descriptor : nullptr;
}

bool keypointRecordsFromRaw(const float* raw, KeypointRecord* records, int32_t n) {
    try {
        for (int32_t i = 0; i < n; ++i) {
            // Record 2 starts at float 272, which puts its geometry at floats 402 to 407.
            const float* k = raw + size_t(i) * kRawKeypointFloats;
            KeypointRecord& r = records[i];
            r.geometry = {k[130], k[131], k[132], k[133], k[134], k[135]};
            if (!r.borrowed && !keypointRecordAllocDescriptor(r, 128)) return false;
            // A borrowed record of another length keeps its descriptor and support radius; only
            // its geometry has been replaced.
            if (r.borrowed && r.descriptorLength != 128) continue;
            std::memcpy(r.descriptor, k, 128 * sizeof(float));
            r.supportRadius = k[128];
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool binaryCodesFromRaw(const uint8_t* raw, BinaryCode* codes, int32_t n) {
    try {
        for (int32_t i = 0; i < n; ++i) {
            BinaryCode& c = codes[i];
            // A borrowed code is written through its existing words pointer, which must have room
            // for 32 bytes.
            if (!c.borrowed) {
                c.owned_ = AllocArray<uint32_t>(kCodeWords);
                c.words = c.owned_.data();
                c.wordCount = kCodeWords;
            }
            std::memcpy(c.words, raw + size_t(i) * 32, 32);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace tarvo
