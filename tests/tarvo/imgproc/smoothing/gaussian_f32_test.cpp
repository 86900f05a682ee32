/*
 * Checks the float Gaussian smoothing from the bottom up: kernel length and scratch size first,
 * then kernel values, then the separable convolution, and last the whole smoothing call with its
 * refusal and its allocation failures. Expected values come from closed formulas or from a plain
 * double-precision convolution written out in the test. Output buffers are often prefilled with a
 * marker such as -1 or 5, so a write to a pixel that must stay alone shows up. The tests share no
 * state and can run in any order.
 */
#include "tarvo/imgproc/smoothing/gaussian_f32.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

using testing::randomFloats;

TEST(GaussianF32, KernelSizeGrowsByEightPerUnitOfSigma) {
    // Positive sigmas step through 1, 9 and 17 taps, so the radius goes 0, 4, 8. The first step
    // lies exactly at 0.5: 0.49 still gives one tap. A negative sigma is a case of its own with
    // three taps.
    const struct {
        float sigma;
        int size;
    } cases[] = {{-1.0f, 3}, {0.0f, 1}, {0.49f, 1}, {0.5f, 9}, {1.0f, 9}, {1.5f, 17}, {2.0f, 17}};
    for (const auto& c : cases) EXPECT_EQ(kernelSizeFromSigma(c.sigma), c.size) << c.sigma;
    // The size is in bytes. Sigma 1 means 9 taps and radius 4, so 10 x 20 grows to 18 x 28, with
    // 12 bytes, or three floats, per padded pixel.
    EXPECT_EQ(smoothScratchSizeF32(10, 20, 1.0f), 12u * 18u * 28u);
}

TEST(GaussianF32, KernelsAreSampledNormalisedAndBalanced) {
    float kernel[9];
    ASSERT_TRUE(gaussianKernel(kernel, 9, 1.0f));
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(kernel[i], std::exp(-(i - 4) * (i - 4) / 2.0f));
    // The raw kernel peaks at exactly 1; its sum becomes 1 only through normaliseKernel.
    EXPECT_EQ(kernel[4], 1.0f);
    normaliseKernel(kernel, 9);
    float sum = 0.0f;
    for (float k : kernel) sum += k;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_FALSE(gaussianKernel(nullptr, 9, 1.0f));

    // Each sign is scaled by itself, to totals of -0.5 and +0.5. The negatives sum to -4, so -1
    // becomes -1/8; the positives sum to 6, so 2 becomes 2/12.
    float weights[4] = {-1, 2, -3, 4};
    balanceKernel(weights, 4);
    EXPECT_FLOAT_EQ(weights[0], -0.125f);
    EXPECT_FLOAT_EQ(weights[1], 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(weights[2], -0.375f);
    EXPECT_FLOAT_EQ(weights[3], 1.0f / 3.0f);

    float gauss[17], deriv[17];
    ASSERT_TRUE(gaussianSecondDerivativeKernels(gauss, deriv, 17, 2.0f));
    // The signs are summed apart because together they cancel to about zero, which would hide a
    // wrong scale.
    float g = 0, negative = 0, positive = 0;
    for (int i = 0; i < 17; ++i) {
        g += gauss[i];
        (deriv[i] < 0 ? negative : positive) += deriv[i];
    }
    EXPECT_NEAR(g, 1.0f, 0.05f);
    EXPECT_NEAR(negative, -0.5f, 0.05f);
    EXPECT_NEAR(positive, 0.5f, 0.05f);
    EXPECT_FALSE(gaussianSecondDerivativeKernels(gauss, nullptr, 17, 2.0f));
    EXPECT_FALSE(applySecondDerivative(gauss, nullptr, 17, 2.0f));
}

TEST(GaussianF32, SeparableFormsAgreeWithADoublePrecisionConvolution) {
    for (int k : {1, 3, 9, 17}) {
        const int W = 30, H = 25, r = (k - 1) / 2;
        const auto src = randomFloats(size_t(W) * H, k, 0.0f, 255.0f);
        // The random taps are not symmetric, yet the reference below reads only entries 0 to r and
        // mirrors them. Agreement therefore shows that the second half of the array has no
        // influence.
        const auto kx = randomFloats(size_t(k), k + 1, 0.0f, 1.0f);
        const auto ky = randomFloats(size_t(k), k + 2, 0.0f, 1.0f);
        std::vector<float> dst(size_t(W) * H, -1.0f), temp(size_t(W) * H);
        ASSERT_TRUE(
            separableFilterF32(src.data(), W, H, dst.data(), k, kx.data(), ky.data(), nullptr));
        std::vector<int32_t> ints(src.size());
        std::vector<uint8_t> bytes(src.size());
        // Both integer inputs hold the same truncated values, which is why their results can be
        // compared for exact equality further down.
        for (size_t i = 0; i < src.size(); ++i) ints[i] = bytes[i] = uint8_t(src[i]);
        std::vector<float> fromInts(dst.size(), -1.0f), fromBytes(dst.size(), -1.0f);
        convolveSeparableI32(ints.data(), W, H, fromInts.data(), k, kx.data(), ky.data(),
                             temp.data());
        convolveSeparableU8(bytes.data(), W, H, fromBytes.data(), k, kx.data(), ky.data(),
                            temp.data());
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                // A pixel closer than r to a border has no full window and must keep its marker.
                // With 17 taps, r is 8 and just 14 x 9 of the 30 x 25 pixels are computed.
                if (x < r || x >= W - r || y < r || y >= H - r) {
                    ASSERT_EQ(dst[i], -1.0f);
                    continue;
                }
                double expected = 0.0, expectedBytes = 0.0;
                for (int j = -r; j <= r; ++j) {
                    for (int l = -r; l <= r; ++l) {
                        const double weight =
                            double(ky[size_t(r - std::abs(j))]) * kx[size_t(r - std::abs(l))];
                        expected += weight * src[i + size_t(j * W + l)];
                        expectedBytes += weight * bytes[i + size_t(j * W + l)];
                    }
                }
                // The absolute part of the tolerance covers sums near zero, where a purely
                // relative bound would shrink to nothing.
                ASSERT_NEAR(dst[i], expected, 1e-5 * std::fabs(expected) + 1e-4) << k;
                ASSERT_NEAR(fromBytes[i], expectedBytes, 1e-5 * expectedBytes + 1e-4) << k;
                ASSERT_EQ(fromInts[i], fromBytes[i]) << k;
            }
        }
    }
}

TEST(GaussianF32, SmoothingKeepsAConstantImageAndCopiesForOneTap) {
    const int w = 12, h = 10;
    const std::vector<float> flat(w * h, 37.5f);
    std::vector<float> out(w * h, 0.0f);
    ASSERT_TRUE(gaussianSmoothF32(flat.data(), w, h, out.data(), nullptr, 1.0f));
    for (float v : out) EXPECT_NEAR(v, 37.5f, 1e-4f);

    const auto src = randomFloats(w * h, 3, 0.0f, 1.0f);
    // Both sigmas give a one-tap kernel, so the output must equal the input bit for bit, without
    // rounding from a filter pass.
    for (float sigma : {0.0f, 0.3f}) {
        ASSERT_TRUE(gaussianSmoothF32(src.data(), w, h, out.data(), nullptr, sigma));
        EXPECT_EQ(out, src) << sigma;
    }
    // The scratch size counts bytes, hence the division to get a number of floats.
    std::vector<float> scratch(smoothScratchSizeF32(w, h, 2.0f) / sizeof(float));
    std::vector<float> withScratch(w * h), without(w * h);
    ASSERT_TRUE(gaussianSmoothF32(src.data(), w, h, withScratch.data(), scratch.data(), 2.0f));
    ASSERT_TRUE(gaussianSmoothF32(src.data(), w, h, without.data(), nullptr, 2.0f));
    EXPECT_EQ(withScratch, without);
}

TEST(GaussianF32, RefusesAnImageSmallerThanTheRadiusAndLeavesItAlone) {
    const std::vector<float> src(3 * 20, 1.0f);
    std::vector<float> dst(3 * 20, 5.0f);
    // Only the width is too small here: 3 is below the radius of 4, while the height of 20 would
    // do.
    EXPECT_FALSE(gaussianSmoothF32(src.data(), 3, 20, dst.data(), nullptr, 1.0f));
    for (float v : dst) EXPECT_EQ(v, 5.0f);
}

TEST(GaussianF32, ReportsExhaustedMemoryWithoutLeaking) {
    testing::CountingAllocator counter;
    const std::vector<float> src(20 * 20, 1.0f);
    std::vector<float> dst(20 * 20);
    for (uint64_t k = 1; k <= 2; ++k) {  // the kernel, then the three buffers
        // Each round makes a different allocation fail, so the second round also checks that the
        // kernel obtained before it is released.
        counter.failAllocation(k);
        EXPECT_THROW(gaussianSmoothF32(src.data(), 20, 20, dst.data(), nullptr, 1.0f),
                     std::bad_alloc);
        EXPECT_EQ(counter.liveBlocks(), 0);
    }
}

}  // namespace
}  // namespace tarvo
