// Cameras, projections and the homographies that a planar target induces.
//
// Two pose conventions meet here, both with the camera centre C in target coordinates. The
// detection pose is a rotation R whose columns are the camera axes in target coordinates: a
// target point X is seen at the pixel K·Rᵀ·(X − C). The tracking pose is the target-to-camera
// rotation R = R(q) with t = −R·C, seen at K·(R·X + t). The target plane is Z = 0.
//
// The default camera of a w x h target image has K0 = [[w, 0, w/2], [0, w, h/2], [0, 0, 1]],
// R0 = diag(1, −1, −1) and c0 = (0, 0, 1): it sees the plane from one unit above, so that the
// pixel (u, v) is the plane point ((u − w/2)/w, −(v − h/2)/w, 0): one unit wide, y up.
#pragma once

#include <cstdint>

#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"
#include "tarvo/core/vector.h"

namespace tarvo {

// Projects n points (3n floats) by the detection convention into out (2n floats). A point with
// depth below FLT_EPSILON is not written and gets mask 0; the others get mask 1 (a NaN depth
// counts as valid). mask may be null. Output i always belongs to input i.
void projectPointsMasked(const Mat3& K, const Mat3& R, const float* C, int32_t n,
                         const float* points, float* out, uint8_t* mask);

// Projects one point as K·R·(X − C), R handed over as target-to-camera. False with out = (0, 0)
// when the depth is below FLT_EPSILON (or, with allowNegativeDepth, within ±FLT_EPSILON of 0).
bool projectPointPose(float* out, const Mat3& K, const float* C, const Mat3& R, const float* X,
                      bool allowNegativeDepth);

// out = M·(u, v, 1), divided by its length when that is not 0.
float* backprojectPixel(float* out, float u, float v, const Mat3& M);
// d = M1·(u, v, 1) normalised, out = M2·d normalised.
float* backprojectPixelRotated(float* out, float u, float v, const Mat3& M1, const Mat3& M2);
void toHomogeneous(float* out, const float* p);

// t[i] = distance / (normal · ray i) for the rays in the rows of `rays` (n x 3). False, with
// every t zero, when a ray is parallel to the plane (|normal · ray| < FLT_EPSILON).
bool rayPlaneDistances(const Matrix<float>& rays, const float* normal, float distance,
                       Vector<float>& t);

// The homography from the reference camera (Kref, Rref, cref) to the camera (K, R, C), both by
// the detection convention, induced by the plane {X : n·Xref = 1} with n in reference-camera
// coordinates; scaled so that H[2][2] = 1.
void homographyFromPose(const Mat3& Kref, const Mat3& K, const float* n, const Mat3& Rref,
                        const float* cref, const Mat3& R, const float* C, Mat3& H);

// The homography from the pixels of a w x h target image to the pixels of the camera (K, R, C)
// (detection convention): the default camera of that size as reference, n = (0, 0, 1).
void homographyFromPoseDefaultCamera(uint32_t w, uint32_t h, const Mat3& K, const Mat3& R,
                                     const float* C, Mat3& H);

// R and t from a homography M ∝ [r1, r2, r3 + t] of the plane Z = 1 in normalised camera
// coordinates, by symmetric orthonormalisation of its first two columns. False for a zero
// scale or when r1 + r2 is parallel to r1 × r2.
bool poseFromHomography(const Mat3& M, Mat3& R, float* t);

// Recovers the pose that homographyFromPoseDefaultCamera used, from A (target-image pixels to
// camera pixels) and B (the inverse of the default camera's K0): C, and q of the
// target-to-camera rotation. False when poseFromHomography fails or K or K·B is singular.
bool poseFromTargetHomography(const Mat3& A, const Mat3& B, const Mat3& K, Quaternion& q, float* C);

// C = (1 − positionWeight)·C0 + positionWeight·C1; q = slerp(q0, q1, rotationWeight), or q1
// when that rotation matrix is exactly singular.
void interpolatePose(const float* C0, const Quaternion& q0, const float* C1, const Quaternion& q1,
                     float positionWeight, float rotationWeight, float* C, Quaternion& q);

// E (already 3 x 4) = [R(q) | −R(q)·C].
void extrinsicFromPose(const float* C, const Quaternion& q, Matrix<float>& E);

}  // namespace tarvo
