/*
 * Checks the bit masks that record which bytes of a window are greater than their neighbours, the
 * similarity computed from such masks, and the region histogram. referenceMasks() rebuilds the
 * masks one comparison at a time, and the tests compare the library's bytes with it. The
 * similarity test follows the whole path: bias the window's rows into a packed patch, build its
 * masks, then score the same window against them.
 */
#include "tarvo/imgproc/matching/comparison_masks.h"

#include <bit>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo/imgproc/matching/region_histogram.h"
#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

using testing::randomBytes;

// Mask words from unflipped bytes, comparing unsigned values; `value(i)` gives byte i.
template <typename Value>
std::vector<uint8_t> referenceMasks(Value value, int s) {
    // Three groups of three 16-bit words fill 18 bytes; the last two stay 0 and are compared as
    // well.
    std::vector<uint8_t> out(20, 0);
    for (int g = 0; g < 3; ++g) {
        uint16_t words[3] = {0, 0, 0};
        for (int j = 0; j < 16; ++j) {
            const int i = 16 * g + j;
            words[0] |= uint16_t((value(i) > value(i + 1)) << j);
            words[1] |= uint16_t((value(i) > value(i + s + 1)) << j);
            words[2] |= uint16_t((value(i) > value(i + s)) << j);
        }
        for (int k = 0; k < 3; ++k) {
            // The low byte goes first, so bit j of a word is bit j % 8 of its byte j / 8.
            out[6 * g + 2 * k] = uint8_t(words[k]);
            out[6 * g + 2 * k + 1] = uint8_t(words[k] >> 8);
        }
    }
    return out;
}

TEST(ComparisonMasks, CompareEveryByteWithItsRightDiagonalAndLowerNeighbour) {
    for (int s : {1, 7, 16}) {
        // The furthest comparison is byte 47 with byte 47 + s + 1, so 49 + s bytes are just
        // enough.
        const auto raw = randomBytes(size_t(49 + s), s);
        std::vector<uint8_t> flipped(raw.size());
        // Flipping the top bit makes signed comparison follow unsigned order: 200 becomes 72 and
        // 100 becomes -28, so the first is still the greater.
        for (size_t i = 0; i < raw.size(); ++i) flipped[i] = uint8_t(raw[i] ^ 0x80);
        uint8_t out[20];
        comparisonMasks(flipped.data(), s, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 20),
                  referenceMasks([&](int i) { return raw[size_t(i)]; }, s))
            << s;
    }
}

TEST(ComparisonMasks, BlockFormReadsExactlySixtyFourBytes) {
    const auto src = randomBytes(64, 3);
    uint8_t out[32];
    // The non-zero fill shows that the block form itself clears bytes 18 to 31.
    std::memset(out, 0xAA, sizeof out);
    comparisonMasksBlock(src.data(), 16, out);
    // The one comparison that reaches past the block (the last pixel of the third row with its
    // lower-right neighbour) is left out of the check.
    auto expected = referenceMasks([&](int i) { return i < 64 ? int(src[size_t(i)]) : -1; }, 16);
    // Byte 47 compared with byte 47 + 17 = 64 is bit 15 of the third group's diagonal word, which
    // is the top bit of byte 12 + 2 + 1 = 15. That bit is taken from the result itself.
    expected[15] = uint8_t((expected[15] & 0x7F) | (out[15] & 0x80));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 20), expected);
    for (int i = 20; i < 32; ++i) EXPECT_EQ(out[i], 0);
}

TEST(ComparisonMasks, SimilarityOfAWindowWithItsOwnMasksIsOne) {
    for (int n = 7; n <= 16; ++n) {
        const int stride = n + 5;
        const auto image = randomBytes(size_t(stride) * (n - 1) + n, n);
        // With n = 7 the comparisons reach byte 48 + 7 = 55, past the 49 bytes of the window, so
        // the rest of the patch needs defined values.
        uint8_t patch[256] = {};
        biasPatchRows(image.data(), stride, n, patch);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                ASSERT_EQ(patch[y * n + x], image[size_t(y) * stride + x] ^ 0x80);
            }
        }
        uint8_t reference[32] = {};
        comparisonMasks(patch, n, reference);
        EXPECT_EQ(comparisonMaskSimilarity(image.data(), nullptr, stride, n, reference), 1.0f);
        // Four flipped bits out of the 32 * 8 = 256 compared leave 252 that agree.
        reference[0] ^= 0x0F;
        EXPECT_EQ(comparisonMaskSimilarity(image.data(), nullptr, stride, n, reference),
                  252.0f / 256.0f);
    }
}

TEST(HammingSimilarity, CountsAgreeingBitsOverWholeBytes) {
    const uint8_t a[2] = {0x5A, 0xF0}, b[2] = {0xA5, 0x0F}, c[2] = {0x5B, 0x00};
    EXPECT_EQ(hammingSimilarity(a, a, 16), 1.0f);
    EXPECT_EQ(hammingSimilarity(a, b, 16), 0.0f);
    // Only the first byte is whole, and it differs in one bit, so 11 of 12 agree; the differing
    // bits of the second byte are not seen. The product is written in this order because the
    // comparison is exact.
    EXPECT_EQ(hammingSimilarity(a, c, 12), (1.0f / 12.0f) * 11.0f);
    // Seven bits hold no whole byte, so nothing is compared and the result is 1 even for opposite
    // bits.
    EXPECT_EQ(hammingSimilarity(a, b, 7), 1.0f);
    EXPECT_EQ(hammingSimilarity(a, b, 0), 1.0f);
}

TEST(Histogram, CountsTheInclusiveRectangleIntoItsBins) {
    const int stride = 10;
    auto image = randomBytes(100, 4);
    image[3 * stride + 4] = 200;
    uint32_t hist[256];
    histogramImage(image.data(), 4, 3, 4, 3, stride, 8, hist);
    EXPECT_EQ(hist[200], 1u);
    histogramImage(image.data(), 4, 3, 4, 3, stride, 4, hist);
    // With 4 bits per bin index, 200 falls into bin 200 >> 4 = 12.
    EXPECT_EQ(hist[12], 1u);
    histogramImage(image.data(), 2, 1, 7, 8, stride, 3, hist);
    uint32_t expected[8] = {};
    for (int y = 1; y <= 8; ++y)
        for (int x = 2; x <= 7; ++x) ++expected[image[y * stride + x] >> 5];
    EXPECT_EQ(std::vector<uint32_t>(hist, hist + 8), std::vector<uint32_t>(expected, expected + 8));
    // An empty rectangle must still clear the 1 << 2 = 4 bins in use.
    std::memset(hist, 0xFF, sizeof hist);
    histogramImage(image.data(), 5, 5, 4, 4, stride, 2, hist);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(hist[i], 0u);
}

}  // namespace
}  // namespace tarvo
