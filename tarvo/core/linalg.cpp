/*
 * Does the library's small dense algebra in single precision: quaternions and 3 x 3 matrices in
 * closed form, square matrices of other sizes by LU decomposition. matrixInverseLU() shows the
 * order the LU pair needs: luDecompose() once, then luBackSubstitute() for each right-hand side
 * with the same factors and pivots. The order of additions is chosen in several places and affects
 * the rounded result, so regrouping a sum can change what callers get.
 */
#include "tarvo/core/linalg.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "tarvo/base/alloc_array.h"
#include "tarvo/core/linalg_products.h"

namespace tarvo {
namespace {

// The float nearest 1e-40 (a denormal) that replaces a zero pivot.
const float kTinyPivot = std::bit_cast<float>(0x000116C2u);

}  // namespace

// Insertion sort by magnitude, then a plain sum; the caller's array is left reordered. Small terms
// add up before they meet a large one: five 3s and 1e8 give 100000016, whereas starting from 1e8
// each 3 would be rounded away and the sum would stay 1e8.
float sumSmallestFirst(float (&terms)[6]) {
    for (int i = 1; i < 6; ++i) {
        const float value = terms[i];
        int j = i;
        while (j > 0 && compareAbsAscending(value, terms[j - 1])) {
            terms[j] = terms[j - 1];
            --j;
        }
        terms[j] = value;
    }
    float sum = 0.0f;
    for (float term : terms) sum += term;
    return sum;
}

// Strict, so terms of equal magnitude keep their order in sumSmallestFirst().
bool compareAbsAscending(float a, float b) {
    return std::fabs(a) < std::fabs(b);
}

// The scalar part is entry 0. In the usual Hamilton convention this is b * a, not a * b: for a = i
// and b = j, out[3] is -1. With quatToMat3() the result is therefore the matrix of b times the
// matrix of a, which turns by a first and then by b.
Quaternion quatMultiply(const Quaternion& a, const Quaternion& b) {
    Quaternion out;
    out[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    out[1] = a[0] * b[1] + a[1] * b[0] - a[2] * b[3] + a[3] * b[2];
    out[2] = a[0] * b[2] + a[1] * b[3] + a[2] * b[0] - a[3] * b[1];
    out[3] = a[0] * b[3] - a[1] * b[2] + a[2] * b[1] + a[3] * b[0];
    return out;
}

// q is not normalised here: a quaternion of length s gives s * s times a rotation, so (2, 0, 0, 0)
// gives 4 on the diagonal. Callers that need a pure rotation must pass a unit quaternion.
void quatToMat3(Mat3& out, const Quaternion& q) {
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    out.m[0][0] = w * w + x * x - y * y - z * z;
    out.m[0][1] = 2.0f * (x * y - z * w);
    out.m[0][2] = 2.0f * (z * x + w * y);
    out.m[1][0] = 2.0f * (x * y + z * w);
    out.m[1][1] = w * w - x * x + y * y - z * z;
    out.m[1][2] = 2.0f * (y * z - w * x);
    out.m[2][0] = 2.0f * (z * x - w * y);
    out.m[2][1] = 2.0f * (y * z + x * w);
    out.m[2][2] = w * w - x * x - y * y + z * z;
}

// For a unit quaternion the transpose is the inverse rotation.
void quatToMat3Transposed(Mat3& out, const Quaternion& q) {
    Mat3 r;
    quatToMat3(r, q);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out.m[i][j] = r.m[j][i];
    }
}

// out must be neither A nor B, because entries are written while later ones still read the inputs.
Mat3& mat3Multiply(Mat3& out, const Mat3& A, const Mat3& B) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.m[i][j] = A.m[i][0] * B.m[0][j] + A.m[i][1] * B.m[1][j] + A.m[i][2] * B.m[2][j];
        }
    }
    return out;
}

// A times the transpose of B, formed from row i of A and row j of B without building the
// transpose. out must be a separate matrix here too.
void mat3MultiplyTransposed(Mat3& out, const Mat3& A, const Mat3& B) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.m[i][j] = A.m[i][0] * B.m[j][0] + A.m[i][1] * B.m[j][1] + A.m[i][2] * B.m[j][2];
        }
    }
}

// Cofactors over the determinant. The six determinant products can nearly cancel, hence the
// ordered sum. Only a determinant of exactly 0 is refused, and then out is untouched. out must not
// be a, whose entries are read again after the first write.
bool mat3InversePrecise(const Mat3& a, Mat3& out) {
    float terms[6] = {a.m[0][0] * a.m[1][1] * a.m[2][2],    a.m[0][1] * a.m[1][2] * a.m[2][0],
                      a.m[0][2] * a.m[2][1] * a.m[1][0],    -(a.m[2][0] * a.m[1][1] * a.m[0][2]),
                      -(a.m[2][2] * a.m[0][1] * a.m[1][0]), -(a.m[0][0] * a.m[1][2] * a.m[2][1])};
    const float d = sumSmallestFirst(terms);
    if (d == 0.0f) return false;
    out.m[0][0] = (a.m[1][1] * a.m[2][2] - a.m[1][2] * a.m[2][1]) / d;
    out.m[0][1] = (a.m[2][1] * a.m[0][2] - a.m[2][2] * a.m[0][1]) / d;
    out.m[0][2] = (a.m[0][1] * a.m[1][2] - a.m[1][1] * a.m[0][2]) / d;
    out.m[1][0] = (a.m[1][2] * a.m[2][0] - a.m[2][2] * a.m[1][0]) / d;
    out.m[1][1] = (a.m[2][2] * a.m[0][0] - a.m[2][0] * a.m[0][2]) / d;
    out.m[1][2] = (a.m[0][2] * a.m[1][0] - a.m[1][2] * a.m[0][0]) / d;
    out.m[2][0] = (a.m[1][0] * a.m[2][1] - a.m[1][1] * a.m[2][0]) / d;
    out.m[2][1] = (a.m[0][1] * a.m[2][0] - a.m[2][1] * a.m[0][0]) / d;
    out.m[2][2] = (a.m[0][0] * a.m[1][1] - a.m[1][0] * a.m[0][1]) / d;
    return true;
}

bool matrix3Inverse(Matrix<float>& out, const Matrix<float>& in) {
    // All nine entries are read into locals before anything is written. out is not resized, so it
    // must already be 3 x 3.
    const float a0 = in[0][0], a1 = in[0][1], a2 = in[0][2];
    const float b0 = in[1][0], b1 = in[1][1], b2 = in[1][2];
    const float c0 = in[2][0], c1 = in[2][1], c2 = in[2][2];
    const float d =
        (c2 * (a0 * b1 - a1 * b0)) + ((a2 * (b0 * c1 - b1 * c0)) + b2 * (a1 * c0 - a0 * c1));
    if (d == 0.0f) return false;
    const float rows[3][3] = {{b1 * c2 - c1 * b2, c1 * a2 - c2 * a1, a1 * b2 - a2 * b1},
                              {b2 * c0 - b0 * c2, c2 * a0 - c0 * a2, a2 * b0 - a0 * b2},
                              {b0 * c1 - b1 * c0, c0 * a1 - c1 * a0, a0 * b1 - a1 * b0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[i][j] = rows[i][j] / d;
    }
    return true;
}

bool matrix3InvertInPlace(Matrix<float>& m) {
    const Matrix<float> copy(m);
    // A determinant of 0 returns before any write, so m then keeps its values.
    return matrix3Inverse(m, copy);
}

// Crout decomposition with scaled partial pivoting, in place. Afterwards U lies on and above the
// diagonal and L below it, with L's diagonal of ones not stored. For rows (2, 1) and (4, 6) the
// scaled candidates are 2/2 and 4/6, so row 0 stays the pivot although 4 is larger; the result is
// (2, 1) and (2, 4) with pivots 0, 1.
int luDecompose(Matrix<float>& a, Vector<int>& pivots, float* parity) {
    *parity = 1.0f;
    const uint32_t n = a.rows();
    if (n == 0) return 1;
    AllocArray<float> scale(n);
    for (uint32_t i = 0; i < n; ++i) {
        float largest = 0.0f;
        for (uint32_t j = 0; j < n; ++j) largest = std::max(largest, std::fabs(a[i][j]));
        // A row without a nonzero magnitude has no scale; the function gives up here, before a has
        // been changed.
        if (largest == 0.0f) return 0;
        scale[i] = 1.0f / largest;
    }
    for (uint32_t j = 0; j < n; ++j) {
        for (uint32_t i = 0; i < j; ++i) {
            float sum = a[i][j];
            for (uint32_t k = 0; k < i; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        // Starting at the diagonal keeps a defined pivot row when every candidate is NaN.
        uint32_t p = j;
        float best = 0.0f;
        for (uint32_t i = j; i < n; ++i) {
            float sum = a[i][j];
            for (uint32_t k = 0; k < j; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
            const float candidate = scale[i] * std::fabs(sum);
            // On a tie the later row wins. A NaN candidate fails the comparison and is never
            // chosen over p.
            if (candidate >= best) {
                best = candidate;
                p = i;
            }
        }
        if (p != j) {
            for (uint32_t k = 0; k < n; ++k) std::swap(a[p][k], a[j][k]);
            *parity = -*parity;
            // One direction is enough: row j is finished, and its scale is not read again.
            scale[p] = scale[j];
        }
        pivots[j] = int(p);
        // A zero pivot does not stop the decomposition, so a return of 1 is no proof that the
        // matrix is regular.
        if (a[j][j] == 0.0f) a[j][j] = kTinyPivot;
        if (j != n - 1) {
            const float inverse = 1.0f / a[j][j];
            for (uint32_t i = j + 1; i < n; ++i) a[i][j] *= inverse;
        }
    }
    return 1;
}

// Solves for one right-hand side, replacing b by the solution; a and pivots come from
// luDecompose(). With factors (2, 1) and (2, 4) and b = (3, 10), the forward pass gives (3, 4) and
// the backward pass (1, 1).
void luBackSubstitute(const Matrix<float>& a, const Vector<int>& pivots, Vector<float>& b) {
    const int n = int(a.rows());
    int first = -1;
    for (int i = 0; i < n; ++i) {
        const int p = pivots[i];
        // Replays the row exchanges in the order they were made, interleaved with the forward
        // pass.
        float sum = b[p];
        b[p] = b[i];
        // first is the index of the first nonzero entry; the products before it would all be with
        // zeros, which saves work on the unit columns of an inverse.
        if (first >= 0) {
            for (int k = first; k < i; ++k) sum -= a[i][k] * b[k];
        } else if (sum != 0.0f) {
            first = i;
        }
        b[i] = sum;
    }
    // Runs upwards, since row i needs the solved entries below it.
    for (int i = n - 1; i >= 0; --i) {
        float sum = b[i];
        for (int k = i + 1; k < n; ++k) sum -= a[i][k] * b[k];
        b[i] = sum / a[i][i];
    }
}

bool matrixInverseLU(Matrix<float>& A, Matrix<float>& lu) {
    if (A.rows() != A.cols()) return false;
    const uint32_t n = A.rows();
    lu.resize(n, n);
    for (uint32_t i = 0; i < n; ++i) std::copy_n(A[i], n, lu[i]);
    Vector<int> pivots(n);
    Vector<float> column(n);
    float parity = 1.0f;
    // A is still untouched here, so a false return leaves it as it was; lu keeps the factors after
    // a success.
    if (luDecompose(lu, pivots, &parity) == 0) return false;
    for (uint32_t j = 0; j < n; ++j) {
        for (uint32_t i = 0; i < n; ++i) column[i] = i == j ? 1.0f : 0.0f;
        luBackSubstitute(lu, pivots, column);
        for (uint32_t i = 0; i < n; ++i) A[i][j] = column[i];
    }
    return true;
}

Matrix<float> matrixProduct(const Matrix<float>& A, const Matrix<float>& B) {
    Matrix<float> result;
    result.resize(A.rows(), B.cols());
    if (A.rows() > 0 && B.cols() > 0) {
        // The inner size comes from A alone, so B must have A.cols() rows.
        multiplyMatrices(A.data(), B.data(), result.data(), int32_t(A.rows()), int32_t(A.cols()),
                         int32_t(B.cols()));
    }
    return result;
}

// y must not be v: in the plain loop, entries of v are still read after y[i] is written.
void matrixVectorProduct(Vector<float>& y, const Matrix<float>& M, const Vector<float>& v) {
    y.resize(M.rows());
    uint32_t i = 0;
    if (M.cols() == 8) {
        // Eight columns (the L1 solver's systems): four rows at a time, each row's sum still
        // taken from column 0 to 7, so every lane rounds exactly as the loop below.
        __m128 vj[8];
        for (uint32_t j = 0; j < 8; ++j) vj[j] = _mm_set1_ps(v[j]);
        for (; i + 4 <= M.rows(); i += 4) {
            __m128 lo[4];
            __m128 hi[4];
            for (uint32_t r = 0; r < 4; ++r) {
                lo[r] = _mm_loadu_ps(M[i + r]);
                hi[r] = _mm_loadu_ps(M[i + r] + 4);
            }
            // After the transposes lo[j] and hi[j] hold columns j and 4 + j, one row of M per
            // lane.
            _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
            _MM_TRANSPOSE4_PS(hi[0], hi[1], hi[2], hi[3]);
            __m128 sum = _mm_setzero_ps();
            for (uint32_t j = 0; j < 4; ++j) sum = _mm_add_ps(sum, _mm_mul_ps(lo[j], vj[j]));
            for (uint32_t j = 0; j < 4; ++j) sum = _mm_add_ps(sum, _mm_mul_ps(hi[j], vj[4 + j]));
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, sum);
            for (uint32_t r = 0; r < 4; ++r) y[i + r] = lanes[r];
        }
    }
    // Takes the rows left over: with 10 rows of 8 columns, rows 8 and 9; with another column
    // count, all of them.
    for (; i < M.rows(); ++i) {
        float sum = 0.0f;
        for (uint32_t j = 0; j < M.cols(); ++j) sum += M[i][j] * v[j];
        y[i] = sum;
    }
}

bool matrixDiagonal(const Matrix<float>& M, Vector<float>& d) {
    if (M.rows() != M.cols() || M.rows() == 0) return false;
    d.resize(M.rows());
    for (uint32_t i = 0; i < M.rows(); ++i) d[i] = M[i][i];
    return true;
}

bool matrixTranspose(Matrix<float>& M) {
    if (M.rows() == 0 || M.cols() == 0) return true;
    if (M.rows() == M.cols()) {
        for (uint32_t i = 0; i < M.rows(); ++i) {
            // Starts right of the diagonal, as visiting both halves would swap each pair back.
            for (uint32_t j = i + 1; j < M.cols(); ++j) std::swap(M[i][j], M[j][i]);
        }
        return true;
    }
    const uint32_t rows = M.rows();
    const uint32_t cols = M.cols();
    // The old layout is saved before the resize: in a 2 x 3 matrix, entry (1, 2) is copy[5] and
    // goes to M[2][1].
    AllocArray<float> copy(uint64_t{rows} * cols);
    std::copy_n(M.data(), size_t{rows} * cols, copy.data());
    M.resize(cols, rows);
    for (uint32_t i = 0; i < rows; ++i) {
        for (uint32_t j = 0; j < cols; ++j) M[j][i] = copy[size_t{i} * cols + j];
    }
    return true;
}

void argsortDescending(int32_t* first, int32_t* last, const float* keys) {
    std::sort(first, last, [keys](int32_t a, int32_t b) {
        const float ka = keys[a];
        const float kb = keys[b];
        // NaN keys sort last, which keeps the ordering consistent as std::sort requires: keys 0.5,
        // NaN, 2 give 2, 0, 1. Entries with equal keys come in no particular order.
        return ka > kb || (!std::isnan(ka) && std::isnan(kb));
    });
}

}  // namespace tarvo
