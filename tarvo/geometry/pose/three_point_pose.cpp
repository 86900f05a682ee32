/*
 * Finds a camera pose from correspondences that may include mismatches, by solving small random
 * samples and keeping the pose that most points agree with. ransacPose draws four indices,
 * solveP3P computes candidate poses from three of the points and picks one by the fourth, and
 * scorePose counts the inliers. R here turns camera directions into target coordinates, so the
 * code transposes it wherever a point is projected or a quaternion is made. A failed solve is
 * reported as FLT_MAX in the return value.
 */
#include "tarvo/geometry/pose/three_point_pose.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <span>
#include <utility>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/random.h"
#include "tarvo/base/random_shuffle.h"
#include "tarvo/core/linalg.h"
#include "tarvo/geometry/pose/camera_pose.h"
#include "tarvo/geometry/pose/polynomial_roots.h"
#include "tarvo/geometry/rotation/quaternion_conversion.h"

namespace tarvo {
namespace {

// Three points leave up to four poses, and the fourth point chooses among them. solveP3P reads
// exactly four, so the two have to change together.
constexpr int32_t kSampleSize = 4;
constexpr int32_t kProgressiveStart = 15;
// Serves two limits: the redraws for one set of distinct indices, and the cap on attempts per
// level in sampleNeighbourhoodByRejection.
constexpr int32_t kDrawRounds = 1000;
// The float nearest 0.996195, close to cos 5°: the first three points nearly collinear.
constexpr float kCollinearCosine = 0.996195f;
// Index tables up to this size live on the stack; larger ranges take a block.
constexpr int32_t kStackTable = 1024;

using Vec3 = std::array<float, 3>;

Vec3 sub(const float* a, const float* b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
float norm(const Vec3& a) {
    return std::sqrt(dot(a, a));
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 normalised(Vec3 a) {
    const float length = norm(a);
    // A zero vector is returned unchanged instead of becoming NaN. solveP3P relies on this: two
    // equal rays give a zero cross product, and the zero side that follows rejects the sample.
    if (length != 0.0f) {
        for (float& value : a) value /= length;
    }
    return a;
}

// Squared reprojection error of one correspondence under P = K·Rᵀ, or false when the point
// lies closer than FLT_EPSILON in depth (or behind the camera).
bool reprojectionError(const Mat3& P, const float* C, const float* X, const float* pixel,
                       float& error) {
    const float d[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
    const float z = P.m[2][0] * d[0] + P.m[2][1] * d[1] + P.m[2][2] * d[2];
    // A NaN depth gets past this test, but the error is then NaN too and fails the comparison with
    // the threshold in scorePose.
    if (z < FLT_EPSILON) return false;
    const float x = (P.m[0][0] * d[0] + P.m[0][1] * d[1] + P.m[0][2] * d[2]) / z;
    const float y = (P.m[1][0] * d[0] + P.m[1][1] * d[1] + P.m[1][2] * d[2]) / z;
    const float dx = pixel[0] - x;
    const float dy = pixel[1] - y;
    error = dx * dx + dy * dy;
    return true;
}

// errorSum covers inliers alone, so two sums can be compared fairly only when the counts are
// equal.
struct Score {
    int32_t count = 0;
    float errorSum = 0.0f;
};

Score scorePose(int32_t n, const float* imagePoints, const float* objectPoints, const Mat3& K,
                const float* C, const Mat3& R, float threshold2, uint8_t* mask) {
    Mat3 P;
    mat3MultiplyTransposed(P, K, R);
    Score score;
    for (int32_t i = 0; i < n; ++i) {
        float error = 0.0f;
        const bool inlier =
            reprojectionError(P, C, objectPoints + 3 * i, imagePoints + 2 * i, error) &&
            error < threshold2;
        if (inlier) {
            ++score.count;
            score.errorSum += error;
        }
        // A point behind the camera is no inlier either; its byte is written so that a value
        // left from an earlier pose cannot survive.
        if (mask != nullptr) mask[i] = inlier ? 1 : 0;
    }
    return score;
}

Mat3 identity() {
    Mat3 I{};
    I.m[0][0] = I.m[1][1] = I.m[2][2] = 1.0f;
    return I;
}

// The roots of the quartic in cos θ, by the degree that its leading coefficients give.
int32_t quarticRoots(const float (&c)[5], Complexf (&roots)[4]) {
    // Exact zero tests are enough here: they keep the solvers from dividing by a zero leading
    // coefficient. The return value says how many entries of roots were written, and 0 also covers
    // a solver that failed.
    if (c[4] != 0.0f) return solveQuartic(c, roots) ? 4 : 0;
    if (c[3] != 0.0f) {
        const float cubic[4] = {c[0], c[1], c[2], c[3]};
        Complexf three[3];
        if (!solveCubic(cubic, three)) return 0;
        std::copy_n(three, 3, roots);
        return 3;
    }
    if (c[2] != 0.0f) {
        const float quadratic[3] = {c[0], c[1], c[2]};
        Complexf two[2];
        if (!solveQuadratic(quadratic, two)) return 0;
        std::copy_n(two, 2, roots);
        return 2;
    }
    if (c[1] != 0.0f) {
        roots[0] = Complexf(-c[0] / c[1], 0.0f);
        return 1;
    }
    return 0;
}

// A table of indices 0 .. range − 1, on the stack when it fits.
class IndexTable {
public:
    // A negative range gives an empty table. 1024 entries still fit on the stack, while 1025 take
    // a heap block.
    explicit IndexTable(int32_t range) : size_(size_t(std::max(range, 0))) {
        if (size_ > stack_.size()) heap_ = AllocArray<int32_t>(size_);
        int32_t* entries = data();
        for (size_t i = 0; i < size_; ++i) entries[i] = int32_t(i);
    }
    int32_t* data() { return heap_ ? heap_.data() : stack_.data(); }
    std::span<int32_t> span() { return {data(), size_}; }

private:
    size_t size_;
    std::array<int32_t, kStackTable> stack_;
    AllocArray<int32_t> heap_;
};

bool insideBox(const float* a, const float* b, float half) {
    // The comparisons are strict, so a half width of 0 admits nothing, not even an identical
    // point.
    return std::fabs(a[0] - b[0]) < half && std::fabs(a[1] - b[1]) < half;
}

// C(range, k) capped at `cap`, formed so that no intermediate overflows.
int64_t binomialCapped(int64_t range, int64_t k, int64_t cap) {
    if (k < 0 || k > range) return 0;
    k = std::min(k, range - k);
    int64_t value = 1;
    for (int64_t i = 1; i <= k; ++i) {
        // After step i the value is C(range − k + i, i), so the division leaves no remainder. For
        // C(6, 4), k becomes 2 and the values are 5 and 15. They do not shrink as i grows, which
        // makes the early return at cap correct.
        value = value * (range - k + i) / i;
        if (value >= cap) return cap;
    }
    return std::min(value, cap);
}

}  // namespace

bool sampleDistinctIndices(int32_t lo, int32_t hi, int32_t k, int32_t* out) {
    const int32_t span = hi - lo;
    if (span < k) return false;
    // Drawing at random would seldom succeed here: for k = 4 out of 4, about 9 % of uniform draws
    // are distinct. The whole range is the only possible set anyway.
    if (span == k) {
        for (int32_t i = 0; i < k; ++i) out[i] = lo + i;
        return true;
    }
    for (int32_t round = 0; round < kDrawRounds; ++round) {
        // A repeated index discards the whole set instead of being replaced alone, so no distinct
        // set is favoured over another.
        for (int32_t i = 0; i < k; ++i) out[i] = randomIndex(lo, hi);
        bool distinct = true;
        for (int32_t i = 0; i < k && distinct; ++i) {
            for (int32_t j = i + 1; j < k; ++j) distinct = distinct && out[i] != out[j];
        }
        if (distinct) return true;
    }
    return false;
}

int32_t sampleNeighbourhood(const Matrix<float>& imagePoints, int32_t range, int32_t levels,
                            float d, int32_t k, int32_t* out) {
    // held is compared with k after a neighbour has been added, so k = 1 would miss its match and
    // write past the end of out.
    if (k < 2) return -1;
    IndexTable table(range);
    // The shuffled order picks both the seed and its neighbours, so the nested loops can run in
    // sequence and still return a random group.
    randomShuffle(table.span());
    const int32_t* entries = table.data();
    const float* points = imagePoints.data();
    for (int32_t level = 0; level < levels; ++level) {
        const int32_t factor = 1 << level;
        // The box doubles per level: d = 20 and three levels try half widths 20, 40 and 80 and
        // return 1, 2 or 4. A wider box is tried only after no seed has found k − 1 neighbours in
        // the smaller one.
        const float half = d * float(factor);
        for (int32_t s = 0; s < range; ++s) {
            const int32_t seed = entries[s];
            out[0] = seed;
            int32_t held = 1;
            for (int32_t t = 0; t < range; ++t) {
                if (t == s) continue;
                // Neighbours are compared with the seed and not with one another, so two of them
                // may lie almost 2·half apart on an axis.
                if (!insideBox(points + 2 * entries[t], points + 2 * seed, half)) continue;
                out[held++] = entries[t];
                if (held == k) return factor;
            }
        }
    }
    return -1;
}

int32_t sampleNeighbourhoodByRejection(const Matrix<float>& imagePoints, int32_t range,
                                       int32_t levels, float d, int32_t k, int32_t* out) {
    if (k < 2) return -1;
    // There is no point in many more attempts than there are sets: a range of 6 with k = 4 gets 15
    // per level, and 15 or more reaches the cap of 1000. A range below k gives 0 attempts and so
    // −1.
    const int64_t tries = binomialCapped(range, k, kDrawRounds);
    const float* points = imagePoints.data();
    for (int32_t level = 0; level < levels; ++level) {
        const int32_t factor = 1 << level;
        const float half = d * float(factor);
        for (int64_t attempt = 0; attempt < tries; ++attempt) {
            if (!sampleDistinctIndices(0, range, k, out)) continue;
            // Any member may be the centre of the box, so each is tried in turn. Unlike in
            // sampleNeighbourhood, the centre need not be out[0].
            for (int32_t a = 0; a < k; ++a) {
                bool all = true;
                for (int32_t b = 0; b < k && all; ++b) {
                    all = b == a || insideBox(points + 2 * out[b], points + 2 * out[a], half);
                }
                if (all) return factor;
            }
        }
    }
    return -1;
}

void countPoseInliers(int32_t n, const float* imagePoints, const float* objectPoints, const Mat3& K,
                      const float* C, const Mat3& R, float threshold2, int32_t& count,
                      float* errorSum, uint8_t* mask) {
    const Score score = scorePose(n, imagePoints, objectPoints, K, C, R, threshold2, mask);
    count = score.count;
    if (errorSum != nullptr) *errorSum = score.errorSum;
}

// Expresses the unknown pose through one angle θ, solves a quartic for cos θ and builds a centre
// and rotation from each usable root. C and R are written only when a candidate is kept, so they
// are unchanged after FLT_MAX.
float solveP3P(const float* objectPoints4, const float* imagePoints4, const Mat3& K, float* C,
               Mat3& R) {
    const float* X1 = objectPoints4;
    const float* X2 = objectPoints4 + 3;
    const float* X3 = objectPoints4 + 6;
    const float* X4 = objectPoints4 + 9;
    {
        const Vec3 d1 = sub(X2, X1);
        const Vec3 d2 = sub(X3, X1);
        // Multiplying by the lengths avoids a division by zero, and the absolute value catches X3
        // on either side of X1.
        if (std::fabs(dot(d1, d2)) > kCollinearCosine * norm(d1) * norm(d2)) return FLT_MAX;
    }
    Vec3 f[3];
    for (int i = 0; i < 3; ++i) {
        const float u = imagePoints4[2 * i];
        const float v = imagePoints4[2 * i + 1];
        // This is the viewing ray scaled by both focal lengths, which saves the divisions. With
        // focal lengths 500 and centre (320, 240), pixel (420, 240) gives (50000, 0, 250000), the
        // direction of (0.2, 0, 1).
        f[i] = normalised(
            {(u - K.m[0][2]) * K.m[1][1], (v - K.m[1][2]) * K.m[0][0], K.m[0][0] * K.m[1][1]});
    }
    Vec3 ez = normalised(cross(f[0], f[1]));
    const float side = dot(f[2], ez);
    // A zero side means the three rays lie in one plane, and phi1 and phi2 below would divide by
    // zero.
    if (side == 0.0f) return FLT_MAX;
    // The third ray must lie on the negative side of ez, which allows sinTheta to be taken as the
    // non-negative root later. Rays and points are swapped together so that they still correspond,
    // and ez changes sign because the order in its cross product changed.
    if (side > 0.0f) {
        std::swap(f[0], f[1]);
        std::swap(X1, X2);
        for (float& value : ez) value = -value;
    }
    const Vec3 ex = f[0];
    const Vec3 ey = cross(ez, ex);
    const float cosBeta = dot(f[0], f[1]);
    // Parallel rays would make the next line divide by zero.
    if (cosBeta == 1.0f || cosBeta == -1.0f) return FLT_MAX;
    const float b = std::sqrt(1.0f / (1.0f - cosBeta * cosBeta) - 1.0f);
    const Vec3 t = {dot(ex, f[2]), dot(ey, f[2]), dot(ez, f[2])};
    const float phi1 = t[0] / t[2];
    const float phi2 = t[1] / t[2];

    const Vec3 x12 = sub(X2, X1);
    const Vec3 x13 = sub(X3, X1);
    const float d12 = norm(x12);
    Vec3 h1 = x12;
    // Coincident X1 and X2 pass the collinearity test, since 0 > 0 is false. h1 then stays zero,
    // and with it p1 and p2, so no coefficient gives quarticRoots a usable degree and the sample
    // fails there.
    if (d12 != 0.0f) {
        for (float& value : h1) value /= d12;
    }
    const Vec3 h3 = normalised(cross(h1, x13));
    const Vec3 h2 = cross(h3, h1);
    // These are the coordinates of X3 in the triangle's plane, measured from X1. For X1 = (0, 0,
    // 0), X2 = (2, 0, 0) and X3 = (1, 3, 0), d12 is 2, p1 is 1 and p2 is 3.
    const float p1 = dot(h1, x13);
    const float p2 = dot(h2, x13);

    const float phi1s = phi1 * phi1, phi2s = phi2 * phi2;
    const float p1s = p1 * p1, p1c = p1s * p1, p1q = p1s * p1s;
    const float p2s = p2 * p2, p2c = p2s * p2, p2q = p2s * p2s;
    const float d12s = d12 * d12, bs = b * b;
    float c[5];
    // The bracket is at least 1, so the degree drops below four only when p2q is zero.
    c[4] = -(phi2s + phi1s + 1.0f) * p2q;
    c[3] = 2.0f * p2c * d12 * b + 2.0f * phi2s * p2c * d12 * b - 2.0f * phi2 * phi1 * p2c * d12;
    c[2] = -phi2s * p2s * p1s - phi2s * p2s * d12s * bs - phi2s * p2s * d12s + phi2s * p2q +
           phi1s * p2q + 2.0f * p1 * p2s * d12 + 2.0f * phi1 * phi2 * p1 * p2s * d12 * b -
           phi1s * p1s * p2s + 2.0f * phi2s * p1 * p2s * d12 - p2s * d12s * bs - 2.0f * p1s * p2s;
    c[1] = 2.0f * p1s * p2 * d12 * b + 2.0f * phi1 * phi2 * p2c * d12 -
           2.0f * phi2s * p2c * d12 * b - 2.0f * p1 * p2 * d12s * b;
    c[0] = -2.0f * phi1 * phi2 * p1 * p2s * d12 * b + phi2s * p2s * d12s + 2.0f * p1c * d12 -
           p1s * d12s + phi2s * p2s * p1s - p1q - 2.0f * phi2s * p1 * p2s * d12 +
           phi1s * p1s * p2s + phi2s * p2s * d12s * bs;
    Complexf roots[4];
    const int32_t rootCount = quarticRoots(c, roots);
    if (rootCount == 0) return FLT_MAX;

    float bestError = FLT_MAX;
    bool kept = false;
    for (int32_t r = 0; r < rootCount; ++r) {
        // Complex roots are not filtered out: the real part yields a candidate like any other, and
        // the fourth point judges it. A conjugate pair gives the same candidate twice, and the
        // strict comparison below keeps the first.
        const float cosTheta = roots[r].real();
        if (std::fabs(cosTheta) > 1.0f) continue;
        const float sinTheta = std::sqrt(1.0f - cosTheta * cosTheta);
        // Numerator and denominator are multiplied through by phi2, so a small phi2 is not divided
        // by. At phi2 = 0 the factor phi1 cancels, and the short form also holds when phi1 is 0.
        const float cotAlpha = phi2 == 0.0f ? p1 / (p2 * cosTheta)
                                            : (phi1 * p1 + phi2 * (p2 * cosTheta - b * d12)) /
                                                  (phi2 * (d12 - p1) + phi1 * p2 * cosTheta);
        const float sinAlpha = std::sqrt(1.0f / (cotAlpha * cotAlpha + 1.0f));
        float cosAlpha = std::sqrt(1.0f - sinAlpha * sinAlpha);
        // sinAlpha is never negative, so cosAlpha has to carry the sign of the cotangent: cotAlpha
        // = −1 gives 0.7071 and −0.7071.
        if (cotAlpha < 0.0f) cosAlpha = -cosAlpha;
        const float k = b * sinAlpha + cosAlpha;
        const Vec3 local = {d12 * cosAlpha * k, d12 * sinAlpha * cosTheta * k,
                            d12 * sinAlpha * sinTheta * k};
        float centre[3];
        for (int i = 0; i < 3; ++i) {
            // local is measured from X1 along h1, h2 and h3. X1 is the point after any swap,
            // matching the axes.
            centre[i] = X1[i] + local[0] * h1[i] + local[1] * h2[i] + local[2] * h3[i];
        }
        const float A[3][3] = {{-cosAlpha, -sinAlpha * cosTheta, -sinAlpha * sinTheta},
                               {sinAlpha, -cosAlpha * cosTheta, -cosAlpha * sinTheta},
                               {0.0f, -sinTheta, cosTheta}};
        const Vec3 H[3] = {h1, h2, h3};
        const Vec3 T[3] = {ex, ey, ez};
        // R = Hᵀ·Aᵀ·T.
        float HtAt[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                HtAt[i][j] = H[0][i] * A[j][0] + H[1][i] * A[j][1] + H[2][i] * A[j][2];
            }
        }
        Mat3 candidate{};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                candidate.m[i][j] =
                    HtAt[i][0] * T[0][j] + HtAt[i][1] * T[1][j] + HtAt[i][2] * T[2][j];
            }
        }
        Mat3 toCamera;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) toCamera.m[i][j] = candidate.m[j][i];
        }
        float projected[2];
        // X4 took no part in the solve, so its pixel error can tell the candidates apart.
        if (!projectPointPose(projected, K, centre, toCamera, X4, false)) continue;
        const float dx = projected[0] - imagePoints4[6];
        const float dy = projected[1] - imagePoints4[7];
        const float error = dx * dx + dy * dy;
        if (error < bestError) {
            bestError = error;
            kept = true;
            R = candidate;
            std::copy_n(centre, 3, C);
        }
    }
    // The 1.0 merely signals success. The error on the fourth point ranks candidates but has no
    // upper limit, so a sample with a bad match can still return a pose, which scorePose then has
    // to reject.
    return kept ? 1.0f : FLT_MAX;
}

float solveP3PToQuaternion(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                           const Mat3& K, float* C, Quaternion& q) {
    Mat3 R{};
    const float result = solveP3P(objectPoints.data(), imagePoints.data(), K, C, R);
    // q is left unwritten on failure.
    if (result == FLT_MAX) return result;
    Mat3 Rt;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) Rt.m[i][j] = R.m[j][i];
    }
    quaternionFromRotation(q, Rt);
    return result;
}

// Returns false only for fewer than four points, and then leaves inliers and mask unwritten. True
// does not mean that a pose was found: with no accepted candidate C is zero, R is the identity and
// inliers is 0.
bool ransacPose(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints, const Mat3& K,
                int32_t iterations, float threshold, int32_t levels, float minDistance, float* C,
                Mat3& R, int32_t& inliers, uint8_t* mask, bool progressive, bool neighbourhood,
                int32_t scoredCount) {
    std::fill_n(C, 3, 0.0f);
    R = identity();
    const int32_t n = int32_t(imagePoints.rows());
    if (n < kSampleSize) return false;
    // Candidates are scored on the first rows only if scoredCount lies strictly between 4 and n:
    // with n = 200, 50 is used as given, while 4 or 300 means all 200.
    const int32_t scored = (scoredCount > kSampleSize && scoredCount < n) ? scoredCount : n;
    // In progressive mode iteration i, counted from 0, draws from the first min(n, 15 + i) rows,
    // which helps when better matches come first.
    int32_t range = progressive ? std::min(n, kProgressiveStart) : n;
    const float* objects = objectPoints.data();
    const float* pixels = imagePoints.data();

    Score best;
    float bestThreshold2 = 0.0f;
    for (int32_t iteration = 0; iteration < iterations; ++iteration) {
        float t2 = threshold * threshold;
        int32_t sample[kSampleSize];
        bool drawn = true;
        if (neighbourhood) {
            const int32_t factor =
                sampleNeighbourhood(imagePoints, range, levels, minDistance, kSampleSize, sample);
            if (factor <= 0) {
                drawn = false;
            } else {
                // t2 is a squared distance, so the factor is squared as well: threshold 3 with
                // factor 2 gives 9 · 4 = 36, a limit of 6 pixels.
                t2 = t2 * float(factor * factor);
            }
        } else {
            // range is at least 4 here, and at exactly 4 the sample is 0, 1, 2, 3.
            sampleDistinctIndices(0, range, kSampleSize, sample);
        }
        if (drawn) {
            float objects4[3 * kSampleSize];
            float pixels4[2 * kSampleSize];
            for (int32_t i = 0; i < kSampleSize; ++i) {
                std::copy_n(objects + 3 * sample[i], 3, objects4 + 3 * i);
                std::copy_n(pixels + 2 * sample[i], 2, pixels4 + 2 * i);
            }
            float candidateC[3];
            Mat3 candidateR;
            if (solveP3P(objects4, pixels4, K, candidateC, candidateR) != FLT_MAX) {
                const Score score =
                    scorePose(scored, pixels, objects, K, candidateC, candidateR, t2, nullptr);
                // A candidate without inliers has sum 0 and cannot beat the initial best, so the
                // identity pose stays until some point agrees with a candidate.
                if (score.count > best.count ||
                    (score.count == best.count && score.errorSum < best.errorSum)) {
                    best = score;
                    // The limit is stored with the winner, because the final mask must be computed
                    // with the threshold under which that pose won.
                    bestThreshold2 = t2;
                    std::copy_n(candidateC, 3, C);
                    R = candidateR;
                }
            }
        }
        // The range also grows after a failed draw or solve, so a poor start cannot hold it back.
        if (progressive && range < n) ++range;
    }
    inliers = best.count;
    // best.count covers only the scored rows, whereas the mask needs a pass over all n, and
    // inliers is then replaced by that full count. If no pose was accepted, the threshold is still
    // 0 and the mask is filled with zeros.
    if (mask != nullptr)
        inliers = scorePose(n, pixels, objects, K, C, R, bestThreshold2, mask).count;
    return true;
}

}  // namespace tarvo
