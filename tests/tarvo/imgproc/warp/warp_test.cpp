/*
 * Checks image warping and its helpers: sampling a patch through a homography, drawing whole,
 * clipped or bounded images, affine warps, bilinear patches, and the photometric, scaling, pasting
 * and bit-string functions. The direction of the map matters when adding cases: warpPatch takes
 * patch coordinates to source coordinates, whereas warpImage and warpAffine take source
 * coordinates to the destination. Bilinear reads need a right and a lower neighbour, so the last
 * column and row are not sampled, and such pixels become 128 or keep their old value depending on
 * the call. Identity and shift maps give exact expectations, and general perspective maps are
 * compared with a scalar formula.
 */
#include "tarvo/imgproc/warp/warp.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo/base/random.h"
#include "tarvo/imgproc/warp/bit_string.h"
#include "tarvo/imgproc/warp/homography_scaling.h"
#include "tarvo/imgproc/warp/photometric.h"
#include "tarvo/imgproc/warp/region_paste.h"
#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

using testing::randomBytes;

// Matrices are row-major, so entries 2 and 5 hold the translation and entries 6 to 8 the divisor.
constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(WarpPatch, IdentityCopiesTheBlockAroundTheOffsetAndFillsOutsideWith128) {
    const int w = 12, h = 9;
    const auto src = randomBytes(w * h, 1);
    const auto at = [&](int x, int y) { return src[size_t(y) * w + x]; };
    uint8_t odd[9];
    // A 3 x 3 patch covers offsets -1 to 1, so its top left pixel reads (5 - 1, 4 - 1).
    warpPatch(src.data(), w, h, kIdentity, odd, 3, 3, 5, 4, 0.0f, 0.0f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(odd[y * 3 + x], at(4 + x, 3 + y));
    uint8_t even[16];
    // An even patch has no middle pixel. It covers offsets -1 to 2, so it starts at the same
    // source pixel as the 3 x 3 one and extends further right and down.
    warpPatch(src.data(), w, h, kIdentity, even, 4, 4, 5, 4, 0.0f, 0.0f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(even[y * 4 + x], at(4 + x, 3 + y));
    // The last column is never sampled.
    warpPatch(src.data(), w, h, kIdentity, odd, 3, 3, w - 1, 4, 0.0f, 0.0f);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(odd[y * 3 + 0], at(w - 2, 3 + y));
        EXPECT_EQ(odd[y * 3 + 1], 128);
        EXPECT_EQ(odd[y * 3 + 2], 128);
    }
}

// One patch sample as the formula reads, in single precision.
uint8_t referenceSample(const std::vector<uint8_t>& src, int w, int h, const float H[9], float X,
                        float Y, int ox, int oy) {
    const float d = H[6] * X + H[7] * Y + H[8];
    const float u = (H[0] * X + H[1] * Y + H[2]) / d;
    const float v = (H[3] * X + H[4] * Y + H[5]) / d;
    // The offset is added after truncation and in double, so a large offset or coordinate loses no
    // whole pixels.
    const double cu = double(std::trunc(u)) + ox, cv = double(std::trunc(v)) + oy;
    // Written as a negated range test so that NaN, for which every comparison is false, also
    // yields 128. It must precede the casts to int, which are undefined for values out of range.
    if (!(cu >= 0 && cu < w - 1 && cv >= 0 && cv < h - 1)) return 128;
    const int ix = int(cu), iy = int(cv);
    // The fraction is taken from the truncated value, not the floor. For u between -1 and 0 it is
    // negative, so the weights extrapolate and the sum can leave 0 to 255.
    const float ax = u - std::trunc(u), ay = v - std::trunc(v);
    const auto p = [&](int x, int y) { return float(src[size_t(y) * w + x]); };
    const float value = (1 - ax) * (1 - ay) * p(ix, iy) + ax * (1 - ay) * p(ix + 1, iy) +
                        (1 - ax) * ay * p(ix, iy + 1) + ax * ay * p(ix + 1, iy + 1);
    // The clamp comes before the cast, and the cast drops the fraction instead of rounding.
    return value <= 0 ? 0 : value >= 255 ? 255 : uint8_t(value);
}

TEST(WarpPatch, AgreesWithTheFormulaForPerspectiveMapsAtEveryPatchSize) {
    const int w = 40, h = 30;
    const auto src = randomBytes(w * h, 11);
    const auto jitter = testing::randomFloats(200, 12, -1.0f, 1.0f);
    size_t next = 0;
    for (int n = 1; n <= 12; ++n) {
        for (int trial = 0; trial < 12; ++trial) {
            // The perspective terms stay small: patch coordinates remain below about 8 in size, so
            // the divisor keeps within roughly 0.85 to 1.15 and does not come near zero.
            const float H[9] = {
                1.0f + 0.3f * jitter[next], 0.2f * jitter[next + 1],        3.0f * jitter[next + 2],
                0.2f * jitter[next + 3],    1.0f + 0.3f * jitter[next + 4], 3.0f * jitter[next + 5],
                0.01f * jitter[next + 6],   0.01f * jitter[next + 7],       1.0f};
            // The index stays at 189 or below, so the eight values read from it end at 196, inside
            // the 200 available.
            next = (next + 8) % 190;
            // The offsets run from -3 to 39 across and from -3 to 32 down, so patches lie inside,
            // across and beyond the image edges.
            const int ox = (trial * 7) % (w + 6) - 3, oy = (trial * 5) % (h + 6) - 3;
            const float fx = 0.37f * trial - 2.0f, fy = -0.21f * trial + 1.0f;
            std::vector<uint8_t> patch(size_t(n) * n);
            warpPatch(src.data(), w, h, H, patch.data(), n, n, ox, oy, fx, fy);
            const int first = n % 2 ? -(n >> 1) : -((n - 1) >> 1);
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < n; ++x) {
                    // The comparison is exact, and the result is truncated, so even a different
                    // order of the float operations could change a byte here.
                    ASSERT_EQ(patch[size_t(y) * n + x],
                              referenceSample(src, w, h, H, float(first + x) + fx,
                                              float(first + y) + fy, ox, oy))
                        << "n " << n << " trial " << trial << " at " << x << "," << y;
                }
            }
        }
    }
    // Offsets too large for exact float bounds take the plain path and still find nothing.
    uint8_t patch[16];
    warpPatch(src.data(), w, h, kIdentity, patch, 4, 4, 1 << 30, 0, 0.0f, 0.0f);
    for (uint8_t v : patch) EXPECT_EQ(v, 128);
}

TEST(WarpPatch, HalfPixelShiftsTruncateTheAverageAndExtrapolationIsClamped) {
    const int w = 6, h = 4;
    const std::vector<uint8_t> src = {0, 255, 10, 11, 200, 7,  //
                                      0, 255, 20, 21, 100, 7,  //
                                      0, 255, 30, 31, 50,  7,  //
                                      0, 255, 40, 41, 25,  7};
    // The translation belongs to the patch-to-source map, so +0.5 moves the sample half a pixel to
    // the right in the source.
    const float shift[9] = {1, 0, 0.5f, 0, 1, 0, 0, 0, 1};
    uint8_t one;
    warpPatch(src.data(), w, h, shift, &one, 1, 1, 0, 1, 0.0f, 0.0f);
    EXPECT_EQ(one, 127);  // (0 + 255) / 2 = 127.5, truncated
    // u = -0.5: truncates to column 0 with a fraction of -0.5, extrapolating 0 - 0.5 * 255.
    const float left[9] = {1, 0, -0.5f, 0, 1, 0, 0, 0, 1};
    warpPatch(src.data(), w, h, left, &one, 1, 1, 0, 1, 0.0f, 0.0f);
    EXPECT_EQ(one, 0);
    // ... and from 200 towards 7 beyond 255 from the other side: 255 + 0.5 * 245 clamps to 255.
    const float back[9] = {1, 0, -0.5f, 0, 1, 0, 0, 0, 1};
    const std::vector<uint8_t> bright = {255, 10, 0, 255, 10, 0};
    warpPatch(bright.data(), 3, 2, back, &one, 1, 1, 0, 0, 0.0f, 0.0f);
    EXPECT_EQ(one, 255);
}

TEST(WarpPatch, DegenerateOrHugeMappingsSampleNothing) {
    const int w = 16, h = 16;
    const auto src = randomBytes(w * h, 2);
    // Dividing by zero gives infinities or NaN. The other maps give coordinates beyond 32-bit
    // integers, such as -3e9, or NaN directly, so the range test has to happen before a conversion
    // to int.
    const float zeroDivisor[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    const float huge[9] = {1, 0, 1e30f, 0, 1, 1e30f, 0, 0, 1};
    const float hugeNegative[9] = {1, 0, -3e9f, 0, 1, -3e9f, 0, 0, 1};
    const float notANumber[9] = {kNaN, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const float* H : {zeroDivisor, huge, hugeNegative, notANumber}) {
        uint8_t patch[64];
        warpPatch(src.data(), w, h, H, patch, 8, 8, 8, 8, 0.0f, 0.0f);
        for (uint8_t v : patch) EXPECT_EQ(v, 128);
    }
}

TEST(WarpImage, IdentityCopiesAllButTheLastColumnAndRow) {
    const int w = 9, h = 7;
    const auto src = randomBytes(w * h, 3);
    std::vector<uint8_t> dst(w * h, 0);
    // With the last argument true, pixels without a source sample are set to 128; with false, as
    // in the tests below, they keep their value.
    warpImage(src.data(), w, h, kIdentity, dst.data(), w, h, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(dst[y * w + x], x < w - 1 && y < h - 1 ? src[y * w + x] : 128)
                << x << "," << y;
}

TEST(WarpImage, RectanglesAreClippedAndDegenerateMapsSkipEveryPixel) {
    const int w = 8, h = 8;
    const auto src = randomBytes(w * h, 4);
    std::vector<uint8_t> dst(w * h, 9);
    // The rectangle reaches far beyond the image on all sides and must be cut to 8 x 8 before the
    // loop writes anything.
    warpImageRect(src.data(), w, h, kIdentity, dst.data(), w, h, -100, -100, 1000, 1000, false);
    for (int y = 0; y < h - 1; ++y)
        for (int x = 0; x < w - 1; ++x) EXPECT_EQ(dst[y * w + x], src[y * w + x]);
    // The second row is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0 and there is no
    // inverse to find source pixels with.
    const float singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
    std::vector<uint8_t> untouched(w * h, 9);
    warpImageRect(src.data(), w, h, singular, untouched.data(), w, h, 0, 0, w, h, false);
    EXPECT_EQ(untouched, std::vector<uint8_t>(w * h, 9));
}

TEST(WarpImage, BoundedWarpTouchesOnlyTheMappedBox) {
    const int w = 20, h = 10, dw = 40;
    const auto src = randomBytes(w * h, 5);
    const float shift[9] = {1, 0, 10, 0, 1, 0, 0, 0, 1};
    std::vector<uint8_t> dst(dw * h, 0);
    warpImageBounded(src.data(), w, h, shift, dst.data(), dw, h, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < dw; ++x) {
            // Source columns 0 to 18 land on 10 to 28. Source column 19 is the last one and is not
            // sampled, which makes w + 8 the right limit.
            const bool touched = x >= 10 && x <= w + 8 && y < h - 1;
            EXPECT_EQ(dst[y * dw + x], touched ? src[y * w + x - 10] : 0) << x << "," << y;
        }
    }
    // Far outside, or with corners at infinity, nothing is drawn and nothing overflows.
    const float away[9] = {1, 0, -1e20f, 0, 1, 1e20f, 0, 0, 1};
    const float infinite[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    for (const float* H : {away, infinite}) {
        std::vector<uint8_t> out(dw * h, 3);
        warpImageBounded(src.data(), w, h, H, out.data(), dw, h, false);
        EXPECT_EQ(out, std::vector<uint8_t>(dw * h, 3));
    }
}

TEST(WarpAffine, IdentityCopiesAndTheRestIs128) {
    const int w = 7, h = 5;
    const auto src = randomBytes(w * h, 6);
    // The map moves the source two right and one down, so destination (x, y) reads (x - 2, y - 1).
    const float A[6] = {1, 0, 2, 0, 1, 1};
    std::vector<uint8_t> dst(w * h, 0);
    warpAffine(src.data(), w, h, A, dst.data(), w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int u = x - 2, v = y - 1;
            const bool inside = u >= 0 && u < w - 1 && v >= 0 && v < h - 1;
            EXPECT_EQ(dst[y * w + x], inside ? src[v * w + u] : 128);
        }
    }
}

TEST(SamplePatchBilinear, RoundsTheWeightedSumAndRefusesPatchesThatLeave) {
    const int w = 6, h = 5, c = 3;
    const auto src = randomBytes(w * h * c, 7);
    std::vector<uint8_t> dst(3 * 2 * c);
    ASSERT_TRUE(samplePatchBilinear(src.data(), dst.data(), w, h, c, 3, 2, 1.0f, 2.0f));
    // The channels are interleaved. Starting at (1, 2) skips two rows of w * c bytes and one pixel
    // of c bytes.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 3 * c; ++i) EXPECT_EQ(dst[y * 3 * c + i], src[(y + 2) * w * c + c + i]);
    ASSERT_TRUE(samplePatchBilinear(src.data(), dst.data(), w, h, c, 3, 2, 0.5f, 0.0f));
    // Halfway between two pixels the neighbour of the same channel is c = 3 bytes on. Adding 0.5
    // rounds to nearest, unlike warpPatch, which truncates.
    EXPECT_EQ(dst[0], int((src[0] + src[3]) * 0.5f + 0.5f));
    // At x = 3 the patch itself would fit in columns 3 to 5, but its right neighbour would be
    // column 6 of a width of 6. In the same way y = 3 needs row 5 of 5.
    const float refused[][2] = {{-0.1f, 0}, {0, -1}, {3.0f, 0}, {0, 3.0f}, {kNaN, 0}, {0, 1e30f}};
    for (const auto& f : refused) {
        EXPECT_FALSE(samplePatchBilinear(src.data(), dst.data(), w, h, c, 3, 2, f[0], f[1]));
    }
}

TEST(Photometric, GainAndBiasRoundAndClamp) {
    const struct {
        float gain, bias;
        uint8_t in, out;
    } cases[] = {{1, -0.6f, 0, 0}, {1, -0.6f, 1, 0}, {2, 0, 200, 255}, {0.5f, 0, 3, 2},
                 {1, 300, 0, 255}, {-1, 0, 10, 0},   {kNaN, 0, 10, 0}};
    for (const auto& c : cases) {
        // Nineteen pixels are no multiple of 4, 8 or 16, so a loop working in blocks of these
        // sizes has a remainder to handle.
        std::vector<uint8_t> pixels(19, c.in);
        adjustImageGainBias(pixels.data(), 19, 1, c.gain, c.bias);
        EXPECT_EQ(pixels, std::vector<uint8_t>(19, c.out)) << c.gain << " " << c.bias;
    }
}

TEST(Photometric, NoiseDrawsOncePerPixelAndRepeatsWithTheSeed) {
    // Starting values of 1 to 254 leave room to subtract one, so clamping at 0 cannot blur the
    // check below.
    const auto src = randomBytes(64, 8, 1, 254);
    auto first = src, second = src;
    randomSeed(42);
    addImageNoise(first.data(), 8, 8, 1);
    randomSeed(42);
    addImageNoise(second.data(), 8, 8, 1);
    EXPECT_EQ(first, second);
    for (size_t i = 0; i < src.size(); ++i) {
        EXPECT_TRUE(first[i] == src[i] || first[i] == src[i] - 1) << i;
    }
    std::vector<uint8_t> edges = {0, 255};
    addImageNoise(edges.data(), 2, 1, 100);
    auto unchanged = src;
    addImageNoise(unchanged.data(), 8, 8, 0);
    EXPECT_EQ(unchanged, src);
}

TEST(HomographyScaling, HalvingThenDoublingGivesBackTheHomography) {
    const float H[9] = {1.5f, 0.25f, 3.0f, -0.5f, 2.0f, 7.0f, 0.001f, 0.002f, 1.0f};
    float half[9], back[9];
    halveHomography(H, half);
    // Halving maps an output coordinate u to 0.5 * u - 0.25, which gives 1.25 here. The -0.25
    // keeps pixel centres aligned: the midpoint 0.5 between pixels 0 and 1 becomes pixel 0.
    EXPECT_FLOAT_EQ(half[2], 0.5f * 3.0f - 0.25f * 1.0f);
    doubleHomography(half, back);
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(back[i], H[i]);
}

TEST(RegionPaste, ReplicatesTheBlockEdgesOutward) {
    const std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6};  // 3 x 2
    std::vector<uint8_t> dst(7 * 5, 0);
    pasteRegion(block.data(), 3, 2, 1, dst.data(), 7, 5);
    // The block lands at column 1, row 1. Cells beside it take the nearest block column, cells
    // above or below the nearest row, and the corner areas the nearest corner.
    const std::vector<uint8_t> expected = {1, 1, 2, 3, 3, 3, 3,  //
                                           1, 1, 2, 3, 3, 3, 3,  //
                                           4, 4, 5, 6, 6, 6, 6,  //
                                           4, 4, 5, 6, 6, 6, 6,  //
                                           4, 4, 5, 6, 6, 6, 6};
    EXPECT_EQ(dst, expected);
}

TEST(BitString, OrdersNeighboursAndWrapsAround) {
    const float v[4] = {3, 2, 1, 0};
    uint8_t bits[1] = {0};
    ASSERT_TRUE(bitStringFromFloats(v, 4, bits));
    // A bit is set when an entry is greater than the next one. The first comparison ends up
    // highest: 3 > 2, 2 > 1, 1 > 0, then 0 > 3 around the end gives 1110.
    EXPECT_EQ(bits[0], 0x0E);
    const float nine[9] = {9, 8, 7, 6, 5, 4, 3, 2, 10};
    // The second byte receives a single bit and is shifted, not cleared, so old bits remain: 0xA0
    // becomes 0x41. Callers that want zeros above a partial byte must clear it beforehand.
    uint8_t two[2] = {0, 0xA0};
    ASSERT_TRUE(bitStringFromFloats(nine, 9, two));
    EXPECT_EQ(two[0], 0xFE);                      // 8 comparisons, the last 2 > 10 false
    EXPECT_EQ(two[1], uint8_t((0xA0 << 1) | 1));  // 10 > 9 wraps into the partial byte
}

}  // namespace
}  // namespace tarvo
