/*
 * Exercises the small dense solvers and helpers on matrices small enough to check by hand.
 * Decompositions are judged by rebuilding what they claim, A·v = d·v or U·diag(w)·Vᵀ, so the order
 * and signs of the vectors don't matter. Singular, non-square and NaN inputs must be reported
 * through a false return.
 */
#include "tarvo/geometry/numerics/small_numerics.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Fills row by row: with 3 columns, value 4 goes to row 1, column 1. The list must not hold more
// than rows × cols values; a shorter one leaves the remaining elements as resize made them.
Matrix<float> matrix(uint32_t rows, uint32_t cols, std::initializer_list<float> values) {
    Matrix<float> out;
    out.resize(rows, cols);
    uint32_t i = 0;
    for (float v : values) {
        out[i / cols][i % cols] = v;
        ++i;
    }
    return out;
}

TEST(Jacobi, DiagonalizesSymmetricMatricesKeepingTheLowerTriangle) {
    Matrix<float> diagonal = matrix(3, 3, {2, 0, 0, 0, -1, 0, 0, 0, 5});
    Vector<float> d;
    Matrix<float> V;
    // The start value 99 shows that the count is really written, since a diagonal matrix needs no
    // rotation.
    uint32_t rotations = 99;
    ASSERT_TRUE(jacobiEigen(diagonal, d, V, &rotations, nullptr, nullptr));
    EXPECT_EQ(rotations, 0u);
    EXPECT_EQ(d[2], 5.0f);
    EXPECT_EQ(V[1][1], 1.0f);

    const float values[16] = {4, 1, -2, 0.5f, 1, 3, 0.25f, -1, -2, 0.25f, 5, 2, 0.5f, -1, 2, -3};
    Matrix<float> A = matrix(4, 4, {});
    for (uint32_t i = 0; i < 16; ++i) A[i / 4][i % 4] = values[i];
    ASSERT_TRUE(jacobiEigenChecked(A, d, V, nullptr, nullptr));
    for (uint32_t j = 0; j < 4; ++j) {
        for (uint32_t i = 0; i < 4; ++i) {
            double sum = 0.0;
            // The product uses the saved values because the solver may overwrite A above its
            // diagonal.
            for (uint32_t k = 0; k < 4; ++k) sum += double(values[i * 4 + k]) * V[k][j];
            EXPECT_NEAR(sum, d[j] * V[i][j], 1e-5);
        }
    }
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t j = 0; j <= i; ++j) EXPECT_EQ(A[i][j], values[i * 4 + j]);
    }
    Matrix<float> wide = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_FALSE(jacobiEigenChecked(wide, d, V, nullptr, nullptr));
}

TEST(SmallSvd, ReproducesAPaddedWideMatrix) {
    const Matrix<float> A = matrix(3, 5, {1, 2, 0, -1, 3, 0.5f, -2, 4, 1, 0, 2, 2, 2, 2, 1});
    Matrix<float> U, V;
    Vector<float> w;
    ASSERT_TRUE(svdDecompose(A, U, w, V));
    ASSERT_EQ(U.rows(), 5u);
    ASSERT_EQ(w.size(), 5u);
    int zeros = 0;
    for (uint32_t j = 0; j < 5; ++j) {
        EXPECT_GE(w[j], 0.0f);
        zeros += w[j] < 1e-5f ? 1 : 0;
    }
    // Three rows give a rank of at most 3, so at least two of the five singular values must
    // vanish.
    EXPECT_GE(zeros, 2);
    for (uint32_t i = 0; i < 5; ++i) {
        for (uint32_t j = 0; j < 5; ++j) {
            double sum = 0.0;
            for (uint32_t k = 0; k < 5; ++k) sum += double(U[i][k]) * w[k] * V[j][k];
            // Rows 3 and 4 are the padding and must be rebuilt as zeros.
            EXPECT_NEAR(sum, i < 3 ? A[i][j] : 0.0f, 1e-5);
        }
    }
}

// NaN input must end in a failed decomposition, never in a read before the first value.
TEST(SmallSvd, NaNInputFailsWithinItsBounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Matrix<float> A = matrix(3, 3, {1, nan, 0, 2, 1, 0, 0, 1, 3});
    Matrix<float> U, V;
    Vector<float> w;
    EXPECT_FALSE(svdDecompose(A, U, w, V));
}

TEST(SmallNumerics, Utilities) {
    EXPECT_EQ(pythag(3, 4), 5.0f);
    EXPECT_EQ(pythag(0, 0), 0.0f);
    // Squaring 1e30 overflows a float, so the result is finite only if the larger side is factored
    // out first.
    EXPECT_NEAR(pythag(1e30f, 1e30f), 1.4142135e30f, 1e24f);
    float norm = 0.0f;
    Mat3 M{};
    M.m[0][0] = 2;
    M.m[1][1] = 1;
    M.m[2][2] = 3;
    ASSERT_TRUE(estimateMatrixNorm(M, norm));
    EXPECT_FLOAT_EQ(norm, 3.0f);
    const float ring[9] = {1, 1, 0, 0, 1, 1, 1, 0, 1};
    for (int i = 0; i < 9; ++i) M.m[i / 3][i % 3] = ring[i];
    ASSERT_TRUE(estimateMatrixNorm(M, norm));
    // The estimate expected here is neither the largest singular value, 2, nor the Frobenius norm,
    // √6, so neither can replace it.
    EXPECT_NEAR(norm, std::sqrt(3.0f), 1e-6);
    M.m[0][1] = M.m[1][1] = M.m[2][1] = 0;
    EXPECT_FALSE(estimateMatrixNorm(M, norm));

    Matrix<float> singular = matrix(2, 2, {1, 2, 2, 4});
    EXPECT_FALSE(invert2x2InPlace(singular));
    // A refused inversion must leave the input as it was.
    EXPECT_EQ(singular[1][1], 4.0f);
    Matrix<float> two = matrix(2, 2, {4, 7, 2, 6});
    ASSERT_TRUE(invert2x2InPlace(two));
    // The determinant is 4·6 − 7·2 = 10, so the first element is 6 / 10.
    EXPECT_FLOAT_EQ(two[0][0], 0.6f);
    EXPECT_EQ(signOf(-0.0f), 1.0f);
    EXPECT_EQ(signOf(std::numeric_limits<float>::quiet_NaN()), -1.0f);
    EXPECT_TRUE(anyElementAboveOne(matrix(1, 2, {0.5f, 1.5f})));
    // The comparison is strict: an element equal to the limit doesn't count.
    EXPECT_FALSE(anyElementAbove(matrix(1, 2, {0.5f, 1.5f}), 1.5f));

    // Only the non-zero elements are set below, so these checks rely on a sized Vector starting at
    // zero.
    Vector<float> a(3), b(3), c;
    a[0] = 1;
    b[1] = 1;
    vectorCross(c, a, b);
    EXPECT_EQ(c[2], 1.0f);
    EXPECT_EQ(vectorDot(a, b), 0.0f);
    Matrix<float> square = matrix(2, 2, {1, 0, 0, 1});
    Vector<float> add(2);
    add[1] = 2;
    ASSERT_TRUE(addToDiagonal(square, add));
    EXPECT_EQ(square[1][1], 3.0f);
}

}  // namespace
}  // namespace tarvo
