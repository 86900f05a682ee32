/*
 * Computes dense products of row-major matrices with several kernels that differ in loop order,
 * tiling and vector use, and so in how their sums round. Kernels that add into C zero it first;
 * the others gather each element in local sums and store it once. The tiled product hands its work
 * to accumulateColumns, which picks up the partial sums in C again for each slice of the inner
 * index. The product with A transposed chooses a fixed-size vector kernel by shape and otherwise
 * runs scalar loops.
 */
#include "tarvo/core/linalg_products.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace tarvo {
namespace {

// A multiple of kLanes, so groups of four fill a full tile exactly and only the last columns of a
// matrix can form a narrower group. A tile of 30 would end each full tile with a group of two.
constexpr int32_t kTile = 32;
constexpr int32_t kWideTile = 128;
constexpr int32_t kLanes = 4;

template <typename T>
void clear(T* C, int32_t m, int32_t n) {
    // The sign test has to come before the casts, because a negative dimension turned into size_t
    // would become a huge byte count. Widening each factor first keeps the product out of 32-bit
    // arithmetic.
    if (m > 0 && n > 0) std::memset(C, 0, sizeof(T) * size_t(m) * size_t(n));
}

// Adds A[i][k0..k1)·B[k0..k1)[j..j+width) to C[i][j..j+width), one lane per column. Each lane
// sums in the order of the inner index; a full group of four has a loop of fixed length, which
// the compiler turns into one vector multiply and add per step.
inline void accumulateColumns(const float* A, const float* B, float* C, int32_t i, int32_t j,
                              int32_t width, int32_t k0, int32_t k1, int32_t k, int32_t n) {
    // The lanes start from what C already holds, so calls with successive inner ranges continue
    // the same sums. The caller must have zeroed C before the first range.
    float lanes[kLanes];
    if (width == kLanes) {
        for (int32_t l = 0; l < kLanes; ++l) lanes[l] = C[size_t(i) * n + j + l];
        for (int32_t kk = k0; kk < k1; ++kk) {
            const float a = A[size_t(i) * k + kk];
            const float* b = B + size_t(kk) * n + j;
            for (int32_t l = 0; l < kLanes; ++l) lanes[l] += a * b[l];
        }
        for (int32_t l = 0; l < kLanes; ++l) C[size_t(i) * n + j + l] = lanes[l];
        return;
    }
    // Fewer than four columns remain: only width lanes are loaded, summed and stored, so nothing
    // past the end of the row is read or written.
    for (int32_t l = 0; l < width; ++l) lanes[l] = C[size_t(i) * n + j + l];
    for (int32_t kk = k0; kk < k1; ++kk) {
        const float a = A[size_t(i) * k + kk];
        const float* b = B + size_t(kk) * n + j;
        for (int32_t l = 0; l < width; ++l) lanes[l] += a * b[l];
    }
    for (int32_t l = 0; l < width; ++l) C[size_t(i) * n + j + l] = lanes[l];
}

}  // namespace

void multiplyMatrices(const float* A, const float* B, float* C, int32_t m, int32_t k, int32_t n) {
    multiplyMatricesTiled(A, B, C, m, k, n);
}

void multiplyMatricesTiled(const float* A, const float* B, float* C, int32_t m, int32_t k,
                           int32_t n) {
    if (m <= 0 || n <= 0) return;
    clear(C, m, n);
    for (int32_t i0 = 0; i0 < m; i0 += kTile) {
        const int32_t i1 = std::min(i0 + kTile, m);
        for (int32_t j0 = 0; j0 < n; j0 += kTile) {
            const int32_t j1 = std::min(j0 + kTile, n);
            // Each slice revisits the same tile of C. For k = 70 the slices are 0..31, 32..63 and
            // 64..69; taking them in ascending order makes every element add its products from
            // inner index 0 up.
            for (int32_t k0 = 0; k0 < k; k0 += kTile) {
                const int32_t k1 = std::min(k0 + kTile, k);
                for (int32_t i = i0; i < i1; ++i) {
                    for (int32_t j = j0; j < j1; j += kLanes) {
                        // For n = 35 the second column tile covers 32..34, and its single group
                        // has width 3.
                        accumulateColumns(A, B, C, i, j, std::min(kLanes, j1 - j), k0, k1, k, n);
                    }
                }
            }
        }
    }
}

void multiplyMatricesColumns4(const float* A, const float* B, float* C, int32_t m, int32_t k,
                              int32_t n) {
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; j += kLanes) {
            const int32_t width = std::min(kLanes, n - j);
            // The lanes live through the whole inner loop, so C needs no earlier contents, and k =
            // 0 stores zeros. For n = 6 the groups are columns 0..3 and 4..5.
            float lanes[kLanes] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int32_t kk = 0; kk < k; ++kk) {
                const float a = A[size_t(i) * k + kk];
                const float* b = B + size_t(kk) * n + j;
                for (int32_t l = 0; l < width; ++l) lanes[l] += a * b[l];
            }
            for (int32_t l = 0; l < width; ++l) C[size_t(i) * n + j + l] = lanes[l];
        }
    }
}

void multiplyMatricesTiled128(const float* A, const float* B, float* C, int32_t m, int32_t k,
                              int32_t n) {
    clear(C, m, n);
    for (int32_t i0 = 0; i0 < m; i0 += kWideTile) {
        const int32_t i1 = std::min(i0 + kWideTile, m);
        for (int32_t j0 = 0; j0 < n; j0 += kWideTile) {
            const int32_t j1 = std::min(j0 + kWideTile, n);
            for (int32_t k0 = 0; k0 < k; k0 += kWideTile) {
                const int32_t k1 = std::min(k0 + kWideTile, k);
                for (int32_t i = i0; i < i1; ++i) {
                    for (int32_t j = j0; j < j1; ++j) {
                        // The sum restarts at zero in each inner tile and is then added to C. For
                        // k = 300 an element is built from partial sums of 128, 128 and 44
                        // products, so its last bits can differ from those of one running sum.
                        float sum = 0.0f;
                        for (int32_t kk = k0; kk < k1; ++kk) {
                            sum += A[size_t(i) * k + kk] * B[size_t(kk) * n + j];
                        }
                        C[size_t(i) * n + j] += sum;
                    }
                }
            }
        }
    }
}

namespace {
// Shared by the float and double entry points. Products are added straight into C in ascending
// inner order, which is why C must be zeroed first and must not overlap the inputs.
template <typename T>
void naiveProduct(const T* A, const T* B, T* C, int32_t m, int32_t k, int32_t n) {
    clear(C, m, n);
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t kk = 0; kk < k; ++kk) {
                C[size_t(i) * n + j] += A[size_t(i) * k + kk] * B[size_t(kk) * n + j];
            }
        }
    }
}
}  // namespace

void multiplyMatricesNaive(const float* A, const float* B, float* C, int32_t m, int32_t k,
                           int32_t n) {
    naiveProduct(A, B, C, m, k, n);
}

void multiplyMatricesDouble(const double* A, const double* B, double* C, int32_t m, int32_t k,
                            int32_t n) {
    naiveProduct(A, B, C, m, k, n);
}

void multiplyMatricesTransposed(const float* A, const float* B, float* C, int32_t m, int32_t k,
                                int32_t n) {
    // For k = 10 there are two groups: lane 0 takes products 0 and 4, lane 3 takes 3 and 7, and
    // products 8 and 9 are left for the scalar tail.
    const int32_t groups = k / kLanes;
    for (int32_t i = 0; i < m; ++i) {
        const float* a = A + size_t(i) * k;
        for (int32_t j = 0; j < n; ++j) {
            const float* b = B + size_t(j) * k;
            float lanes[kLanes] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int32_t g = 0; g < groups; ++g) {
                for (int32_t l = 0; l < kLanes; ++l)
                    lanes[l] += a[g * kLanes + l] * b[g * kLanes + l];
            }
            // The parentheses fix the order of the additions; regrouping the lanes in pairs could
            // change the rounding.
            float sum = ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3];
            for (int32_t kk = groups * kLanes; kk < k; ++kk) sum += a[kk] * b[kk];
            C[size_t(i) * n + j] = sum;
        }
    }
}

namespace {

// C (8 x 8) = Aᵀ·B for A and B of k x 8: rows i0..i0+3 of C in eight vectors, one lane per
// element, each gaining A[kk][i]·B[kk][j] for kk from 0 up.
void transposedAEightByEight(const float* A, const float* B, float* C, int32_t k) {
    // Two passes over A and B, one for each half of the rows of C. The first pass stores its rows
    // before the second reads the inputs again, so C must not overlap them.
    for (int32_t i0 = 0; i0 < 8; i0 += 4) {
        __m128 lo[4], hi[4];
        for (int r = 0; r < 4; ++r) lo[r] = hi[r] = _mm_setzero_ps();
        for (int32_t kk = 0; kk < k; ++kk) {
            // Holds A[kk][i0..i0+3], one factor for each of the four rows of C being summed. The
            // loads are unaligned, so the arrays need no 16-byte alignment.
            const __m128 a = _mm_loadu_ps(A + size_t(kk) * 8 + i0);
            const __m128 b0 = _mm_loadu_ps(B + size_t(kk) * 8);
            const __m128 b1 = _mm_loadu_ps(B + size_t(kk) * 8 + 4);
            // Each shuffle repeats one element of a across a whole vector; a0 to a3 then scale row
            // kk of B, with b0 holding its columns 0..3 and b1 its columns 4..7.
            const __m128 a0 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 0, 0, 0));
            const __m128 a1 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 1, 1, 1));
            const __m128 a2 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 2, 2));
            const __m128 a3 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3));
            lo[0] = _mm_add_ps(lo[0], _mm_mul_ps(a0, b0));
            hi[0] = _mm_add_ps(hi[0], _mm_mul_ps(a0, b1));
            lo[1] = _mm_add_ps(lo[1], _mm_mul_ps(a1, b0));
            hi[1] = _mm_add_ps(hi[1], _mm_mul_ps(a1, b1));
            lo[2] = _mm_add_ps(lo[2], _mm_mul_ps(a2, b0));
            hi[2] = _mm_add_ps(hi[2], _mm_mul_ps(a2, b1));
            lo[3] = _mm_add_ps(lo[3], _mm_mul_ps(a3, b0));
            hi[3] = _mm_add_ps(hi[3], _mm_mul_ps(a3, b1));
        }
        for (int r = 0; r < 4; ++r) {
            _mm_storeu_ps(C + size_t(i0 + r) * 8, lo[r]);
            _mm_storeu_ps(C + size_t(i0 + r) * 8 + 4, hi[r]);
        }
    }
}

// C (8 x 1) = Aᵀ·b for A of k x 8: the eight sums in two vectors.
void transposedAEightByOne(const float* A, const float* b, float* C, int32_t k) {
    __m128 lo = _mm_setzero_ps();
    __m128 hi = _mm_setzero_ps();
    for (int32_t kk = 0; kk < k; ++kk) {
        // Scales row kk of A by b[kk], so the result builds up as a weighted sum of the rows of A.
        const __m128 v = _mm_set1_ps(b[kk]);
        lo = _mm_add_ps(lo, _mm_mul_ps(_mm_loadu_ps(A + size_t(kk) * 8), v));
        hi = _mm_add_ps(hi, _mm_mul_ps(_mm_loadu_ps(A + size_t(kk) * 8 + 4), v));
    }
    _mm_storeu_ps(C, lo);
    _mm_storeu_ps(C + 4, hi);
}

}  // namespace

void multiplyMatricesTransposedA(const float* A, const float* B, float* C, int32_t m, int32_t k,
                                 int32_t n) {
    if (m == 8 && n == 8) {
        transposedAEightByEight(A, B, C, k);
        return;
    }
    // With n = 1, B is a contiguous run of k floats and can be passed directly as the vector b.
    if (m == 8 && n == 1) {
        transposedAEightByOne(A, B, C, k);
        return;
    }
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            float sum = 0.0f;
            // Both inputs are walked down a column: A has rows of m elements and B rows of n, so
            // the strides differ from those of the plain product.
            for (int32_t kk = 0; kk < k; ++kk) sum += A[size_t(kk) * m + i] * B[size_t(kk) * n + j];
            C[size_t(i) * n + j] = sum;
        }
    }
}

// Forms one running sum per element instead of four lanes, so its rounding can differ from
// multiplyMatricesTransposed. Rows of B are k long, and B[j] supplies column j of the result.
void multiplyMatricesTransposedNaive(const float* A, const float* B, float* C, int32_t m, int32_t k,
                                     int32_t n) {
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (int32_t kk = 0; kk < k; ++kk) sum += A[size_t(i) * k + kk] * B[size_t(j) * k + kk];
            C[size_t(i) * n + j] = sum;
        }
    }
}

}  // namespace tarvo
