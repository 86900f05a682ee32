/*
 * Pins resizeU8 and its single bilinear step to exact bytes, using halveImageBox and a scalar
 * fixed-point bilinear formula as models. A large reduction is a chain of halvings, closed by one
 * bilinear step if the target is not met exactly, so the expected images apply the models in that
 * order. The chain can take its temporaries from one global scratch. The tests that create it
 * compare results with and without it, and destroy it at the end so that it does not carry over
 * into later tests.
 */
#include "tarvo/imgproc/resampling/resize.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo/imgproc/resampling/halving.h"
#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

using testing::randomBytes;

// The bilinear step as its formula reads, with the neighbour indices clamped into the source.
std::vector<uint8_t> referenceBilinear(const std::vector<uint8_t>& src, int sw, int sh, int dw,
                                       int dh, int c) {
    std::vector<uint8_t> out(size_t(dw) * dh * c);
    const long sx = long(sw) * 1024 / dw, sy = long(sh) * 1024 / dh;
    const auto tap = [](int i, long step, int size, int& index, int& next, long& frac) {
        // Positions count 1/1024 pixel and map pixel centres to pixel centres. From 2 to 4 pixels
        // the step is 512, and i = 0 to 3 give -256, 256, 768 and 1280.
        long f = i * step + (step >> 1) - 512;
        // The upper limit is one unit short of the last pixel, so index stays at size - 2 or below
        // and 1280 above becomes 1023. For size 1 that limit would be -1; the max makes it 0, and
        // both taps read pixel 0.
        f = std::min(std::max(f, 0L), std::max(0L, long(size) * 1024 - 1025));
        index = int(f >> 10);
        next = std::min(index + 1, size - 1);
        frac = f & 1023;
    };
    for (int y = 0; y < dh; ++y) {
        int iy, iy1, ix, ix1;
        long ay, ax;
        tap(y, sy, sh, iy, iy1, ay);
        for (int x = 0; x < dw; ++x) {
            tap(x, sx, sw, ix, ix1, ax);
            // Each weight is truncated on its own, so the four sum to 1024 or 1022: ax = ay = 1
            // gives 1022, 0, 0 and 0. Deriving one weight from the other three would change the
            // expected bytes.
            const long w00 = ((1024 - ax) * (1024 - ay)) >> 10, w10 = (ax * (1024 - ay)) >> 10;
            const long w01 = ((1024 - ax) * ay) >> 10, w11 = (ax * ay) >> 10;
            for (int k = 0; k < c; ++k) {
                const auto s = [&](int xx, int yy) {
                    return long(src[(size_t(yy) * sw + xx) * c + k]);
                };
                out[(size_t(y) * dw + x) * c + k] =
                    uint8_t((w00 * s(ix, iy) + w10 * s(ix1, iy) + w01 * s(ix, iy1) +
                             w11 * s(ix1, iy1) + 512) >>
                            10);
            }
        }
    }
    return out;
}

std::vector<uint8_t> resized(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh,
                             int c = 1) {
    std::vector<uint8_t> out(size_t(dw) * dh * c);
    resizeU8(out.data(), dw, dh, dw * c, src.data(), sw, sh, sw * c, c);
    return out;
}

TEST(Resize, SameSizeCopiesRowsBetweenStrides) {
    const int w = 5, h = 3;
    const auto src = randomBytes(7 * h, 1);
    // The 42s in the four bytes after each 5-pixel row show that source padding is not copied
    // along with the pixels.
    std::vector<uint8_t> dst(9 * h, 42);
    resizeU8(dst.data(), w, h, 9, src.data(), w, h, 7, 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < 9; ++x) EXPECT_EQ(dst[y * 9 + x], x < w ? src[y * 7 + x] : 42);
    }
}

TEST(Resize, BilinearStepFollowsTheFixedPointFormula) {
    struct Case {
        int sw, sh, dw, dh, c;
    };
    const Case cases[] = {{2, 2, 4, 4, 1},     {15, 10, 8, 5, 1},   {8, 5, 7, 5, 3},
                          {33, 17, 20, 9, 1},  {1, 13, 1, 12, 1},   {2, 25, 1, 13, 1},
                          {1, 1, 5, 3, 3},     {40, 30, 41, 29, 3}, {3, 1, 2, 1, 1},
                          {100, 76, 63, 40, 1}};
    for (const Case& t : cases) {
        SCOPED_TRACE(::testing::Message() << t.sw << "x" << t.sh << " -> " << t.dw << "x" << t.dh);
        const auto src = randomBytes(size_t(t.sw) * t.sh * t.c, t.sw * t.sh);
        std::vector<uint8_t> out(size_t(t.dw) * t.dh * t.c);
        resizeU8Step(out.data(), t.dw, t.dh, t.dw * t.c, src.data(), t.sw, t.sh, t.sw * t.c, t.c);
        EXPECT_EQ(out, referenceBilinear(src, t.sw, t.sh, t.dw, t.dh, t.c));
    }
}

// At exactly half the size the bilinear formula agrees with the box: both fractions are 512, each
// weight is 256, and (256 * sum + 512) >> 10 equals (sum + 2) >> 2. The test therefore fixes the
// values, not the route that produced them.
TEST(Resize, ExactHalvingIsTheBoxAverage) {
    const auto src = randomBytes(640 * 480, 2);
    std::vector<uint8_t> box(320 * 240);
    halveImageBox(src.data(), box.data(), 640, 480, 1);
    EXPECT_EQ(resized(src, 640, 480, 320, 240), box);

    const auto rgb = randomBytes(10 * 6 * 3, 3);
    std::vector<uint8_t> rgbBox(5 * 3 * 3);
    halveImageBox(rgb.data(), rgbBox.data(), 10, 6, 3);
    EXPECT_EQ(resized(rgb, 10, 6, 5, 3, 3), rgbBox);
}

TEST(Resize, HalvesUntilWithinTwiceTheTargetThenStepsOnce) {
    const auto src = randomBytes(1280 * 800, 4);
    std::vector<uint8_t> a(640 * 400), b(320 * 200), c(160 * 100);
    halveImageBox(src.data(), a.data(), 1280, 800, 1);
    halveImageBox(a.data(), b.data(), 640, 400, 1);
    halveImageBox(b.data(), c.data(), 320, 200, 1);
    EXPECT_EQ(resized(src, 1280, 800, 160, 100), c);

    // The first 640 * 480 bytes of src are read here as an image 640 wide, not as a crop of the
    // 1280-wide one. 320 x 240 is less than twice 300 x 200, so one halving is followed by the
    // bilinear step.
    std::vector<uint8_t> half(320 * 240);
    halveImageBox(src.data(), half.data(), 640, 480, 1);
    const auto src640 = std::vector<uint8_t>(src.begin(), src.begin() + 640 * 480);
    EXPECT_EQ(resized(src640, 640, 480, 300, 200), referenceBilinear(half, 320, 240, 300, 200, 1));

    const auto odd = randomBytes(15 * 10, 5);
    // An odd side halves upward, 15 to 8, where the box would drop the last column and give 7.
    // That halving is therefore a bilinear step too, and a second one goes from 8 to 7.
    const auto via = referenceBilinear(odd, 15, 10, 8, 5, 1);
    EXPECT_EQ(resized(odd, 15, 10, 7, 5), referenceBilinear(via, 8, 5, 7, 5, 1));
}

TEST(Resize, KeepsFlatImagesFlatAtEveryRatio) {
    for (int value : {0, 1, 128, 254, 255}) {
        for (int sw : {1, 2, 7, 15, 64}) {
            for (int dw : {1, 3, 8, 13, 70}) {
                // 255 is the tight case: weights summing to 1022 give 1022 * 255 + 512 = 261122,
                // which shifts down to 255. Without the added 512 it would be 254.
                const std::vector<uint8_t> src(size_t(sw) * 9, uint8_t(value));
                const auto out = resized(src, sw, 9, dw, 4);
                for (uint8_t v : out) ASSERT_EQ(v, value) << sw << " -> " << dw;
            }
        }
    }
}

TEST(Resize, SidesBelowOneDoNothing) {
    const auto src = randomBytes(64, 6);
    std::vector<uint8_t> dst(64, 9);
    const int sizes[][4] = {{0, 8, 4, 4}, {8, 0, 4, 4}, {8, 8, 0, 4}, {8, 8, 4, 0}, {8, 8, -1, 4}};
    for (const auto& s : sizes) {
        // A target side is the divisor of the fixed-point step, so both entry points have to
        // return before computing it.
        resizeU8(dst.data(), s[2], s[3], 8, src.data(), s[0], s[1], 8, 1);
        resizeU8Step(dst.data(), s[2], s[3], 8, src.data(), s[0], s[1], 8, 1);
    }
    for (uint8_t v : dst) EXPECT_EQ(v, 9);
}

TEST(Resize, GlobalScratchServesTheChainWhenLargeEnough) {
    const auto src = randomBytes(200 * 120, 7);
    const auto expected = resized(src, 200, 120, 23, 14);
    ASSERT_TRUE(resizeScratchCreate(200, 120, 1));
    // Room for the half and the quarter image: 6000 + 1500 = 7500 bytes.
    EXPECT_EQ(resizeScratchSize(), uint32_t(100 * 60 + 50 * 30));
    EXPECT_EQ(resized(src, 200, 120, 23, 14), expected);
    // A chain that starts wider than the scratch was made for takes its own temporaries.
    const auto wide = randomBytes(400 * 50, 8);
    // The scratch is destroyed first so that the expected image comes from the call's own
    // temporaries. The 10 x 10 scratch made next is far too small for the 200 x 25 first halving.
    const auto wideExpected = [&] {
        resizeScratchDestroy();
        return resized(wide, 400, 50, 150, 10);
    }();
    ASSERT_TRUE(resizeScratchCreate(10, 10, 1));
    EXPECT_EQ(resized(wide, 400, 50, 150, 10), wideExpected);
    resizeScratchDestroy();
    EXPECT_EQ(resizeScratchSize(), 0u);
}

TEST(Resize, ThreadsNeverShareTheGlobalScratch) {
    const auto src = testing::randomBytes(300 * 200, 9);
    const auto expected = resized(src, 300, 200, 37, 21);
    ASSERT_TRUE(resizeScratchCreate(300, 200, 1));
    // Sized before the threads start and not resized after, so the references they capture stay
    // valid. Each thread overwrites its own result 20 times, and the comparison sees the last one.
    std::vector<std::vector<uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) result = resized(src, 300, 200, 37, 21);
        });
    }
    // The scratch may be in use until the last thread has ended, so the joins come before the
    // destroy.
    for (std::thread& thread : threads) thread.join();
    resizeScratchDestroy();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace tarvo
