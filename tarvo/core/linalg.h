// Small dense linear algebra that is not worth a LAPACK call: quaternion products and rotation
// matrices, 3 x 3 products and inverses, an LU inverse of a square matrix, matrix-vector
// products, diagonal and transpose, and an index sort by float keys. Nothing keeps state; the
// temporaries named below come from gAllocator through the containers.
//
// Quaternions are (w, x, y, z). quatMultiply(a, b) is the Hamilton product b ⊗ a, and R(q) is
// the matrix of quatToMat3; for unit quaternions R(p ⊗ q) = R(p)·R(q).
#pragma once

#include <cstdint>

#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"
#include "tarvo/core/vector.h"

namespace tarvo {

// b ⊗ a (the product with the cross term negated), each sum formed left to right.
Quaternion quatMultiply(const Quaternion& a, const Quaternion& b);

// out = R(q), without normalising q (2·(1, 0, 0, 0) gives 4·I).
void quatToMat3(Mat3& out, const Quaternion& q);
// out = R(q)ᵀ, the rotation of the conjugate.
void quatToMat3Transposed(Mat3& out, const Quaternion& q);

// out = A·B. out must not alias A or B.
Mat3& mat3Multiply(Mat3& out, const Mat3& A, const Mat3& B);
// out = A·Bᵀ. out must not alias A or B.
void mat3MultiplyTransposed(Mat3& out, const Mat3& A, const Mat3& B);

// out = m⁻¹ by adjugate over a determinant summed smallest product first. False, with out
// untouched, only for an exactly zero determinant.
bool mat3InversePrecise(const Mat3& m, Mat3& out);

// out = in⁻¹ for 3 x 3 matrices (out already 3 x 3). False only for an exactly zero determinant.
bool matrix3Inverse(Matrix<float>& out, const Matrix<float>& in);
bool matrix3InvertInPlace(Matrix<float>& m);

// Inverts the square A in place by LU with implicit row scaling and partial pivoting; lu holds
// the factors. False for a non-square A or an all-zero row. A zero pivot is replaced by 1e-40, so
// a singular matrix without a zero row still gives true (with a non-finite result).
bool matrixInverseLU(Matrix<float>& A, Matrix<float>& lu);

// Crout's LU of the n x n matrix a in place, pivots[j] the row swapped into j, parity ±1.
// 1 on success, 0 when a row is all zero.
int luDecompose(Matrix<float>& a, Vector<int>& pivots, float* parity);
// Solves with the factors of luDecompose for one right-hand side, in place.
void luBackSubstitute(const Matrix<float>& a, const Vector<int>& pivots, Vector<float>& b);

// A·B as a new matrix (A.rows x B.cols).
Matrix<float> matrixProduct(const Matrix<float>& A, const Matrix<float>& B);
// y = M·v, y resized to M.rows; nothing is computed for a matrix without rows.
void matrixVectorProduct(Vector<float>& y, const Matrix<float>& M, const Vector<float>& v);
// d = the diagonal of M. False for a non-square or empty M.
bool matrixDiagonal(const Matrix<float>& M, Vector<float>& d);
// Transposes M in place (a non-square M is reshaped to cols x rows). Always true.
bool matrixTranspose(Matrix<float>& M);

// Sorts the indices [first, last) so that keys[index] does not increase. Unstable: equal keys
// come out in no defined order. NaN keys go last, so the comparison stays a strict ordering.
void argsortDescending(int32_t* first, int32_t* last, const float* keys);

// |a| < |b|.
bool compareAbsAscending(float a, float b);

// The sum of the six signed products of a 3 x 3 determinant, added smallest magnitude first,
// which keeps the cancellation of nearly singular matrices as small as float allows.
float sumSmallestFirst(float (&terms)[6]);

}  // namespace tarvo
