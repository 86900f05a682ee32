// Conversions and calculus for rotations, for offline pose problems: axis-angle, rotation
// vectors, an Euler convention, angles between orientations, a rotation from three vector
// pairs, and the partial derivatives of rotation matrices and quaternions that Jacobians need.
//
// Quaternions are (w, x, y, z), not normalised here unless stated; R(q) is that of quatToMat3;
// ⊗ is the Hamilton product with i·j = k (quatMultiply(a, b) = b ⊗ a); q* is the conjugate and
// qa(u, θ) = (cos(θ/2), sin(θ/2)·u). Euler angles (a, b, c) stand for R = Rx(a)·Ry(b)·Rz(c),
// the quaternion qx(a) ⊗ qy(b) ⊗ qz(c).
#pragma once

#include <cstdint>

#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"
#include "tarvo/core/vector.h"

namespace tarvo {

// qa(axis, θ); the axis is not normalised.
Quaternion quaternionFromAxisAngle(const float* axis, float theta);
// q = ½·qa(axis, θ).
void halfAxisAngleQuaternion(Quaternion& q, const float* axis, float theta);
// θ = 2·atan2(|v|, w) and axis = v/|v| for q = (w, v), or (1, 0, 0) when |v| < FLT_MIN.
void quaternionToAxisAngle(const Quaternion& q, float* axis, float& theta);
// q = qa(axis, θ) ⊗ q.
void rotateQuaternion(Quaternion& q, const float* axis, float theta);
// b ⊗ a*.
Quaternion quatMultiplyConjugate(const Quaternion& a, const Quaternion& b);
// q = qx(a) ⊗ qy(b) ⊗ qz(c) ⊗ q: the incoming q is rotated, not replaced.
void quaternionFromEuler(Quaternion& q, float a, float b, float c);
void quaternionFromEulerArray(Quaternion& q, const float* angles);
// The Euler angles of R (3 x 3); undefined at cos b = 0.
void eulerFromRotation(const Matrix<float>& R, float& a, float& b, float& c);
void eulerFromQuaternion(const Quaternion& q, float& a, float& b, float& c);
// R = I + sin θ·[u]× + (1 − cos θ)·[u]×² for r = θ·u; r = 0 gives I.
void rotationFromRotationVector(Mat3& R, const float* r);
// The homogeneous 4 x 4 [[R(q), 0], [0, 1]], row-major.
void quaternionToMat4(float* M, const Quaternion& q);
// M = R(q)ᵀ, resized to 3 x 3.
bool quaternionToTransposedMatrix(Matrix<float>& M, const Quaternion& q);
// The angle in [0, π] of the rotation between two orientations of unit quaternions. The
// cosine is clamped to [−1, 1], so that q and −q (one rotation) give 0 rather than NaN.
float quaternionAngleBetween(const Quaternion& q0, const Quaternion& q1);
// 2·acos(min(|w|, 1)) of the relative rotation; NaN gives 0.
float quaternionAngleBetweenAbs(const Quaternion& q0, const Quaternion& q1);

// The rotation mapping each a_k onto b_k (b_k = R(q)·a_k), least squares over three pairs of
// 3-vectors, as the eigenvector of the least eigenvalue of a 4 x 4 normal matrix. False when
// the eigen-solver does not converge.
bool quaternionFromVectorPairs(const Vector<float>& a0, const Vector<float>& a1,
                               const Vector<float>& a2, const Vector<float>& b0,
                               const Vector<float>& b1, const Vector<float>& b2, Quaternion& q);
// The same with the caller's work matrices: A 12 x 4, At 4 x 12, V 4 x 4, N 4 x 4.
bool quaternionFromVectorPairsWithWork(const Vector<float>& a0, const Vector<float>& a1,
                                       const Vector<float>& a2, const Vector<float>& b0,
                                       const Vector<float>& b1, const Vector<float>& b2,
                                       Quaternion& q, Matrix<float>& A, Matrix<float>& At,
                                       Matrix<float>& V, Matrix<float>& N);

// dRx/dθ, dRy/dθ, dRz/dθ into M (already 3 x 3).
void rotationXDerivative(Matrix<float>& M, float theta);
void rotationYDerivative(Matrix<float>& M, float theta);
void rotationZDerivative(Matrix<float>& M, float theta);

// ∂R(q)/∂(component k), k = 0 .. 3 for w, x, y, z, of the unnormalised formula; k >= 4 writes
// nothing. The Matrix forms resize M to 3 x 3.
void rotationDerivativeByIndex(int32_t k, Matrix<float>& M, const Quaternion& q);
void rotationDerivativeByIndexMat3(int32_t k, Mat3& M, const Quaternion& q);
inline void rotationDerivativeW(Matrix<float>& M, const Quaternion& q) {
    rotationDerivativeByIndex(0, M, q);
}
inline void rotationDerivativeX(Matrix<float>& M, const Quaternion& q) {
    rotationDerivativeByIndex(1, M, q);
}
inline void rotationDerivativeY(Matrix<float>& M, const Quaternion& q) {
    rotationDerivativeByIndex(2, M, q);
}
inline void rotationDerivativeZ(Matrix<float>& M, const Quaternion& q) {
    rotationDerivativeByIndex(3, M, q);
}
inline void rotationDerivativeWMat3(Mat3& M, const Quaternion& q) {
    rotationDerivativeByIndexMat3(0, M, q);
}
inline void rotationDerivativeXMat3(Mat3& M, const Quaternion& q) {
    rotationDerivativeByIndexMat3(1, M, q);
}
inline void rotationDerivativeYMat3(Mat3& M, const Quaternion& q) {
    rotationDerivativeByIndexMat3(2, M, q);
}
inline void rotationDerivativeZMat3(Mat3& M, const Quaternion& q) {
    rotationDerivativeByIndexMat3(3, M, q);
}

// (∂R(q)/∂component k)ᵀ; the Matrix forms return the transpose's result.
bool transposedRotationDerivativeByIndex(int32_t k, Matrix<float>& M, const Quaternion& q);
void transposedRotationDerivativeByIndexMat3(int32_t k, Mat3& M, const Quaternion& q);
inline bool transposedRotationDerivativeW(Matrix<float>& M, const Quaternion& q) {
    return transposedRotationDerivativeByIndex(0, M, q);
}
inline bool transposedRotationDerivativeX(Matrix<float>& M, const Quaternion& q) {
    return transposedRotationDerivativeByIndex(1, M, q);
}
inline bool transposedRotationDerivativeY(Matrix<float>& M, const Quaternion& q) {
    return transposedRotationDerivativeByIndex(2, M, q);
}
inline bool transposedRotationDerivativeZ(Matrix<float>& M, const Quaternion& q) {
    return transposedRotationDerivativeByIndex(3, M, q);
}
inline void transposedRotationDerivativeWMat3(Mat3& M, const Quaternion& q) {
    transposedRotationDerivativeByIndexMat3(0, M, q);
}
inline void transposedRotationDerivativeXMat3(Mat3& M, const Quaternion& q) {
    transposedRotationDerivativeByIndexMat3(1, M, q);
}
inline void transposedRotationDerivativeYMat3(Mat3& M, const Quaternion& q) {
    transposedRotationDerivativeByIndexMat3(2, M, q);
}
inline void transposedRotationDerivativeZMat3(Mat3& M, const Quaternion& q) {
    transposedRotationDerivativeByIndexMat3(3, M, q);
}

// out = ½·qa(axis, θ) ⊗ e_k for k = 0 .. 3; k >= 4 writes nothing.
void halfQuaternionBasisProduct(int32_t k, Quaternion& out, const float* axis, float theta);
inline void halfQuaternionBasisProductX(Quaternion& out, const float* axis, float theta) {
    halfQuaternionBasisProduct(1, out, axis, theta);
}
inline void halfQuaternionBasisProductY(Quaternion& out, const float* axis, float theta) {
    halfQuaternionBasisProduct(2, out, axis, theta);
}
inline void halfQuaternionBasisProductZ(Quaternion& out, const float* axis, float theta) {
    halfQuaternionBasisProduct(3, out, axis, theta);
}

// q = (d/dθ qa(axis, θ)) ⊗ q.
void rotateQuaternionDerivative(Quaternion& q, const float* axis, float theta);

// q = ∂/∂(angle k) of qx(a) ⊗ qy(b) ⊗ qz(c) ⊗ q for k = 0, 1, 2; k >= 3 leaves q unchanged.
void eulerQuaternionDerivative(int32_t k, Quaternion& q, const float* angles);
inline void eulerQuaternionDerivativeX(Quaternion& q, const float* angles) {
    eulerQuaternionDerivative(0, q, angles);
}
inline void eulerQuaternionDerivativeY(Quaternion& q, const float* angles) {
    eulerQuaternionDerivative(1, q, angles);
}
inline void eulerQuaternionDerivativeZ(Quaternion& q, const float* angles) {
    eulerQuaternionDerivative(2, q, angles);
}

// q = qx(a) ⊗ qy(b) ⊗ (½·qz(c) ⊗ e_k) + qx(a) ⊗ (½·qy(b) ⊗ e_k) + ½·qx(a) ⊗ e_k; the incoming
// q is not used. k outside 0 .. 3 leaves q unchanged.
void eulerQuaternionPartialSum(int32_t k, Quaternion& q, const float* angles);

}  // namespace tarvo
