// Rotation matrix to quaternion, and the two interpolations of orientations used on the
// per-frame paths. Quaternions are (w, x, y, z) and are not normalised here unless stated;
// R(q) is that of quatToMat3 and ⊗ is the Hamilton product (quatMultiply(a, b) = b ⊗ a).
#pragma once

#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"

namespace tarvo {

// q = the unit quaternion of the proper rotation R, so that R(q) = R, as the eigenvector of the
// largest eigenvalue of a symmetric 4 x 4 matrix built from R. The sign of q is whatever the
// eigen-solver gives (q and -q are one rotation): compare rotations by |q·q'|.
void quaternionFromRotation(Quaternion& q, const Mat3& R);
void quaternionFromRotationMatrix(Quaternion& q, const Matrix<float>& R);

// (q1 ⊗ q0*)^t ⊗ q0: interpolation for 0 < t < 1, extrapolation beyond 1. t = 1 and t = 2 are
// formed by products alone. The relative rotation is not brought to the short way first; the
// library uses only t = 1 and t = 2, where that does not matter.
Quaternion interpolateQuaternion(const Quaternion& q0, const Quaternion& q1, float t);

// Spherical linear interpolation from q0 (t = 0) to q1 (t = 1) the short way. Inputs that are
// nearly equal (or opposite) give q0 for every t.
void slerpQuaternion(Quaternion& out, const Quaternion& q0, const Quaternion& q1, double t);

}  // namespace tarvo
