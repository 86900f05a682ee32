#include "tarvo/core/linalg_products.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

struct Shape {
    int32_t m, k, n;
};

using Kernel = void (*)(const float*, const float*, float*, int32_t, int32_t, int32_t);

std::vector<float> filled(size_t count, float seed) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = std::sin(seed + 0.7f * float(i));
    return values;
}

// Every kernel against a double-precision product, on shapes that hit full tiles, partial
// tiles, a 4-column tail, the 4-lane dot groups alone, the tail alone and an empty inner size.
// C starts as garbage so that a kernel which forgets to clear or to write an element shows.
TEST(MatrixProducts, EveryKernelMatchesTheReferenceProduct) {
    const Shape shapes[] = {{3, 3, 3}, {2, 4, 5}, {37, 41, 35}, {130, 9, 131},
                            {4, 8, 6}, {5, 3, 7}, {3, 0, 2},    {1, 6, 1}};
    struct Named {
        const char* name;
        Kernel kernel;
        bool transposedB;
    };
    const Named kernels[] = {{"multiplyMatrices", multiplyMatrices, false},
                             {"Tiled", multiplyMatricesTiled, false},
                             {"Columns4", multiplyMatricesColumns4, false},
                             {"Tiled128", multiplyMatricesTiled128, false},
                             {"Naive", multiplyMatricesNaive, false},
                             {"Transposed", multiplyMatricesTransposed, true},
                             {"TransposedNaive", multiplyMatricesTransposedNaive, true}};
    for (const Shape& s : shapes) {
        const std::vector<float> A = filled(size_t(s.m) * s.k, 0.3f);
        const std::vector<float> B = filled(size_t(s.k) * s.n, 1.9f);
        for (const Named& named : kernels) {
            // For the transposed kernels B is handed over as n x k.
            std::vector<float> b = B;
            if (named.transposedB) {
                for (int32_t kk = 0; kk < s.k; ++kk) {
                    for (int32_t j = 0; j < s.n; ++j)
                        b[size_t(j) * s.k + kk] = B[size_t(kk) * s.n + j];
                }
            }
            std::vector<float> C(size_t(s.m) * s.n + 1, 12345.0f);
            named.kernel(A.data(), b.data(), C.data(), s.m, s.k, s.n);
            for (int32_t i = 0; i < s.m; ++i) {
                for (int32_t j = 0; j < s.n; ++j) {
                    double expected = 0.0;
                    for (int32_t kk = 0; kk < s.k; ++kk) {
                        expected += double(A[size_t(i) * s.k + kk]) * B[size_t(kk) * s.n + j];
                    }
                    ASSERT_NEAR(C[size_t(i) * s.n + j], expected, 1e-4 * (1 + s.k))
                        << named.name << " " << s.m << "x" << s.k << "x" << s.n;
                }
            }
            EXPECT_EQ(C.back(), 12345.0f) << named.name << ": wrote past C";
        }
    }
}

// The tiled product forms every element as the plain loop does, one product at a time in the
// order of the inner index, so the two agree bit for bit: full four-column groups, a narrower
// tail, and inner sizes that span several tiles.
TEST(MatrixProducts, TiledProductEqualsThePlainLoopBitForBit) {
    const Shape shapes[] = {{8, 50, 8}, {8, 50, 1}, {9, 70, 13}, {33, 65, 36}, {2, 1, 3}};
    for (const Shape& s : shapes) {
        const std::vector<float> A = filled(size_t(s.m) * s.k, 0.9f);
        const std::vector<float> B = filled(size_t(s.k) * s.n, 2.3f);
        std::vector<float> tiled(size_t(s.m) * s.n, 7.0f);
        std::vector<float> plain(size_t(s.m) * s.n, 7.0f);
        multiplyMatrices(A.data(), B.data(), tiled.data(), s.m, s.k, s.n);
        multiplyMatricesNaive(A.data(), B.data(), plain.data(), s.m, s.k, s.n);
        for (size_t e = 0; e < plain.size(); ++e) {
            ASSERT_EQ(std::bit_cast<uint32_t>(tiled[e]), std::bit_cast<uint32_t>(plain[e]))
                << s.m << "x" << s.k << "x" << s.n << " element " << e;
        }
    }
}

// Aᵀ·B from A's rows sums every element as the plain loop does over the transposed copy: the
// eight-by-eight and eight-by-one vector forms of the L1 solver (inner sizes below, at and above
// one vector's worth) and the scalar form. A few entries are −0, so that a sum started from the
// first product instead of from 0 would show.
TEST(MatrixProducts, TransposedLeftProductEqualsThePlainLoopBitForBit) {
    const Shape shapes[] = {{8, 50, 8}, {8, 50, 1}, {8, 0, 8},  {8, 1, 1}, {8, 3, 8},
                            {8, 71, 8}, {3, 9, 5},  {8, 10, 2}, {1, 4, 8}};
    for (const Shape& s : shapes) {
        // A is k x m, handed over row-major; B is k x n.
        std::vector<float> A = filled(size_t(s.k) * s.m, 0.4f);
        std::vector<float> B = filled(size_t(s.k) * s.n, 1.7f);
        for (size_t e = 0; e < A.size(); e += 7) A[e] = -0.0f;
        for (size_t e = 0; e < B.size(); e += 5) B[e] *= 1e-30f;
        std::vector<float> At(A.size());
        for (int32_t kk = 0; kk < s.k; ++kk) {
            for (int32_t i = 0; i < s.m; ++i) At[size_t(i) * s.k + kk] = A[size_t(kk) * s.m + i];
        }
        std::vector<float> fast(size_t(s.m) * s.n + 1, 7.0f);
        std::vector<float> plain(size_t(s.m) * s.n, 7.0f);
        multiplyMatricesTransposedA(A.data(), B.data(), fast.data(), s.m, s.k, s.n);
        multiplyMatricesNaive(At.data(), B.data(), plain.data(), s.m, s.k, s.n);
        for (size_t e = 0; e < plain.size(); ++e) {
            ASSERT_EQ(std::bit_cast<uint32_t>(fast[e]), std::bit_cast<uint32_t>(plain[e]))
                << s.m << "x" << s.k << "x" << s.n << " element " << e;
        }
        EXPECT_EQ(fast.back(), 7.0f) << "wrote past C";
    }
}

TEST(MatrixProducts, DoubleProductIsExactOnSmallIntegers) {
    const double A[6] = {1, 2, 3, 4, 5, 6};
    const double B[6] = {7, 8, 9, 10, 11, 12};
    double C[4] = {99, 99, 99, 99};
    multiplyMatricesDouble(A, B, C, 2, 3, 2);
    EXPECT_EQ(C[0], 58);
    EXPECT_EQ(C[1], 64);
    EXPECT_EQ(C[2], 139);
    EXPECT_EQ(C[3], 154);
}

}  // namespace
}  // namespace tarvo
