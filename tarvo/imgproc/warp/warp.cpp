/*
 * Samples 8-bit images at positions given by a homography, an affine map or a plain shift,
 * blending four neighbours; where the 2 x 2 block would leave the source, the output is 128 or
 * keeps its contents. warpPatch applies its matrix directly from patch to source, while the image
 * warps take a source-to-destination matrix and invert it to walk the destination pixels.
 * warpImage and warpImageBounded both end in warpImageRect, the latter after bounding the mapped
 * source corners. samplePatchBilinear stands apart: one shift serves its whole patch, it refuses
 * patches that do not fit, and it rounds where the others truncate.
 */
#include "tarvo/imgproc/warp/warp.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "tarvo/base/float_to_int.h"

namespace tarvo {
namespace {

// Grey value of output without a source sample: chosen per pixel in warpPatch, laid down
// beforehand by memset in the image warps.
constexpr uint8_t kOutside = 128;

// A sample position along one axis: the index it truncates to, after the offset, and the
// fraction. False when the index would leave 0 .. size - 2 (NaN included).
bool samplePosition(float position, int offset, int size, int& index, float& fraction) {
    // Truncation goes toward zero, so with offset 0 a position of -0.3 gives index 0 and fraction
    // -0.3. The blend then extrapolates a little, which is why its result needs clamping at both
    // ends.
    const float whole = std::trunc(position);
    const double at = static_cast<double>(whole) + offset;
    // For size 10 the last index accepted is 8, because bilinear also reads index + 1. Infinities
    // fail here too, so the cast below sees only values that fit an int.
    if (!(at >= 0.0 && at < static_cast<double>(size) - 1.0)) return false;
    index = static_cast<int>(at);
    fraction = position - whole;
    return true;
}

// Cuts the fraction, so 254.9 gives 254; NaN fails the first comparison and gives 0.
uint8_t clampToByte(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<uint8_t>(value);
}

// Blends the 2 x 2 block whose top left pixel is (ix, iy). Column ix + 1 and row iy + 1 must
// exist, which samplePosition ensures. warpPatch4 repeats this order of products and sums, so a
// change here has to be made there as well.
uint8_t bilinear(const uint8_t* src, int stride, int ix, int iy, float ax, float ay) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(iy) * stride + ix;
    const float value = (1.0f - ax) * (1.0f - ay) * p[0] + ax * (1.0f - ay) * p[1] +
                        (1.0f - ax) * ay * p[stride] + ax * ay * p[stride + 1];
    return clampToByte(value);
}

// Coordinate of a patch's first column or row relative to its centre: n = 5 gives -2, covering -2
// .. 2, and n = 4 gives -1, covering -1 .. 2.
int firstPatchOffset(int n) {
    return n % 2 != 0 ? -(n >> 1) : -((n - 1) >> 1);
}

}  // namespace

namespace {

// The samples of one patch row, four at a time: the scalar loop's single-precision operations
// in the same order, four lanes wide, so every byte is the same. A position is inside when its
// truncation lies in [lo, hi), the bounds of the scalar test moved to the other side, which is
// exact while they fit a float's 24-bit mantissa.
struct PatchBounds {
    __m128 loX, hiX, loY, hiY;
    int ox, oy;
};

// On false the bounds stay unset, and warpPatch takes its scalar loop for the whole patch.
bool patchBounds(int srcW, int srcH, int ox, int oy, PatchBounds& b) {
    constexpr int64_t kExact = int64_t{1} << 24;
    // With srcW = 100 and ox = 10 the x range is -10 up to but not including 89, which after the
    // offset means columns 0 .. 98.
    const int64_t values[4] = {-int64_t{ox}, int64_t{srcW} - 1 - ox, -int64_t{oy},
                               int64_t{srcH} - 1 - oy};
    for (int64_t v : values) {
        if (v <= -kExact || v >= kExact) return false;
    }
    b.loX = _mm_set1_ps(static_cast<float>(values[0]));
    b.hiX = _mm_set1_ps(static_cast<float>(values[1]));
    b.loY = _mm_set1_ps(static_cast<float>(values[2]));
    b.hiY = _mm_set1_ps(static_cast<float>(values[3]));
    b.ox = ox;
    b.oy = oy;
    return true;
}

// The homography's entries, each in every lane. Held in registers, they need no reload after
// each store of output bytes (which may alias any memory, H included).
struct LaneHomography {
    __m128 h[9];
};

// Writes four neighbouring output bytes for the patch points (X, Y). The bounds must come from a
// patchBounds call that returned true for this same source, since they alone keep the reads below
// inside it.
void warpPatch4(const uint8_t* src, int srcW, const LaneHomography& H, __m128 X, __m128 Y,
                const PatchBounds& b, uint8_t out[4]) {
    const auto h = [&H](int i) { return H.h[i]; };
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(h(6), X), _mm_mul_ps(h(7), Y)), h(8));
    const __m128 u =
        _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(h(0), X), _mm_mul_ps(h(1), Y)), h(2)), d);
    const __m128 v =
        _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(h(3), X), _mm_mul_ps(h(4), Y)), h(5)), d);
    const __m128 tu = _mm_round_ps(u, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m128 tv = _mm_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // These comparisons are false for NaN, so a lane that divided 0 by 0 counts as outside, as it
    // does in samplePosition.
    const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(tu, b.loX), _mm_cmplt_ps(tu, b.hiX)),
                                     _mm_and_ps(_mm_cmpge_ps(tv, b.loY), _mm_cmplt_ps(tv, b.hiY)));
    const int insideMask = _mm_movemask_ps(inside);
    // With no lane inside, the source may not even hold one 2 x 2 block, so this leaves before any
    // read.
    if (insideMask == 0) {
        std::memset(out, kOutside, 4);
        return;
    }
    // Lanes outside read the first 2 x 2 block, which exists since some lane is inside, and
    // their values are replaced below. The neighbours are gathered into registers, not through
    // memory, so that no wide load waits on narrow stores.
    const __m128i column = _mm_cvttps_epi32(_mm_and_ps(tu, inside));
    // The mask zeroes the outside lanes before the conversion, as for the columns, so no NaN or
    // huge value reaches it.
    const __m128i line = _mm_cvttps_epi32(_mm_and_ps(tv, inside));
    const auto origin = [&](int lane, int ixLane, int iyLane) {
        // The row is widened before it is multiplied by srcW, so the product is not limited to int
        // range.
        const ptrdiff_t offset = static_cast<ptrdiff_t>(iyLane + b.oy) * srcW + ixLane + b.ox;
        return src + ((insideMask >> lane) & 1 ? offset : 0);
    };
    const uint8_t* p[4] = {
        origin(0, _mm_cvtsi128_si32(column), _mm_cvtsi128_si32(line)),
        origin(1, _mm_extract_epi32(column, 1), _mm_extract_epi32(line, 1)),
        origin(2, _mm_extract_epi32(column, 2), _mm_extract_epi32(line, 2)),
        origin(3, _mm_extract_epi32(column, 3), _mm_extract_epi32(line, 3)),
    };
    // Each lane's two horizontal neighbours come in one 16-bit read, the left in the low byte.
    const auto pairs = [&](ptrdiff_t offset) {
        const auto pair = [&](int lane) {
            uint16_t v;
            std::memcpy(&v, p[lane] + offset, sizeof v);
            return static_cast<int>(v);
        };
        return _mm_setr_epi32(pair(0), pair(1), pair(2), pair(3));
    };
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    const __m128i top = pairs(0);
    const __m128i bottom = pairs(srcW);
    // A left pixel 0x12 and right pixel 0x34 arrive as 0x3412: the mask leaves 0x12 and the shift
    // by 8 leaves 0x34.
    const __m128 p00 = _mm_cvtepi32_ps(_mm_and_si128(top, lowByte));
    const __m128 p10 = _mm_cvtepi32_ps(_mm_srli_epi32(top, 8));
    const __m128 p01 = _mm_cvtepi32_ps(_mm_and_si128(bottom, lowByte));
    const __m128 p11 = _mm_cvtepi32_ps(_mm_srli_epi32(bottom, 8));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 ax = _mm_sub_ps(u, tu);
    const __m128 ay = _mm_sub_ps(v, tv);
    const __m128 rx = _mm_sub_ps(one, ax);
    const __m128 ry = _mm_sub_ps(one, ay);
    __m128 value = _mm_mul_ps(_mm_mul_ps(rx, ry), p00);
    value = _mm_add_ps(value, _mm_mul_ps(_mm_mul_ps(ax, ry), p10));
    value = _mm_add_ps(value, _mm_mul_ps(_mm_mul_ps(rx, ay), p01));
    value = _mm_add_ps(value, _mm_mul_ps(_mm_mul_ps(ax, ay), p11));
    // Negative fractions can push the blend outside 0 .. 255; clamping before the truncation gives
    // the same bytes as clampToByte.
    value = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    __m128i bytes = _mm_cvttps_epi32(value);
    bytes = _mm_castps_si128(
        _mm_or_ps(_mm_and_ps(inside, _mm_castsi128_ps(bytes)),
                  _mm_andnot_ps(inside, _mm_castsi128_ps(_mm_set1_epi32(kOutside)))));
    // The lanes already hold 0 .. 255, so the saturating packs merely narrow them; the low four
    // bytes are the lanes in order.
    bytes = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes);
    const int packed = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &packed, 4);
}

// One patch point, for columns left over by the groups of four and for patches whose bounds
// failed. The offsets are added after truncation, so they move the block read without touching the
// fractions. A zero d gives an infinity or NaN, which samplePosition turns away.
uint8_t warpPatchSample(const uint8_t* src, int srcW, int srcH, const float H[9], float X, float Y,
                        int ox, int oy) {
    const float d = H[6] * X + H[7] * Y + H[8];
    const float u = (H[0] * X + H[1] * Y + H[2]) / d;
    const float v = (H[3] * X + H[4] * Y + H[5]) / d;
    int ix;
    int iy;
    float ax;
    float ay;
    if (samplePosition(u, ox, srcW, ix, ax) && samplePosition(v, oy, srcH, iy, ay)) {
        return bilinear(src, srcW, ix, iy, ax, ay);
    }
    return kOutside;
}

}  // namespace

// Fills the packed pw x ph patch. H takes centred patch coordinates, shifted by (fx, fy), straight
// to source positions, to which the whole-pixel offset (ox, oy) is then added; no inverse is
// formed.
void warpPatch(const uint8_t* src, int srcW, int srcH, const float H[9], uint8_t* dst, int pw,
               int ph, int ox, int oy, float fx, float fy) {
    const int firstX = firstPatchOffset(pw);
    const int firstY = firstPatchOffset(ph);
    PatchBounds bounds;
    const bool vector = patchBounds(srcW, srcH, ox, oy, bounds);
    LaneHomography lanes;
    for (int i = 0; i < 9; ++i) lanes.h[i] = _mm_set1_ps(H[i]);
    for (int row = 0; row < ph; ++row) {
        const float Y = static_cast<float>(firstY + row) + fy;
        uint8_t* out = dst + static_cast<ptrdiff_t>(row) * pw;
        int col = 0;
        if (vector) {
            // For pw = 10 two groups cover columns 0 .. 7, and the scalar loop below takes 8 and
            // 9.
            for (; col + 4 <= pw; col += 4) {
                // Columns are counted as integers and fx is added once, as in the scalar loop;
                // stepping a float along the row could round differently.
                const __m128 X =
                    _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(firstX + col),
                                                             _mm_setr_epi32(0, 1, 2, 3))),
                               _mm_set1_ps(fx));
                warpPatch4(src, srcW, lanes, X, _mm_set1_ps(Y), bounds, out + col);
            }
        }
        for (; col < pw; ++col) {
            const float X = static_cast<float>(firstX + col) + fx;
            out[col] = warpPatchSample(src, srcW, srcH, H, X, Y, ox, oy);
        }
    }
}

// Warps into columns x0 .. x1 - 1 and rows y0 .. y1 - 1, clipped to dst, whose stride also serves
// as its width. With fill the whole of dst becomes 128 first, even outside the rectangle; without
// it, pixels that find no sample keep their contents.
void warpImageRect(const uint8_t* src, int srcW, int srcH, const float H[9], uint8_t* dst,
                   int dstStride, int dstH, int x0, int y0, int x1, int y1, bool fill) {
    if (fill && dstStride > 0 && dstH > 0) {
        std::memset(dst, kOutside, static_cast<size_t>(dstStride) * static_cast<size_t>(dstH));
    }
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, dstStride);
    y1 = std::min(y1, dstH);
    if (y0 >= y1 || x0 >= x1) return;

    const float h0 = H[0], h1 = H[1], h2 = H[2], h3 = H[3], h4 = H[4], h5 = H[5], h6 = H[6],
                h7 = H[7], h8 = H[8];
    const float det =
        h0 * h4 * h8 + h3 * h7 * h2 + h6 * h1 * h5 - h7 * (h0 * h5) - h4 * h2 * h6 - h8 * (h3 * h1);
    // The inverse, as cofactors over the determinant. For a finite H with det = 0 each entry is
    // infinite or NaN, so u comes out NaN and no pixel is sampled.
    const float g0 = (h4 * h8 - h7 * h5) / det;
    const float g1 = (h7 * h2 - h8 * h1) / det;
    const float g2 = (h1 * h5 - h4 * h2) / det;
    const float g3 = (h6 * h5 - h8 * h3) / det;
    const float g4 = (h0 * h8 - h2 * h6) / det;
    const float g5 = (h3 * h2 - h0 * h5) / det;
    const float g6 = (h3 * h7 - h4 * h6) / det;
    const float g7 = (h6 * h1 - h0 * h7) / det;
    const float g8 = (h0 * h4 - h3 * h1) / det;

    for (int y = y0; y < y1; ++y) {
        const float fy = static_cast<float>(y);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = x0; x < x1; ++x) {
            const float fx = static_cast<float>(x);
            const float w = g8 + (g7 * fy + g6 * fx);
            // A zero w has no finite source point, so the pixel is left as it was.
            if (w == 0.0f) continue;
            int iu;
            int iv;
            float au;
            float av;
            const float u = (g2 + (g1 * fy + g0 * fx)) / w;
            // Testing u before v is computed spares the second division for pixels that miss the
            // source sideways.
            if (!samplePosition(u, 0, srcW, iu, au)) continue;
            const float v = (g5 + (g4 * fy + g3 * fx)) / w;
            if (!samplePosition(v, 0, srcH, iv, av)) continue;
            out[x] = bilinear(src, srcW, iu, iv, au, av);
        }
    }
}

void warpImage(const uint8_t* src, int srcW, int srcH, const float H[9], uint8_t* dst, int dstW,
               int dstH, bool fill) {
    warpImageRect(src, srcW, srcH, H, dst, dstW, dstH, 0, 0, dstW, dstH, fill);
}

// Each point is read in full before its result is written, so out may be the same array as points.
// A zero d yields infinities or NaN, which the caller has to expect.
void mapFourPoints(const float points[8], const float H[9], float out[8]) {
    for (int i = 0; i < 4; ++i) {
        const float x = points[2 * i];
        const float y = points[2 * i + 1];
        const float d = H[6] * x + H[7] * y + H[8];
        out[2 * i] = (H[0] * x + H[1] * y + H[2]) / d;
        out[2 * i + 1] = (H[3] * x + H[4] * y + H[5]) / d;
    }
}

// Like warpImage, but visits only the box around the four mapped source corners. That box encloses
// the mapped image as long as the homography's denominator keeps one sign over the source.
void warpImageBounded(const uint8_t* src, int srcW, int srcH, const float H[9], uint8_t* dst,
                      int dstW, int dstH, bool fill) {
    const float right = static_cast<float>(srcW - 1);
    const float bottom = static_cast<float>(srcH - 1);
    const float corners[8] = {0.0f, 0.0f, 0.0f, bottom, right, bottom, right, 0.0f};
    float mapped[8];
    mapFourPoints(corners, H, mapped);
    constexpr float kInf = std::numeric_limits<float>::infinity();
    float minX = kInf, minY = kInf, maxX = -kInf, maxY = -kInf;
    for (int i = 0; i < 4; ++i) {
        const float x = mapped[2 * i];
        const float y = mapped[2 * i + 1];
        // A NaN coordinate is skipped, so the remaining corners still set the box.
        if (!std::isnan(x)) {
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
        }
        if (!std::isnan(y)) {
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    const int x0 = minX < 0.0f ? 0 : truncToInt(minX + 0.5f);
    const int y0 = minY < 0.0f ? 0 : truncToInt(minY + 0.5f);
    // Limiting maxX to dstW before the conversion keeps a corner far to the right from producing a
    // huge integer.
    const int x1 = truncToInt(std::min(static_cast<float>(dstW), maxX) + 0.5f);
    const int y1 = truncToInt(std::min(static_cast<float>(dstH), maxY) + 0.5f);
    warpImageRect(src, srcW, srcH, H, dst, dstW, dstH, x0, y0, x1, y1, fill);
}

// A holds {a, b, c, d, e, f}, taking source (x, y) to (a x + b y + c, d x + e y + f). Each
// destination pixel has the translation removed and then goes through the inverse of the 2 x 2
// part. Pixels without a sample stay 128.
void warpAffine(const uint8_t* src, int srcW, int srcH, const float A[6], uint8_t* dst, int dstW,
                int dstH) {
    if (dstW <= 0 || dstH <= 0) return;
    std::memset(dst, kOutside, static_cast<size_t>(dstW) * static_cast<size_t>(dstH));
    const float a = A[0], b = A[1], c = A[2], d = A[3], e = A[4], f = A[5];
    // If this is 0 the quotients below are infinite or NaN, samplePosition rejects them, and dst
    // stays all 128.
    const float det = a * e - d * b;
    for (int y = 0; y < dstH; ++y) {
        const float Y = static_cast<float>(y) - f;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstW;
        for (int x = 0; x < dstW; ++x) {
            const float X = static_cast<float>(x) - c;
            int iu;
            int iv;
            float au;
            float av;
            if (!samplePosition((X * e - Y * b) / det, 0, srcW, iu, au)) continue;
            if (!samplePosition((Y * a - X * d) / det, 0, srcH, iv, av)) continue;
            out[x] = bilinear(src, srcW, iu, iv, au, av);
        }
    }
}

// Copies a w x h patch of interleaved channels whose top left corner lies at (fx, fy). On false
// dst is untouched; an empty patch that passes the position tests gives true with nothing written.
bool samplePatchBilinear(const uint8_t* src, uint8_t* dst, int srcW, int srcH, int channels, int w,
                         int h, float fx, float fy) {
    // Written as negations so that NaN is refused along with negative positions.
    if (!(fx >= 0.0f) || !(fy >= 0.0f)) return false;
    // Leaves room for the right and lower neighbours: with srcW = 10 and w = 4, fx = 5.9 passes
    // and reads columns 5 .. 9, while fx = 6 is refused.
    if (static_cast<float>(w) + fx >= static_cast<float>(srcW) ||
        static_cast<float>(h) + fy >= static_cast<float>(srcH)) {
        return false;
    }
    if (h < 1 || w < 1 || channels < 1) return true;
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    const float ax = fx - static_cast<float>(ix);
    const float ay = fy - static_cast<float>(iy);
    // Every pixel shares the same fraction, so the four weights are worked out once for the patch.
    const float w00 = (1.0f - ax) * (1.0f - ay);
    const float w10 = ax * (1.0f - ay);
    const float w01 = (1.0f - ax) * ay;
    const float w11 = ax * ay;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(srcW) * channels;
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(w) * channels;
    const uint8_t* origin = src + (static_cast<ptrdiff_t>(iy) * srcW + ix) * channels;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = origin + y * stride;
        uint8_t* out = dst + y * rowBytes;
        for (ptrdiff_t i = 0; i < rowBytes; ++i) {
            // The neighbour to the right is channels bytes on, so each channel blends only with
            // itself.
            const float sum = w00 * p[i] + w10 * p[i + channels] + w01 * p[i + stride] +
                              w11 * p[i + stride + channels];
            // Non-negative weights: adding a half and truncating rounds to nearest.
            const float rounded = sum + 0.5f;
            out[i] = static_cast<uint8_t>(rounded);
        }
    }
    return true;
}

}  // namespace tarvo
