/*
 * Fits a homography to point pairs by repeated linearised L1 regression. estimateHomographyL1
 * normalises both point sets, then each step fills residuals and Jacobian at the current H, solves
 * for eight weights and multiplies the resulting update onto H from the left. Without an initial H
 * two starts compete in the first step and one goes on. The steps write into the workspace
 * buffers, so one workspace serves one call at a time.
 */
#include "tarvo/geometry/l1/l1_homography.h"

#include <cmath>
#include <limits>

#include "tarvo/core/carved_block.h"
#include "tarvo/core/linalg.h"

namespace tarvo {
namespace {

constexpr float kSqrt2 = 1.4142135f;
constexpr int32_t kSteps = 4;
constexpr uint32_t kSolverIterations = 4;
constexpr int32_t kWeights = 8;

Mat3 identity() {
    Mat3 I{};
    I.m[0][0] = I.m[1][1] = I.m[2][2] = 1.0f;
    return I;
}

Mat3 product(const Mat3& A, const Mat3& B) {
    Mat3 out;
    mat3Multiply(out, A, B);
    return out;
}

void mapPoint(const Mat3& H, const float* p, float* V) {
    for (int r = 0; r < 3; ++r) V[r] = H.m[r][0] * p[0] + H.m[r][1] * p[1] + H.m[r][2];
}

struct Hypothesis {
    Mat3 H;
    float error = std::numeric_limits<float>::infinity();
};

// One L1 step of a hypothesis; false when the solve failed.
bool refineHypothesis(HomographyWorkspace& ws, uint32_t n, Hypothesis& hypothesis) {
    for (uint32_t i = 0; i < n; ++i) {
        float V[3];
        mapPoint(hypothesis.H, ws.srcNormalized[i], V);
        // Target minus projection, so a step that solves jacobian · step = residuals moves the
        // projection towards the target. Rows 2i and 2i + 1 must match the Jacobian's.
        ws.residuals[2 * i] = ws.dstNormalized[i][0] - V[0] / V[2];
        ws.residuals[2 * i + 1] = ws.dstNormalized[i][1] - V[1] / V[2];
    }
    computeHomographyJacobian(ws.srcNormalized, hypothesis.H, ws.jacobian);
    if (!solveL1Regression(ws.jacobian, ws.residuals, nullptr, ws.step, kSolverIterations,
                           ws.solverWorkspace.get())) {
        // H and error are unchanged at this point, so a failed step leaves the hypothesis as it
        // was.
        return false;
    }
    Mat3 G;
    homographyUpdateMatrix(ws.step, G);
    const Mat3 G2 = product(G, G);
    Mat3 E;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The exponential series of G cut after the square: for a diagonal G with an entry of
            // 0.1 it gives 1 + 0.1 + 0.005 = 1.105, against e^0.1 = 1.10517.
            E.m[r][c] = (r == c ? 1.0f : 0.0f) + G.m[r][c] + 0.5f * G2.m[r][c];
        }
    }
    // The derivatives are taken at the mapped point, after H, so the update goes on the left.
    hypothesis.H = product(E, hypothesis.H);
    float error = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        float V[3];
        mapPoint(hypothesis.H, ws.srcNormalized[i], V);
        error +=
            std::hypot(V[0] / V[2] - ws.dstNormalized[i][0], V[1] / V[2] - ws.dstNormalized[i][1]);
    }
    hypothesis.error = error;
    return true;
}

}  // namespace

Owned<HomographyWorkspace> createHomographyWorkspace(uint32_t n) {
    Owned<HomographyWorkspace> ws =
        makeCarved<HomographyWorkspace>([n](HomographyWorkspace& w, Carver& carver) {
            w.count = n;
            carver.matrix(w.srcNormalized, n, 2);
            carver.matrix(w.dstNormalized, n, 2);
            carver.matrix(w.jacobian, 2 * n, kWeights);
            carver.vector(w.residuals, 2 * n);
            carver.vector(w.step, kWeights);
        });
    ws->solverWorkspace = createInteriorPointWorkspace(2 * n, kWeights);
    return ws;
}

// count keeps the size given at creation, which homographyWorkspaceFits tests, so a workspace last
// used for fewer pairs still counts as fitting its full size. The solver workspace is not resized
// here.
void resizeHomographyWorkspace(HomographyWorkspace& workspace, uint32_t n) {
    workspace.srcNormalized.resize(n, 2);
    workspace.dstNormalized.resize(n, 2);
    workspace.jacobian.resize(2 * n, kWeights);
    workspace.residuals.resize(2 * n);
}

bool homographyWorkspaceFits(const HomographyWorkspace& workspace, uint32_t n) {
    return workspace.count >= n;
}

// Needs n > 0 and points that do not all coincide, or the scale is not finite. (0, 0) and (4, 0)
// have mean (2, 0) and mean distance 2, so s is 0.707 and the results are (-1.414, 0) and (1.414,
// 0).
void normalizePoints(const float* points, int32_t n, Matrix<float>& out, Mat3& T, Mat3& Tinv) {
    float mx = 0.0f;
    float my = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        mx += points[2 * i];
        my += points[2 * i + 1];
    }
    mx /= float(n);
    my /= float(n);
    float distance = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        distance += std::hypot(points[2 * i] - mx, points[2 * i + 1] - my);
    const float s = kSqrt2 / (distance / float(n));
    for (int32_t i = 0; i < n; ++i) {
        out[i][0] = s * (points[2 * i] - mx);
        out[i][1] = s * (points[2 * i + 1] - my);
    }
    T = Mat3{};
    T.m[0][0] = s;
    T.m[0][2] = -s * mx;
    T.m[1][1] = s;
    T.m[1][2] = -s * my;
    T.m[2][2] = 1.0f;
    Tinv = Mat3{};
    Tinv.m[0][0] = 1.0f / s;
    Tinv.m[0][2] = mx;
    Tinv.m[1][1] = 1.0f / s;
    Tinv.m[1][2] = my;
    Tinv.m[2][2] = 1.0f;
}

// Multiplies V by the basis matrix that homographyUpdateMatrix scales by p[k]. The order of k must
// agree there, here and in the columns of computeHomographyJacobian.
void applyHomographyGenerator(int32_t k, const float* V, float* out) {
    const float X = V[0], Y = V[1], W = V[2];
    switch (k) {
        case 0: out[0] = W, out[1] = 0.0f, out[2] = 0.0f; break;
        case 1: out[0] = 0.0f, out[1] = W, out[2] = 0.0f; break;
        case 2: out[0] = Y, out[1] = 0.0f, out[2] = 0.0f; break;
        case 3: out[0] = 0.0f, out[1] = X, out[2] = 0.0f; break;
        case 4: out[0] = X, out[1] = -Y, out[2] = 0.0f; break;
        case 5: out[0] = 0.0f, out[1] = -Y, out[2] = W; break;
        case 6: out[0] = 0.0f, out[1] = 0.0f, out[2] = X; break;
        case 7: out[0] = 0.0f, out[1] = 0.0f, out[2] = Y; break;
        default: break;
    }
}

void homographyUpdateMatrix(const Vector<float>& p, Mat3& G) {
    G = Mat3{};
    G.m[0][0] = p[4];
    G.m[0][1] = p[2];
    G.m[0][2] = p[0];
    G.m[1][0] = p[3];
    G.m[1][1] = -p[4] - p[5];
    G.m[1][2] = p[1];
    G.m[2][0] = p[6];
    G.m[2][1] = p[7];
    G.m[2][2] = p[5];
}

void projectedPointDerivative(int32_t k, const float* V, float* out) {
    float g[3] = {0.0f, 0.0f, 0.0f};
    applyHomographyGenerator(k, V, g);
    // Quotient rule for X/W and Y/W. V = (2, 4, 2) with k = 6 has g = (0, 0, 2) and gives -1 and
    // -2.
    out[0] = (g[0] - g[2] * V[0] / V[2]) / V[2];
    out[1] = (g[1] - g[2] * V[1] / V[2]) / V[2];
}

void computeHomographyJacobian(const Matrix<float>& points, const Mat3& H, Matrix<float>& J) {
    // The main loop fills 2 rows per point and 8 columns. A J of exactly that shape needs no
    // clearing; in a larger one the rest would keep old values.
    const bool covered = J.rows() == 2 * points.rows() && J.cols() == uint32_t(kWeights);
    if (!covered) {
        for (uint32_t r = 0; r < J.rows(); ++r) {
            for (uint32_t c = 0; c < J.cols(); ++c) J[r][c] = 0.0f;
        }
    }
    for (uint32_t i = 0; i < points.rows(); ++i) {
        float V[3];
        mapPoint(H, points[i], V);
        const float X = V[0], Y = V[1], W = V[2];
        float* u = J[2 * i];
        float* v = J[2 * i + 1];
        // The generators' columns (a, b, c) of the table in the header, written out so that each
        // entry is the same expression (a − X·c/W)/W, (b − Y·c/W)/W as for a general G_k.
        const float a[kWeights] = {W, 0.0f, Y, 0.0f, X, 0.0f, 0.0f, 0.0f};
        const float b[kWeights] = {0.0f, W, 0.0f, X, -Y, -Y, 0.0f, 0.0f};
        const float c[kWeights] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, W, X, Y};
        for (int32_t k = 0; k < kWeights; ++k) {
            u[k] = (a[k] - X * c[k] / W) / W;
            v[k] = (b[k] - Y * c[k] / W) / W;
        }
    }
}

bool estimateHomographyL1(const float* src, const float* dst, int32_t n, float* H,
                          const float* initialH, HomographyWorkspace* workspace) {
    const uint32_t count = n > 0 ? uint32_t(n) : 0;
    Owned<HomographyWorkspace> own;
    if (workspace == nullptr) {
        own = createHomographyWorkspace(count);
        workspace = own.get();
    }
    // Done for a passed workspace too, so that no rows of an earlier, larger call enter the fit.
    resizeHomographyWorkspace(*workspace, count);
    Mat3 T1, T1inv, T2, T2inv;
    normalizePoints(src, n, workspace->srcNormalized, T1, T1inv);
    normalizePoints(dst, n, workspace->dstNormalized, T2, T2inv);

    Hypothesis hypotheses[2];
    int32_t hypothesisCount = 1;
    if (initialH != nullptr) {
        Mat3 initial{};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) initial.m[r][c] = initialH[3 * r + c];
        }
        // Read from the right: T1inv takes a normalised point back to src, initial maps it to dst,
        // T2 normalises it there.
        hypotheses[0].H = product(product(T2, initial), T1inv);
    } else {
        hypotheses[0].H = identity();
        hypotheses[1].H = identity();
        // The second start is a half turn, so any in-plane rotation lies within 90 degrees of one
        // of the two.
        hypotheses[1].H.m[0][0] = -1.0f;
        hypotheses[1].H.m[1][1] = -1.0f;
        hypothesisCount = 2;
    }
    bool success = false;
    for (int32_t step = 0; step < kSteps; ++step) {
        for (int32_t h = 0; h < hypothesisCount; ++h) {
            // The break leaves only the inner loop, and success ends as the outcome of the last
            // solve tried.
            success = refineHypothesis(*workspace, count, hypotheses[h]);
            if (!success) break;
        }
        // A hypothesis whose first solve failed has no error sum and counts as the worse.
        if (step == 0 && hypothesisCount == 2) {
            if (hypotheses[1].error < hypotheses[0].error) hypotheses[0] = hypotheses[1];
            hypothesisCount = 1;
        }
    }
    if (success) {
        const Mat3 result = product(product(T2inv, hypotheses[0].H), T1);
        // Dividing by it gives H a last entry of 1. H is written only on success.
        const float last = result.m[2][2];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) H[3 * r + c] = result.m[r][c] / last;
        }
    }
    return success;
}

}  // namespace tarvo
