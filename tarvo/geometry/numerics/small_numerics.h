// Self-contained numerics on the library's containers, independent of LAPACK: the cyclic Jacobi
// eigenvalue method for symmetric matrices, a singular value decomposition by Householder
// bidiagonalisation and implicit-shift QR (Golub and Reinsch, "Singular value decomposition and
// least squares solutions", Numerische Mathematik 14, 1970), an overflow-safe hypotenuse, a
// norm estimate and a few vector and matrix utilities. Work vectors come from gAllocator.
#pragma once

#include <cstdint>

#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/vector.h"

namespace tarvo {

// Eigen-decomposition of the symmetric n x n matrix A by cyclic Jacobi sweeps (at most 49).
// d receives the eigenvalues (in no order), column j of V the unit eigenvector of d[j], nrot
// the number of rotations. The elements of A above the diagonal are destroyed; the diagonal and
// the lower triangle are kept. b and z are work vectors of at least n floats, or null. True when
// the off-diagonal sum reached exactly 0.
bool jacobiEigen(Matrix<float>& A, Vector<float>& d, Matrix<float>& V, uint32_t* nrot,
                 Vector<float>* b, Vector<float>* z);
// The same after checking that A is square.
bool jacobiEigenChecked(Matrix<float>& A, Vector<float>& d, Matrix<float>& V, Vector<float>* b,
                        Vector<float>* z);

// A (m x n) = U·diag(w)·Vᵀ with U max(m, n) x n (rows beyond m padded with zeros), w n
// non-negative unsorted values and V n x n. False when a value needs more than 30 iterations.
bool svdDecompose(const Matrix<float>& A, Matrix<float>& U, Vector<float>& w, Matrix<float>& V);
// The decomposition proper, of the m x n (m >= n) matrix held in U, in place.
bool svdCore(Matrix<float>& U, Vector<float>& w, Matrix<float>& V);

// sqrt(a² + b²) without overflow or underflow of the squares.
float pythag(float a, float b);

// One power-iteration step for the largest singular value of M, from its longest column.
// False for a zero column or a zero result.
bool estimateMatrixNorm(const Mat3& M, float& out);

float vectorDot(const Vector<float>& a, const Vector<float>& b);
void vectorCross(Vector<float>& out, const Vector<float>& a, const Vector<float>& b);
// M = M⁻¹ for 2 x 2; false, M unchanged, for an exactly zero determinant.
bool invert2x2InPlace(Matrix<float>& M);
// M[i][i] += v[i]; false unless M is square with at least size(v) rows.
bool addToDiagonal(Matrix<float>& M, const Vector<float>& v);
bool anyElementAbove(const Matrix<float>& M, float threshold);
bool anyElementAboveOne(const Matrix<float>& M);
// 1 for x >= 0 (−0 included), otherwise −1 (NaN included).
float signOf(float x);
void matrixToDouble(Matrix<double>& dst, const Matrix<float>& src);
void matrixToFloat(Matrix<float>& dst, const Matrix<double>& src);
Vector<double> vectorToDouble(const Vector<float>& src);
Vector<float> vectorToFloat(const Vector<double>& src);

}  // namespace tarvo
