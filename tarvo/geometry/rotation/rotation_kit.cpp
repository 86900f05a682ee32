/*
 * Builds, converts, compares and differentiates rotations held as quaternions, matrices,
 * axis-angle pairs or Euler angles. Small local helpers carry the algebra: one product in
 * mathematical operand order, the derivative of an axis-angle quaternion and a table of matrix
 * derivatives, which the public functions combine, transpose or copy into the caller's matrix
 * type. The fit to three vector pairs is the one numerical solve, and its work matrices can be
 * supplied by the caller. Functions keep no state, but several update q in place, so the incoming
 * q is part of their input.
 */
#include "tarvo/geometry/rotation/rotation_kit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tarvo/core/linalg.h"
#include "tarvo/core/linalg_products.h"
#include "tarvo/geometry/numerics/small_numerics.h"

namespace tarvo {
namespace {

constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;
constexpr float kAxes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// a ⊗ b.
Quaternion hamilton(const Quaternion& a, const Quaternion& b) {
    // quatMultiply takes the factor that acts first as its first argument, so the swap lets the
    // formulas below read left to right as written on paper.
    return quatMultiply(b, a);
}

Quaternion conjugate(const Quaternion& q) {
    return Quaternion(q[0], -q[1], -q[2], -q[3]);
}

Quaternion scaled(const Quaternion& q, float s) {
    return Quaternion(s * q[0], s * q[1], s * q[2], s * q[3]);
}

Quaternion sum(const Quaternion& a, const Quaternion& b) {
    return Quaternion(a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]);
}

// k is used as an index without a check; callers reject values outside 0 .. 3 first.
Quaternion basis(int32_t k) {
    Quaternion e(0, 0, 0, 0);
    e[uint32_t(k)] = 1.0f;
    return e;
}

// d/dθ qa(axis, θ) = (−½ sin(θ/2), ½ cos(θ/2)·axis).
Quaternion axisAngleDerivative(const float* axis, float theta) {
    const float c = 0.5f * std::cos(theta / 2.0f);
    return Quaternion(-0.5f * std::sin(theta / 2.0f), c * axis[0], c * axis[1], c * axis[2]);
}

// ∂R(q)/∂(component k) of the unnormalised formula.
bool derivativeOf(int32_t k, const Quaternion& q, float (&D)[3][3]) {
    // Entries of R are quadratic in q, so each partial derivative is linear with a factor 2,
    // applied here once. For q = (1, 0, 0, 0) and k = 1 only w = 2 remains, giving -2 at (1, 2)
    // and 2 at (2, 1).
    const float w = 2.0f * q[0], x = 2.0f * q[1], y = 2.0f * q[2], z = 2.0f * q[3];
    switch (k) {
        case 0: {
            const float d[3][3] = {{w, -z, y}, {z, w, -x}, {-y, x, w}};
            std::copy(&d[0][0], &d[0][0] + 9, &D[0][0]);
            return true;
        }
        case 1: {
            const float d[3][3] = {{x, y, z}, {y, -x, -w}, {z, w, -x}};
            std::copy(&d[0][0], &d[0][0] + 9, &D[0][0]);
            return true;
        }
        case 2: {
            const float d[3][3] = {{-y, x, w}, {x, y, z}, {-w, z, -y}};
            std::copy(&d[0][0], &d[0][0] + 9, &D[0][0]);
            return true;
        }
        case 3: {
            const float d[3][3] = {{-z, -w, x}, {w, -z, y}, {x, y, z}};
            std::copy(&d[0][0], &d[0][0] + 9, &D[0][0]);
            return true;
        }
        // D stays unwritten here, so a caller must test the result before reading it.
        default: return false;
    }
}

// Does not resize: M must already have at least three rows and columns.
void setMatrix(Matrix<float>& M, const float (&values)[3][3]) {
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t j = 0; j < 3; ++j) M[i][j] = values[i][j];
    }
}

void copyVector3(const Vector<float>& v, float* out) {
    for (uint32_t i = 0; i < 3; ++i) out[i] = v[i];
}

// Rewrites b = q ⊗ a ⊗ q* as q ⊗ a - b ⊗ q = 0, which is linear in q and gives four equations per
// pair. The q of fixed length that minimises the squared residual of all twelve is the eigenvector
// of AᵀA with the least eigenvalue. q is written only on success, and its sign is arbitrary. If
// all vectors of a are parallel, a turn about them is not determined.
bool rotationFromVectorPairs(const float (&a)[3][3], const float (&b)[3][3], Quaternion& q,
                             Matrix<float>& A, Matrix<float>& At, Matrix<float>& V,
                             Matrix<float>& N) {
    A.resize(12, 4);
    for (uint32_t i = 0; i < 12; ++i) {
        for (uint32_t j = 0; j < 4; ++j) A[i][j] = 0.0f;
    }
    for (uint32_t k = 0; k < 3; ++k) {
        const float* p = a[k];
        const float* r = b[k];
        // Row 0 is the scalar part, v·(b - a); rows 1 to 3 are the vector part, w(a - b) + v × (a
        // + b), with q = (w, v), p = a and r = b.
        const float rows[4][4] = {{0, r[0] - p[0], r[1] - p[1], r[2] - p[2]},
                                  {p[0] - r[0], 0, p[2] + r[2], -p[1] - r[1]},
                                  {p[1] - r[1], -p[2] - r[2], 0, p[0] + r[0]},
                                  {p[2] - r[2], p[1] + r[1], -p[0] - r[0], 0}};
        for (uint32_t i = 0; i < 4; ++i) std::copy_n(rows[i], 4, A[4 * k + i]);
    }
    At.resize(4, 12);
    for (uint32_t i = 0; i < 12; ++i) {
        for (uint32_t j = 0; j < 4; ++j) At[j][i] = A[i][j];
    }
    N.resize(4, 4);
    multiplyMatrices(At.data(), A.data(), N.data(), 4, 12, 4);
    if (N.rows() != N.cols()) return false;
    float dStorage[4], bStorage[4], zStorage[4];
    Vector<float> d(dStorage, 4), bWork(bStorage, 4), zWork(zStorage, 4);
    uint32_t rotations = 0;
    if (!jacobiEigen(N, d, V, &rotations, &bWork, &zWork)) return false;
    uint32_t smallest = 0;
    for (uint32_t j = 1; j < 4; ++j) {
        // AᵀA has no negative eigenvalues in exact arithmetic, but rounding can push one slightly
        // below zero. Comparing magnitudes picks the one nearest zero, and the search does not
        // depend on the order of d.
        if (std::fabs(d[j]) < std::fabs(d[smallest])) smallest = j;
    }
    // Eigenvectors are the columns of V, so the second index is fixed.
    for (uint32_t i = 0; i < 4; ++i) q[i] = V[i][smallest];
    return true;
}

}  // namespace

// The result has unit length only if the axis has. A quarter turn about z gives (0.707, 0, 0,
// 0.707). Adding 2π to theta flips the sign of the result but leaves the rotation the same.
Quaternion quaternionFromAxisAngle(const float* axis, float theta) {
    const float s = std::sin(theta / 2.0f);
    return Quaternion(std::cos(theta / 2.0f), s * axis[0], s * axis[1], s * axis[2]);
}

void halfAxisAngleQuaternion(Quaternion& q, const float* axis, float theta) {
    q = scaled(quaternionFromAxisAngle(axis, theta), 0.5f);
}

void quaternionToAxisAngle(const Quaternion& q, float* axis, float& theta) {
    const float n = std::sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // atan2 and the division by n both depend on ratios alone, so q need not be normalised. With n
    // >= 0 theta lies in [0, 2π]; -q gives 2π - theta about the opposite axis.
    theta = 2.0f * std::atan2(n, q[0]);
    if (n < FLT_MIN) {
        axis[0] = 1.0f;
        axis[1] = axis[2] = 0.0f;
        return;
    }
    for (uint32_t i = 0; i < 3; ++i) axis[i] = q[i + 1] / n;
}

void rotateQuaternion(Quaternion& q, const float* axis, float theta) {
    q = quatMultiply(q, quaternionFromAxisAngle(axis, theta));
}

// For a unit a this is the rotation that leads from a to b: the result ⊗ a is b again.
Quaternion quatMultiplyConjugate(const Quaternion& a, const Quaternion& b) {
    return quatMultiply(conjugate(a), b);
}

void quaternionFromEuler(Quaternion& q, float a, float b, float c) {
    // Each call multiplies from the left, so the z factor must go in first for the x factor to end
    // up outermost. Start from the identity quaternion to get the Euler rotation alone.
    rotateQuaternion(q, kAxes[2], c);
    rotateQuaternion(q, kAxes[1], b);
    rotateQuaternion(q, kAxes[0], a);
}

void quaternionFromEulerArray(Quaternion& q, const float* angles) {
    quaternionFromEuler(q, angles[0], angles[1], angles[2]);
}

void eulerFromRotation(const Matrix<float>& R, float& a, float& b, float& c) {
    // R[0][2] is sin b, and the root is |cos b|, so b falls in [-π/2, π/2]. Angles built with b
    // outside that range come back as an equivalent triple: (0, 120°, 0) returns b = 60° with a
    // and c at ±180°.
    b = std::atan2(R[0][2], std::sqrt(R[0][0] * R[0][0] + R[0][1] * R[0][1]));
    const float cb = std::cos(b);
    // The entries are -sin a·cos b and cos a·cos b; c is found the same way from the first row.
    a = std::atan2(-R[1][2] / cb, R[2][2] / cb);
    c = std::atan2(-R[0][1] / cb, R[0][0] / cb);
}

void eulerFromQuaternion(const Quaternion& q, float& a, float& b, float& c) {
    Mat3 R;
    quatToMat3(R, q);
    Matrix<float> M;
    M.resize(3, 3);
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t j = 0; j < 3; ++j) M[i][j] = R.m[i][j];
    }
    eulerFromRotation(M, a, b, c);
}

void rotationFromRotationVector(Mat3& R, const float* r) {
    const float theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    float u[3] = {r[0], r[1], r[2]};
    if (theta != 0.0f) {
        for (float& value : u) value /= theta;
    }
    const float K[3][3] = {{0, -u[2], u[1]}, {u[2], 0, -u[0]}, {-u[1], u[0], 0}};
    const float s = std::sin(theta);
    const float v = 1.0f - std::cos(theta);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Entry (i, j) of K squared. For r = (0, 0, π/2), K² is diag(-1, -1, 0) and s and v
            // are 1, so the diagonal becomes (0, 0, 1) and the sine term supplies -1 at (0, 1) and
            // 1 at (1, 0).
            const float K2 = K[i][0] * K[0][j] + K[i][1] * K[1][j] + K[i][2] * K[2][j];
            R.m[i][j] = (i == j ? 1.0f : 0.0f) + s * K[i][j] + v * K2;
        }
    }
}

void quaternionToMat4(float* M, const Quaternion& q) {
    Mat3 R;
    quatToMat3(R, q);
    std::fill_n(M, 16, 0.0f);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) M[4 * i + j] = R.m[i][j];
    }
    M[15] = 1.0f;
}

bool quaternionToTransposedMatrix(Matrix<float>& M, const Quaternion& q) {
    Mat3 R;
    quatToMat3(R, q);
    M.resize(3, 3);
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t j = 0; j < 3; ++j) M[i][j] = R.m[i][j];
    }
    // The transpose runs in place on the copy, and its status is the function's result. For a unit
    // q, M is then the inverse rotation.
    return matrixTranspose(M);
}

float quaternionAngleBetween(const Quaternion& q0, const Quaternion& q1) {
    const Quaternion rel = quatMultiply(conjugate(q0), q1);
    const float w = std::clamp(rel[0], -1.0f, 1.0f);
    const float theta = 2.0f * std::acos(w);
    // acos gives up to π, so theta reaches 2π; folding takes the shorter turn. w = -0.5 gives
    // 240°, returned as 120°. A NaN w passes through the clamp and this test and is returned as
    // NaN.
    return theta > kPi ? kTwoPi - theta : theta;
}

float quaternionAngleBetweenAbs(const Quaternion& q0, const Quaternion& q1) {
    const Quaternion rel = quatMultiply(conjugate(q0), q1);
    // Without this test the NaN would pass through std::min and acos. Taking |w| below replaces
    // the folding step of quaternionAngleBetween.
    if (std::isnan(rel[0])) return 0.0f;
    return 2.0f * std::acos(std::min(std::fabs(rel[0]), 1.0f));
}

bool quaternionFromVectorPairs(const Vector<float>& a0, const Vector<float>& a1,
                               const Vector<float>& a2, const Vector<float>& b0,
                               const Vector<float>& b1, const Vector<float>& b2, Quaternion& q) {
    // Fresh work matrices for each call; repeated solves can keep their own and call the other
    // form.
    Matrix<float> A, At, V, N;
    return quaternionFromVectorPairsWithWork(a0, a1, a2, b0, b1, b2, q, A, At, V, N);
}

bool quaternionFromVectorPairsWithWork(const Vector<float>& a0, const Vector<float>& a1,
                                       const Vector<float>& a2, const Vector<float>& b0,
                                       const Vector<float>& b1, const Vector<float>& b2,
                                       Quaternion& q, Matrix<float>& A, Matrix<float>& At,
                                       Matrix<float>& V, Matrix<float>& N) {
    // Row k of a is paired with row k of b; each input vector must hold at least three elements.
    float a[3][3], b[3][3];
    copyVector3(a0, a[0]);
    copyVector3(a1, a[1]);
    copyVector3(a2, a[2]);
    copyVector3(b0, b[0]);
    copyVector3(b1, b[1]);
    copyVector3(b2, b[2]);
    return rotationFromVectorPairs(a, b, q, A, At, V, N);
}

void rotationXDerivative(Matrix<float>& M, float theta) {
    const float s = std::sin(theta), c = std::cos(theta);
    // Differentiating Rx entry by entry turns the constant 1 into 0, cos into -sin and -sin into
    // -cos. The y and z versions follow the same pattern with their own axis row and column zero.
    const float d[3][3] = {{0, 0, 0}, {0, -s, -c}, {0, c, -s}};
    setMatrix(M, d);
}

void rotationYDerivative(Matrix<float>& M, float theta) {
    const float s = std::sin(theta), c = std::cos(theta);
    const float d[3][3] = {{-s, 0, c}, {0, 0, 0}, {-c, 0, -s}};
    setMatrix(M, d);
}

void rotationZDerivative(Matrix<float>& M, float theta) {
    const float s = std::sin(theta), c = std::cos(theta);
    const float d[3][3] = {{-s, -c, 0}, {c, -s, 0}, {0, 0, 0}};
    setMatrix(M, d);
}

void rotationDerivativeByIndex(int32_t k, Matrix<float>& M, const Quaternion& q) {
    float D[3][3];
    // Returning before the resize leaves M untouched, its size included, for a k outside 0 .. 3.
    if (!derivativeOf(k, q, D)) return;
    M.resize(3, 3);
    setMatrix(M, D);
}

void rotationDerivativeByIndexMat3(int32_t k, Mat3& M, const Quaternion& q) {
    float D[3][3];
    if (!derivativeOf(k, q, D)) return;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) M.m[i][j] = D[i][j];
    }
}

bool transposedRotationDerivativeByIndex(int32_t k, Matrix<float>& M, const Quaternion& q) {
    float D[3][3];
    // False can mean a bad k, with M untouched, or a failed transpose, with M already overwritten.
    if (!derivativeOf(k, q, D)) return false;
    M.resize(3, 3);
    setMatrix(M, D);
    return matrixTranspose(M);
}

void transposedRotationDerivativeByIndexMat3(int32_t k, Mat3& M, const Quaternion& q) {
    float D[3][3];
    if (!derivativeOf(k, q, D)) return;
    for (int i = 0; i < 3; ++i) {
        // Swapped indices transpose during the copy, so no separate transpose step is needed.
        for (int j = 0; j < 3; ++j) M.m[i][j] = D[j][i];
    }
}

void halfQuaternionBasisProduct(int32_t k, Quaternion& out, const float* axis, float theta) {
    if (k < 0 || k > 3) return;
    // For k = 1 .. 3 this is the derivative, at zero angle, of the axis-angle quaternion followed
    // on its right by a small turn about axis k. For k = 0 it is half the quaternion itself.
    out = hamilton(scaled(quaternionFromAxisAngle(axis, theta), 0.5f), basis(k));
}

void rotateQuaternionDerivative(Quaternion& q, const float* axis, float theta) {
    // With a unit axis the derivative factor has length ½, so q is no longer a unit quaternion
    // afterwards and should be read as a derivative, not an orientation.
    q = hamilton(axisAngleDerivative(axis, theta), q);
}

void eulerQuaternionDerivative(int32_t k, Quaternion& q, const float* angles) {
    if (k < 0 || k > 2) return;
    Quaternion factors[3];
    for (int32_t i = 0; i < 3; ++i) {
        // Each angle appears in one factor only, so the product rule leaves a single term: factor
        // k is replaced by its derivative and the other two stay. For k = 1 that is qx ⊗ qy' ⊗ qz
        // ⊗ q.
        factors[i] = i == k ? axisAngleDerivative(kAxes[i], angles[i])
                            : quaternionFromAxisAngle(kAxes[i], angles[i]);
    }
    q = hamilton(factors[0], hamilton(factors[1], hamilton(factors[2], q)));
}

void eulerQuaternionPartialSum(int32_t k, Quaternion& q, const float* angles) {
    // k selects a quaternion component here, hence 0 .. 3, whereas in eulerQuaternionDerivative it
    // selects an angle.
    if (k < 0 || k > 3) return;
    const Quaternion qx = quaternionFromAxisAngle(kAxes[0], angles[0]);
    const Quaternion qy = quaternionFromAxisAngle(kAxes[1], angles[1]);
    const Quaternion qz = quaternionFromAxisAngle(kAxes[2], angles[2]);
    const Quaternion e = basis(k);
    // The three terms apply e to the right of ever shorter prefixes of the Euler product, each
    // with one factor halved. With all angles zero each term is ½e, so the sum is 1.5e.
    const Quaternion first = hamilton(qx, hamilton(qy, hamilton(scaled(qz, 0.5f), e)));
    const Quaternion second = hamilton(qx, hamilton(scaled(qy, 0.5f), e));
    const Quaternion third = hamilton(scaled(qx, 0.5f), e);
    q = sum(sum(first, second), third);
}

}  // namespace tarvo
