#include "tarvo/imgproc/derivatives.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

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

// Table positions of eight pixels of one row: the differences in 16-bit lanes, the magnitude
// index (|dy|, |dx|), the angle index (swapped in the second and fourth quadrants) and the
// quadrant (2 for dx < 0, plus 1 for dy < 0), all without branches.
struct GradientLanes {
    uint16_t magnitude[8];
    uint16_t angle[8];
    uint16_t quadrant[8];
};

void gradientLanes(const uint8_t* p, int w, GradientLanes& lanes) {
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
    const __m128i quadrant = _mm_or_si128(_mm_and_si128(signX, _mm_set1_epi16(2)),
                                          _mm_and_si128(signY, _mm_set1_epi16(1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes.magnitude), byRow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes.angle), angle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes.quadrant), quadrant);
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
            GradientLanes lanes;
            gradientLanes(p + x, w, lanes);
            for (int i = 0; i < 8; ++i) {
                magnitude[row + x + i] = tables.magnitude[lanes.magnitude[i]];
                orientation[row + x + i] =
                    tables.angle[lanes.angle[i]] + kQuadrantOffset[lanes.quadrant[i]];
            }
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
