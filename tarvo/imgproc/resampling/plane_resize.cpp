#include "tarvo/imgproc/resampling/plane_resize.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace tarvo {
namespace {

constexpr int32_t kBlock = 256;

struct Sample {
    int index;
    int next;
    double fraction;
};

Sample samplePoint(int i, float step, int size) {
    const float at = static_cast<float>(i) * step;
    const int index = std::min(static_cast<int>(at), size - 1);
    return {index, std::min(index + 1, size - 1), static_cast<double>(at) - index};
}

// The samples of one block of destination columns. `paired` leading columns have their next
// neighbour at index + 1, so both bytes can be read as one pair; only columns on the last
// source column (whose neighbour is the pixel itself) follow them.
struct ColumnBlock {
    alignas(16) double fraction[kBlock];
    alignas(16) double complement[kBlock];  // 1 - fraction
    int32_t index[kBlock];
    int32_t next[kBlock];
    int32_t count;
    int32_t paired;
};

void sampleColumns(ColumnBlock& b, int32_t first, int32_t count, float step, int32_t size) {
    b.count = count;
    b.paired = 0;
    for (int32_t c = 0; c < count; ++c) {
        const Sample s = samplePoint(first + c, step, size);
        b.index[c] = s.index;
        b.next[c] = s.next;
        b.fraction[c] = s.fraction;
        b.complement[c] = 1.0 - s.fraction;
        if (s.next == s.index + 1 && b.paired == c) b.paired = c + 1;
    }
}

uint8_t bilinearPixel(const uint8_t* row0, const uint8_t* row1, const ColumnBlock& b, int32_t c,
                      double fy) {
    const double fx = b.fraction[c];
    const int32_t i = b.index[c], n = b.next[c];
    const double value = (1.0 - fx) * (1.0 - fy) * row0[i] + fx * (1.0 - fy) * row0[n] +
                         (1.0 - fx) * fy * row1[i] + fx * fy * row1[n];
    return static_cast<uint8_t>(value);
}

// Bytes p[i], p[i + 1] of the four columns i = index[0 .. 3] as 16-bit lanes 0 to 3.
__m128i loadPairs(const uint8_t* p, const int32_t* index) {
    const auto pair = [p](int32_t i) {
        uint16_t v;
        std::memcpy(&v, p + i, sizeof v);
        return int(v);
    };
    __m128i v = _mm_cvtsi32_si128(pair(index[0]));
    v = _mm_insert_epi16(v, pair(index[1]), 1);
    v = _mm_insert_epi16(v, pair(index[2]), 2);
    return _mm_insert_epi16(v, pair(index[3]), 3);
}

// One destination row of a block, four columns per step in two double lanes each, with the
// products and sums of bilinearPixel in its order; the truncation to a byte is the same since
// every value lies in [0, 256).
void bilinearRow(uint8_t* line, const uint8_t* row0, const uint8_t* row1, const ColumnBlock& b,
                 double fy) {
    // From the pairs (p[i], p[i + 1]) of four columns: the 32-bit lanes p[i] of all four, and
    // p[i + 1] of all four.
    const __m128i firsts =
        _mm_setr_epi8(0, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1, 6, -1, -1, -1);
    const __m128i seconds =
        _mm_setr_epi8(1, -1, -1, -1, 3, -1, -1, -1, 5, -1, -1, -1, 7, -1, -1, -1);
    const __m128d wy0 = _mm_set1_pd(1.0 - fy), wy1 = _mm_set1_pd(fy);
    int32_t c = 0;
    for (; c + 4 <= b.paired; c += 4) {
        const __m128i top = loadPairs(row0, b.index + c);
        const __m128i bottom = loadPairs(row1, b.index + c);
        const __m128i p00 = _mm_shuffle_epi8(top, firsts), p10 = _mm_shuffle_epi8(top, seconds);
        const __m128i p01 = _mm_shuffle_epi8(bottom, firsts);
        const __m128i p11 = _mm_shuffle_epi8(bottom, seconds);
        __m128i truncated[2];
        for (int32_t half = 0; half < 2; ++half) {
            const int32_t shift = half == 0 ? 0 : 8;
            const auto lanes = [shift](__m128i v) {
                return _mm_cvtepi32_pd(shift == 0 ? v : _mm_srli_si128(v, 8));
            };
            const __m128d fx = _mm_load_pd(b.fraction + c + 2 * half);
            const __m128d gx = _mm_load_pd(b.complement + c + 2 * half);
            __m128d value = _mm_mul_pd(_mm_mul_pd(gx, wy0), lanes(p00));
            value = _mm_add_pd(value, _mm_mul_pd(_mm_mul_pd(fx, wy0), lanes(p10)));
            value = _mm_add_pd(value, _mm_mul_pd(_mm_mul_pd(gx, wy1), lanes(p01)));
            value = _mm_add_pd(value, _mm_mul_pd(_mm_mul_pd(fx, wy1), lanes(p11)));
            truncated[half] = _mm_cvttpd_epi32(value);
        }
        const __m128i four = _mm_unpacklo_epi64(truncated[0], truncated[1]);
        const __m128i words = _mm_packs_epi32(four, four);
        const __m128i bytes = _mm_packus_epi16(words, words);
        const int32_t packed = _mm_cvtsi128_si32(bytes);
        std::memcpy(line + c, &packed, sizeof packed);
    }
    for (; c < b.count; ++c) line[c] = bilinearPixel(row0, row1, b, c, fy);
}

}  // namespace

void resizeBilinearPlanes(uint8_t* dst, int32_t dstW, int32_t dstH, const uint8_t* src,
                          int32_t srcW, int32_t srcH, int32_t planes) {
    if (dstW < 1 || dstH < 1 || planes < 1) return;
    const size_t dstPlane = static_cast<size_t>(dstW) * static_cast<size_t>(dstH);
    if (srcW < 1 || srcH < 1) {
        std::memset(dst, 0, dstPlane * static_cast<size_t>(planes));
        return;
    }
    const size_t srcPlane = static_cast<size_t>(srcW) * static_cast<size_t>(srcH);
    const float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
    // The column samples are the same on every row: they are worked out once per block of
    // columns, and every row of every plane is then filled for that block.
    ColumnBlock columns;
    for (int32_t i0 = 0; i0 < dstW; i0 += kBlock) {
        sampleColumns(columns, i0, std::min(kBlock, dstW - i0), sx, srcW);
        for (int32_t p = 0; p < planes; ++p) {
            const uint8_t* in = src + p * srcPlane;
            uint8_t* out = dst + p * dstPlane + i0;
            for (int32_t j = 0; j < dstH; ++j) {
                const Sample y = samplePoint(j, sy, srcH);
                bilinearRow(out + static_cast<ptrdiff_t>(j) * dstW,
                            in + static_cast<ptrdiff_t>(y.index) * srcW,
                            in + static_cast<ptrdiff_t>(y.next) * srcW, columns, y.fraction);
            }
        }
    }
}

}  // namespace tarvo
