// The codes of every model keypoint of a dictionary, computed once at load: one block of code
// entries and one block of their words, target by target in keypoint order.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/recognition/dictionary/model_keypoint_set.h"
#include "tarvo/recognition/matching/binary_code.h"

namespace tarvo {

class BinaryCodeTable {
public:
    virtual ~BinaryCodeTable() { clear(); }
    bool clear();

    int32_t targetCount = 0;
    int32_t hammingLimit = 2147483647;
    AllocArray<BinaryCode*> perTarget;  // first code of each target
    AllocArray<BinaryCode> entries;
    AllocArray<uint32_t> wordBlock;
};

// Fails on a built table, on any keypoint whose descriptor is not 128 floats long (a target
// without keypoints is fine), or when memory runs out (the table is then left empty).
bool buildBinaryCodeTable(BinaryCodeTable& table, const ModelKeypointSet& keypoints);

}  // namespace tarvo
