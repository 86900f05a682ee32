// Nonlinear refinement of a homography over its eight free parameters (h8 fixed at 1) by the
// Levenberg-Marquardt method of MINPACK's lmdif (forward-difference Jacobian, double
// precision), with a robust logarithmic residual, and a driver that first keeps the
// best-fitting fraction of the pairs. A fit holds at most 64 pairs; its pair storage lives on
// the caller's stack and reaches the residual function through MINPACK's user pointer, so fits
// may run on several threads at once.
#pragma once

#include <cstdint>

namespace tarvo {

// The pairs of one fit and the source points mapped by the current parameters.
struct LmPairs {
    static constexpr uint32_t kCapacity = 64;
    uint32_t count = 0;
    double source[2 * kCapacity];
    double target[2 * kCapacity];
    double projected[2 * kCapacity];
};

// MINPACK's residual function form: fills fvec (m values) at x (n values); a negative return
// ends the fit.
using LmResidualFunction = int (*)(void* user, int m, int n, const double* x, double* fvec,
                                   int iflag);

class LmFitter {
public:
    virtual ~LmFitter() = default;

    // Refines the n parameters x in place over m residuals with lmdif (ftol 1e-5, xtol 1e-7,
    // gtol 0, at most 1000·n evaluations, epsfcn 1e-8, internal scaling, factor 100), then
    // evaluates the residuals once more: meanResidual = their signed mean (0/0 for m = 0).
    // work holds 3m + m·n + 5n doubles and ipvt n ints, or either is null (then allocated for
    // the call). lmdif's own status is not examined: x stays where lmdif left it. Returns 0.
    int fitLevenbergMarquardt(double* x, LmResidualFunction fcn, void* user, int n, int m,
                              double* meanResidual, double* work, int* ipvt) const;
};

// The residuals of the homography fit over the LmPairs at `user`: per coordinate d =
// projected − target, fvec = ln(1 + 4d²) with the sign of d (NaN counted negative), which grows
// like 2·ln(2|d|), so that outliers weigh far less than in least squares.
int homographyResidualsLm(void* user, int m, int n, const double* x, double* fvec, int iflag);

// Refines H (9 floats) over the first min(n, 64) pairs into out (may be H); out[8] = 1. Returns
// the mean final residual. A negative n counts as 0 pairs.
float refineHomographyLm(const float* src, const float* dst, int32_t n, const float* H, float* out);

// Keeps the trunc(count·fraction) pairs (count = min(n, 64), fraction clamped to [0, 1], NaN as
// 0) that H maps closest to their targets, and refines H over them into out.
void refineHomographyBestFraction(const float* src, const float* dst, int32_t n, const float* H,
                                  float fraction, float* out);

// Records (index, value) ordered by value: the ascending test, and its mirror.
struct IndexedValue {
    int32_t index;
    float value;
};
bool compareSecondAscending(const IndexedValue& a, const IndexedValue& b);
bool compareSecondDescending(const IndexedValue& a, const IndexedValue& b);

}  // namespace tarvo
