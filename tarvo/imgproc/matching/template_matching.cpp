#include "tarvo/imgproc/matching/template_matching.h"

#include <immintrin.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>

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

namespace {

// Exact window sums of four neighbouring 8 x 8 windows, as 32-bit lanes (an 8 x 8 window's sums
// of squares and products stay below 2^23, its squared sum below 2^28).
struct FourSums {
    __m128i sum, sumSq, cross;
};

FourSums fourWindowSums8(const uint8_t* window, int stride, const __m128i (&t)[8], int count) {
    const __m128i ones = _mm_set1_epi16(1);
    alignas(16) int32_t sums[3][4] = {};
    for (int i = 0; i < count; ++i) {
        __m128i sum = _mm_setzero_si128();
        __m128i sumSq = _mm_setzero_si128();
        __m128i cross = _mm_setzero_si128();
        for (int y = 0; y < 8; ++y) {
            const __m128i w = _mm_cvtepu8_epi16(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(window + y * stride + i)));
            sum = _mm_add_epi16(sum, w);
            sumSq = _mm_add_epi32(sumSq, _mm_madd_epi16(w, w));
            cross = _mm_add_epi32(cross, _mm_madd_epi16(w, t[y]));
        }
        const __m128i sum32 = _mm_madd_epi16(sum, ones);
        const __m128i squaresAndProducts = _mm_hadd_epi32(sumSq, cross);
        const __m128i all = _mm_hadd_epi32(squaresAndProducts, _mm_hadd_epi32(sum32, sum32));
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
        sums[0][i] = lanes[2];
        sums[1][i] = lanes[0];
        sums[2][i] = lanes[1];
    }
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(sums[0])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(sums[1])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(sums[2]))};
}

}  // namespace

void correlateRow8(const uint8_t* window, const uint8_t* templ, int stride, int count,
                   uint64_t templSum, uint64_t templSumSq, float* scores) {
    __m128i t[8];
    for (int y = 0; y < 8; ++y) {
        t[y] = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(templ + y * 8)));
    }
    // The same single-precision steps as signedSquaredCorrelation, four windows to a vector:
    // every sum fits 31 bits, so converting it as int32 gives the float of its uint64 value.
    const bool flatTemplate = 64 * templSumSq == templSum * templSum;
    const float inv = 1.0f / 64.0f;
    const float varB =
        static_cast<float>(templSumSq) - static_cast<float>(templSum * templSum) * inv;
    const __m128i sb = _mm_set1_epi32(static_cast<int32_t>(templSum));
    const __m128 invV = _mm_set1_ps(inv);
    const __m128 varBV = _mm_set1_ps(varB);
    const __m128 epsilon = _mm_set1_ps(FLT_EPSILON);
    const __m128 signMask = _mm_set1_ps(-0.0f);
    for (int i = 0; i < count; i += 4) {
        const int n = count - i < 4 ? count - i : 4;
        if (flatTemplate) {
            for (int k = 0; k < n; ++k) scores[i + k] = 0.0f;
            continue;
        }
        const FourSums s = fourWindowSums8(window + i, stride, t, n);
        const __m128i sumSquared = _mm_mullo_epi32(s.sum, s.sum);
        const __m128i flatWindow = _mm_cmpeq_epi32(_mm_slli_epi32(s.sumSq, 6), sumSquared);
        const __m128 varA =
            _mm_sub_ps(_mm_cvtepi32_ps(s.sumSq), _mm_mul_ps(_mm_cvtepi32_ps(sumSquared), invV));
        const __m128 den = _mm_mul_ps(varA, varBV);
        const __m128 cov =
            _mm_sub_ps(_mm_cvtepi32_ps(s.cross),
                       _mm_mul_ps(_mm_cvtepi32_ps(_mm_mullo_epi32(s.sum, sb)), invV));
        const __m128 score = _mm_div_ps(_mm_mul_ps(cov, _mm_andnot_ps(signMask, cov)), den);
        const __m128 zero = _mm_or_ps(_mm_castsi128_ps(flatWindow), _mm_cmplt_ps(den, epsilon));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, _mm_andnot_ps(zero, score));
        for (int k = 0; k < n; ++k) scores[i + k] = lanes[k];
    }
}

}  // namespace tarvo
