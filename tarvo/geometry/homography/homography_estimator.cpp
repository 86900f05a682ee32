/*
 * Fits homographies to point pairs, either by least squares over all the given pairs or by a
 * search over four-pair samples that tolerates wrong pairs. Each search ranks the pairs once, then
 * repeatedly draws a sample, fits it, projects all the source points and counts inliers, keeping
 * the best candidate that passes the checks. The steps share the scratch in the work block, so
 * rankPairs has to size the order and mask arrays before drawSample and scoreCandidate use them.
 * During a search the caller's H and fit.projected are scratch too, and takeBest restores the
 * winner in both at the end.
 */
#include "tarvo/geometry/homography/homography_estimator.h"

#include <algorithm>
#include <cmath>

#include "tarvo/base/random.h"
#include "tarvo/core/linalg.h"
#include "tarvo/geometry/homography/homography_basics.h"
#include "tarvo/geometry/homography/point_conditioning.h"
#include "tarvo/geometry/homography/point_mapping.h"
#include "tarvo/geometry/lapack_wrappers.h"

namespace tarvo {
namespace {

// Each pair gives two equations, so four pairs give the eight needed to fix a homography, whose
// nine entries count only up to scale.
constexpr int32_t kSampleSize = 4;
constexpr int32_t kGroupRetries = 10;
constexpr int32_t kUnknowns = 9;
constexpr int32_t kInitialEquations = 2 * kSampleSize;

// A negative value means that the mapping mirrors the plane wherever w is positive, since the
// local area factor is this determinant divided by w cubed.
float determinant(const float* h) {
    return h[0] * h[4] * h[8] + h[1] * h[5] * h[6] + h[3] * h[7] * h[2] - h[6] * h[4] * h[2] -
           h[8] * h[1] * h[3] - h[0] * h[5] * h[7];
}

// The points of the sampled pairs.
struct Sample {
    float src[2 * kSampleSize];
    float dst[2 * kSampleSize];
};

// Packs the pairs into contiguous arrays so that estimateDlt can read them as an input of four;
// pair 7, for example, comes from floats 14 and 15.
Sample gatherSample(const float* src, const float* dst, const int32_t (&pairs)[kSampleSize]) {
    Sample sample;
    for (int32_t i = 0; i < kSampleSize; ++i) {
        std::copy_n(src + 2 * pairs[i], 2, sample.src + 2 * i);
        std::copy_n(dst + 2 * pairs[i], 2, sample.dst + 2 * i);
    }
    return sample;
}

// Leaves the best candidate in H, with its projections and inlier share in the fit.
void takeBest(const float (&bestH)[9], int32_t best, const float* src, int32_t n, float* H,
              RansacFit& fit) {
    // H still holds the last candidate fitted, which need not be the winner, and fit.projected
    // matches that candidate, so both are rebuilt here. The inlier mask was already copied when
    // the winner was accepted.
    std::copy_n(bestH, 9, H);
    HomographyEstimator::projectPoints(src, n, H, fit.projected);
    fit.inlierRatio = float(best) / float(n);
    fit.inlierCount = best;
}

// Maps (x, y) through H; false when w is exactly 0.
bool mapThrough(const float* H, float x, float y, float* out) {
    // Only an exact zero is refused. A NaN w passes, and the NaN coordinates then fail the negated
    // comparisons in checkOutline.
    const float w = H[6] * x + H[7] * y + H[8];
    if (w == 0.0f) return false;
    out[0] = (H[0] * x + H[1] * y + H[2]) / w;
    out[1] = (H[3] * x + H[4] * y + H[5]) / w;
    return true;
}

// Twice the signed area of triangle a, b, c; (0,0), (0,1), (1,1) gives -1. The sign follows the
// winding, so callers take the absolute value.
float areaTerm(const float* a, const float* b, const float* c) {
    return a[0] * b[1] + b[0] * c[1] + c[0] * a[1] - b[0] * a[1] - c[0] * b[1] - a[0] * c[1];
}

float distance(const float* a, const float* b) {
    return std::hypot(b[0] - a[0], b[1] - a[1]);
}

// kUnmapped is kept apart from kRejected because estimateRansac does not widen its sampling prefix
// after it.
enum class Outline { kPlausible, kRejected, kUnmapped };

// The geometric checks of a candidate: the reference rectangle of one image mapped into the
// other must have a plausible area, aspect and orientation. Sizes are taken as floats, so that
// sizes from a damaged file cannot overflow or divide by zero in integers; they simply fail.
Outline checkOutline(const float* H, const RansacOptions& o) {
    float inverse[9];
    const float* mapping = H;
    float refW = float(o.srcWidth), refH = float(o.srcHeight);
    float boundW = float(o.dstWidth), boundH = float(o.dstHeight);
    // When the destination is the reference, it is pulled back through the inverse, and the two
    // sizes trade roles so that the code below serves both directions.
    if (!o.checkSourceCorners) {
        HomographyEstimator::invertHomography(H, inverse);
        mapping = inverse;
        std::swap(refW, boundW);
        std::swap(refH, boundH);
    }
    // The corners go round the rectangle in order. The split along a diagonal, the side ratios and
    // the sign of the centre test all depend on this order.
    const float reference[4][2] = {{0.0f, 0.0f}, {0.0f, refH}, {refW, refH}, {refW, 0.0f}};
    float c[4][2];
    for (int i = 0; i < 4; ++i) {
        if (!mapThrough(mapping, reference[i][0], reference[i][1], c[i])) return Outline::kUnmapped;
    }
    if (o.requireInside) {
        for (const auto& corner : c) {
            if (!(0.0f <= corner[0] && corner[0] <= boundW && 0.0f <= corner[1] &&
                  corner[1] <= boundH)) {
                return Outline::kRejected;
            }
        }
    }
    // The mapped quadrilateral is split along the diagonal from corner 0 to corner 2. With the
    // default ratios a 640 x 480 reference, area 307200, needs S strictly between 4800 and
    // 19660800.
    const float area = refW * refH;
    const float S =
        std::fabs(0.5f * areaTerm(c[0], c[1], c[2])) + std::fabs(0.5f * areaTerm(c[0], c[2], c[3]));
    // Written as a negated conjunction so that a NaN area is rejected. A reference of zero area is
    // rejected here as well, before the aspect divides by refH.
    if (!(o.minAreaRatio * area < S && S < o.maxAreaRatio * area)) return Outline::kRejected;

    const float aspect = refW / refH;
    const float e01 = distance(c[0], c[1]), e12 = distance(c[1], c[2]);
    const float e23 = distance(c[2], c[3]), e30 = distance(c[3], c[0]);
    // Each ratio is a mapped width side over a mapped height side meeting it at a corner. For 640
    // x 480 the aspect is 1.333, so all four must lie between 0.667 and 2.667.
    for (float ratio : {e12 / e01, e30 / e23, e12 / e23, e30 / e01}) {
        if (!(aspect / 2.0f < ratio && ratio < 2.0f * aspect)) return Outline::kRejected;
    }
    float centre[2];
    if (!mapThrough(mapping, refW / 2.0f, refH / 2.0f, centre)) return Outline::kUnmapped;
    for (int i = 0; i < 4; ++i) {
        const float* P = c[i];
        const float* Q = c[(i + 1) % 4];
        // The cross product is non-negative when the centre lies on the inner side of the edge for
        // an unmirrored outline. With the identity on 640 x 480 the first edge gives 480 * 320 =
        // 153600; a mirrored outline turns the sign negative.
        const float side = (Q[1] - P[1]) * (centre[0] - P[0]) - (Q[0] - P[0]) * (centre[1] - P[1]);
        if (!(side >= 0.0f)) return Outline::kRejected;
    }
    return Outline::kPlausible;
}

}  // namespace

// Vt and s keep these sizes for every fit because the unknowns are always nine, while A, U and the
// SVD work area follow the number of equations in estimateDlt. The order and mask arrays stay
// empty until rankPairs.
HomographyEstimatorWork::HomographyEstimatorWork() {
    A.resize(kUnknowns, 2 * kInitialEquations);
    Vt.resize(kUnknowns, kUnknowns);
    U.resize(2 * kInitialEquations, 2 * kInitialEquations);
    s.resize(kUnknowns);
    svdCapacity = uint32_t(svdWorkSize(kUnknowns, kUnknowns));
    svdWork = AllocArray<float>(svdCapacity);
}

HomographyEstimator::HomographyEstimator() : work_(makeOwned<HomographyEstimatorWork>()) {}

// Fitting, ranking and scoring dereference work_ without a check, which is why they are ruled out
// afterwards. The static functions hold no state and still work.
void HomographyEstimator::release() {
    work_.reset();
    sourceVolume_.reset();
    warpedVolume_.reset();
    maskVolume_.reset();
}

// Hinv must not be the same array as H, as invert3x3 requires.
void HomographyEstimator::invertHomography(const float* H, float* Hinv) {
    invert3x3(H, Hinv);
}

bool HomographyEstimator::projectPoints(const float* src, int32_t n, const float* H, float* out) {
    return mapPointsThrough(H, src, n, out);
}

bool HomographyEstimator::estimateDlt(const float* src, const float* dst, int32_t n, float* H,
                                      bool /*normalise*/) {
    if (n < 4) return false;
    HomographyEstimatorWork& work = *work_;
    const uint32_t equations = 2 * uint32_t(n);
    // Each point set gets its own centre and scale, and both have to be undone after the solve.
    const PointConditioning cs = conditioningOf(src, n);
    const PointConditioning cd = conditioningOf(dst, n);
    work.A.resize(kUnknowns, equations);
    // Pair i fills equations 2i and 2i + 1, which are the v and u projection formulas multiplied
    // out by w so that they are linear in the nine entries. The first index of A is the unknown
    // and the second the equation.
    for (int32_t i = 0; i < n; ++i) {
        const float x = cs.s * src[2 * i] - cs.s * cs.cx;
        const float y = cs.s * src[2 * i + 1] - cs.s * cs.cy;
        const float u = cd.s * dst[2 * i] - cd.s * cd.cx;
        const float v = cd.s * dst[2 * i + 1] - cd.s * cd.cy;
        const float columnV[kUnknowns] = {0.0f, 0.0f, 0.0f, -x, -y, -1.0f, x * v, y * v, v};
        const float columnU[kUnknowns] = {x, y, 1.0f, 0.0f, 0.0f, 0.0f, -x * u, -y * u, -u};
        for (int32_t k = 0; k < kUnknowns; ++k) {
            work.A[k][2 * i] = columnV[k];
            work.A[k][2 * i + 1] = columnU[k];
        }
    }
    // U is always resized to a square, so comparing either dimension would settle it; repeated
    // fits of the same size keep the storage.
    if (work.U.rows() != equations && work.U.cols() != equations) {
        work.U.resize(equations, equations);
    }
    const int64_t lwork = svdWorkSize(equations, kUnknowns);
    // The capacity drops to zero before the allocation, so if that throws, the block never claims
    // floats it does not hold.
    if (work.svdCapacity < lwork) {
        work.svdWork.reset();
        work.svdCapacity = 0;
        work.svdWork = AllocArray<float>(uint64_t(lwork));
        work.svdCapacity = uint32_t(lwork);
    }
    if (!computeSvd(work.A.data(), equations, kUnknowns, work.U.data(), work.Vt.data(),
                    work.s.data(), work.svdWork.data())) {
        return false;
    }
    Mat3 conditioned{};
    // The solution is the right singular vector of the smallest singular value, or the null vector
    // when four pairs give only eight equations. If its last entry is zero, 0/0 puts a NaN in the
    // corner element, which spreads through the products and is caught by the finite test below.
    for (int32_t k = 0; k < kUnknowns; ++k) {
        conditioned.m[k / 3][k % 3] =
            work.Vt[k][kUnknowns - 1] / work.Vt[kUnknowns - 1][kUnknowns - 1];
    }
    Mat3 dstInverse{};
    if (!mat3InversePrecise(conditioningMatrix(cd), dstInverse)) return false;
    // Undoes the conditioning: source points are conditioned first, then mapped by the conditioned
    // fit, then taken back to destination coordinates, so the factors must stay in this order.
    Mat3 left, P;
    mat3Multiply(left, dstInverse, conditioned);
    mat3Multiply(P, left, conditioningMatrix(cs));
    const float last = P.m[2][2];
    // The result waits here until all nine values are known to be finite, so a failed fit leaves
    // the caller's H as it was.
    float fitted[kUnknowns];
    for (int32_t k = 0; k < kUnknowns; ++k) fitted[k] = P.m[k / 3][k % 3] / last;
    // Points whose spread overflows float condition to a degenerate fit: not a homography.
    for (float value : fitted) {
        if (!std::isfinite(value)) return false;
    }
    std::copy_n(fitted, kUnknowns, H);
    return true;
}

// The mask is sized here together with the order, although only scoreCandidate writes it.
// Qualities 0.2, 0.9, 0.5 give the order 1, 2, 0.
void HomographyEstimator::rankPairs(const float* quality, int32_t n) {
    HomographyEstimatorWork& work = *work_;
    if (work.capacity < uint32_t(n)) {
        work.order.reset();
        work.mask.reset();
        work.capacity = 0;
        work.order = AllocArray<int32_t>(uint64_t(n));
        work.mask = AllocArray<int32_t>(uint64_t(n));
        work.capacity = uint32_t(n);
    }
    for (int32_t i = 0; i < n; ++i) work.order[i] = i;
    argsortDescending(work.order.data(), work.order.data() + n, quality);
}

// The prefix must be at least 4, or the search for four different positions would never end. At
// exactly 4 each draw is the same four best pairs, so if two of them share a group id all the
// attempts fail.
bool HomographyEstimator::drawSample(int32_t prefix, const int32_t* groupIds,
                                     int32_t (&pairs)[4]) const {
    const int32_t* order = work_->order.data();
    for (int32_t attempt = 0; attempt < kGroupRetries; ++attempt) {
        int32_t positions[kSampleSize];
        for (int32_t i = 0; i < kSampleSize; ++i) {
            bool repeated = true;
            while (repeated) {
                positions[i] = randomIndex(0, prefix);
                repeated = std::find(positions, positions + i, positions[i]) != positions + i;
            }
            pairs[i] = order[positions[i]];
        }
        if (groupIds == nullptr) return true;
        bool distinct = true;
        for (int32_t i = 0; i < kSampleSize && distinct; ++i) {
            for (int32_t j = i + 1; j < kSampleSize; ++j) {
                distinct = distinct && groupIds[pairs[i]] != groupIds[pairs[j]];
            }
        }
        if (distinct) return true;
    }
    // The array still holds the last refused draw, so the caller must not use it after false.
    return false;
}

// The mask describes this candidate only and is overwritten by the next one. The limit is a
// squared distance: 4 means 2 pixels.
int32_t HomographyEstimator::scoreCandidate(const float* dst, int32_t n, const float* projected,
                                            float maxSquaredError) {
    return countInliers(dst, projected, n, maxSquaredError, work_->mask.data());
}

bool HomographyEstimator::estimateRansac(const float* src, const float* dst, const float* quality,
                                         int32_t n, float* H, const RansacOptions& options,
                                         RansacFit& fit, const int32_t* groupIds) {
    fit.inlierCount = 0;
    fit.inlierRatio = 0.0f;
    if (n < kSampleSize) return false;
    rankPairs(quality, n);
    HomographyEstimatorWork& work = *work_;

    int32_t best = 0;
    bool found = false;
    float bestH[9];
    int32_t k = kSampleSize;
    for (int32_t iteration = 0; iteration < options.iterations; ++iteration) {
        // k starts at 4 and never exceeds n, so the prefix always has enough pairs to sample.
        const int32_t p = std::min(k, n);
        bool grow = true;
        int32_t pairs[kSampleSize];
        if (drawSample(p, groupIds, pairs)) {
            const Sample sample = gatherSample(src, dst, pairs);
            if (estimateDlt(sample.src, sample.dst, kSampleSize, H, false)) {
                projectPoints(src, n, H, fit.projected);
                const int32_t count =
                    scoreCandidate(dst, n, fit.projected, options.maxSquaredError);
                // The outline is checked only for a candidate that already beats the best, which
                // spares most of the geometry. Ties keep the earlier candidate, and the start at 0
                // demands at least one inlier.
                if (count > best && !(determinant(H) < 0.0f)) {
                    const Outline outline = checkOutline(H, options);
                    grow = outline != Outline::kUnmapped;
                    if (outline == Outline::kPlausible) {
                        best = count;
                        // H and the work mask are reused by the next iteration, so an accepted
                        // candidate is saved at once.
                        std::copy_n(H, 9, bestH);
                        std::copy_n(work.mask.data(), n, fit.inlierMask);
                        found = true;
                    }
                }
            }
        }
        // With n = 6 the prefix runs 4, 5, 6, 6. A failed draw or fit also widens it, which lets a
        // prefix blocked by shared group ids gain new pairs.
        if (grow) k = k >= n ? n : p + 1;
    }
    // H and fit.projected may hold a refused candidate at this point, so they mean nothing after
    // false.
    if (!found) return false;
    takeBest(bestH, best, src, n, H, fit);
    return true;
}

bool HomographyEstimator::estimateRansacBasic(const float* src, const float* dst,
                                              const float* quality, int32_t n, float* H,
                                              float maxSquaredError, RansacFit& fit,
                                              int32_t iterations) {
    fit.inlierCount = 0;
    fit.inlierRatio = 0.0f;
    if (n < kSampleSize) return false;
    rankPairs(quality, n);
    int32_t best = 0;
    bool found = false;
    float bestH[9];
    int32_t prefix = kSampleSize;
    for (int32_t iteration = 0; iteration < iterations; ++iteration) {
        int32_t pairs[kSampleSize];
        // Without group ids the first draw always succeeds, so the result needs no test.
        drawSample(std::min(prefix, n), nullptr, pairs);
        const Sample sample = gatherSample(src, dst, pairs);
        if (estimateDlt(sample.src, sample.dst, kSampleSize, H, false)) {
            projectPoints(src, n, H, fit.projected);
            const int32_t count = scoreCandidate(dst, n, fit.projected, maxSquaredError);
            if (count > best && isOrientationPreserving(H)) {
                best = count;
                std::copy_n(H, 9, bestH);
                std::copy_n(work_->mask.data(), n, fit.inlierMask);
                found = true;
            }
        }
        prefix = std::min(prefix + 1, n);
    }
    if (!found) return false;
    takeBest(bestH, best, src, n, H, fit);
    return true;
}

}  // namespace tarvo
