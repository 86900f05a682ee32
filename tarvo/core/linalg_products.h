// Dense products of contiguous row-major float matrices. A is m x k, C is m x n, and B is
// k x n for the plain products or n x k for the products with B transposed. The loop order of
// each kernel fixes the order in which its sums are formed, so results are reproducible bit
// for bit. Kernels that clear C first must not be handed a C that aliases A or B.
#pragma once

#include <cstdint>

namespace tarvo {

// C = A·B in tiles of 32 over rows, columns and the inner index, four columns at a time.
// Clears C first (when m·n is not 0). The library's general product.
void multiplyMatrices(const float* A, const float* B, float* C, int32_t m, int32_t k, int32_t n);
void multiplyMatricesTiled(const float* A, const float* B, float* C, int32_t m, int32_t k,
                           int32_t n);

// C = A·B without tiling; every element of C is written, nothing is cleared.
void multiplyMatricesColumns4(const float* A, const float* B, float* C, int32_t m, int32_t k,
                              int32_t n);

// C = A·B in tiles of 128, a scalar sum over each k-tile added to C. Clears C first.
void multiplyMatricesTiled128(const float* A, const float* B, float* C, int32_t m, int32_t k,
                              int32_t n);

// C = A·B by the plain triple loop. Clears C first.
void multiplyMatricesNaive(const float* A, const float* B, float* C, int32_t m, int32_t k,
                           int32_t n);
void multiplyMatricesDouble(const double* A, const double* B, double* C, int32_t m, int32_t k,
                            int32_t n);

// C = A·Bᵀ: each element the dot product of a row of A and a row of B, summed in four lanes
// over floor(k/4) groups, the lanes added in order, then the k mod 4 remaining products.
void multiplyMatricesTransposed(const float* A, const float* B, float* C, int32_t m, int32_t k,
                                int32_t n);
// C = Aᵀ·B for A of k x m and B of k x n, C m x n: each element summed from 0 in the order of
// the inner index, as multiplyMatricesNaive sums it for the transposed A, so the two agree bit
// for bit. Every element is written. For m = 8 and n = 8 or 1 (the normal equations of the L1
// solver) four rows of C take their sums in vector lanes at once.
void multiplyMatricesTransposedA(const float* A, const float* B, float* C, int32_t m, int32_t k,
                                 int32_t n);

void multiplyMatricesTransposedNaive(const float* A, const float* B, float* C, int32_t m, int32_t k,
                                     int32_t n);

}  // namespace tarvo
