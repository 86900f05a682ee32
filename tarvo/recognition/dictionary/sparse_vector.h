// Bag-of-words vector over tree nodes: ids ascending, one weight per id. The stored histogram of
// a dictionary group and the query histogram of a frame are both of this kind; every comparison
// is one linear merge of the two id lists.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"

namespace tarvo {

struct SparseVector {
    int32_t count = 0;
    uint32_t* ids = nullptr;
    float* weights = nullptr;
    AllocArray<uint32_t> idStore_;
    AllocArray<float> weightStore_;
};

// Keeps the contents when count already equals n. Otherwise the vector gets n zeroed ids and
// weights; when that allocation fails it is left empty (count 0) and the result is false.
bool sparseVectorResize(SparseVector& v, int32_t n);
// Deep copy; false (destination left empty) when the allocation fails.
bool sparseVectorAssign(SparseVector& dst, const SparseVector& src);
bool sparseVectorCopy(SparseVector& dst, const SparseVector& src);

// Sum of min(a, b) over the ids both hold; 0 when either is empty.
float sparseVectorIntersection(const SparseVector& a, const SparseVector& b);
float sparseVectorIntersectionArrays(const SparseVector& a, int32_t count, const uint32_t* ids,
                                     const float* weights);
float sparseVectorDot(const SparseVector& a, const SparseVector& b);
// |a - b| summed while both vectors have entries; the tail of the longer one is not added.
float sparseVectorL1(const SparseVector& a, const SparseVector& b);
int32_t sparseVectorCommonCount(const SparseVector& a, const SparseVector& b);

}  // namespace tarvo
