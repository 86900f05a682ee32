/*
 * Estimates a homography from pairs that may include outliers by solving many random four-pair
 * samples and keeping the best-scoring one. ransacHomography scores a candidate by its number of
 * inliers, lmedsHomography by the median of the symmetric transfer errors, from which it then
 * derives its own inlier threshold. Both use H as scratch for each candidate and copy the winner
 * back from bestH, so H can change even when no model is found.
 */
#include "tarvo/geometry/homography/robust_homography.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/random.h"
#include "tarvo/core/linalg.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/vector.h"
#include "tarvo/geometry/homography/homography_basics.h"

namespace tarvo {
namespace {

constexpr int32_t kSampleSize = 4;
constexpr int32_t kLmedsIterations = 100;
// The scale factor of the median of squared residuals (1.4628, a little below the Gaussian
// consistency factor 1.4826), with the small-sample correction 1 + 5/(n − 8).
constexpr float kRobustScale = 1.4628f;
// 2.5 squared, because it scales a bound on squared errors.
constexpr float kInlierSigmasSquared = 6.25f;

float determinant(const float* h) {
    return h[0] * h[4] * h[8] + h[1] * h[5] * h[6] + h[2] * h[3] * h[7] - h[2] * h[4] * h[6] -
           h[1] * h[3] * h[8] - h[0] * h[5] * h[7];
}

// Orders NaN after every number, so that a sort of residuals stays a strict ordering.
bool lessNaNLast(float a, float b) {
    return a < b || (!std::isnan(a) && std::isnan(b));
}

void gather(const float* points, const int32_t* indices, float* out) {
    for (int32_t i = 0; i < kSampleSize; ++i) std::copy_n(points + 2 * indices[i], 2, out + 2 * i);
}

// Symmetric transfer error of every pair under H and its inverse.
void transferErrors(const float* src, const float* dst, int32_t n, const float* H,
                    const float* Hinv, float* residuals) {
    // The forward error is measured in dst units and the backward one in src units. A point that
    // either direction cannot map makes the residual NaN.
    for (int32_t i = 0; i < n; ++i) {
        float forward[2], backward[2];
        applyHomography(src + 2 * i, 1, H, forward);
        applyHomography(dst + 2 * i, 1, Hinv, backward);
        const float fx = dst[2 * i] - forward[0], fy = dst[2 * i + 1] - forward[1];
        const float bx = src[2 * i] - backward[0], by = src[2 * i + 1] - backward[1];
        residuals[i] = (fx * fx + fy * fy) + (bx * bx + by * by);
    }
}

// H⁻¹ scaled to a last element of 1; false when H is exactly singular.
bool normalisedInverse(const float* H, float* Hinv) {
    Matrix<float> m;
    m.resize(3, 3);
    for (uint32_t k = 0; k < 9; ++k) m[k / 3][k % 3] = H[k];
    if (!matrix3InvertInPlace(m)) return false;
    // Scaling leaves the mapping as it is, since the scale cancels in the division by w. A last
    // element of 0 turns Hinv[8] into NaN and with it every residual, so the candidate loses in
    // lmedsHomography.
    const float last = m[2][2];
    for (uint32_t k = 0; k < 9; ++k) Hinv[k] = m[k / 3][k % 3] / last;
    return true;
}

}  // namespace

void homographyFromFourPoints(const float* src, const float* dst, int32_t n, float* H) {
    if (n != kSampleSize) return;
    Matrix<float> A;
    A.resize(8, 8);
    Vector<float> b(8);
    for (uint32_t i = 0; i < 4; ++i) {
        const float x = src[2 * i], y = src[2 * i + 1], u = dst[2 * i], v = dst[2 * i + 1];
        // Each pair gives u·(h6·x + h7·y + 1) = h0·x + h1·y + h2, and the same form for v, made
        // linear by moving the products to the left. The pair (2, 3) to (5, 7) gives the u row 2 3
        // 1 0 0 0 -10 -15 with right side 5.
        const float rowU[8] = {x, y, 1, 0, 0, 0, -u * x, -u * y};
        const float rowV[8] = {0, 0, 0, x, y, 1, -v * x, -v * y};
        std::copy_n(rowU, 8, A[2 * i]);
        std::copy_n(rowV, 8, A[2 * i + 1]);
        b[2 * i] = u;
        b[2 * i + 1] = v;
    }
    Matrix<float> inverse(A);
    Matrix<float> factors;
    matrixInverseLU(inverse, factors);
    Vector<float> h;
    matrixVectorProduct(h, inverse, b);
    std::copy_n(h.data(), 8, H);
    H[8] = 1.0f;
}

void sampleFourDistinct(int32_t lo, int32_t hi, int32_t* out) {
    // A span below 4 has no four distinct indices, and the loop below would never end.
    if (hi - lo < kSampleSize) return;
    int32_t kept = 0;
    while (kept < kSampleSize) {
        const int32_t index = randomIndex(lo, hi);
        if (std::find(out, out + kept, index) == out + kept) out[kept++] = index;
    }
}

bool ransacHomography(const float* src, const float* dst, const float* keys, float threshold,
                      int32_t n, float* H, float* projected, float* inlierRatio, bool progressive) {
    *inlierRatio = 0.0f;
    if (n < kSampleSize) return false;
    AllocArray<int32_t> order(static_cast<uint64_t>(n));
    for (int32_t i = 0; i < n; ++i) order[i] = i;
    if (progressive) argsortDescending(order.data(), order.data() + n, keys);

    int32_t best = 0;
    bool found = false;
    float bestH[9];
    // With n = 6 the progressive prefixes are 4, 5, 6, 6, 6, 6, so the first sample is the four
    // pairs ranked highest.
    int32_t prefix = kSampleSize;
    float buffer[176];
    for (int32_t iteration = 0; iteration < n; ++iteration) {
        int32_t positions[kSampleSize];
        if (progressive) {
            sampleFourDistinct(0, prefix, positions);
            prefix = std::min(prefix + 1, n);
        } else {
            sampleFourDistinct(0, n, positions);
        }
        int32_t pairs[kSampleSize];
        for (int32_t i = 0; i < kSampleSize; ++i) pairs[i] = order[positions[i]];
        float sampleSrc[8], sampleDst[8];
        gather(src, pairs, sampleSrc);
        gather(dst, pairs, sampleDst);
        if (!homographyFromPoints(sampleSrc, sampleDst, kSampleSize, H, buffer, false)) continue;
        applyHomography(src, n, H, projected);
        int32_t count = 0;
        for (int32_t i = 0; i < n; ++i) {
            const float dx = dst[2 * i] - projected[2 * i];
            const float dy = dst[2 * i + 1] - projected[2 * i + 1];
            if (!std::isnan(dx) && !std::isnan(dy) && dx * dx + dy * dy < threshold) ++count;
        }
        // Ties keep the earlier candidate, and best starting at 0 demands at least one inlier. The
        // negated test lets a zero or NaN determinant through.
        if (count > best && !(determinant(H) < 0.0f)) {
            best = count;
            std::copy_n(H, 9, bestH);
            found = true;
        }
    }
    if (!found) return false;
    std::copy_n(bestH, 9, H);
    // projected still holds the points of the last candidate scored, so it is mapped again under
    // the winner.
    applyHomography(src, n, H, projected);
    *inlierRatio = float(best) / float(n);
    return true;
}

float lmedsHomography(const float* src, const float* dst, int32_t n, float* H, float* inlierSrc,
                      float* inlierDst, uint32_t* inlierCount) {
    if (n < kSampleSize) return 0.0f;
    AllocArray<float> residuals(static_cast<uint64_t>(n));
    float bestH[9];
    float bestMedian = FLT_MAX;
    bool kept = false;
    for (int32_t iteration = 0; iteration < kLmedsIterations; ++iteration) {
        int32_t pairs[kSampleSize];
        sampleFourDistinct(0, n, pairs);
        float sampleSrc[8], sampleDst[8];
        gather(src, pairs, sampleSrc);
        gather(dst, pairs, sampleDst);
        homographyFromFourPoints(sampleSrc, sampleDst, kSampleSize, H);
        float Hinv[9];
        if (!normalisedInverse(H, Hinv)) continue;
        transferErrors(src, dst, n, H, Hinv, residuals.data());
        std::sort(residuals.data(), residuals.data() + n, lessNaNLast);
        // Unmappable pairs sort to the end, so a few of them leave the median a number. Nine
        // residuals take index 4, ten the mean of indices 4 and 5.
        const float median =
            n % 2 == 1 ? residuals[n / 2] : (residuals[n / 2 - 1] + residuals[n / 2]) * 0.5f;
        // A NaN or infinite median fails this test.
        if (bestMedian > median) {
            bestMedian = median;
            std::copy_n(H, 9, bestH);
            kept = true;
        }
    }
    if (!kept) {
        *inlierCount = 0;
        return 0.0f;
    }
    if (bestH[8] < 0.0f) {
        for (float& value : bestH) value = -value;
    }
    std::copy_n(bestH, 9, H);
    float Hinv[9];
    if (!normalisedInverse(H, Hinv)) {
        *inlierCount = 0;
        return 0.0f;
    }
    // Sorting cut the link between residual and pair, so the errors are computed afresh in input
    // order.
    transferErrors(src, dst, n, H, Hinv, residuals.data());
    // The median is of squared errors, hence the root. With n = 28 and a median of 4 the scale is
    // 1.4628 · 1.25 · 2 = 3.657 and the threshold 6.25 · 13.37 = 83.6.
    const float scale = kRobustScale * (1.0f + 5.0f / float(n - 8)) * std::sqrt(bestMedian);
    const float threshold = kInlierSigmasSquared * (scale * scale);
    uint32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        // A perfect fit has a zero scale: its exact pairs are the inliers.
        const bool inlier = bestMedian == 0.0f ? residuals[i] == 0.0f : residuals[i] < threshold;
        if (!inlier) continue;
        std::copy_n(src + 2 * i, 2, inlierSrc + 2 * k);
        std::copy_n(dst + 2 * i, 2, inlierDst + 2 * k);
        ++k;
    }
    *inlierCount = k;
    return float(k) / float(n);
}

}  // namespace tarvo
