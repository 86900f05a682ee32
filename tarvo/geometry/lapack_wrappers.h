// Thin wrappers over the three LAPACK jobs of the geometry code: a full singular value
// decomposition, a symmetric indefinite solve and the eigen-decomposition of a symmetric 4 x 4
// matrix. Buffers are row-major; LAPACK reads them column-major, so a row-major R x C matrix X
// handed over with m = C and n = R is Xᵀ to LAPACK. The wrappers never transpose: callers pick
// m and n. Dimensions arrive as 64-bit values and are narrowed to the linked LAPACK's 32-bit
// integers here. Nothing is kept between calls; the wrappers are safe on distinct buffers from
// several threads.
#pragma once

#include <cstdint>

#include "tarvo/core/matrix.h"

namespace tarvo {

// Work floats that computeSvd passes to LAPACK for an m x n matrix:
// max(3·min(m, n) + max(m, n), 5·min(m, n)); 45 for 9 x 9, 40 for 8 x 9, 15 for 3 x 3.
int64_t svdWorkSize(int64_t m, int64_t n);

// Full SVD of the column-major m x n matrix in A (m·n floats, destroyed). U receives m·m floats
// (column-major, leading dimension m), Vt n·n floats (Vᵀ, leading dimension n), s the min(m, n)
// singular values in descending order. work holds at least svdWorkSize(m, n) floats, or is null
// (then the call allocates it through gAllocator).
//
// Read row-major for a row-major R x C matrix X passed with m = C, n = R: X = W·diag(s)·Z with Z
// the U buffer (its rows are the right singular vectors of X) and W the Vt buffer (its columns
// the left singular vectors). False, without calling LAPACK, for a zero dimension or an element
// of A that is not finite (LAPACK may never return on those); false when LAPACK reports failure.
bool computeSvd(float* A, int64_t m, int64_t n, float* U, float* Vt, float* s, float* work);

// Solves A·x = b for the r columns b of B (n x r), A n x n symmetric (only A[i][j] with j <= i is
// read). X is resized to r x n and row k receives the solution for column k of B. Awork is
// resized to A's shape and receives the factorisation. pivots holds n 64-bit entries (used as
// raw storage for LAPACK's pivots) or is null (then allocated for the call). False for n = 0 or
// r = 0 and when the factorisation or the solve fails (an exactly singular A).
bool solveSymmetric(const Matrix<float>& A, const Matrix<float>& B, Matrix<float>& X,
                    Matrix<float>& Awork, int64_t* pivots);

// Eigen-decomposition of the symmetric 4 x 4 matrix in A (16 floats, the upper triangle in
// LAPACK's view is read). A is overwritten with the eigenvectors: read row-major, row i is the
// unit eigenvector of w[i], eigenvalues ascending, so row 3 belongs to the largest.
bool eigenSymmetric4(float* A, float* w);

}  // namespace tarvo
