/*
 * Pins down what the dense linear algebra wrappers compute, how their results are laid out and
 * ordered, and when they refuse. Factors and solutions are multiplied back in double precision and
 * compared with the input, while the eigenvalues are checked against matrices simple enough to
 * solve by hand. A refusal is a false return, so results are read only after the return value has
 * been asserted.
 */
#include "tarvo/geometry/lapack_wrappers.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"

namespace tarvo {
namespace {

TEST(Svd, ReconstructsARowMajorSystemFromItsFactors) {
    // A row-major 8 x 9 system X handed over as m = 9, n = 8: X = W·diag(s)·Z with Z the U
    // buffer and W the Vt buffer read row-major.
    const int R = 8, C = 9;
    std::vector<float> X(R * C);
    for (int i = 0; i < R * C; ++i) X[i] = std::cos(0.37f * float(i) + 0.1f * float(i % 5));
    // Read column-major as 9 x 8, this buffer is the transpose of X, which swaps the roles of the
    // two factors. A is a copy because X is still needed for the comparison after the call.
    std::vector<float> A = X, U(C * C), Vt(R * R), s(R);
    testing::CountingAllocator counter;
    ASSERT_TRUE(computeSvd(A.data(), C, R, U.data(), Vt.data(), s.data(), nullptr));
    // A null work pointer makes the call allocate its own: 16 bytes plus 40 floats, 176 bytes in
    // all, released again before it returns.
    EXPECT_EQ(counter.lastSize(), 16u + sizeof(float) * svdWorkSize(9, 8));
    EXPECT_EQ(svdWorkSize(9, 8), 40);
    EXPECT_EQ(svdWorkSize(9, 9), 45);
    EXPECT_EQ(svdWorkSize(3, 3), 15);
    EXPECT_EQ(counter.liveBlocks(), 0);
    for (int i = 1; i < R; ++i) EXPECT_GE(s[i - 1], s[i]);
    for (int i = 0; i < R; ++i) {
        for (int j = 0; j < C; ++j) {
            double sum = 0.0;
            for (int k = 0; k < R; ++k) sum += double(Vt[i * R + k]) * s[k] * U[k * C + j];
            EXPECT_NEAR(sum, X[i * C + j], 1e-5);
        }
    }
}

// LAPACK's SVD may never return on a matrix holding an infinity or a value whose products
// overflow; such input must be refused before the call, quickly.
TEST(Svd, RefusesElementsThatAreNotFinite) {
    const float bad[] = {std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    for (float value : bad) {
        // First, middle and last of the 72 elements, so a scan that stops short is noticed.
        for (int position : {0, 40, 71}) {
            std::vector<float> A(72, 1.0f), U(81), Vt(64), s(8), work(40);
            for (int i = 0; i < 72; ++i) A[i] = float(i % 7) - 3.0f;
            A[position] = value;
            EXPECT_FALSE(computeSvd(A.data(), 9, 8, U.data(), Vt.data(), s.data(), work.data()));
        }
    }
    std::vector<float> A(9, 1.0f), U(9), Vt(9), s(3);
    EXPECT_FALSE(computeSvd(A.data(), 0, 3, U.data(), Vt.data(), s.data(), nullptr));
}

Matrix<float> matrix(uint32_t rows, uint32_t cols, const std::vector<float>& values) {
    Matrix<float> out;
    out.resize(rows, cols);
    // With cols = 2, i = 3 lands in row 1, column 1. A zero cols never reaches the division, as
    // the loop bound is then 0.
    for (uint32_t i = 0; i < rows * cols; ++i) out[i / cols][i % cols] = values[i];
    return out;
}

TEST(SymmetricSolve, SolvesEachColumnAndRefusesSingularOrEmptySystems) {
    const Matrix<float> A = matrix(3, 3, {4, 1, -2, 1, -3, 0.5f, -2, 0.5f, 2});
    const Matrix<float> B = matrix(3, 2, {1, 0, 2, 1, 3, -1});
    Matrix<float> X, work;
    int64_t pivots[3];
    ASSERT_TRUE(solveSymmetric(A, B, X, work, pivots));
    // X comes back transposed, one solution per row: B is 3 x 2, X is 2 x 3, and row 0 of X solves
    // for the right side (1, 2, 3).
    ASSERT_EQ(X.rows(), 2u);
    ASSERT_EQ(X.cols(), 3u);
    for (uint32_t k = 0; k < 2; ++k) {
        for (uint32_t i = 0; i < 3; ++i) {
            double sum = 0.0;
            for (uint32_t j = 0; j < 3; ++j) sum += double(A[i][j]) * X[k][j];
            EXPECT_NEAR(sum, B[i][k], 1e-5);
        }
    }
    const Matrix<float> one = matrix(3, 1, {1, 2, 3});
    ASSERT_TRUE(solveSymmetric(A, one, X, work, nullptr));
    EXPECT_EQ(X.rows(), 1u);

    const Matrix<float> singular = matrix(2, 2, {1, 1, 1, 1});
    EXPECT_FALSE(solveSymmetric(singular, matrix(2, 1, {1, 1}), X, work, nullptr));
    Matrix<float> empty;
    EXPECT_FALSE(solveSymmetric(empty, empty, X, work, nullptr));
}

TEST(SymmetricEigen, IdentityAndAKnownMatrix) {
    float I[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float w[4];
    ASSERT_TRUE(eigenSymmetric4(I, w));
    for (float value : w) EXPECT_FLOAT_EQ(value, 1.0f);
    // The block [[2, 1], [1, 2]] has eigenvalues 1 and 3; with 5 and -1 on the diagonal the
    // ascending order is -1, 1, 3, 5. The call replaces A by the eigenvectors, whose sign is free,
    // hence the absolute value below.
    float A[16] = {2, 1, 0, 0, 1, 2, 0, 0, 0, 0, 5, 0, 0, 0, 0, -1};
    ASSERT_TRUE(eigenSymmetric4(A, w));
    EXPECT_NEAR(w[0], -1.0f, 1e-6);
    EXPECT_NEAR(w[1], 1.0f, 1e-6);
    EXPECT_NEAR(w[2], 3.0f, 1e-6);
    EXPECT_NEAR(w[3], 5.0f, 1e-6);
    // Row 3 read row-major is the eigenvector of the largest eigenvalue, ±e2.
    EXPECT_NEAR(std::fabs(A[14]), 1.0f, 1e-6);
}

}  // namespace
}  // namespace tarvo
