/*
 * Small dense numerics: a cyclic Jacobi eigensolver, an SVD by bidiagonalisation and shifted QR,
 * and helpers for norms, products, 2 x 2 inverses and precision changes. The decompositions work
 * in place and apply each rotation to the vectors as well as to the values, so values and vector
 * columns stay paired; neither sorts its results. jacobiEigenChecked and svdDecompose check or
 * shape the arguments before handing over to the routines that do the work. Both iterations are
 * capped and return false when the cap is reached.
 */
#include "tarvo/geometry/numerics/small_numerics.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tarvo/core/linalg.h"

namespace tarvo {
namespace {

constexpr int32_t kJacobiSweeps = 49;
constexpr int32_t kSvdIterations = 30;

// (g, h) → (g − s·(h + g·τ), h + s·(g − h·τ)): one element pair of a Jacobi rotation.
void rotate(float& g, float& h, float s, float tau) {
    const float a = g;
    const float b = h;
    g = a - s * (b + a * tau);
    h = b + s * (a - b * tau);
}

// |a| with the sign of b, as the Householder reflections need it.
float withSignOf(float a, float b) {
    // A zero b counts as positive, so the result is never zero merely because b is.
    return b >= 0.0f ? std::fabs(a) : -std::fabs(a);
}

}  // namespace

// Only the part of A above the diagonal is rotated, and it is destroyed; the evolving diagonal
// lives in d. On success d[i] is the eigenvalue of column i of V, in no particular order. nrot
// must not be null, and b and z, when given, need at least n entries.
bool jacobiEigen(Matrix<float>& A, Vector<float>& d, Matrix<float>& V, uint32_t* nrot,
                 Vector<float>* b, Vector<float>* z) {
    const uint32_t n = A.rows();
    d.resize(n);
    V.resize(n, n);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) V[i][j] = i == j ? 1.0f : 0.0f;
    }
    Vector<float> ownB, ownZ;
    if (b == nullptr) {
        ownB = Vector<float>(n);
        b = &ownB;
    }
    if (z == nullptr) {
        ownZ = Vector<float>(n);
        z = &ownZ;
    }
    for (uint32_t i = 0; i < z->size(); ++i) (*z)[i] = 0.0f;
    matrixDiagonal(A, d);
    // b keeps the diagonal as of the start of the sweep while z gathers the sweep's changes to it.
    for (uint32_t i = 0; i < n; ++i) (*b)[i] = d[i];
    *nrot = 0;
    for (int32_t sweep = 1; sweep <= kJacobiSweeps; ++sweep) {
        float sm = 0.0f;
        for (uint32_t p = 0; p < n; ++p) {
            for (uint32_t q = p + 1; q < n; ++q) sm += std::fabs(A[p][q]);
        }
        // Convergence means that the off-diagonal sum is exactly zero, which the explicit zeroing
        // below makes reachable. A NaN never satisfies it, so such input uses up the sweeps and
        // returns false.
        if (sm == 0.0f) return true;
        // The first three sweeps skip small elements: for n = 3 and sm = 0.9 only those above 0.02
        // are rotated. Later sweeps rotate whatever is nonzero.
        const float tresh = sweep <= 3 ? 0.2f * sm / float(n * n) : 0.0f;
        for (uint32_t p = 0; p < n; ++p) {
            for (uint32_t q = p + 1; q < n; ++q) {
                const float g = 100.0f * std::fabs(A[p][q]);
                // From the fifth sweep on, an element so small that even a hundredfold of it
                // leaves both diagonal entries unchanged in float is dropped without a rotation.
                if (sweep >= 5 && std::fabs(d[p]) + g == std::fabs(d[p]) &&
                    std::fabs(d[q]) + g == std::fabs(d[q])) {
                    A[p][q] = 0.0f;
                    continue;
                }
                // The negated form also skips a NaN, and with a zero threshold it skips zeros, so
                // the division by A[p][q] below has a nonzero divisor.
                if (!(std::fabs(A[p][q]) > tresh)) continue;
                float h = d[q] - d[p];
                float t;
                // When h dwarfs the element, theta² could overflow; t = A[p][q]/h is then accurate
                // enough.
                if (std::fabs(h) + g == std::fabs(h)) {
                    t = A[p][q] / h;
                } else {
                    const float theta = 0.5f * h / A[p][q];
                    // Takes the smaller root of t² + 2·theta·t − 1 = 0, so |t| <= 1 and the
                    // rotation is at most 45 degrees. For [[2, 1], [1, 2]], h = 0 gives theta = 0
                    // and t = 1, and the diagonal becomes 1 and 3.
                    t = 1.0f / (std::fabs(theta) + std::sqrt(1.0f + theta * theta));
                    if (theta < 0.0f) t = -t;
                }
                const float c = 1.0f / std::sqrt(1.0f + t * t);
                const float s = t * c;
                const float tau = s / (1.0f + c);
                h = t * A[p][q];
                (*z)[p] -= h;
                (*z)[q] += h;
                d[p] -= h;
                d[q] += h;
                A[p][q] = 0.0f;
                // The three ranges of j follow rows and columns p and q while staying above the
                // diagonal; V has no such symmetry and is rotated over full columns.
                for (uint32_t j = 0; j < p; ++j) rotate(A[j][p], A[j][q], s, tau);
                for (uint32_t j = p + 1; j < q; ++j) rotate(A[p][j], A[j][q], s, tau);
                for (uint32_t j = q + 1; j < n; ++j) rotate(A[p][j], A[q][j], s, tau);
                for (uint32_t j = 0; j < n; ++j) rotate(V[j][p], V[j][q], s, tau);
                ++*nrot;
            }
        }
        // Rebuilding d from the sweep's starting value plus the summed change limits the rounding
        // gathered by many small updates. z must return to zero for the next sweep.
        for (uint32_t p = 0; p < n; ++p) {
            (*b)[p] += (*z)[p];
            d[p] = (*b)[p];
            (*z)[p] = 0.0f;
        }
    }
    return false;
}

bool jacobiEigenChecked(Matrix<float>& A, Vector<float>& d, Matrix<float>& V, Vector<float>* b,
                        Vector<float>* z) {
    // Tested before anything is resized, so a non-square A leaves d and V as they were.
    if (A.rows() != A.cols()) return false;
    uint32_t rotations = 0;
    return jacobiEigen(A, d, V, &rotations, b, z);
}

bool svdDecompose(const Matrix<float>& A, Matrix<float>& U, Vector<float>& w, Matrix<float>& V) {
    const uint32_t m = A.rows();
    const uint32_t n = A.cols();
    // A wide matrix is padded with zero rows: 2 x 3 is decomposed as 3 x 3, giving U as many rows
    // as columns. A itself is not modified.
    U.resize(std::max(m, n), n);
    for (uint32_t i = 0; i < U.rows(); ++i) {
        for (uint32_t j = 0; j < n; ++j) U[i][j] = i < m ? A[i][j] : 0.0f;
    }
    w.resize(n);
    V.resize(n, n);
    return svdCore(U, w, V);
}

// Replaces a by U, with a = U·diag(w)·Vᵀ; v receives V, not its transpose. The caller must already
// have sized w to n and v to n x n. On false the three hold a partly diagonalised state.
bool svdCore(Matrix<float>& a, Vector<float>& w, Matrix<float>& v) {
    const int32_t m = int32_t(a.rows());
    const int32_t n = int32_t(a.cols());
    Vector<float> rv1(uint32_t(std::max(n, 0)));
    float g = 0.0f, scale = 0.0f, anorm = 0.0f;
    int32_t l = 0;

    // Householder reduction to bidiagonal form.
    for (int32_t i = 0; i < n; ++i) {
        l = i + 1;
        // Stores the superdiagonal entry left by the previous row's reflection; for i = 0 both
        // factors are still 0, hence rv1[0] = 0.
        rv1[i] = scale * g;
        g = scale = 0.0f;
        float s = 0.0f;
        if (i < m) {
            // Dividing by the column's absolute sum keeps the squares from overflowing or
            // vanishing. A column (3, 4) has scale 7, s = 25/49 and g = −5/7, so w[i] becomes −5.
            for (int32_t k = i; k < m; ++k) scale += std::fabs(a[k][i]);
            if (scale != 0.0f) {
                for (int32_t k = i; k < m; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                const float f = a[i][i];
                // g takes the sign opposite to f, so f − g adds magnitudes and does not cancel.
                g = -withSignOf(std::sqrt(s), f);
                const float h = f * g - s;
                a[i][i] = f - g;
                for (int32_t j = l; j < n; ++j) {
                    float sum = 0.0f;
                    for (int32_t k = i; k < m; ++k) sum += a[k][i] * a[k][j];
                    const float factor = sum / h;
                    for (int32_t k = i; k < m; ++k) a[k][j] += factor * a[k][i];
                }
                // The scaled reflection vector stays in the column, since the left-hand
                // accumulation below reads it from there.
                for (int32_t k = i; k < m; ++k) a[k][i] *= scale;
            }
        }
        w[i] = scale * g;
        g = s = scale = 0.0f;
        if (i < m && i != n - 1) {
            for (int32_t k = l; k < n; ++k) scale += std::fabs(a[i][k]);
            if (scale != 0.0f) {
                for (int32_t k = l; k < n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                const float f = a[i][l];
                g = -withSignOf(std::sqrt(s), f);
                const float h = f * g - s;
                a[i][l] = f - g;
                // The tail of rv1 is scratch here; each entry gets its final value when i reaches
                // it.
                for (int32_t k = l; k < n; ++k) rv1[k] = a[i][k] / h;
                for (int32_t j = l; j < m; ++j) {
                    float sum = 0.0f;
                    for (int32_t k = l; k < n; ++k) sum += a[j][k] * a[i][k];
                    for (int32_t k = l; k < n; ++k) a[j][k] += sum * rv1[k];
                }
                for (int32_t k = l; k < n; ++k) a[i][k] *= scale;
            }
        }
        // anorm is the yardstick for all later negligibility tests: x is treated as zero when |x|
        // + anorm == anorm in float.
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
    }
    // Accumulation of the right-hand transformations.
    for (int32_t i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            if (g != 0.0f) {
                // g and l still belong to step i + 1 here. Dividing twice, instead of by the
                // product a[i][l]·g, avoids an underflowing divisor.
                for (int32_t j = l; j < n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
                for (int32_t j = l; j < n; ++j) {
                    float sum = 0.0f;
                    for (int32_t k = l; k < n; ++k) sum += a[i][k] * v[k][j];
                    for (int32_t k = l; k < n; ++k) v[k][j] += sum * v[k][i];
                }
            }
            for (int32_t j = l; j < n; ++j) v[i][j] = v[j][i] = 0.0f;
        }
        v[i][i] = 1.0f;
        g = rv1[i];
        l = i;
    }
    // Accumulation of the left-hand transformations.
    for (int32_t i = std::min(m, n) - 1; i >= 0; --i) {
        l = i + 1;
        g = w[i];
        for (int32_t j = l; j < n; ++j) a[i][j] = 0.0f;
        // A zero diagonal entry means there is no reflection to expand; the column is cleared and
        // the 1 added below turns it into a unit vector.
        if (g != 0.0f) {
            g = 1.0f / g;
            for (int32_t j = l; j < n; ++j) {
                float sum = 0.0f;
                for (int32_t k = l; k < m; ++k) sum += a[k][i] * a[k][j];
                const float f = (sum / a[i][i]) * g;
                for (int32_t k = i; k < m; ++k) a[k][j] += f * a[k][i];
            }
            for (int32_t j = i; j < m; ++j) a[j][i] *= g;
        } else {
            for (int32_t j = i; j < m; ++j) a[j][i] = 0.0f;
        }
        a[i][i] += 1.0f;
    }
    // Diagonalisation of the bidiagonal form by implicit-shift QR steps.
    for (int32_t k = n - 1; k >= 0; --k) {
        for (int32_t iteration = 1; iteration <= kSvdIterations; ++iteration) {
            bool cancel = true;
            int32_t nm = 0;
            // Walks up from k to find where the block ending at k begins. A negligible rv1[l]
            // splits the matrix cleanly; a negligible w[l − 1] also splits it, but rv1[l] must
            // first be rotated away, so cancel stays true.
            for (l = k; l >= 0; --l) {
                nm = l - 1;
                if (std::fabs(rv1[l]) + anorm == anorm) {
                    cancel = false;
                    break;
                }
                // rv1[0] is 0 by construction; with NaN input the test above fails, and the
                // search must end here rather than read w[−1].
                if (l == 0) {
                    cancel = false;
                    break;
                }
                if (std::fabs(w[nm]) + anorm == anorm) break;
            }
            if (cancel) {
                float c = 0.0f, s = 1.0f;
                for (int32_t i = l; i <= k; ++i) {
                    const float f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    // Once the element being chased is negligible the remaining rotations would
                    // change nothing; stopping also keeps h below from being zero.
                    if (std::fabs(f) + anorm == anorm) break;
                    g = w[i];
                    float h = pythag(f, g);
                    w[i] = h;
                    h = 1.0f / h;
                    c = g * h;
                    s = -f * h;
                    for (int32_t j = 0; j < m; ++j) {
                        const float y = a[j][nm];
                        const float z = a[j][i];
                        a[j][nm] = y * c + z * s;
                        a[j][i] = z * c - y * s;
                    }
                }
            }
            float z = w[k];
            // The block has shrunk to one entry, so w[k] has converged. A negative value is made
            // positive by negating column k of V, which leaves the product unchanged.
            if (l == k) {
                if (z < 0.0f) {
                    w[k] = -z;
                    for (int32_t j = 0; j < n; ++j) v[j][k] = -v[j][k];
                }
                break;
            }
            if (iteration == kSvdIterations) return false;
            float x = w[l];
            nm = k - 1;
            float y = w[nm];
            g = rv1[nm];
            float h = rv1[k];
            // Forms the shift from the trailing 2 x 2 minor, which speeds convergence at the
            // bottom of the block. withSignOf gives the root the sign of f, so their sum cannot
            // cancel: f = 0 yields 1.
            float f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0f * h * y);
            g = pythag(f, 1.0f);
            f = ((x - z) * (x + z) + h * ((y / (f + withSignOf(g, f))) - h)) / x;
            float c = 1.0f, s = 1.0f;
            // Each pass applies a right rotation, recorded in V, and then a left one, recorded in
            // a, pushing the unwanted element one place down until it leaves the block at k.
            for (int32_t j = l; j <= nm; ++j) {
                const int32_t i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = pythag(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (int32_t jj = 0; jj < n; ++jj) {
                    x = v[jj][j];
                    z = v[jj][i];
                    v[jj][j] = x * c + z * s;
                    v[jj][i] = z * c - x * s;
                }
                z = pythag(f, h);
                w[j] = z;
                // For z = 0 any rotation will do, so c and s keep the values of the right
                // rotation.
                if (z != 0.0f) {
                    z = 1.0f / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int32_t jj = 0; jj < m; ++jj) {
                    y = a[jj][j];
                    z = a[jj][i];
                    a[jj][j] = y * c + z * s;
                    a[jj][i] = z * c - y * s;
                }
            }
            // rv1[l] is now zero, while f and x are what the chase left at the bottom; the next
            // iteration tests them again.
            rv1[l] = 0.0f;
            rv1[k] = f;
            w[k] = x;
        }
    }
    return true;
}

// Computes sqrt(a² + b²) by factoring out the larger magnitude, so squares do not overflow: 3e30
// and 4e30 give 4e30·sqrt(1 + 0.75²) = 5e30. Two zeros are answered early to avoid 0/0.
float pythag(float a, float b) {
    const float absA = std::fabs(a);
    const float absB = std::fabs(b);
    if (absA > absB) {
        const float r = absB / absA;
        return absA * std::sqrt(1.0f + r * r);
    }
    if (absB == 0.0f) return 0.0f;
    const float r = absA / absB;
    return absB * std::sqrt(1.0f + r * r);
}

// Estimates the largest singular value from below: it normalises the longest column and measures
// the length of M times that unit vector. diag(1, 2, 3) picks (0, 0, 1) and gives 3. Any zero
// column fails at once and leaves out unwritten.
bool estimateMatrixNorm(const Mat3& M, float& out) {
    float best[3] = {0.0f, 0.0f, 0.0f};
    float bestLength = -1.0f;
    for (int k = 0; k < 3; ++k) {
        const float column[3] = {M.m[0][k], M.m[1][k], M.m[2][k]};
        const float length =
            std::sqrt(column[0] * column[0] + column[1] * column[1] + column[2] * column[2]);
        if (length == 0.0f) return false;
        if (length > bestLength) {
            bestLength = length;
            for (int i = 0; i < 3; ++i) best[i] = column[i] / length;
        }
    }
    float image[3];
    for (int i = 0; i < 3; ++i)
        image[i] = M.m[i][0] * best[0] + M.m[i][1] * best[1] + M.m[i][2] * best[2];
    out = std::sqrt(image[0] * image[0] + image[1] * image[1] + image[2] * image[2]);
    return out != 0.0f;
}

// The length comes from a, so b needs at least as many entries; empty vectors give 0.
float vectorDot(const Vector<float>& a, const Vector<float>& b) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

void vectorCross(Vector<float>& out, const Vector<float>& a, const Vector<float>& b) {
    // All three components are computed before out is resized or written, so out may be the same
    // vector as a or b.
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out.resize(3);
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

bool invert2x2InPlace(Matrix<float>& M) {
    const float det = M[0][0] * M[1][1] - M[0][1] * M[1][0];
    // Only an exactly zero determinant is refused, with M left unchanged; a nearly singular matrix
    // is still inverted.
    if (det == 0.0f) return false;
    // The entries are copied first because each write below destroys one that a later line needs.
    // [[2, 1], [1, 1]] becomes [[1, −1], [−1, 2]].
    const float a = M[0][0], b = M[0][1], c = M[1][0], d = M[1][1];
    M[0][0] = d / det;
    M[0][1] = -b / det;
    M[1][0] = -c / det;
    M[1][1] = a / det;
    return true;
}

bool addToDiagonal(Matrix<float>& M, const Vector<float>& v) {
    // v may be shorter than the diagonal, in which case the remaining diagonal entries keep their
    // values.
    if (M.rows() != M.cols() || M.rows() < v.size()) return false;
    for (uint32_t i = 0; i < v.size(); ++i) M[i][i] += v[i];
    return true;
}

bool anyElementAbove(const Matrix<float>& M, float threshold) {
    for (uint32_t i = 0; i < M.rows(); ++i) {
        for (uint32_t j = 0; j < M.cols(); ++j) {
            // The comparison is signed and strict: −5 is not above 1, nor is 1 itself, and a NaN
            // never counts.
            if (M[i][j] > threshold) return true;
        }
    }
    return false;
}

bool anyElementAboveOne(const Matrix<float>& M) {
    return anyElementAbove(Matrix<float>(M), 1.0f);
}

float signOf(float x) {
    // Zero maps to 1, so the result can be used as a factor without wiping out a product.
    return x >= 0.0f ? 1.0f : -1.0f;
}

namespace {
template <typename To, typename From>
void convertMatrix(Matrix<To>& dst, const Matrix<From>& src) {
    dst.resize(src.rows(), src.cols());
    for (uint32_t i = 0; i < src.rows(); ++i) {
        // Widening float to double is exact; the opposite direction rounds, so a round trip from
        // double may not restore the value.
        for (uint32_t j = 0; j < src.cols(); ++j) dst[i][j] = To(src[i][j]);
    }
}
template <typename To, typename From>
Vector<To> convertVector(const Vector<From>& src) {
    Vector<To> out(src.size());
    for (uint32_t i = 0; i < src.size(); ++i) out[i] = To(src[i]);
    return out;
}
}  // namespace

void matrixToDouble(Matrix<double>& dst, const Matrix<float>& src) {
    convertMatrix(dst, src);
}
void matrixToFloat(Matrix<float>& dst, const Matrix<double>& src) {
    convertMatrix(dst, src);
}
Vector<double> vectorToDouble(const Vector<float>& src) {
    return convertVector<double>(src);
}
Vector<float> vectorToFloat(const Vector<double>& src) {
    return convertVector<float>(src);
}

}  // namespace tarvo
