/*
 * Improves a camera pose by solving one damped 6 x 6 least-squares system built from point
 * correspondences. refinePoseStep turns the camera centre into a translation, clears the sums,
 * lets accumulate add the terms of each point, then mirrors, averages, damps and solves the system
 * and applies the step. refinePlanarPose runs that step and measures the pose it produced. The
 * workspace is scratch memory that refinePoseStep and accumulate share, so one workspace cannot
 * serve two calls at the same time.
 */
#include "tarvo/geometry/pose/pose_refinement.h"

#include <cfloat>

#include "tarvo/core/carved_block.h"
#include "tarvo/core/linalg.h"
#include "tarvo/geometry/lapack_wrappers.h"
#include "tarvo/geometry/pose/planar_epnp.h"
#include "tarvo/geometry/rotation/quaternion_conversion.h"

namespace tarvo {
namespace {

constexpr int32_t kParameters = 6;
// Counts the identity term, so the powers run from 0 to 7. At a step of 1 radian the first term
// left out is about 1/8!, or 2.5e-5; larger angles make the result less exactly a rotation.
constexpr int32_t kExponentialTerms = 8;

float dot3(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// exp(M) for M = −[ω]× by its first eight series terms Mᵏ/k!, each power and factorial built
// from the last.
Mat3 rotationExponential(const float* omega) {
    Mat3 M{};
    M.m[0][1] = omega[2];
    M.m[0][2] = -omega[1];
    M.m[1][0] = -omega[2];
    M.m[1][2] = omega[0];
    M.m[2][0] = omega[1];
    M.m[2][1] = -omega[0];
    Mat3 E{};
    Mat3 power{};
    for (int i = 0; i < 3; ++i) E.m[i][i] = power.m[i][i] = 1.0f;
    float factorial = 1.0f;
    for (int k = 1; k < kExponentialTerms; ++k) {
        Mat3 next;
        mat3Multiply(next, power, M);
        power = next;
        factorial *= float(k);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) E.m[i][j] += power.m[i][j] / factorial;
        }
    }
    return E;
}

// Adds the contribution of one correspondence to the normal equations.
void accumulate(const Mat3& R, const float* t, const Mat3& K, const float* X, const float* pixel,
                PoseRefineWorkspace& ws) {
    float c[3];
    for (int r = 0; r < 3; ++r) c[r] = dot3(R.m[r], X) + t[r];
    const float mu = (K.m[0][2] - pixel[0]) / K.m[0][0];
    const float mv = (K.m[1][2] - pixel[1]) / K.m[1][1];
    // The residual is zero when the point projects onto its pixel. With focal length 500, centre
    // 320 and u = 420, mu is −0.2, and a camera point with x = 0.4 and z = 2 gives 0.4 − 0.4 = 0.
    const float eu = c[0] + mu * c[2];
    const float ev = c[1] + mv * c[2];
    // Row k is X × e_k, the derivative of exp(−[ω]×)·X along axis k at ω = 0. R then turns it into
    // camera coordinates.
    const float w[3][3] = {{0.0f, X[2], -X[1]}, {-X[2], 0.0f, X[0]}, {X[1], -X[0], 0.0f}};
    Matrix<float>& J = ws.J;
    J[0][0] = mu;
    J[0][1] = mv;
    for (int k = 1; k <= 3; ++k) {
        const float h = dot3(R.m[2], w[k - 1]);
        J[k][0] = dot3(R.m[0], w[k - 1]) + mu * h;
        J[k][1] = dot3(R.m[1], w[k - 1]) + mv * h;
    }
    Matrix<float>& A = ws.A;
    // The residual is linear in t with derivatives (1, 0, mu) and (0, 1, mv), so these entries
    // need no J and A[0][1] stays 0. Row i of J belongs to parameter 2 + i: the depth translation,
    // then the three rotations.
    A[0][0] += 1.0f;
    A[1][1] += 1.0f;
    A[0][2] += mu;
    A[1][2] += mv;
    for (int k = 1; k <= 3; ++k) {
        A[0][2 + k] += J[k][0];
        A[1][2 + k] += J[k][1];
    }
    // JJ = J·Jᵀ, of which the upper triangle is used: each entry the two products added to 0 in
    // order, as multiplyMatricesTransposed forms a dot product of two.
    for (int i = 0; i < 4; ++i) {
        for (int j = i; j < 4; ++j) {
            float dot = 0.0f;
            dot += J[i][0] * J[j][0];
            dot += J[i][1] * J[j][1];
            ws.JJ[i][j] = dot;
            A[2 + i][2 + j] += dot;
        }
    }
    Matrix<float>& g = ws.g;
    g[0][0] += eu;
    g[1][0] += ev;
    g[2][0] += mu * eu + mv * ev;
    for (int k = 1; k <= 3; ++k) g[2 + k][0] += J[k][0] * eu + J[k][1] * ev;
}

}  // namespace

Owned<PoseRefineWorkspace> createPoseRefineWorkspace() {
    return makeCarved<PoseRefineWorkspace>([](PoseRefineWorkspace& ws, Carver& carver) {
        carver.matrix(ws.A, 6, 6);
        carver.matrix(ws.g, 6, 1);
        carver.matrix(ws.J, 4, 2);
        carver.matrix(ws.JJ, 4, 4);
        carver.matrix(ws.x, 1, 6);
        carver.matrix(ws.factor, 6, 6);
    });
}

bool refinePoseStep(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                    const Mat3& K, const Quaternion& q, const float* C, Quaternion& qOut,
                    float translationDamping, float rotationDamping, float* COut,
                    PoseRefineWorkspace& workspace) {
    Mat3 R;
    quatToMat3(R, q);
    float t[3];
    for (int r = 0; r < 3; ++r) t[r] = -dot3(R.m[r], C);
    workspace.A.resize(6, 6);
    workspace.g.resize(6, 1);
    workspace.J.resize(4, 2);
    workspace.JJ.resize(4, 4);
    Matrix<float>& A = workspace.A;
    Matrix<float>& g = workspace.g;
    // accumulate adds to A and g, so sums from an earlier call must be cleared. J and JJ need no
    // clearing, because accumulate writes the entries before it reads them.
    for (int i = 0; i < kParameters; ++i) {
        g[i][0] = 0.0f;
        for (int j = 0; j < kParameters; ++j) A[i][j] = 0.0f;
    }
    const uint32_t n = objectPoints.rows();
    for (uint32_t i = 0; i < n; ++i)
        accumulate(R, t, K, objectPoints[i], imagePoints[i], workspace);
    const float count = float(n);
    for (int i = 0; i < kParameters; ++i) {
        // accumulate fills the upper triangle only; this completes the matrix before it is
        // averaged and solved.
        for (int j = 0; j < i; ++j) A[i][j] = A[j][i];
    }
    for (int i = 0; i < kParameters; ++i) {
        for (int j = 0; j < kParameters; ++j) A[i][j] /= count;
        g[i][0] /= count;
    }
    // A sum of J·Jᵀ terms can be singular, for instance with a single point. Positive damping on
    // the whole diagonal makes it positive definite.
    for (int i = 0; i < 3; ++i) {
        A[i][i] += translationDamping;
        A[3 + i][3 + i] += rotationDamping;
    }
    int64_t pivots[kParameters];
    if (!solveSymmetric(A, g, workspace.x, workspace.factor, pivots)) return false;
    float delta[kParameters];
    // g is the gradient of the squared residuals, halved, so the step that lowers them is the
    // negated solution.
    for (int i = 0; i < kParameters; ++i) delta[i] = -workspace.x[0][i];

    float tNew[3];
    for (int i = 0; i < 3; ++i) tNew[i] = t[i] + delta[i];
    const Mat3 E = rotationExponential(delta + 3);
    Mat3 RNew;
    mat3Multiply(RNew, R, E);
    // Outputs are first written here, after the last read of q and C, so a caller may pass the
    // same objects for input and output.
    quaternionFromRotation(qOut, RNew);
    for (int c = 0; c < 3; ++c) {
        COut[c] = -(RNew.m[0][c] * tNew[0] + RNew.m[1][c] * tNew[1] + RNew.m[2][c] * tNew[2]);
    }
    return true;
}

float refinePlanarPose(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                       const Mat3& K, const Quaternion& q, const float* C, Quaternion& qOut,
                       float translationDamping, float rotationDamping, float* COut,
                       PoseRefineWorkspace& workspace) {
    if (!refinePoseStep(objectPoints, imagePoints, K, q, C, qOut, translationDamping,
                        rotationDamping, COut, workspace)) {
        return FLT_MAX;
    }
    Mat3 R;
    // The rotation is rebuilt from qOut rather than taken from the step, so the error belongs to
    // the very pose the caller receives.
    quatToMat3(R, qOut);
    float t[3];
    for (int r = 0; r < 3; ++r) t[r] = -dot3(R.m[r], COut);
    return meanReprojectionError(objectPoints, imagePoints, K, R, t);
}

}  // namespace tarvo
