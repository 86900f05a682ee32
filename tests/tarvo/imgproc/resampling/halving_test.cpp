/*
 * Checks the halving functions against plain scalar loops and against each other: a 2 x 2 box
 * average, decimation by a factor, a 5-tap pyramid step, and a 5-tap blur joined to decimation by
 * 2. Output sides are the input sides divided with truncation, so a leftover column or row is
 * dropped and a side of 1 halves to an empty output. The combined forms are compared with the same
 * result built from blurImage5 and decimateImage. The last test makes allocations fail and expects
 * the allocating forms to throw and keep no memory.
 */
#include "tarvo/imgproc/resampling/halving.h"

#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/imgproc/smoothing/blur.h"
#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

using testing::edgeSizes;
using testing::randomBytes;

TEST(Halving, BoxAveragesEveryTwoByTwoBlockPerChannel) {
    for (int channels : {1, 3}) {
        for (int w : edgeSizes()) {
            for (int h : {1, 2, 3, 6, 7}) {
                const auto src = randomBytes(size_t(w) * h * channels, w * 7 + h);
                const int ow = w / 2, oh = h / 2;
                std::vector<uint8_t> dst(size_t(ow) * oh * channels, 99);
                halveImageBox(src.data(), dst.data(), w, h, channels);
                const auto at = [&](int x, int y, int k) {
                    return src[(size_t(y) * w + x) * channels + k];
                };
                for (int y = 0; y < oh; ++y) {
                    for (int x = 0; x < ow; ++x) {
                        for (int k = 0; k < channels; ++k) {
                            // Halves round up: 1, 2, 2 and 1 sum to 6, and (6 + 2) >> 2 is 2.
                            const int sum = at(2 * x, 2 * y, k) + at(2 * x + 1, 2 * y, k) +
                                            at(2 * x, 2 * y + 1, k) + at(2 * x + 1, 2 * y + 1, k);
                            ASSERT_EQ(dst[(size_t(y) * ow + x) * channels + k], (sum + 2) >> 2)
                                << channels << " channels, " << w << " x " << h << " at " << x
                                << "," << y;
                        }
                    }
                }
            }
        }
    }
}

TEST(Halving, DecimationTakesEveryFactorthPixelAtTheTrueStride) {
    for (int factor : {1, 2, 3}) {
        for (int channels : {1, 3}) {
            for (int w : edgeSizes()) {
                const int h = 7;
                const auto src = randomBytes(size_t(w) * h * channels, w + factor);
                const int ow = w / factor, oh = h / factor;
                std::vector<uint8_t> dst(size_t(ow) * oh * channels);
                decimateImage(src.data(), dst.data(), w, h, channels, factor);
                for (int y = 0; y < oh; ++y) {
                    for (int x = 0; x < ow; ++x) {
                        for (int k = 0; k < channels; ++k) {
                            // A source row starts at y * factor * w. With w = 7 and factor 2 the
                            // output is 3 wide and its row 1 starts at source pixel 14; a stride
                            // rebuilt as 3 * 2 would start at 12.
                            ASSERT_EQ(
                                dst[(size_t(y) * ow + x) * channels + k],
                                src[(size_t(y) * factor * w + size_t(x) * factor) * channels + k])
                                << factor << " " << channels << " " << w;
                        }
                    }
                }
            }
        }
    }
}

TEST(Halving, PyramidDownFiltersCentredOnEvenPixelsAndRepeatsItsEdges) {
    const int w = 24, h = 6;
    const auto src = randomBytes(w * h, 3);
    std::vector<uint8_t> tmp(w * (h / 2), 0), dst(12 * 3, 0);
    pyrDown5(src.data(), dst.data(), tmp.data(), w, h);
    const int k[5] = {1, 4, 6, 4, 1};
    std::vector<int> column(w);
    // Output row 1 is centred on source row 2, so the vertical pass takes rows 0 to 4. It is
    // rounded to whole values before the horizontal pass; rounding once at the end could give
    // other bytes.
    for (int x = 0; x < w; ++x) {
        int sum = 8;
        for (int i = 0; i < 5; ++i) sum += k[i] * src[i * w + x];
        column[x] = sum >> 4;
    }
    // Output m is centred on source column 2 * m: m = 1 reads columns 0 to 4 and m = 10 reads 18
    // to 22. m = 0 would need column -2 and m = 11 column 24, both outside the row, so these two
    // repeat their neighbours.
    for (int m = 1; m <= 10; ++m) {
        int sum = 8;
        for (int i = 0; i < 5; ++i) sum += k[i] * column[2 * m - 2 + i];
        EXPECT_EQ(dst[12 + m], sum >> 4) << m;
    }
    EXPECT_EQ(dst[12], dst[13]);
    EXPECT_EQ(dst[23], dst[22]);
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(dst[x], dst[12 + x]);
        EXPECT_EQ(dst[24 + x], dst[12 + x]);
    }
}

// No values are compared: dst has exactly (w / 2) * (h / 2) bytes, and the sanitizer is what
// catches a stray access. The sizes include sides shorter than the five taps.
TEST(Halving, PyramidDownIsSafeAtEverySize) {
    for (int w : edgeSizes()) {
        for (int h : edgeSizes()) {
            const auto src = randomBytes(size_t(w) * h, w * h);
            std::vector<uint8_t> dst(size_t(w / 2) * (h / 2));
            pyrDown5Alloc(src.data(), dst.data(), w, h);
        }
    }
}

TEST(Halving, BlurHalveIsTheFiveTapBlurDecimated) {
    const int w = 34, h = 22;
    const auto src = randomBytes(w * h, 11);
    // blurred starts at zero because blurImage5 leaves two columns on each side unwritten.
    // Decimation picks x = 0 and x = 32 from them, so output columns 0 and 16 are 0 and
    // blurHalve5Alloc has to give the same zeros.
    std::vector<uint8_t> blurred(w * h, 0), scratch(w * h), expected(17 * 11);
    blurImage5(src.data(), blurred.data(), scratch.data(), w, h);
    decimateImage(blurred.data(), expected.data(), w, h, 1, 2);
    std::vector<uint8_t> got(17 * 11);
    blurHalve5Alloc(src.data(), got.data(), w, h);
    EXPECT_EQ(got, expected);

    // Two steps share one work buffer, whose unwritten border columns feed the output borders.
    std::vector<uint8_t> out(8 * 5), tmpA(17 * 11), tmpB(17 * 11), work(w * h, 0);
    halveImageTwice(src.data(), w, h, out.data(), tmpA.data(), tmpB.data(), work.data(),
                    scratch.data());
    // The second step gets sharedWork as the first call left it; clearing it in between could
    // change the border columns of second. The sides go from 34 x 22 to 17 x 11 to 8 x 5.
    std::vector<uint8_t> first(17 * 11), second(8 * 5), sharedWork(w * h, 0);
    blurHalve5(src.data(), first.data(), sharedWork.data(), scratch.data(), w, h);
    EXPECT_EQ(first, expected);
    blurHalve5(first.data(), second.data(), sharedWork.data(), scratch.data(), 17, 11);
    EXPECT_EQ(out, second);
}

TEST(Halving, AllocatingFormsReportExhaustedMemory) {
    testing::CountingAllocator counter;
    const int w = 30, h = 30;
    const auto src = randomBytes(w * h, 1);
    std::vector<uint8_t> dst(15 * 15);
    // With k = 2 the first buffer already exists when the throw comes, so liveBlocks() shows
    // whether it was released. src and dst are still alive here, so the expected 0 does not count
    // them.
    for (uint64_t k = 1; k <= 2; ++k) {
        counter.failAllocation(k);
        EXPECT_THROW(blurHalve5Alloc(src.data(), dst.data(), w, h), std::bad_alloc);
        EXPECT_EQ(counter.liveBlocks(), 0);
    }
    counter.failAllocation(1);
    EXPECT_THROW(pyrDown5Alloc(src.data(), dst.data(), w, h), std::bad_alloc);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

}  // namespace
}  // namespace tarvo
