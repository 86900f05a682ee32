#include "tarvo/imgproc/smoothing/mirror_smoothing.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "tarvo/base/alloc_array.h"
#include "tarvo/imgproc/smoothing/mirror_pad.h"

namespace tarvo {
namespace {

// The 5-tap sum at p, neighbours `step` bytes apart, as 16-bit lanes compute it: modulo 2^16,
// then shifted by 7.
inline uint32_t lane5(const uint8_t* p, ptrdiff_t step, const uint8_t* t) {
    const uint16_t sum = static_cast<uint16_t>(t[0] * (p[-2 * step] + p[2 * step]) +
                                               t[1] * (p[-step] + p[step]) + t[2] * p[0] + 64);
    return static_cast<uint32_t>(sum >> 7);
}

// Sixteen outputs of lane5 at p[0 .. 15] in 16-bit lanes: wrapping products and sums, a logical
// shift by 7, then the low byte (rows) or saturation to 255 (columns). With weights that fit a
// signed byte and sum to at most 128, no lane can pass 255 * 128 + 64, so neighbours are
// interleaved in pairs and multiplied-added, (a, b) by (t0, t1), (d, e) by (t1, t0) and (c, 0)
// by (t2, 0), with the same result. The weight vectors are made once per pass.
template <bool kPairwise, bool kSaturate>
struct Lanes5x16 {
    __m128i first;   // pairwise: (t0, t1) bytes; otherwise t0 words
    __m128i second;  // pairwise: (t1, t0) bytes; otherwise t1 words
    __m128i centre;  // t2 words

    explicit Lanes5x16(const uint8_t* t)
        : first(kPairwise ? _mm_set1_epi16(static_cast<int16_t>(t[1] << 8 | t[0]))
                          : _mm_set1_epi16(t[0])),
          second(kPairwise ? _mm_set1_epi16(static_cast<int16_t>(t[0] << 8 | t[1]))
                           : _mm_set1_epi16(t[1])),
          centre(_mm_set1_epi16(t[2])) {}

    inline __attribute__((always_inline)) void operator()(const uint8_t* p, ptrdiff_t step,
                                                          uint8_t* out) const {
        const __m128i zero = _mm_setzero_si128();
        const auto load = [](const uint8_t* at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        };
        const __m128i a = load(p - 2 * step);
        const __m128i b = load(p - step);
        const __m128i c = load(p);
        const __m128i d = load(p + step);
        const __m128i e = load(p + 2 * step);
        const __m128i round = _mm_set1_epi16(64);
        const auto half = [&](auto unpack) {
            __m128i sum;
            if constexpr (kPairwise) {
                sum = _mm_maddubs_epi16(unpack(a, b), first);
                sum = _mm_add_epi16(sum, _mm_maddubs_epi16(unpack(d, e), second));
                sum = _mm_add_epi16(sum, _mm_maddubs_epi16(unpack(c, zero), centre));
            } else {
                sum = _mm_mullo_epi16(_mm_add_epi16(unpack(a, zero), unpack(e, zero)), first);
                sum = _mm_add_epi16(
                    sum, _mm_mullo_epi16(_mm_add_epi16(unpack(b, zero), unpack(d, zero)), second));
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(unpack(c, zero), centre));
            }
            return _mm_srli_epi16(_mm_add_epi16(sum, round), 7);
        };
        __m128i lo = half([](__m128i x, __m128i y) { return _mm_unpacklo_epi8(x, y); });
        __m128i hi = half([](__m128i x, __m128i y) { return _mm_unpackhi_epi8(x, y); });
        if constexpr (!kSaturate) {
            const __m128i lowByte = _mm_set1_epi16(0x00FF);
            lo = _mm_and_si128(lo, lowByte);
            hi = _mm_and_si128(hi, lowByte);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
    }
};

// Whether Lanes5x16 may multiply-add its weights in pairs.
inline bool pairwiseWeights(const uint8_t* t) {
    return t[0] <= 127 && t[1] <= 127 && t[2] <= 127 && 2 * (t[0] + t[1]) + t[2] <= 128;
}

inline uint32_t sum5(const uint8_t* p, ptrdiff_t step, const uint8_t* t) {
    return uint32_t{t[0]} * (p[-2 * step] + p[2 * step]) + uint32_t{t[1]} * (p[-step] + p[step]) +
           uint32_t{t[2]} * p[0];
}

inline uint32_t sum7(const uint8_t* p, ptrdiff_t step, const uint8_t* t) {
    return uint32_t{t[0]} * (p[-3 * step] + p[3 * step]) +
           uint32_t{t[1]} * (p[-2 * step] + p[2 * step]) + uint32_t{t[2]} * (p[-step] + p[step]) +
           uint32_t{t[3]} * p[0];
}

inline uint32_t kernelSum5(const uint8_t* t) {
    return 2u * (t[0] + t[1]) + t[2];
}
inline uint32_t kernelSum7(const uint8_t* t) {
    return 2u * (t[0] + t[1] + t[2]) + t[3];
}

// (sum + S / 2) / S clamped to 255; a kernel of zero weights gives 0.
inline uint8_t divideRounded(uint32_t sum, uint32_t s) {
    if (s == 0) return 0;
    return static_cast<uint8_t>(std::min<uint32_t>((sum + s / 2) / s, 255));
}

// Applies `value(p, step)` to every row over columns r .. W - r - 1.
template <typename F>
void rowPass(const uint8_t* src, uint8_t* dst, int W, int H, int r, F value) {
    for (int y = 0; y < H; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * W;
        for (int x = r; x < W - r; ++x) dst[row + x] = value(src + row + x, 1);
    }
}

// Applies `value(p, step)` to rows r .. H - r - 1 over columns r .. W - r - 1.
template <typename F>
void columnPass(const uint8_t* src, uint8_t* dst, int W, int H, int r, F value) {
    for (int y = r; y < H - r; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * W;
        for (int x = r; x < W - r; ++x) dst[row + x] = value(src + row + x, W);
    }
}

template <typename Rows, typename Columns>
void smoothSeparable(const uint8_t* src, int W, int H, uint8_t* dst, const uint8_t* taps,
                     uint8_t* temp, Rows rows, Columns columns) {
    AllocArray<int32_t> own;
    if (temp == nullptr) {
        if (W <= 0 || H <= 0) return;
        own = AllocArray<int32_t>(uint64_t(W) * uint64_t(H));
        temp = reinterpret_cast<uint8_t*>(own.data());
    }
    rows(src, temp, W, H, taps);
    columns(temp, dst, W, H, taps);
}

}  // namespace

uint32_t smoothScratchSize(int w, int h, int k) {
    const int p = 2 * ((k - 1) / 2);
    return static_cast<uint32_t>((int64_t{w} + p) * (int64_t{h} + p) * 6);
}

uint32_t tripleByteScratchSize(int w, int h) {
    return static_cast<uint32_t>(3 * int64_t{w} * h);
}

bool padMirror(const uint8_t* src, int w, int h, int r, uint8_t* dst) {
    return padMirrorPlane(src, w, h, r, dst);
}

namespace {

template <bool kPairwise>
void smooth5RowsWith(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps) {
    const Lanes5x16<kPairwise, false> lanes(taps);
    for (int y = 0; y < H; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * W;
        int x = 2;
        for (; x + 16 <= W - 2; x += 16) lanes(src + row + x, 1, dst + row + x);
        for (; x < W - 2; ++x) dst[row + x] = static_cast<uint8_t>(lane5(src + row + x, 1, taps));
    }
}

template <bool kPairwise>
void smooth5ColumnsWith(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps) {
    const Lanes5x16<kPairwise, true> lanes(taps);
    for (int y = 2; y < H - 2; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * W;
        int x = 2;
        for (; x + 16 <= W - 2; x += 16) lanes(src + row + x, W, dst + row + x);
        for (; x < W - 2; ++x) {
            dst[row + x] =
                static_cast<uint8_t>(std::min<uint32_t>(lane5(src + row + x, W, taps), 255));
        }
    }
    if (W < 5) return;
    for (int y = 2; y < H - 2; ++y) {
        uint8_t* row = dst + static_cast<ptrdiff_t>(y) * W;
        row[0] = row[1] = row[2];
        row[W - 1] = row[W - 2] = row[W - 3];
    }
}

}  // namespace

void smooth5Rows(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps) {
    if (pairwiseWeights(taps)) {
        smooth5RowsWith<true>(src, dst, W, H, taps);
    } else {
        smooth5RowsWith<false>(src, dst, W, H, taps);
    }
}

void smooth5Columns(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps) {
    if (pairwiseWeights(taps)) {
        smooth5ColumnsWith<true>(src, dst, W, H, taps);
    } else {
        smooth5ColumnsWith<false>(src, dst, W, H, taps);
    }
}

void smooth5RowsScalar(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps) {
    const uint32_t s = kernelSum5(taps);
    rowPass(src, dst, W, H, 2, [taps, s](const uint8_t* p, ptrdiff_t step) {
        return divideRounded(sum5(p, step, taps), s);
    });
}

void smooth5ColumnsScalar(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps) {
    const uint32_t s = kernelSum5(taps);
    columnPass(src, dst, W, H, 2, [taps, s](const uint8_t* p, ptrdiff_t step) {
        return divideRounded(sum5(p, step, taps), s);
    });
}

void smooth7Rows(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps) {
    const uint32_t s = kernelSum7(taps);
    rowPass(src, dst, W, H, 3, [taps, s](const uint8_t* p, ptrdiff_t step) {
        return divideRounded(sum7(p, step, taps), s);
    });
}

void smooth7Columns(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps) {
    const uint32_t s = kernelSum7(taps);
    columnPass(src, dst, W, H, 3, [taps, s](const uint8_t* p, ptrdiff_t step) {
        return divideRounded(sum7(p, step, taps), s);
    });
}

void smooth5(const uint8_t* src, int W, int H, uint8_t* dst, const uint8_t* taps, uint8_t* temp) {
    smoothSeparable(src, W, H, dst, taps, temp, smooth5Rows, smooth5Columns);
}

void smooth7(const uint8_t* src, int W, int H, uint8_t* dst, const uint8_t* taps, uint8_t* temp) {
    smoothSeparable(src, W, H, dst, taps, temp, smooth7Rows, smooth7Columns);
}

void smoothHalve5(const uint8_t* src, uint8_t* tmp, uint8_t* dst, int W, int H,
                  const uint8_t* taps) {
    const uint32_t s = kernelSum5(taps);
    const int halfW = W / 2;
    const int halfH = H / 2;
    for (int j = 1; j <= halfH - 2; ++j) {
        const uint8_t* centre = src + static_cast<ptrdiff_t>(2 * j) * W;
        uint8_t* t = tmp + static_cast<ptrdiff_t>(j) * W;
        for (int x = 0; x < W; ++x) t[x] = divideRounded(sum5(centre + x, W, taps), s);
    }
    if (halfW < 3) return;
    for (int j = 1; j <= halfH - 2; ++j) {
        const uint8_t* t = tmp + static_cast<ptrdiff_t>(j) * W;
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * halfW;
        for (int i = 1; i <= halfW - 2; ++i) out[i] = divideRounded(sum5(t + 2 * i, 1, taps), s);
        out[0] = out[1];
        out[halfW - 1] = out[halfW - 2];
    }
}

namespace {

// The three areas of one smoothing call over a padded image of n pixels: the padded image, the
// pass output and the 32-bit sums between the passes. They are carved from the caller's scratch
// (`smoothScratchSize` bytes) when it gives one, and otherwise owned for the call.
struct SmoothingAreas {
    SmoothingAreas(uint8_t* scratch, size_t n) {
        if (scratch != nullptr) {
            padded = scratch;
            smoothed = scratch + n;
            temp = scratch + 2 * n;
            return;
        }
        ownPadded = AllocArray<uint8_t>(n);
        ownSmoothed = AllocArray<uint8_t>(n);
        ownTemp = AllocArray<int32_t>(n);
        padded = ownPadded.data();
        smoothed = ownSmoothed.data();
        temp = reinterpret_cast<uint8_t*>(ownTemp.data());
    }

    AllocArray<uint8_t> ownPadded;
    AllocArray<uint8_t> ownSmoothed;
    AllocArray<int32_t> ownTemp;
    uint8_t* padded = nullptr;
    uint8_t* smoothed = nullptr;
    uint8_t* temp = nullptr;
};

}  // namespace

bool smoothU8(const uint8_t* src, int w, int h, uint8_t* dst, const uint8_t* taps, int k,
              uint8_t* scratch) {
    if (k != 5 && k != 7) return false;
    const int r = (k - 1) / 2;
    if (w < r || h < r) return false;
    const int W = w + 2 * r;
    const int H = h + 2 * r;
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);

    const SmoothingAreas areas(scratch, n);
    padMirror(src, w, h, r, areas.padded);
    if (k == 7) {
        smooth7(areas.padded, W, H, areas.smoothed, taps, areas.temp);
    } else {
        smooth5(areas.padded, W, H, areas.smoothed, taps, areas.temp);
    }
    for (int y = 0; y < h; ++y) {
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * w,
                    areas.smoothed + static_cast<ptrdiff_t>(r + y) * W + r, static_cast<size_t>(w));
    }
    return true;
}

bool smoothU8Decimated(const uint8_t* src, int w, int h, uint8_t* dst, int dw, int dh,
                       const uint8_t* taps, uint8_t* scratch) {
    constexpr int r = 2;
    if (w < r || h < r || dw < 0 || dh < 0 || 2 * dw > w + 1 || 2 * dh > h + 1) return false;
    const int W = w + 2 * r;
    const int H = h + 2 * r;
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);

    const SmoothingAreas areas(scratch, n);
    uint8_t* const temp = areas.temp;
    uint8_t* const lines = areas.smoothed;
    padMirror(src, w, h, r, areas.padded);
    smooth5Rows(areas.padded, temp, W, H, taps);
    // Output row y is the column pass of padded row 2y + r alone: the pass over the five rows
    // from 2y, which writes only their middle one (lines row r, H = 5 <= padded height).
    const uint8_t* middle = lines + static_cast<ptrdiff_t>(r) * W + r;
    for (int y = 0; y < dh; ++y) {
        smooth5Columns(temp + static_cast<ptrdiff_t>(2 * y) * W, lines, W, 2 * r + 1, taps);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dw;
        for (int x = 0; x < dw; ++x) out[x] = middle[2 * x];
    }
    return true;
}

}  // namespace tarvo
