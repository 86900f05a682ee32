/*
 * Tests the least-absolute-deviation solver and the homography refinement built on it. The solver
 * is held to known line fits and, bit for bit, to a plain loop version of its steps kept here, so
 * the order of floating-point operations matters in both. The homography tests compare the
 * Jacobian with single derivatives, refine matches that contain outliers, and count allocations to
 * show how the workspaces are used. Seeds and data are fixed, so the runs repeat.
 */
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/core/linalg_products.h"
#include "tarvo/geometry/l1/l1_homography.h"
#include "tarvo/geometry/l1/l1_regression.h"
#include "tarvo/geometry/lapack_wrappers.h"
#include "tarvo/geometry/pose/pose_refinement.h"
#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

// A line fit b = x0·i + x1 over i = 1..8 with small noise and two outliers.
struct LineFit {
    Matrix<float> A;
    Vector<float> b{8};
    LineFit() {
        const float e[8] = {1.2451587f, 0.52094388f, -0.49287835f, 1.9659512f,
                            1.7587310f, 0.19332324f, -0.87433881f, 0.26984766f};
        A.resize(8, 2);
        for (uint32_t i = 0; i < 8; ++i) {
            A[i][0] = float(i + 1);
            A[i][1] = 1.0f;
            // Row i holds position i + 1, so i + 2 is the line with slope 1 and intercept 1, and
            // the noise stays below 0.02.
            b[i] = float(i + 2) + 0.01f * e[i];
        }
        // The outliers sit at the two ends and pull in opposite directions. In a least-squares fit
        // they would lower the slope by 7 / 42, to about 0.83, while a robust fit stays near 1.
        b[0] += 1.0f;
        b[7] -= 1.0f;
    }
};

TEST(L1Regression, FewInteriorPointStepsMoveTowardsTheRobustLine) {
    const LineFit fit;
    struct Case {
        uint32_t iterations;
        float x0, x1;
    };
    // Four steps do not converge; ten come close to the least-absolute-deviation line.
    const Case cases[] = {{4, 0.861f, 1.632f}, {10, 0.986f, 1.089f}};
    for (const Case& c : cases) {
        Vector<float> x;
        // The expected values describe the path after a given number of steps, so a change to the
        // step length or the start moves them even if the final line stays the same.
        ASSERT_TRUE(solveL1Regression(fit.A, fit.b, nullptr, x, c.iterations, nullptr));
        ASSERT_EQ(x.size(), 2u);
        EXPECT_NEAR(x[0], c.x0, 2e-3) << c.iterations;
        EXPECT_NEAR(x[1], c.x1, 2e-3) << c.iterations;
    }
}

TEST(L1Regression, ZeroIterationsGiveTheStartAndASingularSystemFails) {
    const LineFit fit;
    Vector<float> start(2);
    start[0] = 3.0f;
    start[1] = -1.0f;
    Vector<float> x;
    ASSERT_TRUE(solveL1Regression(fit.A, fit.b, &start, x, 0, nullptr));
    EXPECT_EQ(x[0], 3.0f);
    EXPECT_EQ(x[1], -1.0f);

    Matrix<float> singular;
    singular.resize(8, 2);
    // Two equal columns make the 2 x 2 normal matrix singular whatever weights the rows get.
    for (uint32_t i = 0; i < 8; ++i) singular[i][0] = singular[i][1] = 1.0f;
    Vector<float> untouched(2);
    untouched[0] = 42.0f;
    // The counter starts after the inputs and the output vector exist, so it sees only the
    // solver's blocks, which must all be freed on failure.
    testing::CountingAllocator counter;
    EXPECT_FALSE(solveL1Regression(singular, fit.b, nullptr, untouched, 5, nullptr));
    EXPECT_EQ(untouched[0], 42.0f);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

// The solver's steps written plainly, one loop per step with each product formed on its own and
// the reduced system from an explicit transpose and the plain product: the library's vector
// form must give the same bits.
bool plainL1Regression(const Matrix<float>& A, const Vector<float>& b, Vector<float>& x,
                       uint32_t iterations) {
    const uint32_t m = A.rows(), n = A.cols();
    // The sum starts at zero and runs from the first column to the last. Another order would round
    // differently and break the comparison of bits.
    auto product = [&](const std::vector<float>& v) {
        std::vector<float> y(m);
        for (uint32_t i = 0; i < m; ++i) {
            float sum = 0.0f;
            for (uint32_t j = 0; j < n; ++j) sum += A[i][j] * v[j];
            y[i] = sum;
        }
        return y;
    };
    // At is the transpose stored by rows, n x m, and W is m x n, the layout in which the products
    // below read them.
    std::vector<float> At(size_t(n) * m), W(size_t(m) * n), G(m), d(m), xs(n, 0.0f), u(m);
    for (uint32_t i = 0; i < m; ++i) {
        for (uint32_t j = 0; j < n; ++j) At[size_t(j) * m + i] = A[i][j];
    }
    const std::vector<float> ax0 = product(xs);
    // Each bound u starts one above the size of its residual, so both slacks begin at 1 or more.
    // With b - Ax = 3, u is 4 and the slacks are 1 and 7.
    for (uint32_t i = 0; i < m; ++i) u[i] = std::fabs(-ax0[i] + b[i]) + 1.0f;
    Matrix<float> N, rhs, X, factor;
    N.resize(n, n);
    rhs.resize(n, 1);
    for (uint32_t k = 0; k < iterations; ++k) {
        const std::vector<float> p1 = product(xs), p2 = product(xs);
        std::vector<float> s1(m), s2(m);
        bool boundary = false;
        for (uint32_t i = 0; i < m; ++i) {
            // The two slacks are the distances of the residual from -u and from u, and both must
            // stay positive. The grouping of the terms is part of the result, since it decides the
            // rounding.
            s1[i] = (p1[i] - b[i]) + u[i];
            s2[i] = -p2[i] + b[i] + u[i];
            boundary = boundary || s1[i] < FLT_EPSILON || s2[i] < FLT_EPSILON;
        }
        // The steps below divide by both slacks, so the loop stops before one gets too small. This
        // is not a failure, and the x reached so far is returned.
        if (boundary) break;
        for (uint32_t i = 0; i < m; ++i) {
            const float q = s1[i] / s2[i], r = s2[i] / s1[i];
            // Eliminating the bounds u leaves a system in the n unknowns only, in which c is the
            // weight of a row. Slacks of 1 and 1 give sigma 2, delta 0 and weight 2. Slacks of 1
            // and 7 give G = 0.96 and weight 0.08, so a row with a large residual counts for less.
            const float sigma = q + r, delta = r - q;
            d[i] = s2[i] * (s1[i] / sigma);
            G[i] = delta / sigma;
            const float c = (sigma - delta * G[i]) / s1[i] / s2[i];
            for (uint32_t j = 0; j < n; ++j) W[size_t(i) * n + j] = c * A[i][j];
        }
        // This forms the weighted normal matrix, n x n, and the next line its right-hand side, n x
        // 1, both from the same transpose.
        multiplyMatricesNaive(At.data(), W.data(), N.data(), int32_t(n), int32_t(m), int32_t(n));
        multiplyMatricesNaive(At.data(), G.data(), rhs.data(), int32_t(n), int32_t(m), 1);
        if (!solveSymmetric(N, rhs, X, factor, nullptr)) {
            // A failed solve in the first four steps fails the whole call, while a later one keeps
            // the x of the steps before it. The test runs up to six steps, so both sides of this
            // rule are within reach.
            if (k < 4) return false;
            break;
        }
        std::vector<float> dx(n);
        // The solution for the single right-hand side is read from row 0 of X, although rhs itself
        // is a column.
        for (uint32_t j = 0; j < n; ++j) dx[j] = X[0][j];
        const std::vector<float> adx = product(dx), adx1 = product(dx), adx2 = product(dx);
        std::vector<float> du(m), ds1(m), ds2(m);
        // The change of the bounds follows from dx by back substitution, using the d and G saved
        // when u was eliminated.
        for (uint32_t i = 0; i < m; ++i) du[i] = -d[i] - G[i] * adx[i];
        for (uint32_t i = 0; i < m; ++i) {
            // These are the slacks' rates of change, with the same signs of A · x and u as in s1
            // and s2 above.
            ds1[i] = adx1[i] + du[i];
            ds2[i] = du[i] - adx2[i];
        }
        // The step is limited by the first slack to reach zero, and only shrinking slacks can do
        // so. A slack of 2 changing by -4 allows a step of 0.5.
        float alpha = FLT_MAX;
        for (uint32_t i = 0; i < m; ++i) {
            if (ds1[i] < 0.0f) alpha = std::min(alpha, -s1[i] / ds1[i]);
        }
        for (uint32_t i = 0; i < m; ++i) {
            if (ds2[i] < 0.0f) alpha = std::min(alpha, -s2[i] / ds2[i]);
        }
        // Stopping just short of the limit keeps the slacks positive, so 0.5 becomes 0.4995. The
        // step is not capped at 1, and a cap would change the bits.
        alpha = 0.99900001f * alpha;
        for (uint32_t j = 0; j < n; ++j) xs[j] = xs[j] + alpha * dx[j];
        for (uint32_t i = 0; i < m; ++i) u[i] = u[i] + alpha * du[i];
    }
    // The output is written only here, so a failed call leaves the caller's vector as it was.
    x.resize(n);
    for (uint32_t j = 0; j < n; ++j) x[j] = xs[j];
    return true;
}

// Systems of the homography refinement's shape (2n x 8, n = 4 to 25) and of other widths, with
// outliers, rows that repeat and columns that vanish, run for 1 to 6 steps from zero.
TEST(L1Regression, StepsEqualThePlainFormBitForBit) {
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24) - 0.5f;
    };
    // The workspace fits the largest system below, since m reaches 8 + 2 · 21 = 50 with 8
    // unknowns.
    Owned<InteriorPointWorkspace> ws = createInteriorPointWorkspace(50, 8);
    int solved = 0;
    for (int t = 0; t < 120; ++t) {
        // One system in four has 1 to 7 unknowns and at least three more rows than that. The
        // others have 8 unknowns and an even number of rows from 8 to 50.
        const uint32_t n = t % 4 == 3 ? 1 + uint32_t(t) % 7 : 8;
        const uint32_t m = n == 8 ? 8 + 2 * uint32_t(t % 22) : n + 3 + uint32_t(t) % 9;
        Matrix<float> A;
        A.resize(m, n);
        Vector<float> b(m);
        for (uint32_t i = 0; i < m; ++i) {
            for (uint32_t j = 0; j < n; ++j) A[i][j] = 3.0f * next();
            // One row in five gets an extra error of up to 15, against an ordinary spread of 0.5.
            b[i] = next() + (i % 5 == 0 ? 30.0f * next() : 0.0f);
        }
        if (t % 9 == 4) {
            // A zero column makes the normal matrix singular, so here it is mainly the success
            // flags that are compared.
            for (uint32_t i = 0; i < m; ++i) A[i][n - 1] = 0.0f;
        }
        if (t % 7 == 2 && m > 1) std::copy_n(A[0], n, A[1]);
        const uint32_t iterations = 1 + uint32_t(t) % 6;
        Vector<float> fast, plain;
        const bool fastOk =
            solveL1Regression(A, b, nullptr, fast, iterations, t % 2 == 0 ? ws.get() : nullptr);
        const bool plainOk = plainL1Regression(A, b, plain, iterations);
        ASSERT_EQ(fastOk, plainOk) << "system " << t;
        if (!plainOk) continue;
        ++solved;
        ASSERT_EQ(fast.size(), n);
        for (uint32_t j = 0; j < n; ++j) {
            ASSERT_EQ(std::bit_cast<uint32_t>(fast[j]), std::bit_cast<uint32_t>(plain[j]))
                << "system " << t << " unknown " << j;
        }
    }
    // Failed systems skip the comparison, so this bound keeps the test from passing on failures
    // alone. Thirteen of the 120 systems have a zero column, which leaves 107.
    EXPECT_GT(solved, 90);
}

// The Jacobian of all eight weights at once gives, bit for bit, the derivative of each single
// generator, also for points that the homography maps to w < 0.
TEST(L1Homography, JacobianEqualsTheSingleGeneratorDerivatives) {
    Matrix<float> points;
    points.resize(6, 2);
    const float xy[12] = {0.5f, -1.25f, 0.0f, 0.0f,  -2.0f, 3.5f,
                          1.0f, 1.0f,   7.0f, -0.0f, -3.0f, -4.0f};
    for (uint32_t i = 0; i < 6; ++i) points[i][0] = xy[2 * i], points[i][1] = xy[2 * i + 1];
    Mat3 H{};
    const float h[9] = {1.1f, -0.2f, 0.3f, 0.15f, 0.9f, -0.4f, 0.05f, 0.3f, 0.8f};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) H.m[r][c] = h[3 * r + c];
    }
    // Each point takes two rows, x in row 2i and y in row 2i + 1, and each column belongs to one
    // weight.
    Matrix<float> J;
    J.resize(12, 8);
    computeHomographyJacobian(points, H, J);
    for (uint32_t i = 0; i < 6; ++i) {
        // V is the mapped point before the division. For (-3, -4) its last entry is -0.15 - 1.2 +
        // 0.8 = -0.55, which is the negative case.
        float V[3];
        for (int r = 0; r < 3; ++r)
            V[r] = H.m[r][0] * points[i][0] + H.m[r][1] * points[i][1] + H.m[r][2];
        for (int32_t k = 0; k < 8; ++k) {
            float expected[2];
            projectedPointDerivative(k, V, expected);
            EXPECT_EQ(std::bit_cast<uint32_t>(J[2 * i][k]), std::bit_cast<uint32_t>(expected[0]))
                << "point " << i << " weight " << k;
            EXPECT_EQ(std::bit_cast<uint32_t>(J[2 * i + 1][k]),
                      std::bit_cast<uint32_t>(expected[1]))
                << "point " << i << " weight " << k;
        }
    }
}

// The tracking step's call: 25 tracked points at whole pixels, 5 of them wrong by tens of
// pixels, refined from the previous frame's homography.
TEST(L1Homography, WithstandsFiveOutliersAmongTwentyFiveWholePixelPoints) {
    const double model[8] = {0, 0, 400, 0, 400, 300, 0, 300};
    const double frame[8] = {212, 105, 534, 131, 521, 377, 190, 352};
    const auto truth = testing::exactHomography(model, frame);
    const double previousFrame[8] = {207, 109, 530, 129, 519, 380, 186, 351};
    const auto previous = testing::exactHomography(model, previousFrame);

    std::vector<float> src, dst;
    for (int i = 0; i < 25; ++i) {
        // The points form a 5 x 5 grid with small shifts, so they are not exactly aligned, and
        // they stay within the 400 x 300 target.
        const double x = 20 + (i % 5) * 90 + (i * 7) % 11, y = 15 + (i / 5) * 65 + (i * 3) % 7;
        auto p = testing::mapThrough(truth, x, y);
        // Rounding moves each coordinate by up to half a pixel, so even the good points do not fit
        // the true mapping exactly.
        p = {std::round(p[0]), std::round(p[1])};
        // Lost by the tracker.
        if (i == 2 || i == 8 || i == 14 || i == 15 || i == 21) p[0] += 25 + i, p[1] -= 18;
        src.push_back(float(x));
        src.push_back(float(y));
        dst.push_back(float(p[0]));
        dst.push_back(float(p[1]));
    }
    float initial[9];
    for (int k = 0; k < 9; ++k) initial[k] = float(previous[k]);

    // The workspace is made before the counter, so the zero count shows that refining 25 points
    // allocates nothing more.
    Owned<HomographyWorkspace> ws = createHomographyWorkspace(25);
    float H[9];
    testing::CountingAllocator counter;
    ASSERT_TRUE(estimateHomographyL1(src.data(), dst.data(), 25, H, initial, ws.get()));
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(H[8], 1.0f);
    std::vector<double> errors;
    for (int i = 0; i < 25; ++i) {
        const auto p = testing::mapThrough(H, src[2 * i], src[2 * i + 1]);
        const auto q = testing::mapThrough(truth, src[2 * i], src[2 * i + 1]);
        errors.push_back(std::hypot(p[0] - q[0], p[1] - q[1]));
    }
    std::sort(errors.begin(), errors.end());
    // Entry 12 of the 25 sorted errors is the median. The errors are measured from the true
    // mapping and not from the rounded points.
    EXPECT_LT(errors[12], 0.4);
    EXPECT_LT(testing::worstMappingDistance(H, truth, 400, 300), 1.5);

    // Without a start the identity and the half turn compete; both stay finite here.
    float fromScratch[9];
    EXPECT_TRUE(estimateHomographyL1(src.data(), dst.data(), 25, fromScratch, nullptr, nullptr));
}

// Each workspace is one block (the homography's and its solver's, two), a workspace made for
// fewer points grows to more and gives the same bits as one made to size, and a refused block
// leaves nothing behind.
TEST(L1Homography, WorkspacesTakeOneBlockEachAndGrowBeyondTheirSize) {
    {
        testing::CountingAllocator counter;
        Owned<InteriorPointWorkspace> solver = createInteriorPointWorkspace(50, 8);
        EXPECT_EQ(counter.allocations(), 1u);
        Owned<HomographyWorkspace> homography = createHomographyWorkspace(25);
        EXPECT_EQ(counter.allocations(), 3u);
        Owned<PoseRefineWorkspace> pose = createPoseRefineWorkspace();
        EXPECT_EQ(counter.allocations(), 4u);
    }
    std::vector<float> src, dst;
    for (int i = 0; i < 20; ++i) {
        const float x = float(13 * i % 97), y = float(29 * i % 71);
        src.insert(src.end(), {x, y});
        // Every third point is off by 9 in x, 7 of the 20, so the solver has outliers to work
        // against and equal bits mean more than an exact fit.
        dst.insert(dst.end(), {1.1f * x + 0.1f * y + 5.0f + (i % 3 == 0 ? 9.0f : 0.0f),
                               -0.05f * x + 0.95f * y + 2.0f});
    }
    const float initial[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float sized[9], grown[9];
    Owned<HomographyWorkspace> large = createHomographyWorkspace(20);
    ASSERT_TRUE(estimateHomographyL1(src.data(), dst.data(), 20, sized, initial, large.get()));
    {
        testing::CountingAllocator counter;
        {
            // Room for 4 points is given and 20 are passed, which forces the workspace to grow.
            // The inner scope destroys it before the live blocks are read.
            Owned<HomographyWorkspace> small = createHomographyWorkspace(4);
            ASSERT_TRUE(
                estimateHomographyL1(src.data(), dst.data(), 20, grown, initial, small.get()));
        }
        EXPECT_EQ(counter.liveBlocks(), 0);
    }
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(std::bit_cast<uint32_t>(grown[k]), std::bit_cast<uint32_t>(sized[k]));
    for (uint64_t refused = 1; refused <= 2; ++refused) {
        testing::CountingAllocator counter;
        // Making this workspace takes two allocations, and each is refused in turn. When the
        // second is refused, the first block already exists and must be freed as the exception
        // leaves.
        counter.failAllocation(refused);
        EXPECT_THROW(createHomographyWorkspace(25), std::bad_alloc) << refused;
        EXPECT_EQ(counter.liveBlocks(), 0) << refused;
    }
}

TEST(L1Homography, ExactPairsKeepTheStartingHomography) {
    const double model[8] = {0, 0, 100, 0, 100, 80, 0, 80};
    const double frame[8] = {10, 12, 130, 8, 125, 99, 14, 90};
    const auto truth = testing::exactHomography(model, frame);
    std::vector<float> src, dst;
    for (int i = 0; i < 12; ++i) {
        const double x = (i % 4) * 33.0, y = (i / 4) * 40.0;
        const auto p = testing::mapThrough(truth, x, y);
        src.push_back(float(x));
        src.push_back(float(y));
        dst.push_back(float(p[0]));
        dst.push_back(float(p[1]));
    }
    float initial[9];
    // Doubling all nine entries describes the same mapping, since the scale cancels in the
    // division. The start already fits the pairs, and the result must come back in the scale of
    // truth.
    for (int k = 0; k < 9; ++k) initial[k] = float(truth[k] * 2.0);
    float H[9];
    ASSERT_TRUE(estimateHomographyL1(src.data(), dst.data(), 12, H, initial, nullptr));
    // The tolerance is 0.001 for entries near zero and grows with larger ones, so an entry of 10
    // may differ by 0.011.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(H[k], truth[k], 1e-3 * (1 + std::fabs(truth[k])));
}

}  // namespace
}  // namespace tarvo
