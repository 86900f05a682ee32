/*
 * Stores sparse weight vectors and compares them by id. Resizing replaces the owned memory, and
 * copying goes through it. Each comparison hands mergeWalk small callbacks that add to a local
 * result, so they differ only in what they do with shared and one-sided ids. Both id lists must
 * ascend as signed values, or the walk can step past an id that both hold.
 */
#include "tarvo/recognition/dictionary/sparse_vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tarvo {

namespace {

// Walks both id lists in ascending order (ids compared as signed values) until either ends,
// calling both(wa, wb) at equal ids and onlyA(wa) / onlyB(wb) when one side has the smaller id.
template <typename Both, typename OnlyA, typename OnlyB>
void mergeWalk(int32_t countA, const uint32_t* idsA, const float* wA, int32_t countB,
               const uint32_t* idsB, const float* wB, Both both, OnlyA onlyA, OnlyB onlyB) {
    // An empty side ends the walk before any callback, so even sparseVectorL1 gives 0 against an
    // empty vector.
    if (countA <= 0 || countB <= 0 || !idsA || !idsB || !wA || !wB) return;
    int32_t i = 0, j = 0;
    while (i < countA && j < countB) {
        const auto a = int32_t(idsA[i]), b = int32_t(idsB[j]);
        if (a == b) {
            both(wA[i++], wB[j++]);
        } else if (a < b) {
            onlyA(wA[i++]);
        } else {
            onlyB(wB[j++]);
        }
    }
}

void none(float) {}

}  // namespace

bool sparseVectorResize(SparseVector& v, int32_t n) {
    if (v.count == n) return true;
    v.idStore_.reset();
    v.weightStore_.reset();
    v.ids = nullptr;
    v.weights = nullptr;
    v.count = 0;
    if (n < 1) return true;
    try {
        // Both arrays are made as locals first: if the second allocation throws, the vector is
        // still empty instead of holding ids without weights.
        AllocArray<uint32_t> ids{size_t(n)};
        AllocArray<float> weights{size_t(n)};
        v.idStore_ = std::move(ids);
        v.weightStore_ = std::move(weights);
    } catch (const std::bad_alloc&) {
        return false;
    }
    v.ids = v.idStore_.data();
    v.weights = v.weightStore_.data();
    v.count = n;
    return true;
}

bool sparseVectorAssign(SparseVector& dst, const SparseVector& src) {
    if (&dst == &src) return true;
    if (!sparseVectorResize(dst, src.count)) return false;
    // An empty vector has null pointers, which memcpy must not be given.
    if (src.count > 0) {
        std::memcpy(dst.ids, src.ids, size_t(src.count) * sizeof(uint32_t));
        std::memcpy(dst.weights, src.weights, size_t(src.count) * sizeof(float));
    }
    return true;
}

bool sparseVectorCopy(SparseVector& dst, const SparseVector& src) {
    return sparseVectorAssign(dst, src);
}

float sparseVectorIntersectionArrays(const SparseVector& a, int32_t count, const uint32_t* ids,
                                     const float* weights) {
    float sum = 0.0f;
    mergeWalk(
        a.count, a.ids, a.weights, count, ids, weights,
        [&](float wa, float wb) { sum += std::min(wa, wb); }, none, none);
    return sum;
}

float sparseVectorIntersection(const SparseVector& a, const SparseVector& b) {
    return sparseVectorIntersectionArrays(a, b.count, b.ids, b.weights);
}

float sparseVectorDot(const SparseVector& a, const SparseVector& b) {
    float sum = 0.0f;
    mergeWalk(
        a.count, a.ids, a.weights, b.count, b.ids, b.weights,
        [&](float wa, float wb) { sum += wa * wb; }, none, none);
    return sum;
}

float sparseVectorL1(const SparseVector& a, const SparseVector& b) {
    float sum = 0.0f;
    mergeWalk(
        a.count, a.ids, a.weights, b.count, b.ids, b.weights,
        [&](float wa, float wb) { sum += std::fabs(wa - wb); }, [&](float wa) { sum += wa; },
        [&](float wb) { sum += wb; });
    return sum;
}

int32_t sparseVectorCommonCount(const SparseVector& a, const SparseVector& b) {
    int32_t common = 0;
    mergeWalk(
        a.count, a.ids, a.weights, b.count, b.ids, b.weights, [&](float, float) { ++common; }, none,
        none);
    return common;
}

}  // namespace tarvo
