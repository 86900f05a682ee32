/*
 * Checks the byte smoothing layer by layer: mirror padding, the single row and column passes, the
 * complete pad-smooth-crop call, its decimated form, and the halving filter. The passes are
 * compared with slow scalar references that start from the destination's earlier contents, so
 * pixels that must stay untouched are checked together with the filtered ones. The later tests
 * then build their expectation from the library's own passes or from its full-size result, and so
 * rely on the earlier tests holding. Each test states its rounding rule as a small function,
 * because the passes differ in how they divide, wrap and saturate.
 */
#include "tarvo/imgproc/smoothing/mirror_smoothing.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/imgproc/smoothing/image_smoother.h"
#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

using testing::edgeSizes;
using testing::randomBytes;

// Taps are stored from the outer end to the centre, with the mirrored half left out. The full sum
// is 2 * (4 + 30) + 60 = 128 here and 2 * (7 + 32) + 50 = 128 for the next set, which lets a shift
// by 7 replace the division.
const uint8_t kTaps5a[3] = {4, 30, 60};
const uint8_t kTaps5b[3] = {7, 32, 50};
// The full sum is 2 * (3 + 10 + 20) + 26 = 92, not a power of two, so the seven-tap passes need a
// real division.
const uint8_t kTaps7[4] = {3, 10, 20, 26};

// Pads by mirroring, index by index: padded (x, y) reads source (fold(x - r), fold(y - r)) with
// the edge pixel repeated.
std::vector<uint8_t> referencePad(const std::vector<uint8_t>& src, int w, int h, int r) {
    // For n = 5, index -1 reads 0, -2 reads 1, 5 reads 4 and 6 reads 3. The index is folded once
    // only, so the result is in range only while r is at most n.
    const auto fold = [](int v, int n) { return v < 0 ? -1 - v : v >= n ? 2 * n - 1 - v : v; };
    const int W = w + 2 * r, H = h + 2 * r;
    std::vector<uint8_t> out(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            out[size_t(y) * W + x] = src[size_t(fold(y - r, h)) * w + fold(x - r, w)];
    return out;
}

// One pass of the kernel with its own rounding: `divide(sum)` turns the weighted sum into a byte.
template <typename Divide>
std::vector<uint8_t> referencePass(const std::vector<uint8_t>& s, std::vector<uint8_t> d, int W,
                                   int H, const std::vector<int>& kernel, bool alongRow,
                                   Divide divide) {
    // The destination comes in by value with its earlier contents, and pixels outside the loops
    // keep them. A row pass covers all rows but skips r pixels at each side; a column pass skips r
    // pixels on all four sides, although its window does not reach sideways.
    const int r = int(kernel.size()) / 2;
    for (int y = alongRow ? 0 : r; y < (alongRow ? H : H - r); ++y) {
        for (int x = r; x < W - r; ++x) {
            uint32_t sum = 0;
            for (int i = -r; i <= r; ++i) {
                sum += kernel[size_t(i + r)] *
                       s[alongRow ? size_t(y) * W + x + i : size_t(y + i) * W + x];
            }
            d[size_t(y) * W + x] = divide(sum);
        }
    }
    return d;
}

// Expands the stored half, so {4, 30, 60} becomes 4, 30, 60, 30, 4. At i = r both indices meet on
// the centre, which is simply written twice with the same value.
std::vector<int> fullKernel(const uint8_t* taps, int k) {
    std::vector<int> kernel(static_cast<size_t>(k));
    const int r = k / 2;
    for (int i = 0; i <= r; ++i) kernel[size_t(i)] = kernel[size_t(k - 1 - i)] = taps[i];
    return kernel;
}

TEST(MirrorSmoothing, PadsByRepeatingTheEdgeRowAndColumn) {
    for (int w : {1, 2, 3, 8}) {
        for (int h : {1, 2, 5}) {
            // A radius equal to the smaller side is still allowed, since the mirror then uses each
            // row or column of that side once; one more is refused below.
            for (int r = 0; r <= std::min(w, h); ++r) {
                const auto src = randomBytes(size_t(w) * h, w * 10 + h);
                std::vector<uint8_t> padded(size_t(w + 2 * r) * (h + 2 * r));
                ASSERT_TRUE(padMirror(src.data(), w, h, r, padded.data()));
                EXPECT_EQ(padded, referencePad(src, w, h, r)) << w << "x" << h << " r " << r;
            }
            // Sixteen bytes are fewer than an 8 x 5 image holds, so the refusal has to come before
            // the source is read in full.
            std::vector<uint8_t> untouched(16, 3);
            EXPECT_FALSE(padMirror(untouched.data(), w, h, std::min(w, h) + 1, untouched.data()));
        }
    }
}

TEST(MirrorSmoothing, VectorAndScalarFiveTapPassesAgreeForWeightsOfSum128) {
    for (const uint8_t* taps : {kTaps5a, kTaps5b}) {
        const auto kernel = fullKernel(taps, 5);
        const auto by128 = [](uint32_t sum) {
            // Adding 64 rounds to nearest. With weights that sum to 128 the largest result is (255
            // * 128 + 64) / 128 = 255, so the cap does not change a value here.
            return uint8_t(std::min<uint32_t>((sum + 64) / 128, 255));
        };
        for (int W : edgeSizes()) {
            for (int H : {1, 4, 5, 6, 9}) {
                const auto src = randomBytes(size_t(W) * H, W + 50 * H);
                // Random earlier contents, rather than zeros, reveal a pass that writes to a
                // border it should leave alone.
                const auto before = randomBytes(size_t(W) * H, W + 50 * H + 1);
                auto rows = before, rowsScalar = before, columnsScalar = before;
                smooth5Rows(src.data(), rows.data(), W, H, taps);
                smooth5RowsScalar(src.data(), rowsScalar.data(), W, H, taps);
                smooth5ColumnsScalar(src.data(), columnsScalar.data(), W, H, taps);
                const auto expectedRows = referencePass(src, before, W, H, kernel, true, by128);
                const auto expectedColumns = referencePass(src, before, W, H, kernel, false, by128);
                EXPECT_EQ(rows, expectedRows) << W << "x" << H;
                EXPECT_EQ(rowsScalar, expectedRows) << W << "x" << H;
                EXPECT_EQ(columnsScalar, expectedColumns) << W << "x" << H;

                // The vector column pass does more than the scalar one: it also fills the two
                // pixels at each side from the nearest filtered pixel, so its expectation has to
                // be patched first.
                auto columns = before;
                smooth5Columns(src.data(), columns.data(), W, H, taps);
                auto expected = expectedColumns;
                if (W >= 5) {
                    for (int y = 2; y < H - 2; ++y) {
                        uint8_t* row = &expected[size_t(y) * W];
                        // Assignment runs from right to left, so column 2 is copied into 1 and
                        // then 0. At W = 5 column 2 is the only filtered one and feeds both sides.
                        row[0] = row[1] = row[2];
                        row[W - 1] = row[W - 2] = row[W - 3];
                    }
                }
                EXPECT_EQ(columns, expected) << W << "x" << H;
            }
        }
    }
}

TEST(MirrorSmoothing, FiveTapPassesKeepSixteenBitLanesForAnyWeights) {
    // Weights far from a sum of 128 wrap in 16 bits; rows keep the low byte, columns saturate.
    const uint8_t taps[3] = {200, 100, 255};
    const auto kernel = fullKernel(taps, 5);
    // A sum of 40000 gives 40064 >> 7 = 313, stored as 57 by the rows and as 255 by the columns. A
    // sum of 70000 wraps first: 70064 - 65536 = 4528, and 4528 >> 7 = 35 in both.
    const auto lowByte = [](uint32_t sum) { return uint8_t(uint16_t(sum + 64) >> 7); };
    const auto saturated = [](uint32_t sum) {
        return uint8_t(std::min(uint16_t(sum + 64) >> 7, 255));
    };
    // Four pixels of each row lie outside the filter, so these widths leave 1, 15, 16, 17 and 36
    // pixels to compute, on both sides of a sixteen-pixel block.
    for (int W : {5, 19, 20, 21, 40}) {
        const int H = 7;
        const auto src = randomBytes(size_t(W) * H, W);
        const auto before = randomBytes(size_t(W) * H, W + 1);
        auto rows = before, columns = before;
        smooth5Rows(src.data(), rows.data(), W, H, taps);
        smooth5Columns(src.data(), columns.data(), W, H, taps);
        EXPECT_EQ(rows, referencePass(src, before, W, H, kernel, true, lowByte)) << W;
        auto expected = referencePass(src, before, W, H, kernel, false, saturated);
        for (int y = 2; y < H - 2; ++y) {
            uint8_t* row = &expected[size_t(y) * W];
            row[0] = row[1] = row[2];
            row[W - 1] = row[W - 2] = row[W - 3];
        }
        EXPECT_EQ(columns, expected) << W;
    }
}

TEST(MirrorSmoothing, SevenTapPassesDivideByTheKernelSum) {
    const auto kernel = fullKernel(kTaps7, 7);
    const uint32_t s = 2 * (kTaps7[0] + kTaps7[1] + kTaps7[2]) + kTaps7[3];
    const auto byS = [s](uint32_t sum) {
        // Adding half the divisor rounds to nearest: with s = 92, a sum of 138 gives (138 + 46) /
        // 92 = 2, while 137 gives 1.
        return uint8_t(std::min<uint32_t>((sum + s / 2) / s, 255));
    };
    for (int W : edgeSizes()) {
        for (int H : {1, 6, 7, 8, 13}) {
            const auto src = randomBytes(size_t(W) * H, W * 3 + H);
            const auto before = randomBytes(size_t(W) * H, W * 3 + H + 1);
            auto rows = before, columns = before;
            smooth7Rows(src.data(), rows.data(), W, H, kTaps7);
            smooth7Columns(src.data(), columns.data(), W, H, kTaps7);
            EXPECT_EQ(rows, referencePass(src, before, W, H, kernel, true, byS));
            // Unlike the five-tap vector pass, this column pass leaves the side columns as they
            // were, so the reference is used unpatched.
            EXPECT_EQ(columns, referencePass(src, before, W, H, kernel, false, byS));
        }
    }
}

TEST(MirrorSmoothing, SmoothU8PadsSmoothsAndCropsWithOrWithoutScratch) {
    const ImageSmoother smoother;
    for (int k : {5, 7}) {
        const uint8_t* taps = k == 5 ? kTaps5a : kTaps7;
        const int r = k / 2;
        for (int w : {2, 3, 4, 9, 17, 40}) {
            for (int h : {3, 5, 16}) {
                // Padding cannot mirror more columns than exist. This skips only width 2 with
                // seven taps; the smallest height, 3, is enough for both radii.
                if (w < r) continue;
                SCOPED_TRACE(::testing::Message() << "k " << k << " " << w << "x" << h);
                const auto src = randomBytes(size_t(w) * h, w * 7 + h + k);
                const int W = w + 2 * r, H = h + 2 * r;
                const auto padded = referencePad(src, w, h, r);
                // The expectation runs the passes on a reference-padded image and crops r pixels
                // from each side. An error in the cropping or in the scratch layout of smoothU8
                // then shows as a difference.
                std::vector<uint8_t> smoothed(size_t(W) * H), temp(size_t(W) * H);
                (k == 5 ? smooth5 : smooth7)(padded.data(), W, H, smoothed.data(), taps,
                                             temp.data());
                std::vector<uint8_t> expected(size_t(w) * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        expected[size_t(y) * w + x] = smoothed[size_t(y + r) * W + x + r];

                std::vector<uint8_t> dst(size_t(w) * h, 0);
                ASSERT_TRUE(smoother.smoothU8(src.data(), w, h, dst.data(), taps, k, nullptr));
                EXPECT_EQ(dst, expected);
                // The same result is required from caller-supplied memory, which must hold
                // smoothScratchSize bytes, and from memory the call obtains itself when given
                // null.
                std::vector<uint8_t> scratch(smoother.smoothScratchSize(w, h, k));
                std::vector<uint8_t> dst2(size_t(w) * h, 0);
                ASSERT_TRUE(
                    smoother.smoothU8(src.data(), w, h, dst2.data(), taps, k, scratch.data()));
                EXPECT_EQ(dst2, expected);
            }
        }
    }
}

TEST(MirrorSmoothing, DecimatedSmoothingKeepsEverySecondPixelOfTheFullResult) {
    const ImageSmoother smoother;
    // Odd and even sizes, widths on both sides of a sixteen-byte step, the largest output each
    // size allows and smaller ones.
    for (int w : {2, 3, 6, 19, 20, 37, 53}) {
        for (int h : {2, 3, 8, 11}) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h);
            const auto src = randomBytes(size_t(w) * h, w * 31 + h);
            std::vector<uint8_t> full(size_t(w) * h);
            ASSERT_TRUE(smoother.smoothU8(src.data(), w, h, full.data(), kTaps5b, 5, nullptr));
            std::vector<uint8_t> scratch(smoother.smoothScratchSize(w, h, 5));
            // The output may have the rounded-up or the rounded-down half size. For w = 19 that is
            // 10 or 9 columns, and column 9 reads full column 18, the last one.
            for (const auto& [dw, dh] : {std::pair{(w + 1) / 2, (h + 1) / 2}, {w / 2, h / 2}}) {
                std::vector<uint8_t> expected(size_t(dw) * dh);
                for (int y = 0; y < dh; ++y)
                    for (int x = 0; x < dw; ++x)
                        expected[size_t(y) * dw + x] = full[size_t(2 * y) * w + 2 * x];
                for (uint8_t* work : {static_cast<uint8_t*>(nullptr), scratch.data()}) {
                    std::vector<uint8_t> dst(size_t(dw) * dh, 0);
                    ASSERT_TRUE(smoother.smoothU8Decimated(src.data(), w, h, dst.data(), dw, dh,
                                                           kTaps5b, work));
                    EXPECT_EQ(dst, expected) << dw << "x" << dh;
                }
            }
        }
    }
    std::vector<uint8_t> src(16, 1), dst(16, 9);
    // The first call fails on a width below the radius of 2. The second asks for 3 output columns
    // where a width of 4 allows (4 + 1) / 2 = 2.
    EXPECT_FALSE(smoothU8Decimated(src.data(), 1, 4, dst.data(), 1, 2, kTaps5b, nullptr));
    EXPECT_FALSE(smoothU8Decimated(src.data(), 4, 4, dst.data(), 3, 2, kTaps5b, nullptr));
    for (uint8_t v : dst) EXPECT_EQ(v, 9);
}

TEST(MirrorSmoothing, SmoothsAnImpulseByTheKernelTwice) {
    std::vector<uint8_t> src(25, 0), dst(25, 0);
    // The row pass turns 128 into 4, 30, 60, 30, 4, and the column pass rounds again. The centre
    // becomes (60 * 60 + 64) / 128 = 28 and its neighbour (30 * 60 + 64) / 128 = 14, while a
    // corner falls to (4 * 4 + 64) / 128 = 0.
    src[12] = 128;
    ASSERT_TRUE(smoothU8(src.data(), 5, 5, dst.data(), kTaps5a, 5, nullptr));
    const std::vector<uint8_t> expected = {0,  1, 2, 1, 0,  1, 7, 14, 7, 1, 2, 14, 28,
                                           14, 2, 1, 7, 14, 7, 1, 0,  1, 2, 1, 0};
    EXPECT_EQ(dst, expected);
    for (const uint8_t* taps : {kTaps5a, kTaps7}) {
        // A flat image must come back unchanged for both divisors, 128 and 92, borders included,
        // since mirrored padding adds nothing but the same value.
        const std::vector<uint8_t> flat(12 * 9, 173);
        std::vector<uint8_t> out(12 * 9, 0);
        ASSERT_TRUE(
            smoothU8(flat.data(), 12, 9, out.data(), taps, taps == kTaps7 ? 7 : 5, nullptr));
        EXPECT_EQ(out, flat);
    }
}

TEST(MirrorSmoothing, RefusesOtherTapCountsAndImagesBelowTheRadius) {
    std::vector<uint8_t> src(16, 1), dst(16, 9);
    // The three refusals have separate causes: an unsupported tap count, a width of 1 below radius
    // 2, and a height of 2 below radius 3.
    EXPECT_FALSE(smoothU8(src.data(), 4, 4, dst.data(), kTaps5a, 6, nullptr));
    EXPECT_FALSE(smoothU8(src.data(), 1, 4, dst.data(), kTaps5a, 5, nullptr));
    EXPECT_FALSE(smoothU8(src.data(), 4, 2, dst.data(), kTaps7, 7, nullptr));
    for (uint8_t v : dst) EXPECT_EQ(v, 9);
    // The size is six bytes per padded pixel: 644 * 484 * 6 for radius 2.
    EXPECT_EQ(smoothScratchSize(640, 480, 5), 1870176u);
    EXPECT_EQ(smoothScratchSize(640, 480, 7), 646u * 486u * 6u);
}

TEST(MirrorSmoothing, ReportsExhaustedMemoryWithoutLeaking) {
    testing::CountingAllocator counter;
    std::vector<uint8_t> src(100, 1), dst(100, 9);
    // The first three allocations are made to fail in turn. As dst still holds 9 after all three
    // rounds, the output is not touched until they have succeeded.
    for (uint64_t k = 1; k <= 3; ++k) {
        counter.failAllocation(k);
        EXPECT_THROW(smoothU8(src.data(), 10, 10, dst.data(), kTaps5a, 5, nullptr), std::bad_alloc);
        EXPECT_EQ(counter.liveBlocks(), 0);
    }
    for (uint8_t v : dst) EXPECT_EQ(v, 9);
}

TEST(MirrorSmoothing, SmoothHalveFiltersColumnsThenEverySecondColumn) {
    for (int W : {6, 8, 11, 20}) {
        for (int H : {6, 9, 12}) {
            const auto src = randomBytes(size_t(W) * H, W * H);
            // The intermediate image has the full width but half the height, because the vertical
            // filter runs first and only on every second row.
            std::vector<uint8_t> tmp(size_t(W) * (H / 2), 0), dst(size_t(W / 2) * (H / 2), 77);
            smoothHalve5(src.data(), tmp.data(), dst.data(), W, H, kTaps5b);
            const auto k = fullKernel(kTaps5b, 5);
            // Filters five values fetched through a callable and rounds to a byte range. Nesting
            // it, vertical inside horizontal, rounds between the two passes as well, which one
            // combined 5 x 5 sum would not do.
            const auto tap = [&](const auto& at) {
                uint32_t sum = 0;
                for (int i = 0; i < 5; ++i) sum += k[size_t(i)] * at(i - 2);
                return int(std::min<uint32_t>((sum + 64) / 128, 255));
            };
            for (int j = 0; j < H / 2; ++j) {
                for (int i = 0; i < W / 2; ++i) {
                    const int got = dst[size_t(j) * (W / 2) + i];
                    // Output row j needs source rows 2j - 2 to 2j + 2. The first and the last
                    // output row are not computed and keep 77; for H = 6 only row 1 is written.
                    if (j < 1 || j > H / 2 - 2) {
                        ASSERT_EQ(got, 77);
                        continue;
                    }
                    // The side columns repeat their neighbour instead of staying untouched. For W
                    // = 8 the output columns 0 to 3 take the values computed at 1, 1, 2, 2.
                    const int ci = std::clamp(i, 1, W / 2 - 2);
                    const int expected = tap([&](int dx) {
                        return tap(
                            [&](int dy) { return int(src[size_t(2 * j + dy) * W + 2 * ci + dx]); });
                    });
                    ASSERT_EQ(got, expected) << W << "x" << H << " at " << i << "," << j;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tarvo
