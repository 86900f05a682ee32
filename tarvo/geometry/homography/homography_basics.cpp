/*
 * Maps points through plane homographies, fits one to point pairs, and inverts or rescales them.
 * Matrices are nine row-major values, and points are interleaved x, y pairs. The fit shifts and
 * scales both point sets, writes two linear equations per pair, takes the singular vector that
 * satisfies them best, and then undoes the conditioning on both sides. The functions keep no state
 * between calls; the fit's working memory comes from the caller or is allocated for the call.
 */
#include "tarvo/geometry/homography/homography_basics.h"

#include <algorithm>
#include <cmath>

#include "tarvo/base/alloc_array.h"
#include "tarvo/core/linalg.h"
#include "tarvo/geometry/homography/point_conditioning.h"
#include "tarvo/geometry/lapack_wrappers.h"

namespace tarvo {
namespace {

constexpr int32_t kUnknowns = 9;

Mat3 toMat3(const float* H) {
    Mat3 M{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) M.m[i][j] = H[3 * i + j];
    }
    return M;
}

}  // namespace

void applyHomography(const float* points, int32_t n, const float* H, float* out) {
    for (int32_t i = 0; i < n; ++i) {
        // Both coordinates are read before the output is written, so out may be the same array as
        // points.
        const float x = points[2 * i];
        const float y = points[2 * i + 1];
        const float w = H[6] * x + H[7] * y + H[8];
        // Only an exact zero counts as unmapped. With a last row of {1, 0, -2}, the point x = 2
        // gives w = 0 and gets the marker in both coordinates.
        if (w == 0.0f) {
            out[2 * i] = unmappedMarker();
            out[2 * i + 1] = unmappedMarker();
            continue;
        }
        out[2 * i] = (H[0] * x + H[1] * y + H[2]) / w;
        out[2 * i + 1] = (H[3] * x + H[4] * y + H[5]) / w;
    }
}

void applyHomographyDouble(const double* points, int32_t n, const double* H, double* out) {
    const double marker = std::bit_cast<double>(kUnmappedBitsDouble);
    for (int32_t i = 0; i < n; ++i) {
        const double x = points[2 * i];
        const double y = points[2 * i + 1];
        const double w = H[6] * x + H[7] * y + H[8];
        if (w == 0.0) {
            out[2 * i] = marker;
            out[2 * i + 1] = marker;
            continue;
        }
        out[2 * i] = (H[0] * x + H[1] * y + H[2]) / w;
        out[2 * i + 1] = (H[3] * x + H[4] * y + H[5]) / w;
    }
}

// Takes the point in homogeneous form; with w = 1 it computes the same quotients as
// applyHomography.
void projectPointHomography(const float* H, float* uOut, float* vOut, float x, float y, float w) {
    const float d = H[6] * x + H[7] * y + H[8] * w;
    *uOut = (H[0] * x + H[1] * y + H[2] * w) / d;
    *vOut = (H[3] * x + H[4] * y + H[5] * w) / d;
}

int32_t homographyFromPointsBufferSize(int32_t n) {
    const int32_t equations = 2 * n;
    // Must match the split in homographyFromPoints: system, then U, then the SVD's work area. Four
    // points make 8 equations, so 72 + 64 floats plus the work size.
    return kUnknowns * equations + equations * equations +
           int32_t(svdWorkSize(equations, kUnknowns));
}

bool homographyFromPoints(const float* src, const float* dst, int32_t n, float* H, float* buffer,
                          bool normalize) {
    // A homography has eight degrees of freedom and each pair gives two equations, so four pairs
    // are the least that can fix it.
    if (n < 4) return false;
    AllocArray<float> ownBuffer;
    if (buffer == nullptr) {
        ownBuffer = AllocArray<float>(uint64_t(homographyFromPointsBufferSize(n)));
        buffer = ownBuffer.data();
    }
    const int32_t equations = 2 * n;
    float* system = buffer;
    float* U = system + kUnknowns * equations;
    float* work = U + equations * equations;

    const PointConditioning cs = conditioningOf(src, n);
    const PointConditioning cd = conditioningOf(dst, n);
    // Row k of the row-major 9 x 2n system holds the coefficients of h_k, which computeSvd reads
    // as the column-major 2n x 9 matrix of the equations.
    for (int32_t i = 0; i < n; ++i) {
        const float x = cs.s * (src[2 * i] - cs.cx);
        const float y = cs.s * (src[2 * i + 1] - cs.cy);
        const float u = cd.s * (dst[2 * i] - cd.cx);
        const float v = cd.s * (dst[2 * i + 1] - cd.cy);
        // Both rows come from multiplying out the division: v = (h3 x + h4 y + h5) / (h6 x + h7 y
        // + h8) becomes a sum that is zero for the right h, and likewise for u.
        const float rowV[kUnknowns] = {0.0f, 0.0f, 0.0f, x, y, 1.0f, -v * x, -v * y, -v};
        const float rowU[kUnknowns] = {x, y, 1.0f, 0.0f, 0.0f, 0.0f, -u * x, -u * y, -u};
        for (int32_t k = 0; k < kUnknowns; ++k) {
            // Pair i owns equations 2i and 2i + 1. With n = 4, the coefficient of h1 in equation 5
            // lies at 1 * 8 + 5 = 13.
            system[k * equations + 2 * i] = rowV[k];
            system[k * equations + 2 * i + 1] = rowU[k];
        }
    }
    float Vt[kUnknowns * kUnknowns];
    float s[kUnknowns];
    if (!computeSvd(system, equations, kUnknowns, U, Vt, s, work)) return false;

    // The right singular vector of the least singular value: LAPACK's last row of Vᵀ.
    float h[kUnknowns];
    // Vt is column-major, so its last row is every ninth value from index 8 up to 80. Dividing by
    // that final element fixes the free scale with h8 = 1.
    for (int32_t k = 0; k < kUnknowns; ++k) h[k] = Vt[k * kUnknowns + kUnknowns - 1] / Vt[80];
    h[8] = 1.0f;

    Mat3 dstInverse{};
    if (!mat3InversePrecise(conditioningMatrix(cd), dstInverse)) return false;
    Mat3 left;
    Mat3 result;
    // The fit maps conditioned source points to conditioned destination points. Conditioning the
    // source first and undoing the destination's afterwards gives the map between the original
    // points: inverse(Cd) * h * Cs.
    mat3Multiply(left, dstInverse, toMat3(h));
    mat3Multiply(result, left, conditioningMatrix(cs));
    // When normalize is set, the product keeps its own scale; when it is not, all entries are
    // divided by the last, which is then written as exactly 1.
    const float scale = normalize ? 1.0f : result.m[2][2];
    float fitted[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) fitted[3 * i + j] = result.m[i][j] / scale;
    }
    if (!normalize) fitted[8] = 1.0f;
    // Points whose spread overflows float condition to a degenerate fit: not a homography.
    for (float value : fitted) {
        if (!std::isfinite(value)) return false;
    }
    // H is written only here, so a failed fit leaves the caller's matrix unchanged.
    std::copy_n(fitted, 9, H);
    return true;
}

void invert3x3(const float* a, float* out) {
    // Inverts by cofactors over the determinant: diag(2, 4, 1) has det 8 and out[0] = 4 / 8 = 0.5.
    // The input is still read after out[0] is written, so the two arrays must not overlap.
    const float det = a[0] * a[4] * a[8] + a[3] * a[7] * a[2] + a[6] * a[1] * a[5] -
                      a[7] * (a[0] * a[5]) - a[4] * a[2] * a[6] - a[8] * (a[3] * a[1]);
    out[0] = (a[4] * a[8] - a[7] * a[5]) / det;
    out[1] = (a[2] * a[7] - a[1] * a[8]) / det;
    out[2] = (a[1] * a[5] - a[2] * a[4]) / det;
    out[3] = (a[5] * a[6] - a[3] * a[8]) / det;
    out[4] = (a[0] * a[8] - a[2] * a[6]) / det;
    out[5] = (a[2] * a[3] - a[0] * a[5]) / det;
    out[6] = (a[3] * a[7] - a[4] * a[6]) / det;
    out[7] = (a[1] * a[6] - a[0] * a[7]) / det;
    out[8] = (a[0] * a[4] - a[1] * a[3]) / det;
}

bool normalizedHomographyInverse(const Mat3& H, float* out) {
    Mat3 inverse;
    if (!mat3InversePrecise(H, inverse)) return false;
    // Dividing by the last entry picks the representative whose final element is 1, since a
    // homography is defined only up to scale.
    const float last = inverse.m[2][2];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[3 * i + j] = inverse.m[i][j] / last;
    }
    return true;
}

// Carries a homography over to coordinates multiplied by s on both sides, as S * H * inverse(S)
// with S = diag(s, s, 1). For s = 2 a translation of 5 becomes 10 and the perspective terms halve,
// while the upper left 2 x 2 block and the last entry stay the same. s must not be 0.
void rescaleHomography(const float* in, float s, float* out) {
    const float inverse = 1.0f / s;
    std::copy_n(in, 9, out);
    out[2] = s * in[2];
    out[5] = s * in[5];
    out[6] = inverse * in[6];
    out[7] = inverse * in[7];
}

}  // namespace tarvo
