#include "tarvo/core/linalg_products.h"

#include <algorithm>
#include <cstring>

namespace tarvo {
namespace {

constexpr int32_t kTile = 32;
constexpr int32_t kWideTile = 128;
constexpr int32_t kLanes = 4;

template <typename T>
void clear(T* C, int32_t m, int32_t n) {
    if (m > 0 && n > 0) std::memset(C, 0, sizeof(T) * size_t(m) * size_t(n));
}

// Adds A[i][k0..k1)·B[k0..k1)[j..j+width) to C[i][j..j+width), one lane per column. Each lane
// sums in the order of the inner index; a full group of four has a loop of fixed length, which
// the compiler turns into one vector multiply and add per step.
inline void accumulateColumns(const float* A, const float* B, float* C, int32_t i, int32_t j,
                              int32_t width, int32_t k0, int32_t k1, int32_t k, int32_t n) {
    float lanes[kLanes];
    if (width == kLanes) {
        for (int32_t l = 0; l < kLanes; ++l) lanes[l] = C[size_t(i) * n + j + l];
        for (int32_t kk = k0; kk < k1; ++kk) {
            const float a = A[size_t(i) * k + kk];
            const float* b = B + size_t(kk) * n + j;
            for (int32_t l = 0; l < kLanes; ++l) lanes[l] += a * b[l];
        }
        for (int32_t l = 0; l < kLanes; ++l) C[size_t(i) * n + j + l] = lanes[l];
        return;
    }
    for (int32_t l = 0; l < width; ++l) lanes[l] = C[size_t(i) * n + j + l];
    for (int32_t kk = k0; kk < k1; ++kk) {
        const float a = A[size_t(i) * k + kk];
        const float* b = B + size_t(kk) * n + j;
        for (int32_t l = 0; l < width; ++l) lanes[l] += a * b[l];
    }
    for (int32_t l = 0; l < width; ++l) C[size_t(i) * n + j + l] = lanes[l];
}

}  // namespace

void multiplyMatrices(const float* A, const float* B, float* C, int32_t m, int32_t k, int32_t n) {
    multiplyMatricesTiled(A, B, C, m, k, n);
}

void multiplyMatricesTiled(const float* A, const float* B, float* C, int32_t m, int32_t k,
                           int32_t n) {
    if (m <= 0 || n <= 0) return;
    clear(C, m, n);
    for (int32_t i0 = 0; i0 < m; i0 += kTile) {
        const int32_t i1 = std::min(i0 + kTile, m);
        for (int32_t j0 = 0; j0 < n; j0 += kTile) {
            const int32_t j1 = std::min(j0 + kTile, n);
            for (int32_t k0 = 0; k0 < k; k0 += kTile) {
                const int32_t k1 = std::min(k0 + kTile, k);
                for (int32_t i = i0; i < i1; ++i) {
                    for (int32_t j = j0; j < j1; j += kLanes) {
                        accumulateColumns(A, B, C, i, j, std::min(kLanes, j1 - j), k0, k1, k, n);
                    }
                }
            }
        }
    }
}

void multiplyMatricesColumns4(const float* A, const float* B, float* C, int32_t m, int32_t k,
                              int32_t n) {
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; j += kLanes) {
            const int32_t width = std::min(kLanes, n - j);
            float lanes[kLanes] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int32_t kk = 0; kk < k; ++kk) {
                const float a = A[size_t(i) * k + kk];
                const float* b = B + size_t(kk) * n + j;
                for (int32_t l = 0; l < width; ++l) lanes[l] += a * b[l];
            }
            for (int32_t l = 0; l < width; ++l) C[size_t(i) * n + j + l] = lanes[l];
        }
    }
}

void multiplyMatricesTiled128(const float* A, const float* B, float* C, int32_t m, int32_t k,
                              int32_t n) {
    clear(C, m, n);
    for (int32_t i0 = 0; i0 < m; i0 += kWideTile) {
        const int32_t i1 = std::min(i0 + kWideTile, m);
        for (int32_t j0 = 0; j0 < n; j0 += kWideTile) {
            const int32_t j1 = std::min(j0 + kWideTile, n);
            for (int32_t k0 = 0; k0 < k; k0 += kWideTile) {
                const int32_t k1 = std::min(k0 + kWideTile, k);
                for (int32_t i = i0; i < i1; ++i) {
                    for (int32_t j = j0; j < j1; ++j) {
                        float sum = 0.0f;
                        for (int32_t kk = k0; kk < k1; ++kk) {
                            sum += A[size_t(i) * k + kk] * B[size_t(kk) * n + j];
                        }
                        C[size_t(i) * n + j] += sum;
                    }
                }
            }
        }
    }
}

namespace {
template <typename T>
void naiveProduct(const T* A, const T* B, T* C, int32_t m, int32_t k, int32_t n) {
    clear(C, m, n);
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t kk = 0; kk < k; ++kk) {
                C[size_t(i) * n + j] += A[size_t(i) * k + kk] * B[size_t(kk) * n + j];
            }
        }
    }
}
}  // namespace

void multiplyMatricesNaive(const float* A, const float* B, float* C, int32_t m, int32_t k,
                           int32_t n) {
    naiveProduct(A, B, C, m, k, n);
}

void multiplyMatricesDouble(const double* A, const double* B, double* C, int32_t m, int32_t k,
                            int32_t n) {
    naiveProduct(A, B, C, m, k, n);
}

void multiplyMatricesTransposed(const float* A, const float* B, float* C, int32_t m, int32_t k,
                                int32_t n) {
    const int32_t groups = k / kLanes;
    for (int32_t i = 0; i < m; ++i) {
        const float* a = A + size_t(i) * k;
        for (int32_t j = 0; j < n; ++j) {
            const float* b = B + size_t(j) * k;
            float lanes[kLanes] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int32_t g = 0; g < groups; ++g) {
                for (int32_t l = 0; l < kLanes; ++l)
                    lanes[l] += a[g * kLanes + l] * b[g * kLanes + l];
            }
            float sum = ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3];
            for (int32_t kk = groups * kLanes; kk < k; ++kk) sum += a[kk] * b[kk];
            C[size_t(i) * n + j] = sum;
        }
    }
}

void multiplyMatricesTransposedNaive(const float* A, const float* B, float* C, int32_t m, int32_t k,
                                     int32_t n) {
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (int32_t kk = 0; kk < k; ++kk) sum += A[size_t(i) * k + kk] * B[size_t(j) * k + kk];
            C[size_t(i) * n + j] = sum;
        }
    }
}

}  // namespace tarvo
