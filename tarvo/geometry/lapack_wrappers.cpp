/*
 * Adapts row-major, 64-bit-sized callers to LAPACK's column-major, 32-bit interface. The SVD and
 * the symmetric solve narrow their dimensions before touching a buffer, allocate scratch only when
 * the caller passes null, and turn LAPACK's info code into a bool. The fixed-size eigen routine
 * needs neither step and works on the stack.
 */
#include "tarvo/geometry/lapack_wrappers.h"

#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvo/base/alloc_array.h"

namespace tarvo {
namespace {

// ssyev needs at least 3n − 1 floats, 11 for n = 4, so this must not drop below that.
constexpr lapack_int kEigenWorkSize = 136;

// LAPACK's integers are 32-bit here; a dimension that does not fit is refused like a zero one.
bool narrow(int64_t value, lapack_int& out) {
    if (value <= 0 || value > std::numeric_limits<lapack_int>::max()) return false;
    out = lapack_int(value);
    return true;
}

bool allFinite(const float* values, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

}  // namespace

int64_t svdWorkSize(int64_t m, int64_t n) {
    const int64_t lo = std::min(m, n);
    const int64_t hi = std::max(m, n);
    // The first term wins once the longer side is at least twice the shorter: 20 x 3 gives max(29,
    // 15) = 29.
    return std::max(hi + 3 * lo, 5 * lo);
}

bool computeSvd(float* A, int64_t m, int64_t n, float* U, float* Vt, float* s, float* work) {
    lapack_int rows = 0;
    lapack_int cols = 0;
    lapack_int lwork = 0;
    // Short-circuiting matters: the work size is computed, and A scanned, only after m and n are
    // known to be positive and in range.
    if (!narrow(m, rows) || !narrow(n, cols) || !narrow(svdWorkSize(m, n), lwork)) return false;
    if (!allFinite(A, m * n)) return false;
    AllocArray<float> ownWork;
    if (work == nullptr) {
        ownWork = AllocArray<float>(size_t(lwork));
        work = ownWork.data();
    }
    // 'A' for both jobs asks for the full square U and Vt, so their buffers need m·m and n·n
    // floats even when m and n differ.
    const char job = 'A';
    lapack_int info = 0;
    LAPACK_sgesvd_base(&job, &job, &rows, &cols, A, &rows, s, U, &rows, Vt, &cols, work, &lwork,
                       &info, 1, 1);
    return info == 0;
}

bool solveSymmetric(const Matrix<float>& A, const Matrix<float>& B, Matrix<float>& X,
                    Matrix<float>& Awork, int64_t* pivots) {
    lapack_int n = 0;
    lapack_int r = 0;
    lapack_int lwork = 0;
    // n is widened before the product, so 50000 x 50000 yields 2500000000 and is refused instead
    // of overflowing 32 bits.
    if (!narrow(A.rows(), n) || !narrow(B.cols(), r) || !narrow(int64_t(n) * r, lwork))
        return false;
    // X serves twice: its n·r floats are the factorisation's work array first, then hold the
    // right-hand sides that the solve replaces with the solutions. B must therefore be copied in
    // only after the factorisation.
    X.resize(B.cols(), A.rows());
    Awork.resize(A.rows(), A.cols());
    std::copy_n(A.data(), size_t(A.rows()) * A.cols(), Awork.data());
    AllocArray<int64_t> ownPivots;
    if (pivots == nullptr) {
        ownPivots = AllocArray<int64_t>(size_t(n));
        pivots = ownPivots.data();
    }
    // The 64-bit pivot entries serve as raw storage for LAPACK's 32-bit pivots.
    auto* ipiv = reinterpret_cast<lapack_int*>(pivots);
    // The upper triangle in column-major order is the lower one of the row-major matrix.
    const char uplo = 'U';
    lapack_int info = 0;
    LAPACK_ssytrf_base(&uplo, &n, Awork.data(), &n, ipiv, X.data(), &lwork, &info, 1);
    // A positive info reports an exactly zero pivot block; solving with it would divide by zero.
    if (info != 0) return false;
    // Bᵀ row-major is B column-major with leading dimension n, as LAPACK wants it.
    X.resize(B.cols(), B.rows());
    for (uint32_t i = 0; i < B.cols(); ++i) {
        for (uint32_t j = 0; j < B.rows(); ++j) X[i][j] = B[j][i];
    }
    LAPACK_ssytrs_base(&uplo, &n, &r, Awork.data(), &n, ipiv, X.data(), &n, &info, 1);
    return info == 0;
}

bool eigenSymmetric4(float* A, float* w) {
    const char jobz = 'V';
    const char uplo = 'U';
    const lapack_int n = 4;
    const lapack_int lwork = kEigenWorkSize;
    float work[kEigenWorkSize];
    lapack_int info = 0;
    LAPACK_ssyev_base(&jobz, &uplo, &n, A, &n, w, work, &lwork, &info, 1, 1);
    return info == 0;
}

}  // namespace tarvo
