/*
 * Pins the numeric behaviour of the linear algebra routines with small inputs whose results can be
 * worked out by hand. Results mostly come back through output or in-place arguments, with a status
 * as the return value, so the tests check both, and for some refused calls also that the old
 * contents are still there. The mat3 and matrix helpers build inputs row by row. Comparisons are
 * exact where the arithmetic is exact and use a tolerance where two computations may round
 * differently.
 */
#include "tarvo/core/linalg.h"

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Value i goes to row i / 3, column i % 3, so the fifth value (i = 4) lands in m[1][1]. More than
// nine values would write past the array.
Mat3 mat3(std::initializer_list<float> values) {
    Mat3 out{};
    int i = 0;
    for (float v : values) {
        out.m[i / 3][i % 3] = v;
        ++i;
    }
    return out;
}

// Row-major fill after resize: with 3 columns the fifth value (i = 4) goes to [1][1]. There is no
// bounds check, so the list must not exceed rows * cols. An empty list just sets the shape.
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

// The scalar part w is element 0. The comparison is sensitive to sign, so -q fails here although
// it describes the same rotation as q.
void expectQuaternion(const Quaternion& q, float w, float x, float y, float z) {
    EXPECT_FLOAT_EQ(q[0], w);
    EXPECT_FLOAT_EQ(q[1], x);
    EXPECT_FLOAT_EQ(q[2], y);
    EXPECT_FLOAT_EQ(q[3], z);
}

TEST(Quaternions, MultiplyInTheLibrarysOrderAndConvertWithoutNormalising) {
    const Quaternion q(0.5f, -0.5f, 0.5f, 0.5f);
    // The default-constructed quaternion has to be the identity for both products below to return
    // q unchanged.
    const Quaternion one;
    Quaternion r = quatMultiply(one, q);
    expectQuaternion(r, 0.5f, -0.5f, 0.5f, 0.5f);
    r = quatMultiply(q, one);
    expectQuaternion(r, 0.5f, -0.5f, 0.5f, 0.5f);
    // quatMultiply(a, b) is b ⊗ a: i then j gives j ⊗ i = −k.
    r = quatMultiply(Quaternion(0, 1, 0, 0), Quaternion(0, 0, 1, 0));
    expectQuaternion(r, 0, 0, 0, -1);

    struct Case {
        Quaternion q;
        float diagonal[3];
    };
    // The diagonal scales with the squared norm: (2, 0, 0, 0) must give 2 * 2 = 4, where a
    // normalising conversion would give 1. The middle case is a half turn about x, which flips y
    // and z.
    const Case cases[] = {{Quaternion(1, 0, 0, 0), {1, 1, 1}},
                          {Quaternion(0, 1, 0, 0), {1, -1, -1}},
                          {Quaternion(2, 0, 0, 0), {4, 4, 4}}};
    for (const Case& c : cases) {
        Mat3 R;
        quatToMat3(R, c.q);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) EXPECT_EQ(R.m[i][j], i == j ? c.diagonal[i] : 0.0f);
        }
    }
}

TEST(Quaternions, MatrixOfAProductIsTheProductOfTheMatrices) {
    const float s = std::sqrt(0.5f);
    const Quaternion a(s, s, 0, 0);        // a quarter turn about x
    // 0.6² + 0.8² = 1, so b is a unit quaternion up to rounding. Turns about different axes do not
    // commute, so a swapped operand order would show in the product.
    const Quaternion b(0.6f, 0, 0.8f, 0);  // a turn about y
    Mat3 Ra, Rb, Rab, product, transposed;
    quatToMat3(Ra, a);
    quatToMat3(Rb, b);
    // R(a ⊗ b) = R(a)·R(b), and a ⊗ b = quatMultiply(b, a).
    quatToMat3(Rab, quatMultiply(b, a));
    mat3Multiply(product, Ra, Rb);
    quatToMat3Transposed(transposed, a);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The two paths round differently, hence the tolerance; the transposed conversion
            // below must hold the very same floats as Ra and is compared exactly.
            EXPECT_NEAR(Rab.m[i][j], product.m[i][j], 1e-6);
            EXPECT_EQ(transposed.m[i][j], Ra.m[j][i]);
        }
    }
}

TEST(Inverses, ThreeByThreeInversesFailOnlyAtAnExactlyZeroDeterminant) {
    // The sevens make an entry that the inverse fails to write stand out, such as the off-diagonal
    // zero checked below.
    Mat3 out = mat3({7, 7, 7, 7, 7, 7, 7, 7, 7});
    ASSERT_TRUE(mat3InversePrecise(mat3({2, 0, 0, 0, 4, 0, 0, 0, 8}), out));
    EXPECT_EQ(out.m[0][0], 0.5f);
    EXPECT_EQ(out.m[1][1], 0.25f);
    EXPECT_EQ(out.m[2][2], 0.125f);
    EXPECT_EQ(out.m[0][1], 0.0f);

    const Mat3 before = out;
    // Two equal rows give -3 + 12 - 9 = 0 exactly in small integers. The failed call must leave
    // out as it was.
    EXPECT_FALSE(mat3InversePrecise(mat3({1, 2, 3, 1, 2, 3, 4, 5, 6}), out));
    EXPECT_EQ(out.m[0][0], before.m[0][0]);

    // The determinant is 66 + 4.5 - 7 = 63.5, far from zero, so both inverse routines should agree
    // closely.
    const Mat3 m = mat3({3, -1, 2, 0.5f, 4, -2, 1, 1, 5});
    Matrix<float> general = matrix(3, 3, {3, -1, 2, 0.5f, 4, -2, 1, 1, 5});
    ASSERT_TRUE(mat3InversePrecise(m, out));
    ASSERT_TRUE(matrix3InvertInPlace(general));
    Mat3 identity;
    mat3Multiply(identity, m, out);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(identity.m[i][j], i == j ? 1.0f : 0.0f, 1e-6);
            EXPECT_NEAR(general[i][j], out.m[i][j], 1e-6);
        }
    }
    // Row 1 is twice row 0, and the determinant is -2 - 4 + 6 = 0 without rounding.
    Matrix<float> singular = matrix(3, 3, {1, 2, 3, 2, 4, 6, 0, 1, 1});
    EXPECT_FALSE(matrix3InvertInPlace(singular));
}

TEST(Inverses, LuInverseSwapsRowsAndReplacesZeroPivots) {
    Matrix<float> lu;
    // The leading entry is 0, so elimination cannot start without a row exchange. This matrix is
    // its own inverse.
    Matrix<float> swap = matrix(2, 2, {0, 1, 1, 0});
    ASSERT_TRUE(matrixInverseLU(swap, lu));
    EXPECT_EQ(swap[0][0], 0.0f);
    EXPECT_EQ(swap[0][1], 1.0f);
    EXPECT_EQ(swap[1][0], 1.0f);

    Matrix<float> singular = matrix(2, 2, {1, 2, 2, 4});
    // Elimination leaves a last pivot of exactly 0 (4 - 2 * 2), yet the call still returns true.
    // The return value therefore does not tell a caller that the matrix was invertible; the
    // entries must be checked for being finite.
    EXPECT_TRUE(matrixInverseLU(singular, lu));
    EXPECT_FALSE(std::isfinite(singular[0][0]) && std::isfinite(singular[1][1]));

    Matrix<float> zeroRow = matrix(2, 2, {1, 2, 0, 0});
    // A row of zeros, unlike dependent rows, is refused, and the entry read afterwards still holds
    // its input value.
    EXPECT_FALSE(matrixInverseLU(zeroRow, lu));
    EXPECT_EQ(zeroRow[0][1], 2.0f);
    Matrix<float> notSquare = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_FALSE(matrixInverseLU(notSquare, lu));

    const std::vector<float> values = {4, -2, 1, 3, 0.5f, 1, 7, -1, 2, 2, 2, 3, -3, 1, 0, 5};
    Matrix<float> A = matrix(4, 4, {});
    for (uint32_t i = 0; i < 16; ++i) A[i / 4][i % 4] = values[i];
    ASSERT_TRUE(matrixInverseLU(A, lu));
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t j = 0; j < 4; ++j) {
            double sum = 0.0;
            // The inversion overwrites A, so row i of the original comes from values. The sum is
            // kept in double to add little rounding of its own.
            for (uint32_t k = 0; k < 4; ++k) sum += double(values[i * 4 + k]) * A[k][j];
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-5);
        }
    }
}

// With NaN candidates no pivot compares as the best; the diagonal row stays the pivot, so the
// decomposition ends with defined pivots instead of an undefined row index.
TEST(Inverses, LuDecompositionKeepsDefinedPivotsForNaNColumns) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Matrix<float> a = matrix(3, 3, {1, 2, 3, nan, 1, 2, nan, 3, 1});
    Vector<int> pivots(3);
    float parity = 0.0f;
    // Success is 1 here, unlike the engine calls, where it is 0.
    ASSERT_EQ(luDecompose(a, pivots, &parity), 1);
    for (uint32_t j = 0; j < 3; ++j) {
        // The pivot for column j may come only from row j or below, so column 0 allows 0 to 2 and
        // column 2 allows just 2.
        EXPECT_GE(pivots[j], int(j));
        EXPECT_LT(pivots[j], 3);
    }
}

TEST(MatrixShapes, TransposeDiagonalAndProducts) {
    Matrix<float> wide = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(matrixTranspose(wide));
    ASSERT_EQ(wide.rows(), 3u);
    ASSERT_EQ(wide.cols(), 2u);
    // Old [1][0] moves to [0][1] and old [0][2] to [2][0].
    EXPECT_EQ(wide[0][1], 4.0f);
    EXPECT_EQ(wide[2][0], 3.0f);
    Matrix<float> one = matrix(1, 1, {9});
    ASSERT_TRUE(matrixTranspose(one));
    EXPECT_EQ(one[0][0], 9.0f);

    Vector<float> d;
    // wide is 3 x 2 by now, and a diagonal is taken only from a square matrix.
    EXPECT_FALSE(matrixDiagonal(wide, d));
    Matrix<float> square = matrix(2, 2, {1, 2, 3, 4});
    ASSERT_TRUE(matrixDiagonal(square, d));
    EXPECT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1], 4.0f);

    const Matrix<float> p = matrixProduct(square, matrix(2, 3, {1, 0, 2, 0, 1, 3}));
    ASSERT_EQ(p.cols(), 3u);
    // Row 1 times column 2 is 3 * 2 + 4 * 3 = 18.
    EXPECT_EQ(p[1][2], 18.0f);
    Vector<float> v(2);
    v[0] = 1;
    v[1] = -1;
    Vector<float> y;
    matrixVectorProduct(y, square, v);
    ASSERT_EQ(y.size(), 2u);
    EXPECT_EQ(y[0], -1.0f);
    EXPECT_EQ(y[1], -1.0f);
}

TEST(Argsort, OrdersByDescendingKeyWithNaNLast) {
    const float keys[] = {0.5f, 2.0f, 1.0f};
    int32_t indices[] = {0, 1, 2};
    argsortDescending(indices, indices + 3, keys);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[1], 2);
    EXPECT_EQ(indices[2], 0);

    // Enough NaN keys to push the sort past its insertion phase.
    std::vector<float> many(200);
    std::vector<int32_t> order(200);
    for (int32_t i = 0; i < 200; ++i) {
        // Indices 0, 3, ... 198 give 67 NaN keys among 200. The i % 17 values repeat, so the order
        // check below accepts equal neighbours.
        many[i] = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : float(i % 17);
        order[i] = i;
    }
    argsortDescending(order.data(), order.data() + order.size(), many.data());
    size_t firstNaN = 0;
    while (firstNaN < order.size() && !std::isnan(many[order[firstNaN]])) ++firstNaN;
    for (size_t i = firstNaN; i < order.size(); ++i) EXPECT_TRUE(std::isnan(many[order[i]]));
    for (size_t i = 1; i < firstNaN; ++i) EXPECT_GE(many[order[i - 1]], many[order[i]]);
}

// Eight-column products take four rows at a time; each element must round as the plain sum
// from column 0 to 7 does, with magnitudes mixed so that any other order shows.
TEST(MatrixVectorProduct, EightColumnsEqualThePlainSumBitForBit) {
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly, giving a unit in [-0.5, 0.5); the next line scales
        // it by a power of two from -20 to 19.
        const float unit = float(state >> 8) / float(1u << 24) - 0.5f;
        return std::ldexp(unit, int(state % 40) - 20);
    };
    // Row counts 0 to 13 cover the empty matrix and each remainder after groups of four, such as
    // 13 = 3 * 4 + 1.
    for (uint32_t rows = 0; rows <= 13; ++rows) {
        Matrix<float> M;
        M.resize(rows, 8);
        for (uint32_t i = 0; i < rows; ++i) {
            for (uint32_t j = 0; j < 8; ++j) M[i][j] = next();
        }
        Vector<float> v(8);
        for (uint32_t j = 0; j < 8; ++j) v[j] = next();
        Vector<float> y;
        matrixVectorProduct(y, M, v);
        ASSERT_EQ(y.size(), rows);
        for (uint32_t i = 0; i < rows; ++i) {
            float sum = 0.0f;
            for (uint32_t j = 0; j < 8; ++j) sum += M[i][j] * v[j];
            // Comparing bit patterns also separates +0 from -0, which a float comparison treats as
            // equal.
            EXPECT_EQ(std::bit_cast<uint32_t>(y[i]), std::bit_cast<uint32_t>(sum))
                << rows << " " << i;
        }
    }
}

}  // namespace
}  // namespace tarvo
