/*
 * Halves 8-bit images by box average, by plain decimation, and by a 5-tap blur joined to a
 * decimation. pyrDown5 filters only the rows and columns it keeps, columns first into tmp and then
 * rows into dst, whereas blurHalve5 blurs at full size into work and decimates that. The
 * allocating forms wrap these two with temporaries, and halveImageOnce, halveImageTwice and
 * halveImageThrice chain blurHalve5 over the caller's buffers.
 */
#include "tarvo/imgproc/resampling/halving.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "tarvo/base/alloc_array.h"
#include "tarvo/imgproc/smoothing/blur.h"

namespace tarvo {
namespace {

// The + 2 rounds to nearest with halves going up: 1, 2, 2, 1 sum to 6 and (6 + 2) >> 2 = 2. Four
// times 255 gives 1022 >> 2 = 255, so the cast loses nothing.
inline uint8_t box(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
}

// The weights sum to 16, so 255 throughout gives (4080 + 8) >> 4 = 255 and the byte cannot
// overflow.
inline uint8_t binomial5(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
    return static_cast<uint8_t>((a + 4 * b + 6 * c + 4 * d + e + 8) >> 4);
}

size_t area(int w, int h) {
    return static_cast<size_t>(w) * static_cast<size_t>(h);
}

// 16 outputs per step from 32 bytes of each row: byte pairs summed by a multiply-add with ones,
// the two rows added, + 2, >> 2. The same bytes as the scalar formula.
void halveGreyRow(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int outWidth) {
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i two = _mm_set1_epi16(2);
    int x = 0;
    // The loads of a step end at byte 2 * x + 31 of each row, below 2 * outWidth, so no read
    // passes the pixels being halved; the scalar loop does the rest.
    for (; x + 16 <= outWidth; x += 16) {
        const auto pairs = [&](const uint8_t* row, int offset) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x + offset));
            // The multiply-add takes its first operand as unsigned and its second as signed, so
            // the pixels must come first. A pair sums to at most 510, and two rows plus 2 to at
            // most 1022, well inside 16 bits.
            return _mm_maddubs_epi16(v, ones);
        };
        const __m128i lo =
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(pairs(top, 0), pairs(bottom, 0)), two), 2);
        const __m128i hi =
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(pairs(top, 16), pairs(bottom, 16)), two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
    for (; x < outWidth; ++x) {
        out[x] = box(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]);
    }
}

// Vertical [1 4 6 4 1] / 16 at every second source row: tmp row r/2 + 1 from source rows r to
// r + 4, over the full width. Nothing when h < 5.
void blurHalveColumns5(const uint8_t* src, uint8_t* tmp, int w, int h) {
    // Stopping before h - 4 keeps row r + 4 inside the image. With h = 8, r is 0 and 2, which
    // fills tmp rows 1 and 2; rows 0 and 3 stay unwritten, and pyrDown5 later replaces the output
    // rows made from them.
    for (int r = 0; r < h - 4; r += 2) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(r) * w;
        uint8_t* t = tmp + static_cast<ptrdiff_t>(r / 2 + 1) * w;
        for (int x = 0; x < w; ++x) {
            t[x] = binomial5(s[x], s[x + w], s[x + 2 * w], s[x + 3 * w], s[x + 4 * w]);
        }
    }
}

// Horizontal [1 4 6 4 1] / 16 at every second column of one w-wide row into w/2 outputs; the
// two end outputs repeat their neighbours.
void blurHalveRow5(const uint8_t* t, uint8_t* out, int w) {
    const int outW = w / 2;
    // The last tap, t[2 * m + 2], is at most t[2 * outW - 2] and so stays in the row. The row
    // needs w >= 6: only then does m = 1 run and fill out[1] before the end copies read it.
    for (int m = 1; m <= outW - 2; ++m) {
        out[m] = binomial5(t[2 * m - 2], t[2 * m - 1], t[2 * m], t[2 * m + 1], t[2 * m + 2]);
    }
    out[0] = out[1];
    out[outW - 1] = out[outW - 2];
}

// blurHalveRow5 over the h/2 rows of tmp.
void blurHalveRows5(const uint8_t* tmp, uint8_t* dst, int w, int h) {
    const int outW = w / 2;
    for (int y = 0; y < h / 2; ++y) {
        blurHalveRow5(tmp + static_cast<ptrdiff_t>(y) * w, dst + static_cast<ptrdiff_t>(y) * outW,
                      w);
    }
}

}  // namespace

void halveImageBox(const uint8_t* src, uint8_t* dst, int w, int h, int channels) {
    if (w < 2 || h < 2 || channels < 1) return;
    const int outW = w / 2;
    const int outH = h / 2;
    const ptrdiff_t srcStride = static_cast<ptrdiff_t>(w) * channels;
    const ptrdiff_t dstStride = static_cast<ptrdiff_t>(outW) * channels;
    for (int y = 0; y < outH; ++y) {
        const uint8_t* top = src + 2 * y * srcStride;
        const uint8_t* bottom = top + srcStride;
        uint8_t* out = dst + y * dstStride;
        if (channels == 1) {
            halveGreyRow(top, bottom, out, outW);
            continue;
        }
        for (int x = 0; x < outW; ++x) {
            for (int k = 0; k < channels; ++k) {
                const ptrdiff_t left = static_cast<ptrdiff_t>(2 * x) * channels + k;
                out[static_cast<ptrdiff_t>(x) * channels + k] =
                    box(top[left], top[left + channels], bottom[left], bottom[left + channels]);
            }
        }
    }
}

void decimateImage(const uint8_t* src, uint8_t* dst, int w, int h, int channels, int factor) {
    if (factor < 1 || channels < 1) return;
    // The division drops any remainder: w = 10 with factor 3 gives 3 outputs, from columns 0, 3
    // and 6.
    const int outW = w / factor;
    const int outH = h / factor;
    if (outW < 1 || outH < 1) return;
    const ptrdiff_t srcStride = static_cast<ptrdiff_t>(w) * channels;
    const ptrdiff_t dstStride = static_cast<ptrdiff_t>(outW) * channels;
    for (int y = 0; y < outH; ++y) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(y) * factor * srcStride;
        uint8_t* out = dst + y * dstStride;
        if (channels == 1) {
            int x = 0;
            if (factor == 2) {
                // On little-endian x86 the low byte of each 16-bit lane is an even column, so this
                // mask keeps columns 0, 2, 4 and so on; the lanes are then at most 255 and the
                // pack joins them unchanged.
                const __m128i even = _mm_set1_epi16(0x00FF);
                for (; x + 16 <= outW; x += 16) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
                    const __m128i b =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x + 16));
                    _mm_storeu_si128(
                        reinterpret_cast<__m128i*>(out + x),
                        _mm_packus_epi16(_mm_and_si128(a, even), _mm_and_si128(b, even)));
                }
            }
            for (; x < outW; ++x) out[x] = in[static_cast<ptrdiff_t>(x) * factor];
            continue;
        }
        for (int x = 0; x < outW; ++x) {
            std::memcpy(out + static_cast<ptrdiff_t>(x) * channels,
                        in + static_cast<ptrdiff_t>(x) * factor * channels,
                        static_cast<size_t>(channels));
        }
    }
}

void pyrDown5(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int w, int h) {
    if (h < 5 || w < 6) return;
    const int outW = w / 2;
    const int outH = h / 2;
    blurHalveColumns5(src, tmp, w, h);
    blurHalveRows5(tmp, dst, w, h);
    const size_t rowBytes = static_cast<size_t>(outW);
    // These copies must follow the row pass, which has just filled dst row 0 from a tmp row that
    // the column pass never writes. With h >= 5, outH is at least 2, so the row copied from
    // exists.
    std::memcpy(dst, dst + outW, rowBytes);
    std::memcpy(dst + static_cast<ptrdiff_t>(outH - 1) * outW,
                dst + static_cast<ptrdiff_t>(outH - 2) * outW, rowBytes);
}

void pyrDown5Alloc(const uint8_t* src, uint8_t* dst, int w, int h) {
    if (h < 5 || w < 6) return;
    AllocArray<uint8_t> tmp(area(w, h / 2));
    pyrDown5(src, dst, tmp.data(), w, h);
}

void blurHalve5(const uint8_t* src, uint8_t* dst, uint8_t* work, uint8_t* scratch, int w, int h) {
    blurImage5(src, work, scratch, w, h);
    decimateImage(work, dst, w, h, 1, 2);
}

void blurHalve5WithWork(const uint8_t* src, uint8_t* dst, uint8_t* work, int w, int h) {
    if (w <= 0 || h <= 0) return;
    AllocArray<uint8_t> scratch(area(w, h));
    blurHalve5(src, dst, work, scratch.data(), w, h);
}

void blurHalve5Alloc(const uint8_t* src, uint8_t* dst, int w, int h) {
    if (w <= 0 || h <= 0) return;
    AllocArray<uint8_t> work(area(w, h));
    blurHalve5WithWork(src, dst, work.data(), w, h);
}

void halveImageOnce(const uint8_t* src, int w, int h, uint8_t* out, uint8_t* tmp, uint8_t* work,
                    uint8_t* scratch) {
    blurHalve5(src, tmp, work, scratch, w, h);
    if (w >= 2 && h >= 2) std::memcpy(out, tmp, area(w / 2, h / 2));
}

void halveImageTwice(const uint8_t* src, int w, int h, uint8_t* out, uint8_t* tmpA, uint8_t* tmpB,
                     uint8_t* work, uint8_t* scratch) {
    blurHalve5(src, tmpA, work, scratch, w, h);
    // The second step reuses work and scratch, which are large enough since it is smaller. Nested
    // halves agree with the direct quotient: 643 gives 321 and then 160, and 643 / 4 is also 160.
    blurHalve5(tmpA, tmpB, work, scratch, w / 2, h / 2);
    if (w >= 4 && h >= 4) std::memcpy(out, tmpB, area(w / 4, h / 4));
}

void halveImageThrice(const uint8_t* src, int w, int h, uint8_t* out, uint8_t* tmpA, uint8_t* tmpB,
                      uint8_t* work, uint8_t* scratch) {
    blurHalve5(src, tmpA, work, scratch, w, h);
    blurHalve5(tmpA, tmpB, work, scratch, w / 2, h / 2);
    // tmpA may be overwritten because the second step has already read it, so the final bytes end
    // up in tmpA and not in tmpB.
    blurHalve5(tmpB, tmpA, work, scratch, w / 4, h / 4);
    if (w >= 8 && h >= 8) std::memcpy(out, tmpA, area(w / 8, h / 8));
}

}  // namespace tarvo
