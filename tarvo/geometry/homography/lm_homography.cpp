/*
 * Fits the eight free entries of a homography by nonlinear least squares on damped residuals.
 * refineHomographyLm divides H by its last entry, widens the pairs to double and runs LmFitter,
 * which hands lmdif the residual function together with the LmPairs pointer. Each evaluation
 * overwrites projected in that struct, so one LmPairs serves one fit at a time.
 * refineHomographyBestFraction ranks the pairs once under the incoming H and passes the nearest
 * ones to the same refinement.
 */
#include "tarvo/geometry/homography/lm_homography.h"

#include <cminpack.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "tarvo/base/float_to_int.h"
#include "tarvo/geometry/homography/homography_basics.h"

namespace tarvo {
namespace {

constexpr int kParameters = 8;
constexpr double kFtol = 1e-5;
constexpr double kXtol = 1e-7;
constexpr double kGtol = 0.0;
constexpr double kEpsfcn = 1e-8;
constexpr int kScaleInternally = 1;
constexpr double kStepBound = 100.0;
// 3·128 + 128·8 + 5·8: the work of a fit of 64 pairs.
constexpr int kWorkDoubles = 1448;

}  // namespace

int LmFitter::fitLevenbergMarquardt(double* x, LmResidualFunction fcn, void* user, int n, int m,
                                    double* meanResidual, double* work, int* ipvt) const {
    std::vector<double> ownWork;
    if (work == nullptr) {
        // Three arrays of m (fvec, wa4, final), the m by n Jacobian and five arrays of n. Four
        // pairs give m = 8, n = 8 and 24 + 64 + 40 = 128 doubles.
        ownWork.resize(3 * size_t(m) + size_t(m) * size_t(n) + 5 * size_t(n));
        work = ownWork.data();
    }
    std::vector<int> ownPivots;
    if (ipvt == nullptr) {
        ownPivots.resize(size_t(n));
        ipvt = ownPivots.data();
    }
    double* fvec = work;
    double* wa4 = fvec + m;
    double* final = wa4 + m;
    double* fjac = final + m;
    double* qtf = fjac + m * n;
    double* wa1 = qtf + n;
    double* wa2 = wa1 + n;
    double* wa3 = wa2 + n;
    double* diag = wa3 + n;
    int evaluations = 0;
    lmdif(fcn, user, m, n, x, fvec, kFtol, kXtol, kGtol, 1000 * n, kEpsfcn, diag, kScaleInternally,
          kStepBound, 0, &evaluations, fjac, m, ipvt, qtf, wa1, wa2, wa3, wa4);
    // The last evaluation inside lmdif can be for a perturbed or rejected x, so this call brings
    // the data behind user back in step with the x returned.
    fcn(user, m, n, x, final, 1);
    double sum = 0.0;
    for (int i = 0; i < m; ++i) sum += final[i];
    *meanResidual = sum / double(m);
    return 0;
}

int homographyResidualsLm(void* user, int m, int /*n*/, const double* x, double* fvec,
                          int /*iflag*/) {
    LmPairs& pairs = *static_cast<LmPairs*>(user);
    const double marker = std::bit_cast<double>(kUnmappedBitsDouble);
    for (uint32_t i = 0; i < pairs.count; ++i) {
        const double X = pairs.source[2 * i];
        const double Y = pairs.source[2 * i + 1];
        const double w = x[6] * X + x[7] * Y + 1.0;
        if (w == 0.0) {
            pairs.projected[2 * i] = marker;
            pairs.projected[2 * i + 1] = marker;
            continue;
        }
        pairs.projected[2 * i] = (x[0] * X + x[1] * Y + x[2]) / w;
        pairs.projected[2 * i + 1] = (x[3] * X + x[4] * Y + x[5]) / w;
    }
    for (int i = 0; i < m; ++i) {
        const double d = pairs.projected[i] - pairs.target[i];
        // 4(d² + 0.25) is 1 + 4d², so r is 0 at d = 0 and never negative. With the sign put back,
        // d = 1 gives ln 5 = 1.61, d = -1 gives -1.61 and d = 10 gives only 5.99.
        const double r = std::log(4.0 * (d * d + 0.25));
        fvec[i] = (d < 0.0 || std::isnan(d)) ? -r : r;
    }
    return 0;
}

float refineHomographyLm(const float* src, const float* dst, int32_t n, const float* H,
                         float* out) {
    double x[kParameters];
    // All of H is read before out is written, which lets out be H. H[8] must not be 0.
    for (int k = 0; k < kParameters; ++k) x[k] = double(H[k]) / double(H[8]);
    LmPairs pairs;
    pairs.count = uint32_t(std::clamp<int32_t>(n, 0, LmPairs::kCapacity));
    for (uint32_t i = 0; i < 2 * pairs.count; ++i) {
        pairs.source[i] = src[i];
        pairs.target[i] = dst[i];
    }
    const LmFitter fitter;
    double mean = 0.0;
    double work[kWorkDoubles];
    int pivots[kParameters];
    // With fewer than 4 pairs m is below n, which lmdif rejects before iterating, so out is then H
    // scaled to a last entry of 1.
    fitter.fitLevenbergMarquardt(x, homographyResidualsLm, &pairs, kParameters,
                                 int(2 * pairs.count), &mean, work, pivots);
    for (int k = 0; k < kParameters; ++k) out[k] = float(x[k]);
    out[8] = 1.0f;
    return float(mean);
}

bool compareSecondAscending(const IndexedValue& a, const IndexedValue& b) {
    return b.value > a.value;
}

bool compareSecondDescending(const IndexedValue& a, const IndexedValue& b) {
    return a.value > b.value;
}

void refineHomographyBestFraction(const float* src, const float* dst, int32_t n, const float* H,
                                  float fraction, float* out) {
    const int32_t count = std::clamp<int32_t>(n, 0, LmPairs::kCapacity);
    float mapped[2 * LmPairs::kCapacity];
    applyHomography(src, count, H, mapped);
    IndexedValue records[LmPairs::kCapacity];
    for (int32_t i = 0; i < count; ++i) {
        const float dx = mapped[2 * i] - dst[2 * i];
        const float dy = mapped[2 * i + 1] - dst[2 * i + 1];
        records[i] = {i, dx * dx + dy * dy};
    }
    // Unmappable points carry NaN distances; they go last so that the sort stays ordered.
    std::sort(records, records + count, [](const IndexedValue& a, const IndexedValue& b) {
        return compareSecondAscending(a, b) || (!std::isnan(a.value) && std::isnan(b.value));
    });
    // Ten pairs with a fraction of 0.75 keep 7, the truncation of 7.5.
    const int32_t kept = std::clamp(truncToInt(float(count) * fraction), 0, count);
    float keptSrc[2 * LmPairs::kCapacity];
    float keptDst[2 * LmPairs::kCapacity];
    for (int32_t i = 0; i < kept; ++i) {
        std::copy_n(src + 2 * records[i].index, 2, keptSrc + 2 * i);
        std::copy_n(dst + 2 * records[i].index, 2, keptDst + 2 * i);
    }
    refineHomographyLm(keptSrc, keptDst, kept, H, out);
}

}  // namespace tarvo
