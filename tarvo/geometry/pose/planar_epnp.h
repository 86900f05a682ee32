// Planar pose by the efficient perspective-n-point method (Lepetit, Moreno-Noguer and Fua,
// "EPnP: An Accurate O(n) Solution to the PnP Problem", IJCV 2009) in its planar form.
//
// Pose convention (tracking pose): R maps target to camera coordinates, t is the translation,
// a target point X is seen at K·(R·X + t) and the camera centre is C = −Rᵀ·t. Object points are
// n x 3 rows in target coordinates on the plane Z = 0; image points n x 2 rows in pixels.
//
// Three control points (0, 0, 0), (1, 0, 0), (0, 1, 0) span the plane and every point is written
// in barycentric weights of them. The camera-frame control points lie in the null space of a
// 9 x 9 system; the solutions from one, two and three null vectors, each refined by Gauss-Newton
// on the control-point distances, compete by mean reprojection error, the one from fewer null
// vectors winning ties. All matrices live in one float buffer of planarPoseBufferSize(n) floats
// that the tracking work area keeps between frames, so the per-frame path allocates nothing.
#pragma once

#include <cstdint>

#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"

namespace tarvo {

// 24n + 380 floats.
uint32_t planarPoseBufferSize(uint32_t n);

// The pose of the n correspondences (n >= 4), as q of R and the camera centre C. Returns the
// mean reprojection error in pixels, or FLT_MAX when no solution compares as least (NaN errors)
// or a decomposition fails; q and C hold a pose only when the result is not FLT_MAX. buffer
// holds planarPoseBufferSize(n) floats or is null (then allocated for the call).
float estimatePlanarPose(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                         const Mat3& K, Quaternion& q, float* C, float* buffer);

// The solver proper: R (target to camera) and C, same result. buffer as above, not null.
float solvePlanarEpnp(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                      const Mat3& K, Mat3& R, float* C, float* buffer);

// (1/n)·Σ of the pixel distances between the image points and K·(R·X + t), without a depth
// test (a point at depth 0 gives an infinite or NaN mean).
float meanReprojectionError(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                            const Mat3& K, const Mat3& R, const float* t);

// R, t minimising Σ |R·Pw_i + t − Pc_i|² for two sets of n points (n x 3 floats each), through
// the SVD of their cross-covariance (a reflection is turned into the nearest rotation by
// negating R's third column). svdWork holds svdWorkSize(3, 3) floats or is null. False when
// the decomposition fails.
bool rigidTransformFromPoints(const float* Pc, const float* Pw, uint32_t n, Mat3& R, float* t,
                              float* svdWork);

// Closed-form (β0, β1, 0) from the first three columns of L (3 x 6) and the squared control
// distances ρ. A singular block gives betas 0.
void epnpBetasForTwoVectors(const float* L, const float* rho, float* betas);

// Gauss-Newton on the first `count` betas (all three for a count outside 1..2), at most 10
// steps, stopping when the squared step falls below 1e-10; lastStep = that squared length.
void refineEpnpBetas(const float* L, const float* rho, const float* betasIn, int32_t count,
                     float* betasOut, float* lastStep);

}  // namespace tarvo
