#include "tarvo/imgproc/matching/template_matching.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tarvo {

float correlateBytes(const uint8_t* a, const uint8_t* b, int n) {
    if (n <= 0) return 0.0f;
    float sa = 0.0f;
    float sb = 0.0f;
    for (int i = 0; i < n; ++i) sa += static_cast<float>(a[i]);
    for (int i = 0; i < n; ++i) sb += static_cast<float>(b[i]);
    const float ma = sa / static_cast<float>(n);
    const float mb = sb / static_cast<float>(n);
    float cov = 0.0f;
    float va = 0.0f;
    float vb = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float da = static_cast<float>(a[i]) - ma;
        const float db = static_cast<float>(b[i]) - mb;
        cov += da * db;
        va += da * da;
        vb += db * db;
    }
    const float d = std::sqrt(va * vb);
    return d == 0.0f ? 0.0f : cov / d;
}

namespace {

int32_t absDiffRow(const uint8_t* w, const uint8_t* t, int n, int c) {
    int32_t sum = 0;
    for (int x = 0; x < n; ++x) sum += std::abs(w[x] - t[x] + c);
    return sum;
}

// Row-major sum with a test after every pixel, for windows above 16 pixels.
int32_t absDiffEarlyExit(const uint8_t* window, const uint8_t* templ, int stride, int n, int c,
                         int32_t limit, bool earlyExit) {
    int32_t sum = 0;
    for (int y = 0; y < n; ++y) {
        const uint8_t* w = window + static_cast<ptrdiff_t>(y) * stride;
        const uint8_t* t = templ + static_cast<ptrdiff_t>(y) * n;
        for (int x = 0; x < n; ++x) {
            sum += std::abs(w[x] - t[x] + c);
            if (earlyExit && sum > limit) return sum;
        }
    }
    return sum;
}

int32_t absDiffRows(const uint8_t* window, const uint8_t* templ, int stride, int n, int c,
                    int first, int end) {
    int32_t sum = 0;
    for (int y = first; y < end; ++y) {
        sum += absDiffRow(window + static_cast<ptrdiff_t>(y) * stride,
                          templ + static_cast<ptrdiff_t>(y) * n, n, c);
    }
    return sum;
}

struct WindowSums {
    uint64_t sum = 0;
    uint64_t sumSq = 0;
    uint64_t cross = 0;
};

// Window sum, sum of squares and cross products with the template over the columns
// first .. n - 1, in plain loops whose row sums stay in 32 bits.
void addWindowSumsScalar(const uint8_t* window, const uint8_t* templ, int stride, int n, int first,
                         WindowSums& s) {
    for (int y = 0; y < n; ++y) {
        const uint8_t* w = window + static_cast<ptrdiff_t>(y) * stride;
        const uint8_t* t = templ + static_cast<ptrdiff_t>(y) * n;
        uint32_t sum = 0;
        uint32_t sumSq = 0;
        uint32_t cross = 0;
        for (int x = first; x < n; ++x) {
            sum += w[x];
            sumSq += uint32_t{w[x]} * w[x];
            cross += uint32_t{w[x]} * t[x];
        }
        s.sum += sum;
        s.sumSq += sumSq;
        s.cross += cross;
    }
}

// The same sums over the columns 0 .. 8k - 1, eight bytes of each row at a time (never more
// than the row holds). Squares and products are multiply-added in pairs into 32-bit lanes; each
// eight-byte step adds at most 2 * 255^2 to a lane, so the lanes are emptied into the 64-bit
// totals before kLaneSteps steps, which keeps windows of any size exact. Returns the first
// column left over.
int addWindowSumsVector(const uint8_t* window, const uint8_t* templ, int stride, int n,
                        WindowSums& s) {
    const int columns = n & ~7;
    if (columns == 0) return 0;
    constexpr int kLaneSteps = 32768;
    const int stepsPerRow = columns / 8;
    const int rowsPerFlush = stepsPerRow >= kLaneSteps ? 1 : kLaneSteps / stepsPerRow;
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    __m128i sumSq = zero;
    __m128i cross = zero;
    int rowsInLanes = 0;
    const auto lanes32 = [](__m128i v) {
        uint32_t lane[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), v);
        return uint64_t{lane[0]} + lane[1] + lane[2] + lane[3];
    };
    const auto flush = [&] {
        s.sumSq += lanes32(sumSq);
        s.cross += lanes32(cross);
        sumSq = zero;
        cross = zero;
    };
    for (int y = 0; y < n; ++y) {
        const uint8_t* w = window + static_cast<ptrdiff_t>(y) * stride;
        const uint8_t* t = templ + static_cast<ptrdiff_t>(y) * n;
        for (int x = 0; x < columns; x += 8) {
            const __m128i wb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + x));
            const __m128i tb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + x));
            const __m128i ww = _mm_unpacklo_epi8(wb, zero);
            const __m128i tw = _mm_unpacklo_epi8(tb, zero);
            sum = _mm_add_epi64(sum, _mm_sad_epu8(wb, zero));
            sumSq = _mm_add_epi32(sumSq, _mm_madd_epi16(ww, ww));
            cross = _mm_add_epi32(cross, _mm_madd_epi16(ww, tw));
        }
        if (++rowsInLanes == rowsPerFlush) {
            flush();
            rowsInLanes = 0;
        }
    }
    flush();
    uint64_t sums[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), sum);
    s.sum += sums[0] + sums[1];
    return columns;
}

// The same sums for the 8 x 8 templates of the tracker, two rows per 16-byte vector: the
// template's rows are contiguous, the window's two 8-byte rows are loaded side by side. A 32-bit
// lane sees eight multiply-adds of at most 2 * 255^2 each, far below its limit.
WindowSums windowSums8(const uint8_t* window, const uint8_t* templ, int stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    __m128i sumSq = zero;
    __m128i cross = zero;
    for (int y = 0; y < 8; y += 2) {
        const uint8_t* w = window + static_cast<ptrdiff_t>(y) * stride;
        const __m128i wb =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + stride)));
        const __m128i tb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(templ + y * 8));
        const __m128i wlo = _mm_unpacklo_epi8(wb, zero);
        const __m128i whi = _mm_unpackhi_epi8(wb, zero);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(wb, zero));
        sumSq = _mm_add_epi32(sumSq, _mm_madd_epi16(wlo, wlo));
        sumSq = _mm_add_epi32(sumSq, _mm_madd_epi16(whi, whi));
        cross = _mm_add_epi32(cross, _mm_madd_epi16(wlo, _mm_unpacklo_epi8(tb, zero)));
        cross = _mm_add_epi32(cross, _mm_madd_epi16(whi, _mm_unpackhi_epi8(tb, zero)));
    }
    uint32_t sq[4];
    uint32_t cr[4];
    uint64_t sums[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sq), sumSq);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), cross);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), sum);
    WindowSums s;
    s.sum = sums[0] + sums[1];
    s.sumSq = uint64_t{sq[0]} + sq[1] + sq[2] + sq[3];
    s.cross = uint64_t{cr[0]} + cr[1] + cr[2] + cr[3];
    return s;
}

WindowSums windowSums(const uint8_t* window, const uint8_t* templ, int stride, int n) {
    if (n == 8) return windowSums8(window, templ, stride);
    WindowSums s;
    const int first = addWindowSumsVector(window, templ, stride, n, s);
    if (first < n) addWindowSumsScalar(window, templ, stride, n, first, s);
    return s;
}

inline float signedSquaredCorrelation(int n, const WindowSums& a, uint64_t sb, uint64_t sbb) {
    const uint64_t area = uint64_t(n > 0 ? n : 0) * uint64_t(n > 0 ? n : 0);
    if (area * a.sumSq == a.sum * a.sum || area * sbb == sb * sb) return 0.0f;
    const float inv = 1.0f / static_cast<float>(static_cast<int32_t>(area));
    const float varA = static_cast<float>(a.sumSq) - static_cast<float>(a.sum * a.sum) * inv;
    const float varB = static_cast<float>(sbb) - static_cast<float>(sb * sb) * inv;
    const float den = varA * varB;
    if (den < FLT_EPSILON) return 0.0f;
    const float cov = static_cast<float>(a.cross) - static_cast<float>(a.sum * sb) * inv;
    return cov * std::fabs(cov) / den;
}

}  // namespace

int32_t sumAbsDiff(const uint8_t* window, const uint8_t* templ, int stride, int n, int32_t limit,
                   bool earlyExit) {
    if (n <= 0) return 0;
    if (n <= 16) return absDiffRows(window, templ, stride, n, 0, 0, n);
    return absDiffEarlyExit(window, templ, stride, n, 0, limit, earlyExit);
}

int32_t sumAbsDiffCentred(const uint8_t* window, const uint8_t* templ, int stride, int n,
                          int32_t limit, bool earlyExit) {
    if (n <= 0) return 0;
    const int h = n >> 1;
    const int c = templ[h * n + h] - window[static_cast<ptrdiff_t>(h) * stride + h];
    if (n > 16) return absDiffEarlyExit(window, templ, stride, n, c, limit, earlyExit);
    const int32_t top = absDiffRows(window, templ, stride, n, c, 0, h);
    if (earlyExit && top > limit) return top;
    return top + absDiffRows(window, templ, stride, n, c, h, n);
}

void patchSums(const uint8_t* templ, int n, uint64_t* sum, uint64_t* sumSq) {
    if (n == 8) {
        // The tracker's templates, two rows to a vector; the integer sums are exact either way.
        const __m128i zero = _mm_setzero_si128();
        __m128i total = zero;
        __m128i squares = zero;
        for (int y = 0; y < 8; y += 2) {
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(templ + y * 8));
            const __m128i lo = _mm_unpacklo_epi8(t, zero);
            const __m128i hi = _mm_unpackhi_epi8(t, zero);
            total = _mm_add_epi64(total, _mm_sad_epu8(t, zero));
            squares = _mm_add_epi32(squares,
                                    _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
        }
        uint64_t totals[2];
        uint32_t sq[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(totals), total);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sq), squares);
        *sum = totals[0] + totals[1];
        *sumSq = uint64_t{sq[0]} + sq[1] + sq[2] + sq[3];
        return;
    }
    uint64_t s = 0;
    uint64_t ss = 0;
    for (int y = 0; y < n; ++y) {
        const uint8_t* t = templ + static_cast<ptrdiff_t>(y) * n;
        uint32_t rowSum = 0;
        uint32_t rowSq = 0;
        for (int x = 0; x < n; ++x) {
            rowSum += t[x];
            rowSq += uint32_t{t[x]} * t[x];
        }
        s += rowSum;
        ss += rowSq;
    }
    *sum = s;
    *sumSq = ss;
}

float correlatePatch(const uint8_t* window, const uint8_t* templ, int stride, int n) {
    uint64_t sb = 0;
    uint64_t sbb = 0;
    patchSums(templ, n, &sb, &sbb);
    return signedSquaredCorrelation(n, windowSums(window, templ, stride, n), sb, sbb);
}

float correlatePatchWithSums(const uint8_t* window, const uint8_t* templ, int stride, int n,
                             uint64_t templSum, uint64_t templSumSq) {
    // The literal size lets the compiler fold the area and its reciprocal.
    if (n == 8) {
        return signedSquaredCorrelation(8, windowSums8(window, templ, stride), templSum,
                                        templSumSq);
    }
    return signedSquaredCorrelation(n, windowSums(window, templ, stride, n), templSum, templSumSq);
}

void prepareTemplate8(const uint8_t* templ, uint64_t templSum, uint64_t templSumSq, Template8& t) {
    for (int r = 0; r < 8; ++r) {
        const __m128i row =
            _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(templ + r * 8)));
        auto* pairs = reinterpret_cast<__m128i*>(t.pairs[r]);
        _mm_store_si128(pairs + 0, _mm_shuffle_epi32(row, 0x00));
        _mm_store_si128(pairs + 1, _mm_shuffle_epi32(row, 0x55));
        _mm_store_si128(pairs + 2, _mm_shuffle_epi32(row, 0xAA));
        _mm_store_si128(pairs + 3, _mm_shuffle_epi32(row, 0xFF));
    }
    std::memcpy(t.pixels, templ, sizeof t.pixels);
    t.sum = templSum;
    t.sumSq = templSumSq;
    t.flat = 64 * templSumSq == templSum * templSum;
    t.varB =
        static_cast<float>(templSumSq) - static_cast<float>(templSum * templSum) * (1.0f / 64.0f);
}

namespace {

// Lanes k of a vector of pair sums P hold P[k] + P[k + 1] + P[k + 2] + P[k + 3], with P[0 .. 3]
// in `low` and P[4 .. 7] in `high`: the sums of four consecutive pairs, eight pixels.
__m128i fourPairs(__m128i low, __m128i high) {
    const __m128i a = _mm_add_epi32(low, _mm_alignr_epi8(high, low, 4));
    const __m128i b = _mm_add_epi32(_mm_alignr_epi8(high, low, 8), _mm_alignr_epi8(high, low, 12));
    return _mm_add_epi32(a, b);
}

__m128i pixels16(const uint8_t* p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The pixel sums and sums of squares of eight neighbouring windows over the rows they cover,
// kept as a pixel row's share is added or taken away: the eight windows' sums in 16-bit lanes
// (at most 64 * 255), and the sums of squares of pixel pairs starting at the even columns
// 0 .. 14 and at the odd columns 1 .. 15 in 32-bit lanes. Additions and subtractions wrap, and
// the result is exact since every true sum fits its lane.
struct SlidingSums {
    __m128i sum, evenLow, evenHigh, oddLow, oddHigh;
};

template <bool kAdd>
void slideRow(const uint8_t* row, SlidingSums& s) {
    const __m128i zero = _mm_setzero_si128();
    // Bytes 0 .. 14 of the row, and 0 for the sixteenth, which no window covers.
    const __m128i bytes = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)),
        _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 7)), 8));
    // Sums of four bytes from columns k and k + 4, for k = 0 .. 7.
    const __m128i sum =
        _mm_add_epi16(_mm_mpsadbw_epu8(bytes, zero, 0), _mm_mpsadbw_epu8(bytes, zero, 4));
    const __m128i v0 = _mm_cvtepu8_epi16(bytes);
    const __m128i v1 = _mm_cvtepu8_epi16(_mm_srli_si128(bytes, 1));
    const __m128i v8 = _mm_unpackhi_epi8(bytes, zero);
    const __m128i v9 = _mm_srli_si128(v8, 2);
    const auto apply = [](__m128i& to, __m128i v) {
        to = kAdd ? _mm_add_epi32(to, v) : _mm_sub_epi32(to, v);
    };
    s.sum = kAdd ? _mm_add_epi16(s.sum, sum) : _mm_sub_epi16(s.sum, sum);
    apply(s.evenLow, _mm_madd_epi16(v0, v0));
    apply(s.evenHigh, _mm_madd_epi16(v8, v8));
    apply(s.oddLow, _mm_madd_epi16(v1, v1));
    apply(s.oddHigh, _mm_madd_epi16(v9, v9));
}

// Products of the eight windows with the template, in window order. While they are summed,
// lanes hold the windows of one parity: eight pixels from column o, widened and multiplied-and-
// added with the template pair of columns 2p and 2p + 1, give that pair's share of windows
// o - 2p, o - 2p + 2, o - 2p + 4 and o - 2p + 6.
void crossSums8(const uint8_t* window, int stride, const Template8& t, __m128i cross[2]) {
    __m128i even = _mm_setzero_si128();
    __m128i odd = _mm_setzero_si128();
    // Unrolled, the rows' loads are hoisted together and spill.
#pragma GCC unroll 1
    for (int y = 0; y < 8; ++y) {
        const uint8_t* w = window + static_cast<ptrdiff_t>(y) * stride;
        const auto* pair = reinterpret_cast<const __m128i*>(t.pairs[y]);
        even = _mm_add_epi32(even, _mm_madd_epi16(pixels16(w), pair[0]));
        odd = _mm_add_epi32(odd, _mm_madd_epi16(pixels16(w + 1), pair[0]));
        even = _mm_add_epi32(even, _mm_madd_epi16(pixels16(w + 2), pair[1]));
        odd = _mm_add_epi32(odd, _mm_madd_epi16(pixels16(w + 3), pair[1]));
        even = _mm_add_epi32(even, _mm_madd_epi16(pixels16(w + 4), pair[2]));
        odd = _mm_add_epi32(odd, _mm_madd_epi16(pixels16(w + 5), pair[2]));
        even = _mm_add_epi32(even, _mm_madd_epi16(pixels16(w + 6), pair[3]));
        odd = _mm_add_epi32(odd, _mm_madd_epi16(pixels16(w + 7), pair[3]));
    }
    cross[0] = _mm_unpacklo_epi32(even, odd);
    cross[1] = _mm_unpackhi_epi32(even, odd);
}

// The same single-precision steps as signedSquaredCorrelation, four windows to a vector: every
// sum fits 31 bits, so converting it as int32 gives the float of its uint64 value.
__m128 fourScores(__m128i sum, __m128i sumSq, __m128i cross, const Template8& t) {
    const __m128 inv = _mm_set1_ps(1.0f / 64.0f);
    const __m128i sumSquared = _mm_mullo_epi32(sum, sum);
    const __m128i flatWindow = _mm_cmpeq_epi32(_mm_slli_epi32(sumSq, 6), sumSquared);
    const __m128 varA =
        _mm_sub_ps(_mm_cvtepi32_ps(sumSq), _mm_mul_ps(_mm_cvtepi32_ps(sumSquared), inv));
    const __m128 den = _mm_mul_ps(varA, _mm_set1_ps(t.varB));
    const __m128i sb = _mm_set1_epi32(static_cast<int32_t>(t.sum));
    const __m128 cov = _mm_sub_ps(_mm_cvtepi32_ps(cross),
                                  _mm_mul_ps(_mm_cvtepi32_ps(_mm_mullo_epi32(sum, sb)), inv));
    const __m128 score = _mm_div_ps(_mm_mul_ps(cov, _mm_andnot_ps(_mm_set1_ps(-0.0f), cov)), den);
    const __m128 zero =
        _mm_or_ps(_mm_castsi128_ps(flatWindow), _mm_cmplt_ps(den, _mm_set1_ps(FLT_EPSILON)));
    return _mm_andnot_ps(zero, score);
}

// Stores the first `count` (1 to 8) of eight scores.
void storeScores(__m128 low, __m128 high, float* out, int count) {
    if (count == 8) {
        _mm_storeu_ps(out, low);
        _mm_storeu_ps(out + 4, high);
        return;
    }
    if (count >= 4) {
        _mm_storeu_ps(out, low);
        low = high;
        out += 4;
        count -= 4;
    }
    for (int k = 0; k < count; ++k) {
        _mm_store_ss(out + k, low);
        low = _mm_shuffle_ps(low, low, _MM_SHUFFLE(0, 3, 2, 1));
    }
}

// Scores the eight windows at window + 0 .. 7 of each of `rows` rows, reading 15 bytes of each
// of rows + 7 pixel rows, and keeps the first `keep` of each row.
void scoreEightColumns(const Template8& t, const uint8_t* window, int stride, int rows, int keep,
                       float* scores, int scoreStride) {
    const __m128i zero = _mm_setzero_si128();
    SlidingSums s{zero, zero, zero, zero, zero};
    for (int y = 0; y < 8; ++y) slideRow<true>(window + static_cast<ptrdiff_t>(y) * stride, s);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* w = window + static_cast<ptrdiff_t>(y) * stride;
        if (y > 0) {
            slideRow<false>(w - stride, s);
            slideRow<true>(w + static_cast<ptrdiff_t>(7) * stride, s);
        }
        __m128i cross[2];
        crossSums8(w, stride, t, cross);
        const __m128i sumSqEven = fourPairs(s.evenLow, s.evenHigh);
        const __m128i sumSqOdd = fourPairs(s.oddLow, s.oddHigh);
        const __m128 low = fourScores(_mm_unpacklo_epi16(s.sum, zero),
                                      _mm_unpacklo_epi32(sumSqEven, sumSqOdd), cross[0], t);
        const __m128 high = fourScores(_mm_unpackhi_epi16(s.sum, zero),
                                       _mm_unpackhi_epi32(sumSqEven, sumSqOdd), cross[1], t);
        storeScores(low, high, scores + static_cast<ptrdiff_t>(y) * scoreStride, keep);
    }
}

// A tail of at least this many windows after a run's first eight is scored as the run's last
// eight (giving those already scored the same values again); fewer cost less one at a time.
constexpr int kEightWideTail = 3;

}  // namespace

void correlateBlock8(const Template8& t, const uint8_t* window, int stride, int rows, int count,
                     int readable, float* scores, int scoreStride) {
    if (rows <= 0 || count <= 0) return;
    if (t.flat) {
        for (int y = 0; y < rows; ++y) {
            for (int i = 0; i < count; ++i) scores[static_cast<ptrdiff_t>(y) * scoreStride + i] = 0;
        }
        return;
    }
    for (int i = 0; i < count; i += 8) {
        const int left = count - i;
        if (left >= 8) {
            scoreEightColumns(t, window + i, stride, rows, 8, scores + i, scoreStride);
        } else if (count >= 8 && left >= kEightWideTail) {
            scoreEightColumns(t, window + count - 8, stride, rows, 8, scores + count - 8,
                              scoreStride);
        } else if (count < 8 && readable >= 15) {
            // A short run whose rows go on far enough is scored eight wide, its first `count`
            // windows kept.
            scoreEightColumns(t, window, stride, rows, count, scores, scoreStride);
        } else {
            for (int y = 0; y < rows; ++y) {
                const uint8_t* w = window + static_cast<ptrdiff_t>(y) * stride;
                float* out = scores + static_cast<ptrdiff_t>(y) * scoreStride;
                for (int k = i; k < count; ++k) {
                    out[k] = correlatePatchWithSums(w + k, t.pixels, stride, 8, t.sum, t.sumSq);
                }
            }
        }
    }
}

}  // namespace tarvo
