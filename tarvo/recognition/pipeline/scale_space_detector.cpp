/*
 * Finds corners in a stack of scaled copies of an image and reports them in image pixels,
 * strongest first. Each layer from 1 up passes through a ring test, a thinning among direct
 * neighbours and a comparison with the layers below and above. The thinning depends on the row
 * order in which the ring test emits corners, and the scale comparison needs the whole stack built
 * first. Buffers and the cached ring offsets are shared by all layers, so one detector handles one
 * image at a time; the layers remain after detection for later use.
 */
#include "tarvo/recognition/pipeline/scale_space_detector.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "tarvo/imgproc/resampling/image_resampler.h"
#include "tarvo/imgproc/smoothing/image_smoother.h"

namespace tarvo {

namespace {

// Circle positions (dx, dy) in ring order.
constexpr int32_t kRing[16][2] = {{0, 3},  {1, 3},  {2, 2},  {3, 1},   {3, 0},   {3, -1},
                                  {2, -2}, {1, -3}, {0, -3}, {-1, -3}, {-2, -2}, {-3, -1},
                                  {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};
constexpr int32_t kArc = 10;
// The ring reaches three pixels from its centre, so a centre nearer the edge would read outside
// the image.
constexpr int32_t kRingMargin = 3;
// Wider than the ring because the interpolation in keepScaleMaxima also scores the pixel at
// floor(x) + 1. With x below W - 5 the farthest read is at most column W - 2.
constexpr int32_t kScaleMargin = 5;
constexpr int32_t kMinCorners = 5;
constexpr uint8_t kFirstKernel[3] = {4, 30, 60};
constexpr uint8_t kLayerKernel[3] = {7, 32, 50};

// True when the 16 flags hold a cyclic run of at least 10: bit i of `ten` is set when flags i to
// i + 9 (mod 16) all are, built from runs of 2, 4 and 8.
bool hasArc(uint32_t flags) {
    static_assert(kArc == 10);
    // The second copy lets a run cross from flag 15 to flag 0: flags 14, 15 and 0 to 7 become the
    // unbroken bits 14 to 23, and bit 14 of `ten` is set.
    const uint32_t run = flags | (flags << 16);
    const uint32_t two = run & (run >> 1);
    const uint32_t four = two & (two >> 2);
    const uint32_t eight = four & (four >> 4);
    // Eight flags from i and two from i + 8 make ten. Only the low 16 start positions count, as
    // the higher ones repeat them.
    const uint32_t ten = eight & (two >> 8);
    return (ten & 0xFFFFu) != 0;
}

// The flags of the circle pixels against hi and lo, four pixels per single-precision compare.
void circleFlags(const uint8_t* p, const int32_t* ring, float hi, float lo, uint32_t& brighter,
                 uint32_t& darker) {
    // The aligned load below requires this alignment.
    alignas(16) uint8_t circle[16];
    for (int32_t k = 0; k < 16; ++k) circle[k] = p[ring[k]];
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(circle));
    const __m128 high = _mm_set1_ps(hi), low = _mm_set1_ps(lo);
    const __m128i quarters[4] = {bytes, _mm_srli_si128(bytes, 4), _mm_srli_si128(bytes, 8),
                                 _mm_srli_si128(bytes, 12)};
    brighter = 0;
    darker = 0;
    for (int32_t q = 0; q < 4; ++q) {
        const __m128 c = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(quarters[q]));
        // Each group of four yields four bits, so group 2 fills flags 8 to 11.
        brighter |= uint32_t(_mm_movemask_ps(_mm_cmpgt_ps(c, high))) << (4 * q);
        darker |= uint32_t(_mm_movemask_ps(_mm_cmplt_ps(c, low))) << (4 * q);
    }
}

// Rejects most pixels after a few reads, then tests all 16. A run of ten leaves a gap of six, too
// short to hold two positions that are eight apart, so the early test loses no corner. Comparisons
// are strict: with value 100 and t 6, a ring pixel must exceed 106 or lie below 94. The caller
// keeps p three pixels from every edge.
bool isCorner(const uint8_t* p, const int32_t* ring, float t) {
    const float v = *p;
    const float hi = v + t, lo = v - t;
    // A run of 10 holds position 0 or 8, and position 4 or 12.
    auto bright = [&](int32_t k) { return float(p[ring[k]]) > hi; };
    auto dark = [&](int32_t k) { return float(p[ring[k]]) < lo; };
    const bool maybeBright = (bright(0) || bright(8)) && (bright(4) || bright(12));
    const bool maybeDark = (dark(0) || dark(8)) && (dark(4) || dark(12));
    if (!maybeBright && !maybeDark) return false;
    uint32_t brighter = 0, darker = 0;
    circleFlags(p, ring, hi, lo, brighter, darker);
    return hasArc(brighter) || hasArc(darker);
}

// The first test of isCorner for the four pixels p .. p + 3 at once, in the same single-precision
// arithmetic: bit i is set when pixel p + i may be a corner.
uint32_t cardinalCandidates4(const uint8_t* p, const int32_t* ring, float t) {
    const auto load4 = [](const uint8_t* q) {
        int32_t bytes;
        // Copying the bytes permits any address, whereas reading through an integer pointer would
        // need alignment.
        std::memcpy(&bytes, q, sizeof bytes);
        return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
    };
    const __m128 v = load4(p);
    const __m128 threshold = _mm_set1_ps(t);
    const __m128 hi = _mm_add_ps(v, threshold);
    const __m128 lo = _mm_sub_ps(v, threshold);
    const __m128 c0 = load4(p + ring[0]);
    const __m128 c4 = load4(p + ring[4]);
    const __m128 c8 = load4(p + ring[8]);
    const __m128 c12 = load4(p + ring[12]);
    const __m128 bright = _mm_and_ps(_mm_or_ps(_mm_cmpgt_ps(c0, hi), _mm_cmpgt_ps(c8, hi)),
                                     _mm_or_ps(_mm_cmpgt_ps(c4, hi), _mm_cmpgt_ps(c12, hi)));
    const __m128 dark = _mm_and_ps(_mm_or_ps(_mm_cmplt_ps(c0, lo), _mm_cmplt_ps(c8, lo)),
                                   _mm_or_ps(_mm_cmplt_ps(c4, lo), _mm_cmplt_ps(c12, lo)));
    return uint32_t(_mm_movemask_ps(_mm_or_ps(bright, dark)));
}

// The cardinal test in whole numbers, as a screen. A circle pixel c is brighter than v + t in
// floats when c >= floor(v + t) + 1, and darker than v - t when c <= ceil(v - t) - 1. For
// 0 <= t the integers v + floor(t) and v - floor(t) lie on the near sides of v + t and v - t, so
// the rounded sums never pass them, and both bounds lie at least floor(t) + 1 from v: the sum
// at v = 0 is exact and gives that distance. So c - v >= floor(t) + 1 or v - c >= floor(t) + 1,
// tested in saturating byte lanes sixteen pixels at a time, holds for every pixel that passes
// the single-precision test (and, where a sum rounds up, for a few more, which isCorner then
// turns down). Thresholds below 0 or from 254 on keep the single-precision screen.
struct ByteScreen {
    bool usable = false;
    uint8_t distance = 0;
};

ByteScreen byteScreen(float t) {
    ByteScreen b;
    // Written as a negated range so that a NaN threshold is refused too. Below 254 the distance is
    // at most 254 and fits a byte.
    if (!(0.0f <= t && t < 254.0f)) return b;
    b.usable = true;
    // Pixel values are whole, so a difference above 6 means at least 7: thresholds 6.0 and 6.5
    // both give 7.
    b.distance = uint8_t(int32_t(std::floor(t)) + 1);
    return b;
}

// Bit i is set when pixel p + i may be a corner: every pixel of the 16 that cardinalCandidates4
// would keep, and possibly a few more.
uint32_t cardinalCandidates16(const uint8_t* p, const int32_t* ring, const ByteScreen& b) {
    const auto load = [](const uint8_t* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    const __m128i v = load(p);
    const __m128i distance = _mm_set1_epi8(char(b.distance));
    // x >= limit in unsigned bytes.
    const auto atLeast = [](__m128i x, __m128i limit) {
        // SSE2 has no unsigned byte comparison, but x equals the larger of x and limit exactly
        // when x >= limit.
        return _mm_cmpeq_epi8(_mm_max_epu8(x, limit), x);
    };
    __m128i brighter[4];
    __m128i darker[4];
    // Opposite positions are listed together, so entries 0 and 1 form one "either" pair and
    // entries 2 and 3 the other.
    const int32_t cardinal[4] = {0, 8, 4, 12};
    for (int32_t i = 0; i < 4; ++i) {
        const __m128i c = load(p + ring[cardinal[i]]);
        // Saturating subtraction gives 0 when the difference has the wrong sign, and the distance
        // is at least 1, so such a pixel never passes.
        brighter[i] = atLeast(_mm_subs_epu8(c, v), distance);
        darker[i] = atLeast(_mm_subs_epu8(v, c), distance);
    }
    const __m128i maybeBright = _mm_and_si128(_mm_or_si128(brighter[0], brighter[1]),
                                              _mm_or_si128(brighter[2], brighter[3]));
    const __m128i maybeDark =
        _mm_and_si128(_mm_or_si128(darker[0], darker[1]), _mm_or_si128(darker[2], darker[3]));
    return uint32_t(_mm_movemask_epi8(_mm_or_si128(maybeBright, maybeDark)));
}

struct LayerShape {
    int32_t width;
    int32_t height;
};

// Layer 0 is 4/3 of the image, layer 1 the image itself, layer 2 two thirds, and later ones half
// of the layer two below. For 640 x 480 this gives 853 x 640, 640 x 480, 426 x 320, 320 x 240 and
// 213 x 160. Shapes must be filled in rising order, since the default case reads entry l - 2.
LayerShape layerShape(int32_t l, int32_t w, int32_t h, const LayerShape* shapes) {
    switch (l) {
        case 0: return {int32_t(2.0f * float(w) / 1.5f), int32_t(2.0f * float(h) / 1.5f)};
        case 1: return {w, h};
        case 2: return {int32_t(float(w) / 1.5f), int32_t(float(h) / 1.5f)};
        default: return {shapes[l - 2].width / 2, shapes[l - 2].height / 2};
    }
}

// 2^((l - 1) / 2): the sampling step of odd layers, of even ones before their factor 1.5.
float layerFactor(int32_t l) {
    // Integer division pairs the layers: 1 and 2 give 1, 3 and 4 give 2, 5 and 6 give 4.
    return float(1 << ((l - 1) / 2));
}

}  // namespace

// Turns ring positions into pointer offsets for rows of `stride` bytes; at 640, position 0 is 1920
// and position 4 is 3. They are recomputed only when the stride changes, so every user of the
// shared record must call this with its own image width first.
void fastRingOffsets(DetectorWorkRecord& work, int32_t stride) {
    if (work.stride == stride) return;
    for (int32_t k = 0; k < 16; ++k) work.ringOffsets[k] = kRing[k][1] * stride + kRing[k][0];
    work.stride = stride;
}

// Sums how far ring pixels pass the threshold, separately for each direction, and takes the larger
// sum. A centre of 100 with t 6 and twelve ring pixels at 130 scores 12 * 24 = 288. No run is
// required, so a pixel that is not a corner can score above 0, which lets neighbouring layers be
// scored at any position.
float fastCornerScore(const uint8_t* pixel, const int32_t* ringOffsets, float t) {
    const float p = *pixel;
    float brighter = 0.0f, darker = 0.0f;
    for (int32_t k = 0; k < 16; ++k) {
        const float v = pixel[ringOffsets[k]];
        if (v > p + t) brighter += v - (p + t);
        if (v < p - t) darker += (p - t) - v;
    }
    return std::max(brighter, darker);
}

// Emits corners by rising y and, within a row, rising x; fastScoreSuppress depends on that order.
// A full output ends the scan early and still returns true. Capacity must be at least 1, because
// it is compared after a corner is written.
bool fastDetect(DetectorWorkRecord& work, const uint8_t* image, int32_t x0, int32_t y0,
                int32_t width, int32_t height, int32_t tileWidth, int32_t tileHeight,
                DetectedKeypoint* out, int32_t& count, int32_t capacity, float t) {
    count = 0;
    fastRingOffsets(work, width);
    // The margin is taken from the image, not the tile. Ring reads may cross into the next tile,
    // so adjoining tiles together test each inner pixel once.
    const int32_t yEnd = std::min(y0 + tileHeight, height - kRingMargin);
    const int32_t xEnd = std::min(x0 + tileWidth, width - kRingMargin);
    const int32_t* ring = work.ringOffsets;
    const ByteScreen bytes = byteScreen(t);
    for (int32_t y = std::max(y0, kRingMargin); y < yEnd; ++y) {
        const uint8_t* row = image + size_t(y) * size_t(width);
        // The pixels from `first` on whose bits are set take the full test, in the order of x;
        // true once the output is full.
        const auto takeCorners = [&](int32_t first, uint32_t candidates) {
            while (candidates != 0) {
                // The lowest set bit is the leftmost pixel, and the next line clears it: bits 2
                // and 4 yield first + 2, then first + 4.
                const int32_t at = first + std::countr_zero(candidates);
                candidates &= candidates - 1;
                if (!isCorner(row + at, ring, t)) continue;
                out[count].x = float(at);
                out[count].y = float(y);
                if (++count == capacity) return true;
            }
            return false;
        };
        int32_t x = std::max(x0, kRingMargin);
        // An unusable byte screen skips this loop, and the four-pixel loop then covers the row
        // from its start.
        for (; bytes.usable && x + 16 <= xEnd; x += 16) {
            if (takeCorners(x, cardinalCandidates16(row + x, ring, bytes))) return true;
        }
        // Four pixels at a time through the cardinal test; only those that pass it take the
        // full test.
        for (; x + 4 <= xEnd; x += 4) {
            if (takeCorners(x, cardinalCandidates4(row + x, ring, t))) return true;
        }
        // Handles the last pixels, at most three, that do not fill a group of four.
        for (; x < xEnd; ++x) {
            if (!isCorner(row + x, ring, t)) continue;
            out[count].x = float(x);
            out[count].y = float(y);
            if (++count == capacity) return true;
        }
    }
    return true;
}

// Scores each corner, then drops those beaten by one of their eight neighbours. Only listed
// corners compete, and the comparison is strict, so equal neighbours both stay. Input must be
// ordered by row and then x, and `out` must be a separate array, because later corners still look
// back at earlier ones.
bool fastScoreSuppress(DetectorWorkRecord& work, const uint8_t* image, int32_t width,
                       int32_t height, DetectedKeypoint* corners, int32_t n, float t,
                       DetectedKeypoint* out, int32_t& count, int32_t capacity) {
    count = 0;
    // Fewer than five corners count as none. In cell mode this applies to each cell on its own.
    if (n < kMinCorners) return true;
    if (work.rowCapacity < height) {
        work.rowStart.reset();
        work.rowCapacity = 0;
        try {
            work.rowStart = AllocArray<int32_t>(size_t(height));
        } catch (const std::bad_alloc&) {
            return false;
        }
        work.rowCapacity = height;
    }
    // Holds the index of the first corner in each row, or -1 for none. Corners in rows 4, 4 and 7
    // give entry 4 the value 0 and entry 7 the value 2.
    std::fill(work.rowStart.data(), work.rowStart.data() + height, -1);
    fastRingOffsets(work, width);
    for (int32_t i = 0; i < n; ++i) {
        const auto x = int32_t(corners[i].x), y = int32_t(corners[i].y);
        if (i == 0 || int32_t(corners[i - 1].y) != y) work.rowStart[size_t(y)] = i;
        corners[i].score =
            fastCornerScore(image + size_t(y) * size_t(width) + size_t(x), work.ringOffsets, t);
    }
    // Does a corner of row `row` at x - 1 .. x + 1 beat `score`?
    auto beatenInRow = [&](int32_t row, int32_t x, float score) {
        if (row < 0 || row >= height || work.rowStart[size_t(row)] < 0) return false;
        for (int32_t j = work.rowStart[size_t(row)]; j < n && int32_t(corners[j].y) == row; ++j) {
            const auto cx = int32_t(corners[j].x);
            // x rises within a row, so nothing further on can be a neighbour.
            if (cx > x + 1) break;
            if (cx >= x - 1 && corners[j].score > score) return true;
        }
        return false;
    };
    for (int32_t i = 0; i < n && count < capacity; ++i) {
        const DetectedKeypoint& c = corners[i];
        const auto x = int32_t(c.x), y = int32_t(c.y);
        // A direct left or right neighbour can only be the adjacent list entry, so no search of
        // the row is needed.
        const bool left = i > 0 && int32_t(corners[i - 1].y) == y &&
                          int32_t(corners[i - 1].x) == x - 1 && corners[i - 1].score > c.score;
        const bool right = i + 1 < n && int32_t(corners[i + 1].y) == y &&
                           int32_t(corners[i + 1].x) == x + 1 && corners[i + 1].score > c.score;
        if (left || right || beatenInRow(y - 1, x, c.score) || beatenInRow(y + 1, x, c.score)) {
            continue;
        }
        out[count].x = c.x;
        out[count].y = c.y;
        out[count].score = c.score;
        ++count;
    }
    return true;
}

// Strongest first; the order among equal scores is unspecified.
void sortKeypointsByScore(DetectedKeypoint* k, int32_t n) {
    std::sort(k, k + n, [](const DetectedKeypoint& a, const DetectedKeypoint& b) {
        return a.score > b.score;
    });
}

ScaleSpaceDetector::ScaleSpaceDetector()
    : corners(kCapacity),
      suppressed(kCapacity),
      accepted(kCapacity),
      layerBest(kCapacity),
      allBest(kCapacity) {}

int32_t ScaleSpaceDetector::setCellSize(int32_t width, int32_t height) {
    // A size below 1 leaves both the stored size and the mode as they were.
    if (width < 1 || height < 1) return 0;
    cellWidth = width;
    cellHeight = height;
    cellMode = true;
    return 1;
}

bool ScaleSpaceDetector::clearCellSize() {
    cellMode = false;
    return true;
}

// Refreshes the ring offsets because neighbouring layers have different widths. The position must
// be at least three pixels from each edge, which the margins in keepScaleMaxima ensure.
float ScaleSpaceDetector::scoreAt(int32_t layer, int32_t x, int32_t y) {
    const Volume<uint8_t>& v = layers[size_t(layer)];
    fastRingOffsets(work, int32_t(v.width()));
    return fastCornerScore(v.data() + size_t(y) * v.width() + size_t(x), work.ringOffsets,
                           threshold);
}

// Keeps a corner only if its score is at least that of the same place in the layer below and the
// layer above, then converts it to image coordinates. Results are appended to `accepted` from
// `total` on. A corner whose counterpart lies too near a neighbouring layer's edge is dropped,
// since it cannot be compared.
void ScaleSpaceDetector::keepScaleMaxima(int32_t layer, int32_t n, int32_t& total) {
    const int32_t L = layer;
    const bool odd = (L & 1) != 0;
    const bool last = L == layerCount - 1;
    const auto W = int32_t(layers[size_t(L)].width()), H = int32_t(layers[size_t(L)].height());
    for (int32_t i = 0; i < n && total < capacity; ++i) {
        const float s = suppressed[size_t(i)].score;
        const auto xi = int32_t(suppressed[size_t(i)].x), yi = int32_t(suppressed[size_t(i)].y);
        if (xi < kScaleMargin || xi > W - kScaleMargin || yi < kScaleMargin ||
            yi > H - kScaleMargin) {
            continue;
        }
        float sLow = 0.0f;
        if (L >= 1) {
            // The size ratio to the layer below alternates: x 300 in layer 1 is 400 in layer 0,
            // while x 200 in layer 2 is 300 in layer 1.
            const float f = odd ? 2.0f / 1.5f : 1.5f;
            const float xl = float(xi) * f, yl = float(yi) * f;
            const auto Wl = float(layers[L - 1].width());
            const auto Hl = float(layers[L - 1].height());
            if (!(xl > float(kScaleMargin) && xl < Wl - float(kScaleMargin) &&
                  yl > float(kScaleMargin) && yl < Hl - float(kScaleMargin))) {
                continue;
            }
            const auto x0 = int32_t(std::floor(xl)), y0 = int32_t(std::floor(yl));
            const float fx = xl - float(x0), fy = yl - float(y0);
            const float s00 = scoreAt(L - 1, x0, y0), s10 = scoreAt(L - 1, x0 + 1, y0);
            const float s01 = scoreAt(L - 1, x0, y0 + 1), s11 = scoreAt(L - 1, x0 + 1, y0 + 1);
            // Blends the four surrounding scores, as the position below usually falls between
            // pixels.
            sLow = (1.0f - fx) * (1.0f - fy) * s00 + fx * (1.0f - fy) * s10 +
                   (1.0f - fx) * fy * s01 + fx * fy * s11;
            if (!(sLow <= s)) continue;
        }
        float sUp = 0.0f;
        if (!last) {
            // Upward the position is truncated to one pixel instead of blended: x 300 in layer 1
            // is 200 in layer 2, and x 200 in layer 2 is 150 in layer 3. The last layer has
            // nothing above it and skips this test.
            const auto xu = int32_t(odd ? float(xi) / 1.5f : float(xi) * 0.75f);
            const auto yu = int32_t(odd ? float(yi) / 1.5f : float(yi) * 0.75f);
            const auto Wu = int32_t(layers[L + 1].width());
            const auto Hu = int32_t(layers[L + 1].height());
            if (!(xu > kScaleMargin && xu < Wu - kScaleMargin && yu > kScaleMargin &&
                  yu < Hu - kScaleMargin)) {
                continue;
            }
            sUp = scoreAt(L + 1, xu, yu);
            if (!(sUp <= s)) continue;
        }
        DetectedKeypoint& k = accepted[size_t(total)];
        k.layerX = xi;
        k.layerY = yi;
        k.layer = L;
        k.spareInt = 0;
        k.spareFloat = 0.0f;
        k.score = s;
        const float f = layerFactor(L);
        // Back to image pixels: x 100 becomes 200 from layer 3 and 300 from layer 4.
        k.x = odd ? float(xi) * f : float(xi) * f * 1.5f;
        k.y = odd ? float(yi) * f : float(yi) * f * 1.5f;
        float d = 0.0f;
        if (L != 0 && !last) {
            // Peak of the parabola through the three scores at steps -1, 0 and 1. Scores 20, 40
            // and 30 give q = -60 and d = 1/6, leaning towards the layer above. As s is no smaller
            // than either neighbour, d stays within half a step; q is 0 when all three are equal.
            const float q = 2.0f * sLow + 2.0f * sUp - 4.0f * s;
            d = q != 0.0f ? (sLow - sUp) / q : 0.0f;
        }
        const float up = odd ? 1.5f : 1.33f, down = odd ? 1.33f : 1.5f;
        // Turns the fractional step into a size factor using the ratio to the layer it leans to: d
        // = 1/6 on an odd layer gives about 1.07.
        k.layerScale = std::pow(d >= 0.0f ? up : down, d);
        // The layer's size relative to the image: with d = 0, layer 3 gives 1/2 and layer 4 gives
        // 1/3.
        k.scale = odd ? 1.0f / (f * k.layerScale) : 1.0f / (f * k.layerScale) / 1.5f;
        ++total;
    }
}

// Fills the stack from bottom to top and sets layerCount to the number of finished layers.
// Allocation failures are thrown and caught in detect.
void ScaleSpaceDetector::buildLayers(const uint8_t* image, int32_t w, int32_t h, int32_t channels) {
    if (!layers) layers = AllocArray<Volume<uint8_t>>(kLayerCount);
    // The area of layer 0, 16/9 of the image and the largest of the stack, so both buffers serve
    // every layer.
    const auto need = int32_t(2.0f * float(w) / 1.5f * (2.0f * float(h) / 1.5f));
    if (bufferCapacity < need) {
        greyBuffer.reset();
        smoothBuffer.reset();
        // Zeroed before allocating, so that a throw leaves no capacity recorded for arrays that
        // are gone.
        bufferCapacity = 0;
        greyBuffer = AllocArray<uint8_t>(size_t(need));
        smoothBuffer = AllocArray<uint8_t>(size_t(need));
        bufferCapacity = need;
    }
    const size_t pixels = size_t(w) * size_t(h);
    if (channels == 3) {
        // Three-channel input is read as three whole planes in succession, not as interleaved
        // pixels. For any other channel count the first plane is taken as grey.
        const uint8_t *r = image, *g = image + pixels, *b = image + 2 * pixels;
        for (size_t i = 0; i < pixels; ++i) {
            const float v =
                0.212671f * float(r[i]) + 0.71516f * float(g[i]) + 0.072169f * float(b[i]);
            greyBuffer[i] = uint8_t(std::clamp(v, 0.0f, 255.0f));
        }
    } else {
        std::memcpy(greyBuffer.data(), image, pixels);
    }

    LayerShape shapes[kLayerCount];
    for (int32_t l = 0; l < kLayerCount; ++l) shapes[l] = layerShape(l, w, h, shapes);
    const ImageSmoother smoother;
    const ImageResampler resampler;
    // Sized for layer 0, the largest, and then reused for the smaller ones.
    const uint32_t scratch = smoother.smoothScratchSize(shapes[0].width, shapes[0].height, 5);
    if (filterScratchSize < scratch) {
        filterScratch.reset();
        filterScratchSize = 0;
        filterScratch = AllocArray<uint8_t>(scratch);
        filterScratchSize = scratch;
    }

    layerCount = 0;
    // A layer too small to smooth ends the stack; the layers above it would be made from it.
    for (int32_t l = 0; l < kLayerCount; ++l) {
        const LayerShape s = shapes[l];
        if (s.width < 3 || s.height < 3) break;
        Volume<uint8_t>& layer = layers[size_t(l)];
        layer.resize(uint32_t(s.width), uint32_t(s.height), 1);
        if (l == 0) {
            resampler.resizeBilinearPlanes(layer.data(), s.width, s.height, greyBuffer.data(), w, h,
                                           1);
        } else if (l == 1) {
            if (!smoother.smoothU8(greyBuffer.data(), w, h, smoothBuffer.data(), kFirstKernel, 5,
                                   filterScratch.data())) {
                break;
            }
            std::memcpy(layer.data(), smoothBuffer.data(), pixels);
        } else {
            // The layer two below, smoothed, at every second pixel of every second row.
            const Volume<uint8_t>& from = layers[l - 2];
            const auto fw = int32_t(from.width()), fh = int32_t(from.height());
            // From here on greyBuffer is overwritten as an intermediate, so layers 0 and 1, which
            // read the grey image from it, must be made first.
            if (!smoother.smoothU8Decimated(from.data(), fw, fh, greyBuffer.data(), s.width,
                                            s.height, kLayerKernel, filterScratch.data())) {
                break;
            }
            if (!smoother.smoothU8(greyBuffer.data(), s.width, s.height, layer.data(), kLayerKernel,
                                   5, filterScratch.data())) {
                break;
            }
        }
        // Counted only once complete, so a break above leaves the unfinished layer out.
        layerCount = l + 1;
    }
}

// Processes the layer as a whole and appends to `accepted` after the `total` keypoints of earlier
// layers.
int32_t ScaleSpaceDetector::detectLayer(int32_t l, int32_t total) {
    const Volume<uint8_t>& layer = layers[size_t(l)];
    const auto W = int32_t(layer.width()), H = int32_t(layer.height());
    int32_t raw = 0, thinned = 0;
    fastDetect(work, layer.data(), 0, 0, W, H, W, H, corners.data(), raw, capacity, threshold);
    if (!fastScoreSuppress(work, layer.data(), W, H, corners.data(), raw, threshold,
                           suppressed.data(), thinned, capacity)) {
        // Suppression fails only when its row table cannot be allocated, so the failure joins the
        // memory path in detect.
        throw std::bad_alloc();
    }
    keepScaleMaxima(l, thinned, total);
    return total;
}

// Gives every cell an equal share so that one textured area cannot use up the whole allowance. For
// 100 x 100 cells on a 640 x 480 image, layer 3 gets 50 x 50 cells, 7 by 5 of them, and with
// maxCount 4096 the quota is 117 each. More cells than maxCount makes the quota 0.
int32_t ScaleSpaceDetector::detectLayerByCells(int32_t l, int32_t w, int32_t h, int32_t maxCount,
                                               int32_t total) {
    const Volume<uint8_t>& layer = layers[size_t(l)];
    const auto W = int32_t(layer.width()), H = int32_t(layer.height());
    const auto cw = int32_t(float(cellWidth) * float(W) / float(w));
    const auto ch = int32_t(float(cellHeight) * float(H) / float(h));
    if (cw < 1 || ch < 1) return total;
    const int32_t nx = (W + cw - 1) / cw, ny = (H + ch - 1) / ch;
    const int32_t quota = maxCount / (nx * ny);
    int32_t layerTotal = 0;
    for (int32_t cy = 0; cy < ny; ++cy) {
        for (int32_t cx = 0; cx < nx; ++cx) {
            int32_t raw = 0, thinned = 0, kept = 0;
            // Only this cell's corners are listed, so the thinning below does not compare
            // neighbours across a cell border.
            fastDetect(work, layer.data(), cx * cw, cy * ch, W, H, cw, ch, corners.data(), raw,
                       capacity, threshold);
            if (!fastScoreSuppress(work, layer.data(), W, H, corners.data(), raw, threshold,
                                   suppressed.data(), thinned, capacity)) {
                throw std::bad_alloc();
            }
            // `kept` starts at 0, so each cell overwrites `accepted`; its best are copied to
            // layerBest before the next cell begins.
            keepScaleMaxima(l, thinned, kept);
            sortKeypointsByScore(accepted.data(), kept);
            const int32_t take = std::min({kept, quota, capacity - layerTotal});
            std::copy(accepted.data(), accepted.data() + take, layerBest.data() + layerTotal);
            layerTotal += take;
        }
    }
    sortKeypointsByScore(layerBest.data(), layerTotal);
    // One layer supplies at most half of maxCount, which leaves room for keypoints of other
    // scales.
    const int32_t take = std::min({layerTotal, maxCount / 2, capacity - total});
    std::copy(layerBest.data(), layerBest.data() + take, allBest.data() + total);
    return total + take;
}

// A null or empty image is a success with no keypoints; false means that memory ran out. The input
// is copied into the layers, so it is not needed after the call.
bool ScaleSpaceDetector::detect(const uint8_t* image, int32_t width, int32_t height,
                                int32_t channels, DetectedKeypoint* out, int32_t& count,
                                int32_t maxCount) {
    count = 0;
    if (image == nullptr || width < 1 || height < 1) return true;
    try {
        buildLayers(image, width, height, channels);
        int32_t total = 0;
        // Layer 0 yields no keypoints itself and serves only as the lower neighbour of layer 1.
        for (int32_t l = 1; l < layerCount && total < capacity; ++l) {
            total = cellMode ? detectLayerByCells(l, width, height, maxCount, total)
                             : detectLayer(l, total);
        }
        // Cell mode gathers its results in allBest, because `accepted` holds just the last cell
        // there.
        DetectedKeypoint* found = cellMode ? allBest.data() : accepted.data();
        sortKeypointsByScore(found, total);
        count = std::max(0, std::min(total, maxCount));
        std::copy(found, found + count, out);
    } catch (const std::bad_alloc&) {
        // Discards the partly built stack, so no layer is counted as valid after a failure.
        layerCount = 0;
        count = 0;
        return false;
    }
    return true;
}

}  // namespace tarvo
