/*
 * Smooths packed 8-bit images, and signed 16-bit planes with the 5-tap kernel, by row and column
 * passes built from shared templates. A kernel struct supplies weights, rounding and shift;
 * vectorStep decides at compile time whether an element type gets vector blocks, and the outputs
 * left over go through the scalar K::apply. A pass needs distinct source and destination buffers,
 * since it reads neighbours that writing in place would already have replaced. The image drivers
 * therefore run the row pass into a scratch plane and the column pass from there into dst, then
 * fill the top and bottom rows.
 */
#include "tarvo/imgproc/smoothing/blur.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "tarvo/base/alloc_array.h"

namespace tarvo {
namespace {

// The two kernels: weights from the outermost to the centre, rounding term and shift, and one
// output at p with its neighbours `step` elements apart (the scalar form and the tails).
struct Binomial7 {
    static constexpr int kRadius = 3;
    // Counted on both sides the weights give 2 * (2 + 7 + 14) + 18 = 64 = 1 << kShift, so flat
    // areas keep their value: 100 everywhere sums to 6400 + 32 = 6432, and 6432 >> 6 = 100. A
    // changed weight needs kShift and kRound to match.
    static constexpr int16_t kWeights[kRadius + 1] = {2, 7, 14, 18};
    static constexpr int16_t kRound = 32;
    // Spells out kWeights and kRound as literals. The two must agree, because blur16 uses the
    // constants while the tail of the same row uses this form, and a difference would show as a
    // seam.
    template <typename T>
    static int apply(const T* p, ptrdiff_t step) {
        return 2 * (p[-3 * step] + p[3 * step]) + 7 * (p[-2 * step] + p[2 * step]) +
               14 * (p[-step] + p[step]) + 18 * p[0] + 32;
    }
    static constexpr int kShift = 6;
};

struct Binomial5 {
    static constexpr int kRadius = 2;
    // The same weights are also built into the vectors of blur8S16, so a change here has to be
    // made there and in apply too.
    static constexpr int16_t kWeights[kRadius + 1] = {1, 4, 6};
    static constexpr int16_t kRound = 8;
    template <typename T>
    static int apply(const T* p, ptrdiff_t step) {
        return p[-2 * step] + p[2 * step] + 4 * (p[-step] + p[step]) + 6 * p[0] + 8;
    }
    static constexpr int kShift = 4;
};

// Sixteen 8-bit outputs of K centred on p[0 .. 15], neighbours `step` bytes apart. Each pair of
// symmetric neighbours is interleaved byte by byte and multiplied-added with its weight, so one
// instruction gives w (a + b) in 16-bit lanes; no sum reaches 2^15. The same values as K::apply.
template <typename K>
inline void blur16(const uint8_t* p, ptrdiff_t step, uint8_t* out) {
    constexpr int r = K::kRadius;
    const auto load = [](const uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    const __m128i centre = load(p);
    // The centre is interleaved with zeros, so only the low byte of each lane needs the weight;
    // the pairs below need it in both bytes.
    const __m128i centreWeight = _mm_set1_epi16(K::kWeights[r]);
    const __m128i round = _mm_set1_epi16(K::kRound);
    const __m128i zero = _mm_setzero_si128();
    __m128i lo =
        _mm_add_epi16(round, _mm_maddubs_epi16(_mm_unpacklo_epi8(centre, zero), centreWeight));
    __m128i hi =
        _mm_add_epi16(round, _mm_maddubs_epi16(_mm_unpackhi_epi8(centre, zero), centreWeight));
    for (int i = 1; i <= r; ++i) {
        const __m128i a = load(p - i * step);
        const __m128i b = load(p + i * step);
        // The weights run from the outside in, hence r - i: with 7 taps, i = 1 takes kWeights[2] =
        // 14 and i = 3 takes kWeights[0] = 2.
        const int16_t w = K::kWeights[r - i];
        const __m128i weight = _mm_set1_epi16(static_cast<int16_t>(w << 8 | w));
        // The multiply-add reads its first operand as unsigned bytes and its second as signed, so
        // the pixels must come first; swapped, a pixel of 200 would count as -56.
        lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), weight));
        hi = _mm_add_epi16(hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), weight));
    }
    // The largest 7-tap sum is 64 * 255 + 32 = 16352, so a logical shift is enough, and 16352 >> 6
    // = 255 means the pack never clamps. Packing lo before hi undoes the unpacking and restores
    // pixel order.
    lo = _mm_srli_epi16(lo, K::kShift);
    hi = _mm_srli_epi16(hi, K::kShift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
}

// Eight 16-bit outputs of the 5-tap kernel centred on p[0 .. 7], neighbours `step` values
// apart. The taps are interleaved in pairs, (a, b), (c, d) and (e, 1), and multiplied-added with
// (1, 4), (6, 4) and (1, 8), which gives the whole sum with its rounding in 32-bit lanes.
inline void blur8S16(const int16_t* p, ptrdiff_t step, int16_t* out) {
    const auto load = [](const int16_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    const __m128i a = load(p - 2 * step);
    const __m128i b = load(p - step);
    const __m128i c = load(p);
    const __m128i d = load(p + step);
    const __m128i e = load(p + 2 * step);
    // Pairing e with 1 lets the last multiply-add bring in the rounding term as 1 * 8.
    const __m128i one = _mm_set1_epi16(1);
    const __m128i outer = _mm_setr_epi16(1, 4, 1, 4, 1, 4, 1, 4);
    const __m128i inner = _mm_setr_epi16(6, 4, 6, 4, 6, 4, 6, 4);
    const __m128i last = _mm_setr_epi16(1, 8, 1, 8, 1, 8, 1, 8);
    const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), outer),
                                                   _mm_madd_epi16(_mm_unpacklo_epi16(c, d), inner)),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(e, one), last));
    const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), outer),
                                                   _mm_madd_epi16(_mm_unpackhi_epi16(c, d), inner)),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(e, one), last));
    // The shift must be arithmetic because sums can be negative. As the weights total 16, the
    // result stays between -32768 and 32767 and the saturating pack changes nothing.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packs_epi32(_mm_srai_epi32(lo, 4), _mm_srai_epi32(hi, 4)));
}

// The vector step of kernel K on element type T, where there is one: 16 bytes or 8 words.
template <typename K, typename T>
constexpr int vectorStep() {
    if constexpr (sizeof(T) == 1) return 16;
    // blurVector sends every 16-bit type to blur8S16, which has the 5-tap weights fixed, so any
    // other radius must yield 0 here and stay with the scalar loop.
    if constexpr (sizeof(T) == 2 && K::kRadius == 2) return 8;
    return 0;
}

template <typename K, typename T>
inline void blurVector(const T* p, ptrdiff_t step, T* out) {
    if constexpr (sizeof(T) == 1) {
        blur16<K>(p, step, out);
    } else {
        blur8S16(p, step, out);
    }
}

// count outputs from src at the left end of the kernel's reach; reads src[0 .. count + 2r - 1].
template <typename K, typename T>
void blurRowSpan(const T* src, T* dst, int count) {
    int x = 0;
    if constexpr (vectorStep<K, T>() > 0) {
        constexpr int n = vectorStep<K, T>();
        // A block starts only when n outputs remain, so its last load ends at src[x + n + 2r - 1],
        // inside the span. For 37 bytes, two blocks cover outputs 0 .. 31 and the scalar loop 32
        // .. 36.
        for (; x + n <= count; x += n) blurVector<K>(src + x + K::kRadius, 1, dst + x);
    }
    for (; x < count; ++x) {
        dst[x] = static_cast<T>(K::apply(src + x + K::kRadius, 1) >> K::kShift);
    }
}

// Covers the top and bottom rows as well, since the column pass reads them as neighbours. With w =
// 10 and 7 taps, count is 4 and columns 3 .. 6 are written.
template <typename K, typename T>
void blurRows(const T* src, T* dst, int w, int h) {
    const int count = w - 2 * K::kRadius;
    if (count <= 0) return;
    for (int y = 0; y < h; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * w;
        blurRowSpan<K>(src + row, dst + row + K::kRadius, count);
    }
}

template <typename K, typename T>
void blurColumns(const T* src, T* dst, int w, int h) {
    constexpr int r = K::kRadius;
    if (w <= 2 * r || h <= 2 * r) return;
    for (int y = r; y < h - r; ++y) {
        // Widened before multiplying, so the offset of a large image does not overflow int.
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * w;
        const T* s = src + row;
        T* d = dst + row;
        int x = r;
        if constexpr (vectorStep<K, T>() > 0) {
            constexpr int n = vectorStep<K, T>();
            // The step is w, which makes the neighbours the same column in other rows. Blocks stop
            // at w - r because the row pass leaves the columns beyond it unwritten.
            for (; x + n <= w - r; x += n) blurVector<K>(s + x, w, d + x);
        }
        for (; x < w - r; ++x) {
            d[x] = static_cast<T>(K::apply(s + x, w) >> K::kShift);
        }
    }
}

// src may equal dst, because the row pass has finished reading src before the column pass first
// writes dst. scratch must overlap neither.
template <typename K>
void blurImage(const uint8_t* src, uint8_t* dst, uint8_t* scratch, int w, int h) {
    constexpr int r = K::kRadius;
    blurRows<K>(src, scratch, w, h);
    blurColumns<K>(scratch, dst, w, h);
    if (h <= 2 * r || w <= 0) return;
    const size_t rowBytes = static_cast<size_t>(w);
    // Runs after the column pass, which produces the rows being copied. With h = 20 and r = 3, row
    // 3 fills rows 0 .. 2 and row 16 fills rows 17 .. 19; h > 2r keeps the copied rows apart from
    // their targets.
    const uint8_t* first = dst + static_cast<ptrdiff_t>(r) * w;
    const uint8_t* last = dst + static_cast<ptrdiff_t>(h - r - 1) * w;
    for (int i = 0; i < r; ++i) {
        std::memcpy(dst + static_cast<ptrdiff_t>(i) * w, first, rowBytes);
        std::memcpy(dst + static_cast<ptrdiff_t>(h - r + i) * w, last, rowBytes);
    }
}

template <typename K>
void blurImageAlloc(const uint8_t* src, uint8_t* dst, int w, int h) {
    // Has to precede the casts below, which would turn a negative side into a huge unsigned size.
    if (w <= 0 || h <= 0) return;
    AllocArray<uint8_t> scratch(static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
    blurImage<K>(src, dst, scratch.data(), w, h);
}

}  // namespace

// Only the total of blocks and tail matters: blocks = 1 and tail = 4 give 12 outputs, fewer than
// one 16-byte vector, so all are computed by the scalar loop with the same values.
void blurRow7(const uint8_t* src, uint8_t* dst, int blocks, int tail) {
    blurRowSpan<Binomial7>(src, dst, 8 * blocks + tail);
}

void blurRow5(const uint8_t* src, uint8_t* dst, int blocks, int tail) {
    blurRowSpan<Binomial5>(src, dst, 8 * blocks + tail);
}

void blurRows7(const uint8_t* src, uint8_t* dst, int w, int h) {
    blurRows<Binomial7>(src, dst, w, h);
}

void blurRows5(const uint8_t* src, uint8_t* dst, int w, int h) {
    blurRows<Binomial5>(src, dst, w, h);
}

void blurColumns7(const uint8_t* src, uint8_t* dst, int w, int h) {
    blurColumns<Binomial7>(src, dst, w, h);
}

void blurColumns5(const uint8_t* src, uint8_t* dst, int w, int h) {
    blurColumns<Binomial5>(src, dst, w, h);
}

// The int16_t pointers select the 16-bit path. A lone centre of -2 among zeros gives (-12 + 8) >>
// 4 = -1, while a lone -1 gives (-6 + 8) >> 4 = 0.
void blurRows5S16(const int16_t* src, int16_t* dst, int w, int h) {
    blurRows<Binomial5>(src, dst, w, h);
}

void blurColumns5S16(const int16_t* src, int16_t* dst, int w, int h) {
    blurColumns<Binomial5>(src, dst, w, h);
}

void blurImage7(const uint8_t* src, uint8_t* dst, uint8_t* scratch, int w, int h) {
    blurImage<Binomial7>(src, dst, scratch, w, h);
}

void blurImage5(const uint8_t* src, uint8_t* dst, uint8_t* scratch, int w, int h) {
    blurImage<Binomial5>(src, dst, scratch, w, h);
}

void blurImage7Alloc(const uint8_t* src, uint8_t* dst, int w, int h) {
    blurImageAlloc<Binomial7>(src, dst, w, h);
}

void blurImage5Alloc(const uint8_t* src, uint8_t* dst, int w, int h) {
    blurImageAlloc<Binomial5>(src, dst, w, h);
}

void gaussianBlur(const uint8_t* src, uint8_t* dst, int w, int h, int kernelSize) {
    if (kernelSize == 5) {
        blurImage5Alloc(src, dst, w, h);
    } else {
        blurImage7Alloc(src, dst, w, h);
    }
}

}  // namespace tarvo
