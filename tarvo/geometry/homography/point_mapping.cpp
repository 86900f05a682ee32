/*
 * Projects interleaved points through a homography and marks the pairs that land within a squared
 * distance. The vector loops split four points into x and y lanes and leave up to three points to
 * scalar code, mapOne for mapping and countInliersPlain for counting. Results must equal those of
 * the plain loops, so a change to the arithmetic belongs in both forms.
 */
#include "tarvo/geometry/homography/point_mapping.h"

#include <immintrin.h>

#include <bit>
#include <cmath>

#include "tarvo/geometry/homography/homography_basics.h"

namespace tarvo {
namespace {

// The x and the y of four interleaved points.
struct Coordinates {
    __m128 x;
    __m128 y;
};

// Reads 8 floats, x0 y0 to x3 y3. The first shuffle takes elements 0 and 2 of each half, giving x0
// x1 x2 x3; the second takes 1 and 3 for the y lanes.
Coordinates loadFour(const float* p) {
    const __m128 first = _mm_loadu_ps(p);
    const __m128 second = _mm_loadu_ps(p + 4);
    return {_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)),
            _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))};
}

bool mapOne(const float* H, const float* p, float* out) {
    const float x = p[0];
    const float y = p[1];
    const float w = H[6] * x + H[7] * y + H[8];
    // Only an exact zero counts as unmappable; a tiny w still divides, and a NaN w gives NaN
    // coordinates with a true result.
    if (w == 0.0f) {
        out[0] = unmappedMarker();
        out[1] = unmappedMarker();
        return false;
    }
    out[0] = (H[0] * x + H[1] * y + H[2]) / w;
    out[1] = (H[3] * x + H[4] * y + H[5]) / w;
    return true;
}

}  // namespace

bool mapPointsThrough(const float* H, const float* src, int32_t n, float* out) {
    __m128 h[9];
    for (int k = 0; k < 9; ++k) h[k] = _mm_set1_ps(H[k]);
    // The sum is built as (a·x + b·y) + c, the order mapOne uses. A fused multiply-add would round
    // differently and could break the match.
    const auto row = [](__m128 a, __m128 b, __m128 c, const Coordinates& p) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, p.x), _mm_mul_ps(b, p.y)), c);
    };
    bool all = true;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Coordinates p = loadFour(src + 2 * i);
        const __m128 w = row(h[6], h[7], h[8], p);
        if (_mm_movemask_ps(_mm_cmpeq_ps(w, _mm_setzero_ps())) != 0) {
            // A point of the four cannot be mapped: the scalar form writes its marker.
            for (int32_t j = i; j < i + 4; ++j) all = mapOne(H, src + 2 * j, out + 2 * j) && all;
            continue;
        }
        const __m128 u = _mm_div_ps(row(h[0], h[1], h[2], p), w);
        const __m128 v = _mm_div_ps(row(h[3], h[4], h[5], p), w);
        // Interleaves back to u0 v0 u1 v1, then u2 v2 u3 v3.
        _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(u, v));
        _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(u, v));
    }
    // mapOne stands left of && so that it still runs, and writes its point, after all has become
    // false.
    for (; i < n; ++i) all = mapOne(H, src + 2 * i, out + 2 * i) && all;
    return all;
}

bool mapPointsThroughPlain(const float* H, const float* src, int32_t n, float* out) {
    bool all = true;
    for (int32_t i = 0; i < n; ++i) all = mapOne(H, src + 2 * i, out + 2 * i) && all;
    return all;
}

int32_t countInliers(const float* dst, const float* projected, int32_t n, float maxSquaredError,
                     int32_t* mask) {
    const __m128 limit = _mm_set1_ps(maxSquaredError);
    const __m128i one = _mm_set1_epi32(1);
    int32_t count = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Coordinates d = loadFour(dst + 2 * i);
        const Coordinates p = loadFour(projected + 2 * i);
        const __m128 dx = _mm_sub_ps(d.x, p.x);
        const __m128 dy = _mm_sub_ps(d.y, p.y);
        // An ordered compare: a NaN anywhere in the sum fails it, as the NaN tests of the
        // plain form make it fail.
        const __m128 inside =
            _mm_cmplt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), limit);
        // A passing lane is all ones; the AND with 1 turns it into the integer 1.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + i),
                         _mm_and_si128(_mm_castps_si128(inside), one));
        count += std::popcount(unsigned(_mm_movemask_ps(inside)));
    }
    return count +
           countInliersPlain(dst + 2 * i, projected + 2 * i, n - i, maxSquaredError, mask + i);
}

int32_t countInliersPlain(const float* dst, const float* projected, int32_t n,
                          float maxSquaredError, int32_t* mask) {
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float dx = dst[2 * i] - projected[2 * i];
        const float dy = dst[2 * i + 1] - projected[2 * i + 1];
        // The bound is strict: with a limit of 9, an offset of (2, 2) gives 8 and passes, while
        // (3, 0) gives 9 and fails.
        const bool inlier =
            !std::isnan(dx) && !std::isnan(dy) && dx * dx + dy * dy < maxSquaredError;
        mask[i] = inlier ? 1 : 0;
        count += inlier ? 1 : 0;
    }
    return count;
}

}  // namespace tarvo
