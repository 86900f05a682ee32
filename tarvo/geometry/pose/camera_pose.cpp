/*
 * Converts between the pose of a planar target, the homography it induces and the pixels its
 * points fall on. Going forward, homographyFromPoseDefaultCamera hands a synthetic reference
 * camera to homographyFromPose. Going back, poseFromTargetHomography strips the intrinsics, lets
 * poseFromHomography orthonormalise the rest and undoes that same reference camera, so the
 * constants of the two directions have to change together. The direction of R differs between
 * functions, so check the convention before passing one function's rotation to another.
 */
#include "tarvo/geometry/pose/camera_pose.h"

#include <cfloat>
#include <cmath>

#include "tarvo/core/linalg.h"
#include "tarvo/geometry/rotation/quaternion_conversion.h"

namespace tarvo {
namespace {

constexpr float kHalfSqrt2 = 0.70710677f;

float dot3(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void cross3(const float* a, const float* b, float* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float length3(const float* a) {
    return std::sqrt(dot3(a, a));
}

void normaliseIfNonZero(float* a) {
    const float length = length3(a);
    if (length != 0.0f) {
        for (int i = 0; i < 3; ++i) a[i] /= length;
    }
}

// out must not overlap v, because out[0] is written before v[0] is read for the next row.
void multiply(const Mat3& M, const float* v, float* out) {
    for (int i = 0; i < 3; ++i) out[i] = M.m[i][0] * v[0] + M.m[i][1] * v[1] + M.m[i][2] * v[2];
}

void multiplyTransposed(const Mat3& M, const float* v, float* out) {
    for (int i = 0; i < 3; ++i) out[i] = M.m[0][i] * v[0] + M.m[1][i] * v[1] + M.m[2][i] * v[2];
}

Mat3 defaultCameraIntrinsics(float w, float h) {
    Mat3 K{};
    K.m[0][0] = w;
    K.m[0][2] = w / 2.0f;
    // The focal length is w on both axes, so the target keeps its aspect ratio: for 640 x 480 the
    // pixel (640, 0) is the plane point (0.5, 0.375), and the target is 0.75 units high.
    K.m[1][1] = w;
    K.m[1][2] = h / 2.0f;
    K.m[2][2] = 1.0f;
    return K;
}

}  // namespace

void projectPointsMasked(const Mat3& K, const Mat3& R, const float* C, int32_t n,
                         const float* points, float* out, uint8_t* mask) {
    Mat3 P;
    mat3MultiplyTransposed(P, K, R);
    for (int32_t i = 0; i < n; ++i) {
        const float d[3] = {points[3 * i] - C[0], points[3 * i + 1] - C[1],
                            points[3 * i + 2] - C[2]};
        const float depth = P.m[2][0] * d[0] + P.m[2][1] * d[1] + P.m[2][2] * d[2];
        if (depth < FLT_EPSILON) {
            if (mask != nullptr) mask[i] = 0;
            continue;
        }
        const float r = 1.0f / depth;
        out[2 * i] = r * (P.m[0][0] * d[0] + P.m[0][1] * d[1] + P.m[0][2] * d[2]);
        out[2 * i + 1] = r * (P.m[1][0] * d[0] + P.m[1][1] * d[1] + P.m[1][2] * d[2]);
        if (mask != nullptr) mask[i] = 1;
    }
}

bool projectPointPose(float* out, const Mat3& K, const float* C, const Mat3& R, const float* X,
                      bool allowNegativeDepth) {
    const float d[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
    float y[3];
    float p[3];
    multiply(R, d, y);
    multiply(K, y, p);
    const bool fails =
        allowNegativeDepth ? (-FLT_EPSILON < p[2] && p[2] < FLT_EPSILON) : p[2] < FLT_EPSILON;
    if (fails) {
        out[0] = 0.0f;
        out[1] = 0.0f;
        return false;
    }
    out[0] = p[0] / p[2];
    out[1] = p[1] / p[2];
    return true;
}

float* backprojectPixel(float* out, float u, float v, const Mat3& M) {
    const float pixel[3] = {u, v, 1.0f};
    multiply(M, pixel, out);
    normaliseIfNonZero(out);
    return out;
}

float* backprojectPixelRotated(float* out, float u, float v, const Mat3& M1, const Mat3& M2) {
    float d[3];
    backprojectPixel(d, u, v, M1);
    multiply(M2, d, out);
    normaliseIfNonZero(out);
    return out;
}

void toHomogeneous(float* out, const float* p) {
    out[0] = p[0];
    out[1] = p[1];
    out[2] = 1.0f;
}

bool rayPlaneDistances(const Matrix<float>& rays, const float* normal, float distance,
                       Vector<float>& t) {
    const uint32_t n = rays.rows();
    t.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const float d = dot3(normal, rays[i]);
        if (-FLT_EPSILON < d && d < FLT_EPSILON) {
            // One parallel ray voids the whole batch, so distances already found for earlier rays
            // are cleared too.
            for (uint32_t j = 0; j < n; ++j) t[j] = 0.0f;
            return false;
        }
        t[i] = distance / d;
    }
    return true;
}

void homographyFromPose(const Mat3& Kref, const Mat3& K, const float* n, const Mat3& Rref,
                        const float* cref, const Mat3& R, const float* C, Mat3& H) {
    // A reference point Xref is X = Rref·Xref + cref on the target and Rᵀ·(X − C) in the camera.
    // On the plane n·Xref = 1, so the constant part e = Rᵀ·(cref − C) can be written e·nᵀ·Xref,
    // which leaves the single matrix Rᵀ·Rref + e·nᵀ. F holds its transpose.
    const float shift[3] = {cref[0] - C[0], cref[1] - C[1], cref[2] - C[2]};
    float e[3];
    multiplyTransposed(R, shift, e);
    Mat3 F{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            F.m[i][j] = Rref.m[0][i] * R.m[0][j] + Rref.m[1][i] * R.m[1][j] +
                        Rref.m[2][i] * R.m[2][j] + n[i] * e[j];
        }
    }
    // A singular reference camera leaves a zero inverse and so a NaN homography.
    Mat3 KrefInverse{};
    mat3InversePrecise(Kref, KrefInverse);
    Mat3 Ft;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) Ft.m[i][j] = F.m[j][i];
    }
    Mat3 W;
    mat3Multiply(W, Ft, KrefInverse);
    mat3Multiply(H, K, W);
    // Proportional to the depth at which the camera sees the reference pixel (0, 0); the scaling
    // presumes that this is not zero.
    const float last = H.m[2][2];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) H.m[i][j] /= last;
    }
}

void homographyFromPoseDefaultCamera(uint32_t w, uint32_t h, const Mat3& K, const Mat3& R,
                                     const float* C, Mat3& H) {
    const Mat3 K0 = defaultCameraIntrinsics(float(w), float(h));
    // This camera looks down the negative Z axis from height 1, so the plane Z = 0 has depth 1 in
    // its coordinates, which is what n = (0, 0, 1) expresses.
    Mat3 R0{};
    R0.m[0][0] = 1.0f;
    R0.m[1][1] = -1.0f;
    R0.m[2][2] = -1.0f;
    const float c0[3] = {0.0f, 0.0f, 1.0f};
    const float n[3] = {0.0f, 0.0f, 1.0f};
    homographyFromPose(K0, K, n, R0, c0, R, C, H);
}

bool poseFromHomography(const Mat3& M, Mat3& R, float* t) {
    float h1[3], h2[3], h3[3];
    for (int i = 0; i < 3; ++i) {
        h1[i] = M.m[i][0];
        h2[i] = M.m[i][1];
        h3[i] = M.m[i][2];
    }
    const float lambda = (length3(h1) + length3(h2)) / 2.0f;
    if (lambda == 0.0f) return false;
    float r1[3], r2[3], t0[3];
    for (int i = 0; i < 3; ++i) {
        r1[i] = h1[i] / lambda;
        r2[i] = h2[i] / lambda;
        t0[i] = h3[i] / lambda;
    }
    // c is the plane normal, s the bisector of r1 and r2, and d lies in their plane perpendicular
    // to s, so an error is shared evenly between the two columns. For r1 = (1, 0, 0) and r2 = (0,
    // 1, 0), s = (1, 1, 0) and d = (1, −1, 0); once normalised, (s + d)/sqrt 2 gives back r1 and
    // (s − d)/sqrt 2 gives r2.
    float c[3], s[3], d[3];
    cross3(r1, r2, c);
    for (int i = 0; i < 3; ++i) s[i] = r1[i] + r2[i];
    cross3(s, c, d);
    const float dLength = length3(d);
    if (dLength == 0.0f) return false;
    for (int i = 0; i < 3; ++i) d[i] /= dLength;
    normaliseIfNonZero(s);
    normaliseIfNonZero(c);
    for (int i = 0; i < 3; ++i) {
        R.m[i][0] = (s[i] + d[i]) * kHalfSqrt2;
        R.m[i][1] = (s[i] - d[i]) * kHalfSqrt2;
        R.m[i][2] = c[i];
        // The third column of M is r3 + t, so the normal c, acting as r3, is taken off.
        t[i] = t0[i] - c[i];
    }
    return true;
}

bool poseFromTargetHomography(const Mat3& A, const Mat3& B, const Mat3& K, Quaternion& q,
                              float* C) {
    Mat3 Kinverse;
    Mat3 P;
    Mat3 Pinverse;
    if (!mat3InversePrecise(K, Kinverse)) return false;
    // Multiplying by (K·B)⁻¹ and then by K cancels K, so M = K⁻¹·A·B⁻¹. Up to scale that is Rᵀ·R0
    // + Rᵀ·(c0 − C)·nᵀ, with R the detection rotation.
    mat3Multiply(P, K, B);
    if (!mat3InversePrecise(P, Pinverse)) return false;
    Mat3 left, middle, M;
    mat3Multiply(left, Kinverse, A);
    mat3Multiply(middle, left, Pinverse);
    mat3Multiply(M, middle, K);
    Mat3 R;
    float t[3];
    if (!poseFromHomography(M, R, t)) return false;
    float centre[3];
    // Rotating t back gives R0·(c0 − C) = (−Cx, Cy, Cz − 1), hence the signs and the added 1: a
    // centre of (0.2, 0.1, 2) means C = (−0.2, 0.1, 3).
    multiplyTransposed(R, t, centre);
    C[0] = -centre[0];
    C[1] = centre[1];
    C[2] = centre[2] + 1.0f;
    Mat3 flip{};
    flip.m[0][0] = 1.0f;
    flip.m[1][1] = -1.0f;
    flip.m[2][2] = -1.0f;
    Mat3 flipped;
    // R0 = diag(1, −1, −1) is its own inverse, so this product removes the reference camera's
    // rotation.
    mat3Multiply(flipped, R, flip);
    quaternionFromRotation(q, flipped);
    return true;
}

void interpolatePose(const float* C0, const Quaternion& q0, const float* C1, const Quaternion& q1,
                     float positionWeight, float rotationWeight, float* C, Quaternion& q) {
    slerpQuaternion(q, q0, q1, double(rotationWeight));
    Mat3 R;
    Mat3 unused;
    quatToMat3(R, q);
    // The inverse itself is discarded; the call serves as the singularity test for the
    // interpolated rotation.
    if (!mat3InversePrecise(R, unused)) q = q1;
    for (int i = 0; i < 3; ++i) C[i] = (1.0f - positionWeight) * C0[i] + positionWeight * C1[i];
}

void extrinsicFromPose(const float* C, const Quaternion& q, Matrix<float>& E) {
    Mat3 R;
    quatToMat3(R, q);
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t j = 0; j < 3; ++j) E[i][j] = R.m[i][j];
        E[i][3] = -(R.m[i][0] * C[0] + R.m[i][1] * C[1] + R.m[i][2] * C[2]);
    }
}

}  // namespace tarvo
