/*
 * Checks the 5-tap and 7-tap blurs, bytes and 16-bit, against a scalar weighted sum. The row pass,
 * the column pass and the whole-image driver are tested separately, so a failure points to one of
 * them. Pixels the kernel cannot reach are part of the contract: the passes leave them as they
 * were, and the drivers then copy the nearest filtered row over the top and bottom rows. Outputs
 * therefore start from known contents and are compared whole.
 */
#include "tarvo/imgproc/smoothing/blur.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

using testing::edgeSizes;
using testing::randomBytes;

// The weights sum to 1 << shift, 64 for seven taps and 16 for five, which is what keeps a flat
// image flat. A kernel added here must keep to that and have an odd number of taps.
struct Kernel {
    int taps;
    std::vector<int> weights;
    int shift;
};

const Kernel kKernel7 = {7, {2, 7, 14, 18, 14, 7, 2}, 6};
const Kernel kKernel5 = {5, {1, 4, 6, 4, 1}, 4};

// The weighted sum at (x, y) along a row (dx = 1) or a column (dx = 0), rounded by half the
// divisor and shifted, as the plain formula reads.
template <typename T>
T referenceTap(const std::vector<T>& s, int w, int x, int y, bool alongRow, const Kernel& k) {
    // There is no clamping: the caller must keep x, or y for a column, at least r away from both
    // ends.
    const int r = k.taps / 2;
    int sum = 0;
    for (int i = 0; i < k.taps; ++i) {
        const int xi = alongRow ? x - r + i : x;
        const int yi = alongRow ? y : y - r + i;
        sum += k.weights[i] * s[size_t(yi) * w + xi];
    }
    return static_cast<T>((sum + (1 << (k.shift - 1))) >> k.shift);
}

// Filters all rows, also the top and bottom ones, but skips r columns at each side. When w is
// below the tap count the loop is empty and d is unchanged.
template <typename T>
void referenceRows(const std::vector<T>& s, std::vector<T>& d, int w, int h, const Kernel& k) {
    const int r = k.taps / 2;
    for (int y = 0; y < h; ++y) {
        for (int x = r; x < w - r; ++x) d[size_t(y) * w + x] = referenceTap(s, w, x, y, true, k);
    }
}

// Skips r columns at each side as well, although a vertical kernel would fit there: the row pass
// has left no filtered values in them.
template <typename T>
void referenceColumns(const std::vector<T>& s, std::vector<T>& d, int w, int h, const Kernel& k) {
    const int r = k.taps / 2;
    for (int y = r; y < h - r; ++y) {
        for (int x = r; x < w - r; ++x) d[size_t(y) * w + x] = referenceTap(s, w, x, y, false, k);
    }
}

// dst comes by value with the caller's old contents, since its border columns show through in the
// result. The border columns of rows stay zero but are not read.
std::vector<uint8_t> referenceImage(const std::vector<uint8_t>& src, std::vector<uint8_t> dst,
                                    int w, int h, const Kernel& k) {
    std::vector<uint8_t> rows(src.size());
    referenceRows(src, rows, w, h, k);
    referenceColumns(rows, dst, w, h, k);
    const int r = k.taps / 2;
    // Whole rows are copied, border columns included. With five taps, w = 3 and h = 6 no pixel is
    // filtered, yet rows 0 and 1 become row 2 and rows 4 and 5 become row 3. Below the tap count
    // in height nothing is written at all.
    if (h >= k.taps) {
        for (int i = 0; i < r; ++i) {
            std::memcpy(&dst[size_t(i) * w], &dst[size_t(r) * w], size_t(w));
            std::memcpy(&dst[size_t(h - 1 - i) * w], &dst[size_t(h - 1 - r) * w], size_t(w));
        }
    }
    return dst;
}

// Ties a kernel to the functions that must match it. The third pointer of image is the scratch,
// which holds w * h bytes.
struct PassCase {
    const char* name;
    const Kernel* kernel;
    void (*rows)(const uint8_t*, uint8_t*, int, int);
    void (*columns)(const uint8_t*, uint8_t*, int, int);
    void (*image)(const uint8_t*, uint8_t*, uint8_t*, int, int);
};

const PassCase kPasses[] = {
    {"7-tap", &kKernel7, blurRows7, blurColumns7, blurImage7},
    {"5-tap", &kKernel5, blurRows5, blurColumns5, blurImage5},
};

// 4 is one row short of five taps and 5 the first that fits; 6 and 7 do the same for seven taps.
const int kHeights[] = {1, 2, 4, 5, 6, 7, 8, 9, 17};

// The edge sizes and the widths whose interior is one output either side of two 16-lane steps
// for each kernel (2r + 31 .. 2r + 33).
std::vector<int> blurWidths() {
    // A copy, because edgeSizes() returns a list shared by the tests. The added widths give
    // interiors of 31 to 33 at 35 to 37 for five taps and at 37 to 39 for seven.
    std::vector<int> widths = edgeSizes();
    for (int w = 35; w <= 39; ++w) widths.push_back(w);
    return widths;
}

TEST(Blur, PassesMatchTheFormulaAndWriteOnlyWhereTheKernelFits) {
    for (const PassCase& pass : kPasses) {
        for (int w : blurWidths()) {
            for (int h : kHeights) {
                SCOPED_TRACE(::testing::Message() << pass.name << " " << w << " x " << h);
                const size_t n = size_t(w) * h;
                const auto src = randomBytes(n, w * 100 + h);
                // Random old contents, from another seed than src, make a write outside the
                // kernel's reach show up as a difference.
                const auto before = randomBytes(n, w * 100 + h + 7);

                auto rows = before;
                pass.rows(src.data(), rows.data(), w, h);
                auto expected = before;
                referenceRows(src, expected, w, h, *pass.kernel);
                EXPECT_EQ(rows, expected);

                // The column pass gets src and not the output of the row pass, so an error in one
                // does not spread to the other.
                auto columns = before;
                pass.columns(src.data(), columns.data(), w, h);
                expected = before;
                referenceColumns(src, expected, w, h, *pass.kernel);
                EXPECT_EQ(columns, expected);
            }
        }
    }
}

TEST(Blur, DriversSmoothCopyTheEdgeRowsAndKeepTheBorderColumns) {
    for (const PassCase& pass : kPasses) {
        for (int w : blurWidths()) {
            for (int h : kHeights) {
                SCOPED_TRACE(::testing::Message() << pass.name << " " << w << " x " << h);
                const size_t n = size_t(w) * h;
                const auto src = randomBytes(n, w * 31 + h);
                const auto before = randomBytes(n, w * 31 + h + 1);
                std::vector<uint8_t> scratch(n);

                auto dst = before;
                pass.image(src.data(), dst.data(), scratch.data(), w, h);
                EXPECT_EQ(dst, referenceImage(src, before, w, h, *pass.kernel));

                // In place the border columns keep the source's own pixels, so the reference
                // starts from src instead of before.
                auto inPlace = src;
                pass.image(inPlace.data(), inPlace.data(), scratch.data(), w, h);
                EXPECT_EQ(inPlace, referenceImage(src, src, w, h, *pass.kernel));
            }
        }
    }
}

TEST(Blur, SpreadsAnImpulseByTheSevenWeights) {
    const int w = 20, h = 20;
    std::vector<uint8_t> src(w * h, 0);
    // 64 equals the divisor, so the row pass returns the weights exactly: (64 * 7 + 32) >> 6 is 7.
    // The column pass then rounds the products: 18 * 18 gives 356 >> 6 = 5 at the centre, and 2 *
    // 2 gives 36 >> 6 = 0 at a corner.
    src[10 * w + 10] = 64;
    std::vector<uint8_t> rows(w * h, 0);
    blurRows7(src.data(), rows.data(), w, h);
    const int k[7] = {2, 7, 14, 18, 14, 7, 2};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(rows[10 * w + 7 + i], k[i]);
    std::vector<uint8_t> out(w * h, 0);
    blurColumns7(rows.data(), out.data(), w, h);
    for (int j = 0; j < 7; ++j) {
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(out[(7 + j) * w + 7 + i], (k[i] * k[j] + 32) >> 6) << i << "," << j;
        }
    }
}

TEST(Blur, KeepsAUniformImageUniformIncludingTheCopiedRows) {
    for (const PassCase& pass : kPasses) {
        const int w = 33, h = 12;
        std::vector<uint8_t> image(w * h, 201);
        std::vector<uint8_t> scratch(w * h);
        // Run in place so that the border columns, which the blur does not write, already hold
        // 201.
        pass.image(image.data(), image.data(), scratch.data(), w, h);
        for (uint8_t v : image) ASSERT_EQ(v, 201) << pass.name;
    }
}

TEST(Blur, SixteenBitPassesMatchTheFormulaAndRoundTowardMinusInfinity) {
    for (int w : blurWidths()) {
        for (int h : kHeights) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h);
            const size_t n = size_t(w) * h;
            const auto raw = randomBytes(2 * n, w + 1000 * h);
            std::vector<int16_t> src(n), before(n);
            for (size_t i = 0; i < n; ++i) {
                // Two bytes form 0 to 65535, and the subtraction moves that to the full signed
                // range, -32768 to 32767.
                src[i] = int16_t((raw[2 * i] << 8 | raw[2 * i + 1]) - 32768);
                before[i] = int16_t(i * 7919);
            }
            auto rows = before;
            blurRows5S16(src.data(), rows.data(), w, h);
            auto expected = before;
            referenceRows(src, expected, w, h, kKernel5);
            EXPECT_EQ(rows, expected);
            auto columns = before;
            blurColumns5S16(src.data(), columns.data(), w, h);
            expected = before;
            referenceColumns(src, expected, w, h, kKernel5);
            EXPECT_EQ(columns, expected);
        }
    }
    // The sum is -16, and (-16 + 8) >> 4 is -1, where a division truncating toward zero would give
    // 0.
    const std::vector<int16_t> minusOnes(5, -1);
    std::vector<int16_t> out(5, 0);
    blurRows5S16(minusOnes.data(), out.data(), 5, 1);
    EXPECT_EQ(out[2], -1);
}

TEST(Blur, GaussianBlurUsesFiveTapsOnlyForKernelSizeFive) {
    const int w = 40, h = 30;
    const auto src = randomBytes(w * h, 5);
    std::vector<uint8_t> scratch(w * h);
    // Sizes 3 and 9 have no kernel of their own and must give the 7-tap result. Both outputs start
    // at zero so that their unwritten borders agree.
    for (int size : {3, 5, 7, 9}) {
        std::vector<uint8_t> got(w * h, 0), expected(w * h, 0);
        gaussianBlur(src.data(), got.data(), w, h, size);
        (size == 5 ? blurImage5 : blurImage7)(src.data(), expected.data(), scratch.data(), w, h);
        EXPECT_EQ(got, expected) << size;
    }
}

TEST(Blur, AllocatingDriverReportsExhaustedMemoryAndWritesNothing) {
    testing::CountingAllocator counter;
    const int w = 20, h = 20;
    const auto src = randomBytes(w * h, 9);
    std::vector<uint8_t> dst(w * h, 77);
    counter.failAllocation(1);
    EXPECT_THROW(blurImage7Alloc(src.data(), dst.data(), w, h), std::bad_alloc);
    // The old 77s survive only if the allocation comes before the first write to dst.
    for (uint8_t v : dst) ASSERT_EQ(v, 77);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

}  // namespace
}  // namespace tarvo
