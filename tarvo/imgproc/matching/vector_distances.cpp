/*
 * Sums absolute or squared element differences of two vectors, either in one accumulator or in
 * four parallel lanes. The bounded and unbounded four-pass functions share one template, which
 * folds the lanes into a running total after each pass and leaves the remainder to a scalar tail.
 * Float addition is not associative, so regrouping the float sums can change the low bits of a
 * result.
 */
#include "tarvo/imgproc/matching/vector_distances.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace tarvo {
namespace {

struct Lanes {
    float l[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    // Adds the squared differences of `blocks` consecutive groups of four.
    void accumulate(const float* a, const float* b, int blocks) {
        for (int k = 0; k < blocks; ++k) {
            for (int j = 0; j < 4; ++j) {
                const float d = a[4 * k + j] - b[4 * k + j];
                l[j] += d * d;
            }
        }
    }
};

// Continues from total instead of starting a new sum, so each leftover element is rounded into it
// in index order.
float addTail(float total, const float* a, const float* b, int first, int n) {
    for (int i = first; i < n; ++i) {
        const float d = b[i] - a[i];
        total += d * d;
    }
    return total;
}

// kLength, when not 0, is n known at compile time: the passes are then unrolled whole, with the
// same operations in the same order.
template <bool kBounded, int kLength = 0>
float fourPassDistance(const float* a, const float* b, int n, float bound) {
    if constexpr (kLength != 0) n = kLength;
    // For n = 70, q is 4: the passes start at 0, 16, 32 and 48, and the tail takes elements 64 to
    // 69.
    const int q = n / 16;
    float total = 0.0f;
    for (int p = 0; p < 4; ++p) {
        // Each pass needs fresh lanes, since their sums go into total below and would otherwise be
        // counted again.
        Lanes lanes;
        const int start = 4 * q * p;
        lanes.accumulate(a + start, b + start, q);
        total = (((total + lanes.l[0]) + lanes.l[1]) + lanes.l[2]) + lanes.l[3];
        // A threshold of 0 returns after the first pass, even when q is 0 and nothing has been
        // added.
        if (kBounded && total >= bound) return total;
    }
    return addTail(total, a, b, 16 * q, n);
}

}  // namespace

int32_t l1DistanceBytes(const uint8_t* a, const uint8_t* b, int n) {
    int32_t sum = 0;
    for (int i = 0; i < n; ++i) sum += std::abs(a[i] - b[i]);
    return sum;
}

float l1DistanceFloat(const float* a, const float* b, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += std::fabs(a[i] - b[i]);
    return sum;
}

uint32_t squaredDistanceBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int d = a[i] - b[i];
        sum += static_cast<uint32_t>(d * d);
    }
    return sum;
}

float squaredDistanceSequential(const float* a, const float* b, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

float squaredDistance(const float* a, const float* b, int n) {
    return fourPassDistance<false>(a, b, n, FLT_MAX);
}

float squaredDistanceBounded(const float* a, const float* b, int n, const float* threshold) {
    // Scaling FLT_MAX by n above 1 would overflow to infinity, so it is passed on unscaled.
    const float bound = *threshold == FLT_MAX ? FLT_MAX : static_cast<float>(n) * *threshold;
    // Recognition descriptors have 128 elements.
    if (n == 128) return fourPassDistance<true, 128>(a, b, n, bound);
    return fourPassDistance<true>(a, b, n, bound);
}

float squaredDistanceBoundedScalar(const float* a, const float* b, int n, const float* threshold) {
    const float bound = static_cast<float>(n) * *threshold;
    float total = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float d = a[i] - b[i];
        total += d * d;
        // The returned sum includes the element that reached the bound: with n = 4 and a threshold
        // of 2, differences 2, 2 stop at 8.
        if (total >= bound) return total;
    }
    return total;
}

float meanSquaredDistance32(const float* a, const float* b) {
    Lanes lanes;
    lanes.accumulate(a, b, 8);
    const float total = ((lanes.l[0] + lanes.l[1]) + lanes.l[2]) + lanes.l[3];
    return total * 0.03125f;
}

float meanSquaredDistance(const float* a, const float* b, int n) {
    if (n == 32) return meanSquaredDistance32(a, b);
    if (n < 1) return 0.0f;
    Lanes lanes;
    const int q = n / 4;
    lanes.accumulate(a, b, q);
    const float total = (((0.0f + lanes.l[0]) + lanes.l[1]) + lanes.l[2]) + lanes.l[3];
    // For n = 10 the lanes take elements 0 to 7 and the tail takes 8 and 9.
    return addTail(total, a, b, 4 * q, n) / static_cast<float>(n);
}

}  // namespace tarvo
