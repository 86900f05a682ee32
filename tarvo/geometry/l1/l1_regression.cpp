#include "tarvo/geometry/l1/l1_regression.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tarvo/core/linalg.h"
#include "tarvo/core/linalg_products.h"
#include "tarvo/geometry/lapack_wrappers.h"

namespace tarvo {
namespace {

constexpr float kStepFraction = 0.99900001f;
// Failures of the reduced solve within these first steps fail the whole call.
constexpr uint32_t kEarlySteps = 4;

// Length of the step along (ds1, ds2) that meets the nearest slack boundary.
float boundaryStep(const InteriorPointWorkspace& ws, uint32_t m) {
    float alpha = FLT_MAX;
    for (uint32_t i = 0; i < m; ++i) {
        if (ws.ds1[i] < 0.0f) alpha = std::min(alpha, -ws.s1[i] / ws.ds1[i]);
    }
    for (uint32_t i = 0; i < m; ++i) {
        if (ws.ds2[i] < 0.0f) alpha = std::min(alpha, -ws.s2[i] / ws.ds2[i]);
    }
    return alpha;
}

}  // namespace

Owned<InteriorPointWorkspace> createInteriorPointWorkspace(uint32_t m, uint32_t n) {
    Owned<InteriorPointWorkspace> ws = makeOwned<InteriorPointWorkspace>();
    ws->m = m;
    ws->n = n;
    ws->pivots = AllocArray<int64_t>(n);
    resizeInteriorPointWorkspace(*ws, m, n);
    return ws;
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
    ws.At.resize(n, m);
    if (ws.pivots.size() < n) ws.pivots = AllocArray<int64_t>(n);
}

bool interiorPointWorkspaceFits(const InteriorPointWorkspace& ws, uint32_t m, uint32_t n) {
    return int32_t(ws.m) >= int32_t(m) && int32_t(ws.n) >= int32_t(n);
}

bool solveL1Regression(const Matrix<float>& A, const Vector<float>& b, const Vector<float>* x0,
                       Vector<float>& x, uint32_t iterations, InteriorPointWorkspace* ws) {
    const uint32_t m = A.rows();
    const uint32_t n = A.cols();
    Owned<InteriorPointWorkspace> own;
    if (ws == nullptr) {
        own = createInteriorPointWorkspace(m, n);
        ws = own.get();
    }
    resizeInteriorPointWorkspace(*ws, m, n);
    for (uint32_t i = 0; i < m; ++i) {
        for (uint32_t j = 0; j < n; ++j) ws->At[j][i] = A[i][j];
    }
    if (x0 != nullptr) {
        ws->x = *x0;
    } else {
        for (uint32_t j = 0; j < ws->x.size(); ++j) ws->x[j] = 0.0f;
    }
    matrixVectorProduct(ws->u, A, ws->x);
    for (uint32_t i = 0; i < m; ++i) ws->u[i] = std::fabs(-ws->u[i] + b[i]) + 1.0f;

    for (uint32_t k = 0; k < iterations; ++k) {
        matrixVectorProduct(ws->s1, A, ws->x);
        matrixVectorProduct(ws->s2, A, ws->x);
        bool boundary = false;
        for (uint32_t i = 0; i < m; ++i) {
            ws->s1[i] = (ws->s1[i] - b[i]) + ws->u[i];
            ws->s2[i] = -ws->s2[i] + b[i] + ws->u[i];
            boundary = boundary || ws->s1[i] < FLT_EPSILON || ws->s2[i] < FLT_EPSILON;
        }
        if (boundary) break;
        for (uint32_t i = 0; i < m; ++i) {
            const float s1 = ws->s1[i];
            const float s2 = ws->s2[i];
            const float q = s1 / s2;
            const float r = s2 / s1;
            const float sigma = q + r;
            const float delta = r - q;
            ws->d[i] = s2 * (s1 / sigma);
            const float g = delta / sigma;
            ws->G[i][0] = g;
            const float c = (sigma - delta * g) / s1 / s2;
            for (uint32_t j = 0; j < n; ++j) ws->W[i][j] = c * A[i][j];
        }
        multiplyMatrices(ws->At.data(), ws->W.data(), ws->N.data(), int32_t(n), int32_t(m),
                         int32_t(n));
        multiplyMatrices(ws->At.data(), ws->G.data(), ws->rhs.data(), int32_t(n), int32_t(m), 1);
        if (!solveSymmetric(ws->N, ws->rhs, ws->X, ws->factor, ws->pivots.data())) {
            if (k < kEarlySteps) return false;
            break;
        }
        for (uint32_t j = 0; j < n; ++j) ws->dx[j] = ws->X[0][j];
        matrixVectorProduct(ws->Adx, A, ws->dx);
        for (uint32_t i = 0; i < m; ++i) ws->du[i] = -ws->d[i] - ws->G[i][0] * ws->Adx[i];
        matrixVectorProduct(ws->ds1, A, ws->dx);
        matrixVectorProduct(ws->ds2, A, ws->dx);
        for (uint32_t i = 0; i < m; ++i) {
            ws->ds1[i] = ws->ds1[i] + ws->du[i];
            ws->ds2[i] = ws->du[i] - ws->ds2[i];
        }
        const float alpha = kStepFraction * boundaryStep(*ws, m);
        for (uint32_t j = 0; j < n; ++j) {
            ws->dx[j] = alpha * ws->dx[j];
            ws->x[j] = ws->x[j] + ws->dx[j];
        }
        for (uint32_t i = 0; i < m; ++i) {
            ws->du[i] = alpha * ws->du[i];
            ws->u[i] = ws->u[i] + ws->du[i];
        }
    }
    x = ws->x;
    return true;
}

}  // namespace tarvo
