/*
 * Estimates a camera pose from points on the plane Z = 0 and their pixels, in the manner of EPnP
 * with three control points. solvePlanarEpnp writes the object points as weighted sums of the
 * control points, turns the projections into a homogeneous linear system and seeks the control
 * points' camera coordinates among its three weakest singular vectors. The mixing factors, the
 * betas, follow from the known control-point distances; several starts are refined and the pose
 * with the lowest mean pixel error wins. The steps share one workspace, so V must be filled before
 * L, and L before betas are refined.
 */
#include "tarvo/geometry/pose/planar_epnp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tarvo/base/alloc_array.h"
#include "tarvo/core/linalg.h"
#include "tarvo/core/linalg_products.h"
#include "tarvo/geometry/lapack_wrappers.h"
#include "tarvo/geometry/rotation/quaternion_conversion.h"

namespace tarvo {
namespace {

constexpr float kSqrt2 = 1.4142135f;
constexpr int32_t kSvdScratch = 128;
constexpr int32_t kRefineSteps = 10;
// Compared with the squared step length, so the loop ends once the betas move by less than 1e-5.
constexpr double kRefineStop = 1e-10;
// Squared distances between the control points, for the pairs (0, 1), (0, 2), (1, 2).
constexpr float kRho[3] = {1.0f, 1.0f, 2.0f};
// The order has to match kRho. The control points are (0, 0, 0), (1, 0, 0) and (0, 1, 0), so the
// pair (1, 2) is the one with squared distance 2.
constexpr int32_t kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};

// The views of the solver over one caller buffer, in the order of the layout. A, B and s3 are
// the 3 x 3 decomposition of the alignment; two 2 x 2 views and one 9 x 9 view are kept free.
struct PlanarPoseWorkspace {
    float* A;       // 3 x 3
    float* B;       // 3 x 3
    float* s3;      // 3
    float* alphas;  // n x 3
    float* M;       // 9 x 2n, one column per equation
    float* MMt;     // 9 x 9
    float* U9;      // 9 x 9, not read afterwards
    float* s9;      // 9
    float* V;       // 9 x 9, singular vectors as rows, largest singular value first
    float* L;       // 3 x 6
    float* Pc;      // n x 3, the points in camera coordinates
    float svdWork[kSvdScratch];

    // Carves the views out of the buffer one after another without checking its length. The counts
    // add up to 24·n + 380, which planarPoseBufferSize must reproduce, so a view added here has to
    // be added there as well. For n = 4 that is 476 floats.
    void layout(uint32_t n, float* buffer) {
        float* cursor = buffer;
        auto take = [&cursor](uint32_t count) {
            float* view = cursor;
            cursor += count;
            return view;
        };
        A = take(9);
        B = take(9);
        s3 = take(3);
        take(2 * 4);
        alphas = take(3 * n);
        M = take(18 * n);
        MMt = take(81);
        take(81);
        U9 = take(81);
        s9 = take(9);
        V = take(81);
        L = take(18);
        Pc = take(3 * n);
    }
};

// FLT_MAX marks a solution without a usable pose, so a failed fit loses against any smaller error.
struct Solution {
    Mat3 R{};
    float t[3] = {};
    float error = FLT_MAX;
};

float dot3(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// k = 0 is the last row of V, the vector with the smallest singular value; k = 1 and k = 2 step
// towards larger ones.
const float* nullVector(const PlanarPoseWorkspace& ws, int32_t k) {
    return ws.V + 9 * (8 - k);
}

void epnpBarycentric(const Matrix<float>& objectPoints, float* alphas) {
    for (uint32_t i = 0; i < objectPoints.rows(); ++i) {
        const float X = objectPoints[i][0];
        const float Y = objectPoints[i][1];
        // The weights sum to 1, and Z is not read. The point (0.5, 0.25) gets the weights (0.25,
        // 0.5, 0.25).
        alphas[3 * i] = 1.0f - X - Y;
        alphas[3 * i + 1] = X;
        alphas[3 * i + 2] = Y;
    }
}

void buildEpnpSystem(const Matrix<float>& imagePoints, const float* alphas, const Mat3& K,
                     float* M) {
    const uint32_t n = imagePoints.rows();
    const uint32_t cols = 2 * n;
    for (uint32_t i = 0; i < n; ++i) {
        // Undoing K first leaves two equations per point, Σ αj·(xj − u·zj) = 0 and Σ αj·(yj −
        // v·zj) = 0, over the nine camera coordinates of the control points. The focal lengths
        // must not be zero, and a skew entry K[0][1] is not taken into account.
        const float u = (imagePoints[i][0] - K.m[0][2]) / K.m[0][0];
        const float v = (imagePoints[i][1] - K.m[1][2]) / K.m[1][1];
        for (uint32_t j = 0; j < 3; ++j) {
            const float alpha = alphas[3 * i + j];
            // M is stored by rows of 2n floats, so a step of cols moves to the next unknown and a
            // step of 1 moves from the u equation to the v equation.
            float* column = M + 2 * i;
            column[(3 * j) * cols] = alpha;
            column[(3 * j + 1) * cols] = 0.0f;
            column[(3 * j + 2) * cols] = -u * alpha;
            column[(3 * j) * cols + 1] = 0.0f;
            column[(3 * j + 1) * cols + 1] = alpha;
            column[(3 * j + 2) * cols + 1] = -v * alpha;
        }
    }
}

bool computeEpnpNullSpace(PlanarPoseWorkspace& ws, uint32_t n) {
    // M·Mᵀ is 9 x 9 whatever n is, and its singular vectors with the smallest values are the best
    // approximate solutions of the system.
    multiplyMatricesTransposed(ws.M, ws.M, ws.MMt, 9, int32_t(2 * n), 9);
    float vt[81];
    if (!computeSvd(ws.MMt, 9, 9, ws.U9, vt, ws.s9, ws.svdWork)) return false;
    for (int32_t r = 0; r < 9; ++r) {
        // In vt the elements of one vector lie nine floats apart; transposing makes each vector
        // contiguous, so that nullVector can return a plain pointer.
        for (int32_t c = 0; c < 9; ++c) ws.V[9 * r + c] = vt[9 * c + r];
    }
    return true;
}

void computeEpnpL(const PlanarPoseWorkspace& ws, float* L) {
    for (int32_t p = 0; p < 3; ++p) {
        float d[3][3];
        for (int32_t k = 0; k < 3; ++k) {
            const float* z = nullVector(ws, k);
            for (int32_t c = 0; c < 3; ++c) {
                d[k][c] = z[3 * kPairs[p][0] + c] - z[3 * kPairs[p][1] + c];
            }
        }
        float* row = L + 6 * p;
        // |Σ βk·dk|² expands to this row times (β0², β0·β1, β1², β0·β2, β1·β2, β2²), hence the
        // doubled cross terms. epnpBetasForTwoVectors relies on the first three columns being free
        // of β2.
        row[0] = dot3(d[0], d[0]);
        row[1] = 2.0f * dot3(d[0], d[1]);
        row[2] = dot3(d[1], d[1]);
        row[3] = 2.0f * dot3(d[0], d[2]);
        row[4] = 2.0f * dot3(d[1], d[2]);
        row[5] = dot3(d[2], d[2]);
    }
}

// Least-squares β0 that scales the control-point distances of the first null vector to the
// true ones (1, 1, sqrt 2).
float epnpBetaForOneVector(const PlanarPoseWorkspace& ws) {
    const float* z = nullVector(ws, 0);
    float D[3];
    for (int32_t p = 0; p < 3; ++p) {
        const float* a = z + 3 * kPairs[p][0];
        const float* b = z + 3 * kPairs[p][1];
        const float diff[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
        D[p] = std::sqrt(dot3(diff, diff));
    }
    // This minimises Σ (β·D[p] − distance[p])². With D = (0.5, 0.5, 0.7071) it is (0.5 + 0.5 + 1)
    // / (0.25 + 0.25 + 0.5) = 2.
    return (D[0] + D[1] + kSqrt2 * D[2]) / (D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
}

void epnpBetaResiduals(const float* L, const float* rho, const float* betas, Mat3& J, float* r) {
    const float b0 = betas[0], b1 = betas[1], b2 = betas[2];
    for (int32_t p = 0; p < 3; ++p) {
        const float* l = L + 6 * p;
        // J is the derivative of the modelled squared distances and r is target minus model, so
        // the step that solves J·delta = r is added to the betas, not subtracted.
        J.m[p][0] = 2.0f * l[0] * b0 + l[1] * b1 + l[3] * b2;
        J.m[p][1] = l[1] * b0 + 2.0f * l[2] * b1 + l[4] * b2;
        J.m[p][2] = l[3] * b0 + l[4] * b1 + 2.0f * l[5] * b2;
        r[p] = rho[p] - (l[0] * b0 * b0 + l[1] * b0 * b1 + l[2] * b1 * b1 + l[3] * b0 * b2 +
                         l[4] * b1 * b2 + l[5] * b2 * b2);
    }
}

// Control point j = the betas' combination of the null vectors' j-th triples.
void epnpControlPoints(const PlanarPoseWorkspace& ws, const float* betas, float (&ctrl)[3][3]) {
    for (int32_t j = 0; j < 3; ++j) {
        for (int32_t c = 0; c < 3; ++c) {
            ctrl[j][c] = betas[0] * nullVector(ws, 0)[3 * j + c] +
                         betas[1] * nullVector(ws, 1)[3 * j + c] +
                         betas[2] * nullVector(ws, 2)[3 * j + c];
        }
    }
}

// Camera point i = its barycentric weights applied to the control points.
void epnpCameraPoints(const float* alphas, const float (&ctrl)[3][3], uint32_t n, float* Pc) {
    for (uint32_t i = 0; i < n; ++i) {
        for (int32_t c = 0; c < 3; ++c) {
            Pc[3 * i + c] = alphas[3 * i] * ctrl[0][c] + alphas[3 * i + 1] * ctrl[1][c] +
                            alphas[3 * i + 2] * ctrl[2][c];
        }
    }
}

// The points must lie in front of the camera; the null space fixes the sign only, so both sets
// are negated when the first camera point lies behind it.
void epnpFixSign(float (&ctrl)[3][3], uint32_t n, float* Pc) {
    if (n > 0 && Pc[2] < 0.0f) {
        for (auto& point : ctrl) {
            for (float& v : point) v = -v;
        }
        for (uint32_t i = 0; i < 3 * n; ++i) Pc[i] = -Pc[i];
    }
}

// Overwrites ws.Pc on each call. The fit takes target points to camera points, so R and t are
// target-to-camera; objectPoints must be stored as packed rows of three floats.
bool computeEpnpPose(PlanarPoseWorkspace& ws, const float* betas, const Matrix<float>& objectPoints,
                     Solution& solution) {
    const uint32_t n = objectPoints.rows();
    float ctrl[3][3];
    epnpControlPoints(ws, betas, ctrl);
    epnpCameraPoints(ws.alphas, ctrl, n, ws.Pc);
    epnpFixSign(ctrl, n, ws.Pc);
    return rigidTransformFromPoints(ws.Pc, objectPoints.data(), n, solution.R, solution.t,
                                    ws.svdWork);
}

void buildSolution(PlanarPoseWorkspace& ws, const float* betas, const Matrix<float>& objectPoints,
                   const Matrix<float>& imagePoints, const Mat3& K, Solution& solution) {
    solution.error = FLT_MAX;
    if (computeEpnpPose(ws, betas, objectPoints, solution)) {
        solution.error =
            meanReprojectionError(objectPoints, imagePoints, K, solution.R, solution.t);
    }
}

// Builds the pose of the start betas, then of the refined betas, keeping the better.
Solution refinedSolution(PlanarPoseWorkspace& ws, const float* start, int32_t count,
                         const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                         const Mat3& K) {
    Solution solution;
    buildSolution(ws, start, objectPoints, imagePoints, K, solution);
    float refined[3];
    float step = 0.0f;
    refineEpnpBetas(ws.L, kRho, start, count, refined, &step);
    Solution candidate;
    buildSolution(ws, refined, objectPoints, imagePoints, K, candidate);
    // A NaN error fails this comparison, so a refinement that ended in NaN cannot replace the
    // start.
    if (candidate.error < solution.error) solution = candidate;
    return solution;
}

}  // namespace

uint32_t planarPoseBufferSize(uint32_t n) {
    return 24 * n + 380;
}

void epnpBetasForTwoVectors(const float* L, const float* rho, float* betas) {
    Mat3 block{};
    for (int32_t p = 0; p < 3; ++p) {
        // Leaves out the β2 columns and solves linearly for x = (β0², β0·β1, β1²), as if the three
        // products were independent.
        for (int32_t c = 0; c < 3; ++c) block.m[p][c] = L[6 * p + c];
    }
    Mat3 inverse{};
    mat3InversePrecise(block, inverse);
    float x[3];
    for (int32_t i = 0; i < 3; ++i) {
        x[i] = inverse.m[i][0] * rho[0] + inverse.m[i][1] * rho[1] + inverse.m[i][2] * rho[2];
    }
    betas[0] = std::sqrt(std::fabs(x[0]));
    betas[1] = std::sqrt(std::fabs(x[2]));
    // The common sign of the betas is free, so β1 alone carries the sign of the product: x = (4,
    // −6, 9) gives β0 = 2 and β1 = −3. Taking |x[0]| of a negative x[0] amounts to negating x as a
    // whole, so the sign of x[1] is then read the other way round.
    if (x[0] < 0.0f) betas[1] = -betas[1];
    if (x[1] < 0.0f) betas[1] = -betas[1];
    betas[2] = 0.0f;
}

void refineEpnpBetas(const float* L, const float* rho, const float* betasIn, int32_t count,
                     float* betasOut, float* lastStep) {
    // Working on a copy allows betasOut to be the same array as betasIn.
    float betas[3] = {betasIn[0], betasIn[1], betasIn[2]};
    float squaredStep = 0.0f;
    for (int32_t step = 0; step < kRefineSteps; ++step) {
        Mat3 J{};
        float r[3];
        epnpBetaResiduals(L, rho, betas, J, r);
        // A singular system leaves S zero: a zero step, which ends the loop.
        Mat3 S{};
        // One or two free betas face three equations, so the step is the least-squares one,
        // (JᵀJ)⁻¹·Jᵀ·r. Any other count frees all three betas and inverts the square J directly.
        if (count == 1 || count == 2) {
            for (int32_t p = 0; p < 3; ++p) {
                for (int32_t c = count; c < 3; ++c) J.m[p][c] = 0.0f;
            }
            Mat3 N{};
            for (int32_t i = 0; i < 3; ++i) {
                for (int32_t j = 0; j < 3; ++j) {
                    N.m[i][j] =
                        J.m[0][i] * J.m[0][j] + J.m[1][i] * J.m[1][j] + J.m[2][i] * J.m[2][j];
                }
            }
            // The zeroed columns alone would make N singular. The ones prevent that, and because
            // the matching rows of Jᵀ are zero, the betas held fixed get a step of 0.
            for (int32_t c = count; c < 3; ++c) N.m[c][c] = 1.0f;
            Mat3 Ninverse{};
            mat3InversePrecise(N, Ninverse);
            for (int32_t i = 0; i < 3; ++i) {
                for (int32_t j = 0; j < 3; ++j) {
                    S.m[i][j] = Ninverse.m[i][0] * J.m[j][0] + Ninverse.m[i][1] * J.m[j][1] +
                                Ninverse.m[i][2] * J.m[j][2];
                }
            }
        } else {
            mat3InversePrecise(J, S);
        }
        float delta[3];
        for (int32_t i = 0; i < 3; ++i) {
            delta[i] = S.m[i][0] * r[0] + S.m[i][1] * r[1] + S.m[i][2] * r[2];
            betas[i] += delta[i];
        }
        squaredStep = delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2];
        if (double(squaredStep) < kRefineStop) break;
    }
    std::copy_n(betas, 3, betasOut);
    *lastStep = squaredStep;
}

float meanReprojectionError(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                            const Mat3& K, const Mat3& R, const float* t) {
    const uint32_t n = objectPoints.rows();
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const float* X = objectPoints[i];
        float c[3];
        for (int32_t r = 0; r < 3; ++r) c[r] = dot3(R.m[r], X) + t[r];
        float p[3];
        for (int32_t r = 0; r < 3; ++r) p[r] = dot3(K.m[r], c);
        const float du = imagePoints[i][0] - p[0] / p[2];
        const float dv = imagePoints[i][1] - p[1] / p[2];
        sum += std::sqrt(du * du + dv * dv);
    }
    // n must be at least 1, since 0 / 0 would give NaN.
    return sum / float(n);
}

bool rigidTransformFromPoints(const float* Pc, const float* Pw, uint32_t n, Mat3& R, float* t,
                              float* svdWork) {
    float cc[3] = {0.0f, 0.0f, 0.0f};
    float cw[3] = {0.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < n; ++i) {
        for (int32_t c = 0; c < 3; ++c) {
            cc[c] += Pc[3 * i + c];
            cw[c] += Pw[3 * i + c];
        }
    }
    for (int32_t c = 0; c < 3; ++c) {
        cc[c] /= float(n);
        cw[c] /= float(n);
    }
    // H sums camera offset times transposed target offset, both taken from their centroids, so the
    // translation drops out and the rotation can be fitted alone. For points with Z = 0 the third
    // column of H is zero, which leaves the sign of one axis undetermined.
    float H[9] = {};
    for (uint32_t i = 0; i < n; ++i) {
        for (int32_t r = 0; r < 3; ++r) {
            for (int32_t c = 0; c < 3; ++c) {
                H[3 * r + c] += (Pc[3 * i + r] - cc[r]) * (Pw[3 * i + c] - cw[c]);
            }
        }
    }
    float A[9], B[9], s[3];
    if (!computeSvd(H, 3, 3, A, B, s, svdWork)) return false;
    float product[9];
    // The factors are laid out by columns, as computeEpnpNullSpace also reads them, so the
    // row-wise product B·A is the orthogonal part of H with the singular values left out.
    multiplyMatrices(B, A, product, 3, 3, 3);
    for (int32_t r = 0; r < 3; ++r) {
        for (int32_t c = 0; c < 3; ++c) R.m[r][c] = product[3 * r + c];
    }
    // The six signed products of the determinant, of which just the sign is used, to tell a
    // reflection from a rotation.
    float terms[6] = {R.m[0][0] * R.m[1][1] * R.m[2][2],    R.m[0][1] * R.m[1][2] * R.m[2][0],
                      R.m[0][2] * R.m[1][0] * R.m[2][1],    -(R.m[0][2] * R.m[1][1] * R.m[2][0]),
                      -(R.m[0][1] * R.m[1][0] * R.m[2][2]), -(R.m[0][0] * R.m[1][2] * R.m[2][1])};
    const float det = sumSmallestFirst(terms);
    // Negating the third column of R itself is exact for points with Z = 0.
    if (det < 0.0f) {
        for (int32_t r = 0; r < 3; ++r) R.m[r][2] = -R.m[r][2];
    }
    for (int32_t r = 0; r < 3; ++r) t[r] = cc[r] - dot3(R.m[r], cw);
    return true;
}

float solvePlanarEpnp(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                      const Mat3& K, Mat3& R, float* C, float* buffer) {
    const uint32_t n = objectPoints.rows();
    PlanarPoseWorkspace ws;
    ws.layout(n, buffer);
    epnpBarycentric(objectPoints, ws.alphas);
    buildEpnpSystem(imagePoints, ws.alphas, K, ws.M);
    if (!computeEpnpNullSpace(ws, n)) return FLT_MAX;
    computeEpnpL(ws, ws.L);

    const float oneVector[3] = {epnpBetaForOneVector(ws), 0.0f, 0.0f};
    const Solution s1 = refinedSolution(ws, oneVector, 1, objectPoints, imagePoints, K);

    float twoVectors[3];
    epnpBetasForTwoVectors(ws.L, kRho, twoVectors);
    const Solution s2 = refinedSolution(ws, twoVectors, 2, objectPoints, imagePoints, K);

    // Picks the start whose solution was better, but in its unrefined form, because the refined
    // betas do not leave refinedSolution.
    const float* start = s2.error <= s1.error ? twoVectors : oneVector;
    float threeVectors[3];
    float step = 0.0f;
    refineEpnpBetas(ws.L, kRho, start, 3, threeVectors, &step);
    Solution s3;
    buildSolution(ws, threeVectors, objectPoints, imagePoints, K, s3);

    const Solution* chosen = nullptr;
    // Each branch compares against both other errors, so a single NaN leaves chosen null and the
    // solve reports FLT_MAX. On a tie the solution built from fewer vectors wins.
    if (s1.error <= s2.error && s1.error <= s3.error) {
        chosen = &s1;
    } else if (s2.error <= s1.error && s2.error <= s3.error) {
        chosen = &s2;
    } else if (s3.error <= s1.error && s3.error <= s2.error) {
        chosen = &s3;
    }
    if (chosen == nullptr) return FLT_MAX;
    R = chosen->R;
    for (int32_t c = 0; c < 3; ++c) {
        C[c] = -(R.m[0][c] * chosen->t[0] + R.m[1][c] * chosen->t[1] + R.m[2][c] * chosen->t[2]);
    }
    return chosen->error;
}

float estimatePlanarPose(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                         const Mat3& K, Quaternion& q, float* C, float* buffer) {
    // Declared outside the if so that the memory lives until the solve has finished. A caller's
    // own buffer must hold at least planarPoseBufferSize(n) floats.
    AllocArray<float> ownBuffer;
    if (buffer == nullptr) {
        ownBuffer = AllocArray<float>(planarPoseBufferSize(objectPoints.rows()));
        buffer = ownBuffer.data();
    }
    Mat3 R;
    const float error = solvePlanarEpnp(objectPoints, imagePoints, K, R, C, buffer);
    // q stays untouched on FLT_MAX, whereas C may already have been written, so callers have to
    // test the returned error before using either.
    if (error != FLT_MAX) quaternionFromRotation(q, R);
    return error;
}

}  // namespace tarvo
