#include "tarvo/imgproc/derivatives.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <type_traits>

namespace tarvo {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

// magnitude[a * 256 + b] = sqrt(a^2 + b^2), angle[a * 256 + b] = atan2(a, b), correctly rounded
// from double. Static storage, 2 x 256 KiB, filled once.
struct GradientTables {
    float magnitude[256 * 256];
    float angle[256 * 256];

    GradientTables() {
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                magnitude[a * 256 + b] = static_cast<float>(std::sqrt(double(a * a + b * b)));
                angle[a * 256 + b] = static_cast<float>(std::atan2(double(a), double(b)));
            }
        }
    }
};

const GradientTables& gradientTables() {
    static const GradientTables tables;
    return tables;
}

// What each quadrant adds to the table's angle, indexed 2 for dx < 0 plus 1 for dy < 0.
constexpr float kQuadrantOffset[4] = {0.0f, -kHalfPi, kHalfPi, -kPi};

// The table is read at (|dy|, |dx|) in the first and third quadrants and at (|dx|, |dy|) in the
// others; the quadrant's offset is then added (0 in the first, exactly).
float orientationFromTable(const float* angle, int dx, int dy) {
    const int ax = std::abs(dx);
    const int ay = std::abs(dy);
    const bool negativeX = dx < 0;
    const bool negativeY = dy < 0;
    const int index = negativeX == negativeY ? ay * 256 + ax : ax * 256 + ay;
    return angle[index] + kQuadrantOffset[2 * negativeX + negativeY];
}

// Magnitudes and orientations of the eight pixels p[0 .. 7] of one row, stored at magnitude[0 ..
// 7] and orientation[0 .. 7]. The differences are taken in 16-bit lanes. The magnitude is the
// single-precision square root of the exact dx^2 + dy^2: that is the table's value, since a
// square root correctly rounded to double and then to single precision is the correctly rounded
// single-precision one (53 >= 2 x 24 + 2 bits). The orientation reads the angle table at
// (|dy|, |dx|), swapped in the second and fourth quadrants, four lanes at a time, and adds the
// quadrant's offset lane by lane (0 in the first quadrant, where no table angle is -0).
inline void gradients8(const uint8_t* p, int w, const float* angleTable, float* orientation,
                       float* magnitude) {
    const __m128i zero = _mm_setzero_si128();
    const auto bytes = [zero](const uint8_t* at) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), zero);
    };
    const __m128i dx = _mm_sub_epi16(bytes(p + 1), bytes(p - 1));
    const __m128i dy = _mm_sub_epi16(bytes(p - w), bytes(p + w));
    const __m128i ax = _mm_abs_epi16(dx);
    const __m128i ay = _mm_abs_epi16(dy);
    const __m128i byRow = _mm_or_si128(_mm_slli_epi16(ay, 8), ax);
    const __m128i byColumn = _mm_or_si128(_mm_slli_epi16(ax, 8), ay);
    const __m128i signX = _mm_srai_epi16(dx, 15);
    const __m128i signY = _mm_srai_epi16(dy, 15);
    const __m128i same = _mm_cmpeq_epi16(signX, signY);
    const __m128i angle =
        _mm_or_si128(_mm_and_si128(same, byRow), _mm_andnot_si128(same, byColumn));
    const __m128 minusPi = _mm_set1_ps(-kPi);
    const __m128 halfPi = _mm_set1_ps(kHalfPi);
    const __m128 minusHalfPi = _mm_set1_ps(-kHalfPi);
    const auto gather = [angleTable](__m128i index, auto lane) {
        const auto at = [&](auto i) {
            return _mm_load_ss(angleTable + _mm_extract_epi16(index, decltype(i)::value));
        };
        constexpr int b = decltype(lane)::value;
        __m128 v = at(std::integral_constant<int, b>{});
        v = _mm_insert_ps(v, at(std::integral_constant<int, b + 1>{}), 0x10);
        v = _mm_insert_ps(v, at(std::integral_constant<int, b + 2>{}), 0x20);
        return _mm_insert_ps(v, at(std::integral_constant<int, b + 3>{}), 0x30);
    };
    const auto half = [&](auto lane, auto widen) {
        const __m128i squares = _mm_madd_epi16(widen(ax, ay), widen(ax, ay));
        _mm_storeu_ps(magnitude + decltype(lane)::value, _mm_sqrt_ps(_mm_cvtepi32_ps(squares)));
        // Offsets by the signs in 32-bit lanes: dx < 0 and dy < 0 gives -pi, dx < 0 alone
        // pi / 2, dy < 0 alone -pi / 2, neither 0.
        const __m128 negativeX = _mm_castsi128_ps(widen(signX, signX));
        const __m128 negativeY = _mm_castsi128_ps(widen(signY, signY));
        const __m128 leftHalf =
            _mm_or_ps(_mm_and_ps(negativeY, minusPi), _mm_andnot_ps(negativeY, halfPi));
        const __m128 rightHalf = _mm_and_ps(negativeY, minusHalfPi);
        const __m128 offset =
            _mm_or_ps(_mm_and_ps(negativeX, leftHalf), _mm_andnot_ps(negativeX, rightHalf));
        _mm_storeu_ps(orientation + decltype(lane)::value, _mm_add_ps(gather(angle, lane), offset));
    };
    half(std::integral_constant<int, 0>{},
         [](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); });
    half(std::integral_constant<int, 4>{},
         [](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); });
}

}  // namespace

bool computeGradients(const uint8_t* image, int w, int h, float* orientation, float* magnitude) {
    const GradientTables& tables = gradientTables();
    for (int y = 1; y < h - 1; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * w;
        const uint8_t* p = image + row;
        int x = 1;
        // Eight pixels per step; the loads reach column x + 8 <= w - 1.
        for (; x + 8 <= w - 1; x += 8) {
            gradients8(p + x, w, tables.angle, orientation + row + x, magnitude + row + x);
        }
        for (; x < w - 1; ++x) {
            const int dx = p[x + 1] - p[x - 1];
            const int dy = p[x - w] - p[x + w];
            magnitude[row + x] = tables.magnitude[std::abs(dy) * 256 + std::abs(dx)];
            orientation[row + x] = orientationFromTable(tables.angle, dx, dy);
        }
    }
    return true;
}

bool computeGradientsFloat(const float* image, int w, int h, float* orientation, float* magnitude) {
    for (int y = 1; y < h - 1; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * w;
        const float* p = image + row;
        for (int x = 1; x < w - 1; ++x) {
            const float dx = p[x + 1] - p[x - 1];
            const float dy = p[x - w] - p[x + w];
            magnitude[row + x] = std::sqrt(dx * dx + dy * dy);
            orientation[row + x] = std::atan2(dy, dx);
        }
    }
    return true;
}

bool sobel3x3(const uint8_t* src, int w, int h, int32_t* gx, int32_t* gy) {
    for (int y = 1; y < h - 1; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * w;
        const uint8_t* up = src + row - w;
        const uint8_t* mid = src + row;
        const uint8_t* down = src + row + w;
        for (int x = 1; x < w - 1; ++x) {
            gx[row + x] = (up[x + 1] - up[x - 1]) + (down[x + 1] - down[x - 1]) +
                          2 * (mid[x + 1] - mid[x - 1]);
            gy[row + x] =
                (down[x - 1] - up[x - 1]) + (down[x + 1] - up[x + 1]) + 2 * (down[x] - up[x]);
        }
    }
    return true;
}

namespace {

template <typename Store>
void laplacian(const uint8_t* src, int w, int h, int r, Store store) {
    if (r < 0 || h <= 2 * r || w <= 2 * r) return;
    const ptrdiff_t up = static_cast<ptrdiff_t>(r) * w;
    for (int y = r; y < h - r; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * w;
        const uint8_t* p = src + row;
        for (int x = r; x < w - r; ++x) {
            store(row + x, p[x - r] + p[x + r] + p[x - up] + p[x + up] - 4 * p[x]);
        }
    }
}

}  // namespace

void laplacian16(const uint8_t* src, int16_t* dst, int w, int h, int r) {
    laplacian(src, w, h, r, [dst](ptrdiff_t i, int sum) { dst[i] = static_cast<int16_t>(sum); });
}

void laplacian8(const uint8_t* src, int8_t* dst, int w, int h, int r) {
    laplacian(src, w, h, r, [dst](ptrdiff_t i, int sum) {
        dst[i] = static_cast<int8_t>(std::clamp((sum + 4) >> 3, -128, 127));
    });
}

void structureTensorProducts(const uint8_t* src, int16_t* xx, int16_t* yy, int16_t* xy,
                             int srcStride, int w, int h) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const auto bytes = [zero](const uint8_t* at) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), zero);
    };
    const auto store = [](int16_t* at, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
    };
    for (int y = 1; y < h - 1; ++y) {
        const uint8_t* p = src + static_cast<ptrdiff_t>(y) * srcStride;
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * w;
        int x = 1;
        // Eight outputs per step from 8-byte loads that end at column x + 8 <= w - 1.
        for (; x + 8 <= w - 1; x += 8) {
            const __m128i gx = _mm_srai_epi16(
                _mm_add_epi16(_mm_sub_epi16(bytes(p + x - 1), bytes(p + x + 1)), one), 1);
            const __m128i gy = _mm_srai_epi16(
                _mm_add_epi16(_mm_sub_epi16(bytes(p + x - srcStride), bytes(p + x + srcStride)),
                              one),
                1);
            store(xx + row + x, _mm_mullo_epi16(gx, gx));
            store(yy + row + x, _mm_mullo_epi16(gy, gy));
            store(xy + row + x, _mm_mullo_epi16(gx, gy));
        }
        for (; x < w - 1; ++x) {
            const int gx = (p[x - 1] - p[x + 1] + 1) >> 1;
            const int gy = (p[x - srcStride] - p[x + srcStride] + 1) >> 1;
            xx[row + x] = static_cast<int16_t>(gx * gx);
            yy[row + x] = static_cast<int16_t>(gy * gy);
            xy[row + x] = static_cast<int16_t>(gx * gy);
        }
    }
}

}  // namespace tarvo
