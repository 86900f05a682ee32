/*
 * Runs an interior-point loop for least absolute residuals whose whole state sits in the
 * workspace. A pass rebuilds both slacks from x and u, turns them into row weights, solves an n x
 * n system for dx, derives du and the slack directions from A·dx, and scales the step by the
 * distance to the nearest boundary. The order of the helpers matters because buffers change roles:
 * s1 first carries A·x, and du carries the row curvature until slackSteps overwrites it. The
 * caller's x is assigned only after the loop.
 */
#include "tarvo/geometry/l1/l1_regression.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "tarvo/core/carved_block.h"
#include "tarvo/core/linalg.h"
#include "tarvo/core/linalg_products.h"
#include "tarvo/geometry/lapack_wrappers.h"

namespace tarvo {
namespace {

constexpr float kStepFraction = 0.99900001f;
// Failures of the reduced solve within these first steps fail the whole call.
constexpr uint32_t kEarlySteps = 4;

// Length of the step along (ds1, ds2) that meets the nearest slack boundary: the least −s/ds
// over the rows with ds < 0. The slacks are at least FLT_EPSILON here (or NaN, which std::min
// passes over), so every candidate is positive and the lanes may take their minima in any
// order; _mm_min_ps(v, alpha) keeps alpha for a NaN v exactly as std::min(alpha, v) does.
float boundaryStep(const InteriorPointWorkspace& ws, uint32_t m) {
    // With s1 = 1, ds1 = −0.5 and s2 = 3, ds2 = −2 in one row, the candidates are 2 and 1.5, so
    // the result is 1.5. FLT_MAX comes back only if no slack falls.
    const float* __restrict s1 = ws.s1.data();
    const float* __restrict s2 = ws.s2.data();
    const float* __restrict ds1 = ws.ds1.data();
    const float* __restrict ds2 = ws.ds2.data();
    const __m128 zero = _mm_setzero_ps();
    const __m128 none = _mm_set1_ps(FLT_MAX);
    // −0.0f has just the sign bit set, so the XOR below negates s without arithmetic.
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 lanes = none;
    uint32_t i = 0;
    for (; i + 4 <= m; i += 4) {
        for (const auto& [s, ds] : {std::pair{s1, ds1}, std::pair{s2, ds2}}) {
            const __m128 step = _mm_loadu_ps(ds + i);
            const __m128 candidate = _mm_div_ps(_mm_xor_ps(_mm_loadu_ps(s + i), sign), step);
            const __m128 falling = _mm_cmplt_ps(step, zero);
            // Lanes with ds >= 0 divide too, possibly by zero; the blend replaces their quotient
            // with FLT_MAX, so it cannot win the minimum.
            lanes = _mm_min_ps(_mm_blendv_ps(none, candidate, falling), lanes);
        }
    }
    alignas(16) float lane[4];
    _mm_store_ps(lane, lanes);
    float alpha = std::min(std::min(lane[0], lane[1]), std::min(lane[2], lane[3]));
    // Handles the last m mod 4 rows: for m = 10, the lanes cover rows 0 to 7 and this loop rows 8
    // and 9.
    for (; i < m; ++i) {
        if (ds1[i] < 0.0f) alpha = std::min(alpha, -s1[i] / ds1[i]);
        if (ds2[i] < 0.0f) alpha = std::min(alpha, -s2[i] / ds2[i]);
    }
    return alpha;
}

// s1 = (A·x − b) + u and s2 = −(A·x) + b + u from A·x held in s1; true when any slack is below
// FLT_EPSILON.
bool slacksReachTheBoundary(InteriorPointWorkspace& ws, const Vector<float>& bv, uint32_t m) {
    float* __restrict s1 = ws.s1.data();
    float* __restrict s2 = ws.s2.data();
    const float* __restrict b = bv.data();
    const float* __restrict u = ws.u.data();
    for (uint32_t i = 0; i < m; ++i) {
        // s1 is both input and output, so A·x must be saved before the next line overwrites it; s2
        // needs the same value.
        const float ax = s1[i];
        s1[i] = (ax - b[i]) + u[i];
        s2[i] = -ax + b[i] + u[i];
    }
    const __m128 epsilon = _mm_set1_ps(FLT_EPSILON);
    __m128 below = _mm_setzero_ps();
    uint32_t i = 0;
    for (; i + 4 <= m; i += 4) {
        // The compare is false for a NaN, here and in the scalar tail, so a NaN slack does not
        // count as reaching the boundary.
        below = _mm_or_ps(below, _mm_cmplt_ps(_mm_loadu_ps(s1 + i), epsilon));
        below = _mm_or_ps(below, _mm_cmplt_ps(_mm_loadu_ps(s2 + i), epsilon));
    }
    bool boundary = _mm_movemask_ps(below) != 0;
    for (; i < m; ++i) boundary = boundary || s1[i] < FLT_EPSILON || s2[i] < FLT_EPSILON;
    return boundary;
}

// The per-row terms of the reduced system: d, g (in G) and the rows of W = c·A.
void rowWeights(InteriorPointWorkspace& ws, const Matrix<float>& A, uint32_t m, uint32_t n) {
    const float* __restrict s1v = ws.s1.data();
    const float* __restrict s2v = ws.s2.data();
    float* __restrict d = ws.d.data();
    float* __restrict G = ws.G.data();
    float* __restrict c = ws.du.data();  // du is free until the step is formed
    // Eliminating du from the Newton system leaves three numbers per row: d = s1²s2²/(s1² + s2²),
    // g = (s2² − s1²)/(s1² + s2²) and c = 4/(s1² + s2²). The code reaches them through the ratios
    // q and r. For s1 = 1 and s2 = 3: sigma = 10/3, delta = 8/3, d = 0.9, g = 0.8 and c = 0.4.
    // Both slacks must be nonzero, which the preceding boundary test provides.
    for (uint32_t i = 0; i < m; ++i) {
        const float s1 = s1v[i];
        const float s2 = s2v[i];
        const float q = s1 / s2;
        const float r = s2 / s1;
        const float sigma = q + r;
        const float delta = r - q;
        d[i] = s2 * (s1 / sigma);
        const float g = delta / sigma;
        G[i] = g;
        c[i] = (sigma - delta * g) / s1 / s2;
    }
    const float* __restrict a = A.data();
    float* __restrict W = ws.W.data();
    // Eight columns, the width of the homography Jacobian, fill exactly two vector registers per
    // row; the general loop below computes the same products.
    if (n == 8) {
        for (uint32_t i = 0; i < m; ++i) {
            const __m128 ci = _mm_set1_ps(c[i]);
            _mm_storeu_ps(W + size_t(i) * 8, _mm_mul_ps(ci, _mm_loadu_ps(a + size_t(i) * 8)));
            _mm_storeu_ps(W + size_t(i) * 8 + 4,
                          _mm_mul_ps(ci, _mm_loadu_ps(a + size_t(i) * 8 + 4)));
        }
        return;
    }
    for (uint32_t i = 0; i < m; ++i) {
        for (uint32_t j = 0; j < n; ++j) W[size_t(i) * n + j] = c[i] * a[size_t(i) * n + j];
    }
}

// du = −d − g·(A·dx), ds1 = A·dx + du and ds2 = du − A·dx.
void slackSteps(InteriorPointWorkspace& ws, uint32_t m) {
    const float* __restrict adx = ws.Adx.data();
    const float* __restrict d = ws.d.data();
    const float* __restrict G = ws.G.data();
    float* __restrict du = ws.du.data();
    float* __restrict ds1 = ws.ds1.data();
    float* __restrict ds2 = ws.ds2.data();
    const __m128 sign = _mm_set1_ps(-0.0f);
    uint32_t i = 0;
    // Since d > 0 and |g| < 1, du stays below |A·dx| in exact arithmetic, so at least one of ds1
    // and ds2 is negative in every row. That is what gives boundaryStep a finite distance to find.
    for (; i + 4 <= m; i += 4) {
        const __m128 a = _mm_loadu_ps(adx + i);
        const __m128 step =
            _mm_sub_ps(_mm_xor_ps(_mm_loadu_ps(d + i), sign), _mm_mul_ps(_mm_loadu_ps(G + i), a));
        _mm_storeu_ps(du + i, step);
        _mm_storeu_ps(ds1 + i, _mm_add_ps(a, step));
        _mm_storeu_ps(ds2 + i, _mm_sub_ps(step, a));
    }
    for (; i < m; ++i) {
        const float a = adx[i];
        const float step = -d[i] - G[i] * a;
        du[i] = step;
        ds1[i] = a + step;
        ds2[i] = step - a;
    }
}

}  // namespace

Owned<InteriorPointWorkspace> createInteriorPointWorkspace(uint32_t m, uint32_t n) {
    return makeCarved<InteriorPointWorkspace>([m, n](InteriorPointWorkspace& ws, Carver& carver) {
        ws.m = m;
        ws.n = n;
        int64_t* pivots = carver.take<int64_t>(n);
        // When take yields null the span is left empty rather than claiming n entries behind a
        // null pointer.
        ws.pivots = {pivots, pivots != nullptr ? n : 0};
        for (Vector<float>* v : {&ws.x, &ws.dx}) carver.vector(*v, n);
        for (Vector<float>* v : {&ws.u, &ws.s1, &ws.s2, &ws.d, &ws.Adx, &ws.du, &ws.ds1, &ws.ds2})
            carver.vector(*v, m);
        carver.matrix(ws.G, m, 1);
        carver.matrix(ws.W, m, n);
        carver.matrix(ws.N, n, n);
        carver.matrix(ws.rhs, n, 1);
        carver.matrix(ws.X, 1, n);
        carver.matrix(ws.factor, n, n);
    });
}

void resizeInteriorPointWorkspace(InteriorPointWorkspace& ws, uint32_t m, uint32_t n) {
    for (Vector<float>* v : {&ws.x, &ws.dx}) v->resize(n);
    for (Vector<float>* v : {&ws.u, &ws.s1, &ws.s2, &ws.d, &ws.Adx, &ws.du, &ws.ds1, &ws.ds2}) {
        v->resize(m);
    }
    ws.G.resize(m, 1);
    ws.W.resize(m, n);
    ws.N.resize(n, n);
    ws.rhs.resize(n, 1);
    ws.X.resize(1, n);
    ws.factor.resize(n, n);
    // Pivot storage only grows; a smaller n keeps the longer span. After growth the span points
    // into grownPivots, so that array has to live as long as the span is used.
    if (ws.pivots.size() < n) {
        ws.grownPivots = AllocArray<int64_t>(n);
        ws.pivots = ws.grownPivots.span();
    }
}

bool interiorPointWorkspaceFits(const InteriorPointWorkspace& ws, uint32_t m, uint32_t n) {
    // Compares with the creation sizes, so a workspace created for 16 rows and later resized to 64
    // still answers as one for 16.
    return int32_t(ws.m) >= int32_t(m) && int32_t(ws.n) >= int32_t(n);
}

bool solveL1Regression(const Matrix<float>& A, const Vector<float>& b, const Vector<float>* x0,
                       Vector<float>& x, uint32_t iterations, InteriorPointWorkspace* ws) {
    const uint32_t m = A.rows();
    const uint32_t n = A.cols();
    // Declared outside the branch so that a workspace made for this call survives until the
    // return.
    Owned<InteriorPointWorkspace> own;
    if (ws == nullptr) {
        own = createInteriorPointWorkspace(m, n);
        ws = own.get();
    }
    resizeInteriorPointWorkspace(*ws, m, n);
    if (x0 != nullptr) {
        ws->x = *x0;
    } else {
        for (uint32_t j = 0; j < ws->x.size(); ++j) ws->x[j] = 0.0f;
    }
    matrixVectorProduct(ws->u, A, ws->x);
    // The extra 1 starts x strictly inside the constraints. A residual of 2 gives u = 3 and slacks
    // 5 and 1; a residual of 0 gives 1 and 1.
    for (uint32_t i = 0; i < m; ++i) ws->u[i] = std::fabs(-ws->u[i] + b[i]) + 1.0f;

    for (uint32_t k = 0; k < iterations; ++k) {
        // s1 and s2 both start from A·x, formed once.
        matrixVectorProduct(ws->s1, A, ws->x);
        // Leaves before x or u is touched in this pass, so the result is the iterate of the
        // previous step.
        if (slacksReachTheBoundary(*ws, b, m)) break;
        rowWeights(*ws, A, m, n);
        multiplyMatricesTransposedA(A.data(), ws->W.data(), ws->N.data(), int32_t(n), int32_t(m),
                                    int32_t(n));
        multiplyMatricesTransposedA(A.data(), ws->G.data(), ws->rhs.data(), int32_t(n), int32_t(m),
                                    1);
        if (!solveSymmetric(ws->N, ws->rhs, ws->X, ws->factor, ws->pivots.data())) {
            // For k = 0 to 3 the caller's x has not been assigned yet and stays as it was; from k
            // = 4 on, at least four completed steps are kept as the answer.
            if (k < kEarlySteps) return false;
            break;
        }
        for (uint32_t j = 0; j < n; ++j) ws->dx[j] = ws->X[0][j];
        // A·dx serves du, ds1 and ds2.
        matrixVectorProduct(ws->Adx, A, ws->dx);
        slackSteps(*ws, m);
        // With a boundary distance of 1.5, alpha is about 1.4985: a slack of 3 falling at rate 2
        // ends near 0.003, still positive.
        const float alpha = kStepFraction * boundaryStep(*ws, m);
        // x and u must advance by the same alpha, because ds1 and ds2 were derived from dx and du
        // together. The slacks are not updated here; the next pass recomputes them, so rounding
        // does not build up in them.
        for (uint32_t j = 0; j < n; ++j) {
            ws->dx[j] = alpha * ws->dx[j];
            ws->x[j] = ws->x[j] + ws->dx[j];
        }
        float* __restrict du = ws->du.data();
        float* __restrict u = ws->u.data();
        for (uint32_t i = 0; i < m; ++i) {
            du[i] = alpha * du[i];
            u[i] = u[i] + du[i];
        }
    }
    x = ws->x;
    return true;
}

}  // namespace tarvo
