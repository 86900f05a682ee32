// The model keypoints of a dictionary: per target the size of its model image and its keypoint
// records. A set read from a file is in single-block mode: all records live in one block and
// borrow their descriptors from one float block; a target without keypoints has no array.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/recognition/matching/binary_code.h"
#include "tarvo/recognition/matching/keypoint_records.h"

namespace tarvo {

class ModelKeypointSet {
public:
    virtual ~ModelKeypointSet();

    uint32_t word0 = 0;
    uint32_t word1 = 0;
    int32_t targetCount = 0;
    AllocArray<uint32_t> widths;
    AllocArray<uint32_t> heights;
    AllocArray<float> descriptorBlock;
    AllocArray<KeypointRecord> recordBlock;
    uint64_t totalKeypoints = 0;
    bool singleBlock = false;
    AllocArray<KeypointRecord*> keypoints;  // per target; null for a target without keypoints
    AllocArray<int32_t> counts;
    // Arrays of a target given its own records outside single-block mode.
    AllocArray<AllocArray<KeypointRecord>> ownArrays_;
};

// Each returns false on a target or keypoint index out of range, or on allocation failure; a
// partly built set is released by the next clear.
bool modelKeypointSetClear(ModelKeypointSet& s);
bool modelKeypointSetCreate(ModelKeypointSet& s, int32_t n);
bool modelKeypointSetAllocate(ModelKeypointSet& s, int32_t n, int32_t descriptorLength,
                              const int32_t* counts);
bool modelKeypointSetSetKeypoints(ModelKeypointSet& s, int32_t t, const KeypointRecord* records,
                                  int32_t count);
bool modelKeypointSetSetImageSize(ModelKeypointSet& s, int32_t t, uint32_t width, uint32_t height);
bool modelKeypointSetFreeTarget(ModelKeypointSet& s, int32_t t);
KeypointRecord* modelKeypointSetGetKeypoints(const ModelKeypointSet& s, int32_t t);
// Both getters are false also when the target has no keypoint array.
bool modelKeypointSetGetImageSize(const ModelKeypointSet& s, int32_t t, uint32_t& width,
                                  uint32_t& height);
bool modelKeypointSetGetCount(const ModelKeypointSet& s, int32_t t, int32_t& count);
const float* modelKeypointSetGetDescriptor(const ModelKeypointSet& s, int32_t t, int32_t k);
KeypointRecord* modelKeypointSetGetKeypoint(const ModelKeypointSet& s, int32_t t, int32_t k);

// A caller's raw keypoint: 136 floats, descriptor 0-127, support radius 128, geometry 130-135.
constexpr int32_t kRawKeypointFloats = 136;
// Converters without validation; the caller sizes the outputs. False only when a descriptor
// or code cannot be allocated.
bool keypointRecordsFromRaw(const float* raw, KeypointRecord* records, int32_t n);
bool binaryCodesFromRaw(const uint8_t* raw, BinaryCode* codes, int32_t n);

}  // namespace tarvo
