// One damped Gauss-Newton step of a tracked pose over its correspondences, and the workspace
// that keeps the step free of allocation.
//
// Pose convention (tracking pose): q is the target-to-camera rotation R = R(q), C the camera
// centre in target coordinates, t = −R·C, and a target point X is seen at K·(R·X + t). The step
// δ = (δt, δω) adds δt to t and applies the rotation on the right: R' = R·exp(−[δω]×). The
// residual of a correspondence is the depth-weighted difference between the projected and the
// measured normalised image point, (x_c + m_u·z_c, y_c + m_v·z_c) with
// m_u = (K[0][2] − u)/K[0][0] and m_v = (K[1][2] − v)/K[1][1].
#pragma once

#include <cstdint>

#include "tarvo/base/owned.h"
#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"

namespace tarvo {

// The matrices of one refinement step, made once and reused for every frame.
struct PoseRefineWorkspace {
    Matrix<float> A;       // 6 x 6 normal matrix
    Matrix<float> g;       // 6 x 1 right-hand side
    Matrix<float> J;       // 4 x 2 Jacobian block of one correspondence
    Matrix<float> JJ;      // 4 x 4 product J·Jᵀ
    Matrix<float> x;       // 1 x 6 solution, as solveSymmetric returns it
    Matrix<float> factor;  // 6 x 6 factorisation copy
};

// A workspace with every matrix at its shape, in one block. Throws std::bad_alloc.
Owned<PoseRefineWorkspace> createPoseRefineWorkspace();

// One step from (q, C) over the n correspondences (objectPoints n x 3, imagePoints n x 2, n > 0)
// into (qOut, COut): the normal equations are averaged over the points, then
// translationDamping is added to the three translation entries of the diagonal and
// rotationDamping to the three rotation entries, so the damping does not depend on n.
// False, qOut and COut untouched, when the 6 x 6 solve fails.
bool refinePoseStep(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                    const Mat3& K, const Quaternion& q, const float* C, Quaternion& qOut,
                    float translationDamping, float rotationDamping, float* COut,
                    PoseRefineWorkspace& workspace);

// refinePoseStep, then the mean reprojection error in pixels of the new pose; FLT_MAX when the
// step fails.
float refinePlanarPose(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                       const Mat3& K, const Quaternion& q, const float* C, Quaternion& qOut,
                       float translationDamping, float rotationDamping, float* COut,
                       PoseRefineWorkspace& workspace);

}  // namespace tarvo
