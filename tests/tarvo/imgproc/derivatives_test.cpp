/*
 * Compares the image derivative routines with plain per-pixel formulas. Output buffers are often
 * filled with a marker first, so that the same loop can check the values inside and prove that the
 * border was left alone. Gradients are checked three ways: within a tolerance, bit for bit against
 * a reference, and on ramps with known directions. The Sobel, structure tensor and Laplacian
 * checks use integer formulas and allow no tolerance.
 */
#include "tarvo/imgproc/derivatives.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

using testing::edgeSizes;
using testing::randomBytes;

// No result can equal this: magnitudes are not negative and angles stay within ±π.
constexpr float kSentinel = -7.0f;

// True where a neighbour r pixels away in each axis direction is still in the image. With r = 0
// that is the whole image; when w or h is at most 2r, no pixel qualifies.
bool interior(int x, int y, int w, int h, int r) {
    return x >= r && x < w - r && y >= r && y < h - r;
}

TEST(Gradients, AgreeWithAtan2AndHypotInTheInteriorOnly) {
    for (int w : edgeSizes()) {
        for (int h : {1, 2, 3, 4, 9}) {
            const auto image = randomBytes(size_t(w) * h, w * 13 + h);
            std::vector<float> angle(size_t(w) * h, kSentinel), magnitude(size_t(w) * h, kSentinel);
            // Success is expected even for images one or two pixels high, which have no interior
            // and so get no output.
            EXPECT_TRUE(computeGradients(image.data(), w, h, angle.data(), magnitude.data()));
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    if (!interior(x, y, w, h, 1)) {
                        ASSERT_EQ(angle[i], kSentinel);
                        ASSERT_EQ(magnitude[i], kSentinel);
                        continue;
                    }
                    // The differences are not halved, and bytes promote to int, so they may be
                    // negative. dy is the row above minus the row below, which makes angles count
                    // with y pointing up although rows run down.
                    const double dx = image[i + 1] - image[i - 1];
                    const double dy = image[i - w] - image[i + w];
                    // The tolerance is relative, so where both differences are 0 the magnitude
                    // must be exactly 0.
                    ASSERT_NEAR(magnitude[i], std::hypot(dx, dy), 5e-7 * std::hypot(dx, dy));
                    ASSERT_NEAR(angle[i], std::atan2(dy, dx), 1e-6) << dx << "," << dy;
                }
            }
        }
    }
}

// The gradient of one pixel from its definition: the magnitude correctly rounded from double,
// the angle of the first quadrant from double (with |dx| and |dy| swapped in the second and
// fourth) plus the quadrant's offset in single precision.
void referenceGradient(int dx, int dy, float& angle, float& magnitude) {
    const int ax = std::abs(dx), ay = std::abs(dy);
    // The sum is at most 2·255² = 130050, so it is exact in int and in double, and the only
    // roundings are those of the root and of the conversion to float.
    magnitude = float(std::sqrt(double(ax * ax + ay * ay)));
    const bool negativeX = dx < 0, negativeY = dy < 0;
    // Indexed by 2·negativeX + negativeY. For dx = 3, dy = −4 the index is 1: atan2(3, 4) = 0.6435
    // minus 1.5708 gives −0.9273, which is atan2(−4, 3).
    const float offsets[4] = {0.0f, -1.5707964f, 1.5707964f, -3.1415927f};
    const float first = negativeX == negativeY ? float(std::atan2(double(ay), double(ax)))
                                               : float(std::atan2(double(ax), double(ay)));
    // This addition must stay in float; adding in double and rounding afterwards could change the
    // last bit.
    angle = first + offsets[2 * negativeX + negativeY];
}

TEST(Gradients, EqualTheDefinitionBitForBitInTheVectorStepsAndTheTail) {
    // Widths give every tail length after steps of eight; the large image meets nearly every
    // pair of differences, and the ramp images every sign of dx and dy with |dx| = |dy|.
    struct Case {
        int w, h;
        uint32_t seed;
    };
    const Case cases[] = {{3, 3, 1}, {9, 4, 2}, {10, 5, 3}, {17, 3, 4}, {23, 6, 5}, {600, 400, 6}};
    std::vector<std::vector<uint8_t>> images;
    std::vector<Case> shapes;
    for (const Case& c : cases) {
        images.push_back(randomBytes(size_t(c.w) * c.h, c.seed));
        shapes.push_back(c);
    }
    for (int sx : {-1, 1}) {
        for (int sy : {-1, 1}) {
            const int w = 40, h = 40;
            // Values run from 50 to 206, so the byte never wraps and each interior pixel has dx =
            // 2·sx and dy = −2·sy.
            std::vector<uint8_t> ramp(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ramp[size_t(y) * w + x] = uint8_t(128 + sx * x + sy * y);
            images.push_back(ramp);
            shapes.push_back({w, h, 0});
        }
    }
    for (size_t k = 0; k < images.size(); ++k) {
        const int w = shapes[k].w, h = shapes[k].h;
        const std::vector<uint8_t>& image = images[k];
        std::vector<float> angle(size_t(w) * h, kSentinel), magnitude(size_t(w) * h, kSentinel);
        computeGradients(image.data(), w, h, angle.data(), magnitude.data());
        for (int y = 1; y < h - 1; ++y) {
            for (int x = 1; x < w - 1; ++x) {
                const size_t i = size_t(y) * w + x;
                const int dx = image[i + 1] - image[i - 1];
                const int dy = image[i - w] - image[i + w];
                float a = 0.0f, m = 0.0f;
                referenceGradient(dx, dy, a, m);
                // Comparing bit patterns also tells −0 from +0, which a float comparison would
                // treat as equal.
                ASSERT_EQ(std::bit_cast<uint32_t>(magnitude[i]), std::bit_cast<uint32_t>(m))
                    << w << "x" << h << " at " << x << "," << y;
                ASSERT_EQ(std::bit_cast<uint32_t>(angle[i]), std::bit_cast<uint32_t>(a))
                    << w << "x" << h << " at " << x << "," << y << ": " << dx << "," << dy;
            }
        }
    }
}

TEST(Gradients, TablesAreMadeOnceWhenThreadsStartTogether) {
    // Each test runs in a process of its own, so the threads below are the tables' first users.
    const int w = 33, h = 9;
    const auto image = randomBytes(size_t(w) * h, 77);
    // Each thread gets output buffers of its own and shares only the image, which is read but not
    // written.
    std::vector<std::vector<float>> angles(4, std::vector<float>(size_t(w) * h, 0.0f));
    std::vector<std::vector<float>> magnitudes = angles;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < angles.size(); ++t) {
        // t is captured by value because the loop changes it while earlier threads may still be
        // running.
        threads.emplace_back([&, t] {
            computeGradients(image.data(), w, h, angles[t].data(), magnitudes[t].data());
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Whole buffers can be compared because their borders all start at 0. Agreement alone would
    // miss an error common to all the threads, so one pixel is checked against its formula
    // afterwards.
    for (size_t t = 1; t < angles.size(); ++t) {
        EXPECT_EQ(angles[t], angles[0]);
        EXPECT_EQ(magnitudes[t], magnitudes[0]);
    }
    EXPECT_FLOAT_EQ(magnitudes[0][size_t(w) + 1],
                    std::hypot(float(image[size_t(w) + 2]) - image[size_t(w)],
                               float(image[1]) - image[size_t(2 * w) + 1]));
}

TEST(Gradients, RampsGiveTheirAxisDirections) {
    struct Case {
        int (*pixel)(int x, int y);
        float magnitude, angle;
    };
    // Neighbours two pixels apart differ by 2, hence the magnitude. Brightness growing down the
    // image gives dy = −2 and so −π/2, while a flat image must give angle 0.
    const Case cases[] = {
        {[](int x, int) { return x; }, 2.0f, 0.0f},
        {[](int x, int) { return 255 - x; }, 2.0f, 3.1415927f},
        {[](int, int y) { return y; }, 2.0f, -1.5707964f},
        {[](int, int y) { return 255 - y; }, 2.0f, 1.5707964f},
        {[](int, int) { return 90; }, 0.0f, 0.0f},
    };
    const int w = 21, h = 5;  // wide enough for the eight-pixel steps and a tail
    for (const Case& c : cases) {
        std::vector<uint8_t> image(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image[y * w + x] = uint8_t(c.pixel(x, y));
        std::vector<float> angle(w * h), magnitude(w * h), fangle(w * h), fmagnitude(w * h);
        std::vector<float> floats(image.begin(), image.end());
        computeGradients(image.data(), w, h, angle.data(), magnitude.data());
        computeGradientsFloat(floats.data(), w, h, fangle.data(), fmagnitude.data());
        for (int y = 1; y < h - 1; ++y) {
            for (int x = 1; x < w - 1; ++x) {
                EXPECT_EQ(magnitude[y * w + x], c.magnitude);
                // The byte version must hit these constants exactly; the float version's angle is
                // allowed a few units in the last place.
                EXPECT_EQ(angle[y * w + x], c.angle);
                EXPECT_EQ(fmagnitude[y * w + x], c.magnitude);
                EXPECT_FLOAT_EQ(fangle[y * w + x], c.angle);
            }
        }
    }
}

TEST(Derivatives, SobelLaplaciansAndTensorMatchTheirFormulas) {
    for (int w : edgeSizes()) {
        for (int h : {1, 2, 3, 5, 6, 9}) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h);
            const size_t n = size_t(w) * h;
            const auto I = randomBytes(n, w * 3 + h);
            const auto at = [&](int x, int y) { return int(I[size_t(y) * w + x]); };

            // −1 can also be a valid result, so it serves as a marker only at border pixels, where
            // nothing may be written.
            std::vector<int32_t> gx(n, -1), gy(n, -1);
            sobel3x3(I.data(), w, h, gx.data(), gy.data());
            std::vector<int16_t> xx(n, -1), yy(n, -1), xy(n, -1);
            structureTensorProducts(I.data(), xx.data(), yy.data(), xy.data(), w, w, h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    if (!interior(x, y, w, h, 1)) {
                        ASSERT_TRUE(gx[i] == -1 && gy[i] == -1 && xx[i] == -1 && yy[i] == -1 &&
                                    xy[i] == -1);
                        continue;
                    }
                    ASSERT_EQ(gx[i], (at(x + 1, y - 1) - at(x - 1, y - 1)) +
                                         (at(x + 1, y + 1) - at(x - 1, y + 1)) +
                                         2 * (at(x + 1, y) - at(x - 1, y)));
                    // Here y points down, below minus above, the opposite of the sign used by
                    // computeGradients. The weights are not divided out, so values reach ±1020.
                    ASSERT_EQ(gy[i], (at(x - 1, y + 1) - at(x - 1, y - 1)) +
                                         (at(x + 1, y + 1) - at(x + 1, y - 1)) +
                                         2 * (at(x, y + 1) - at(x, y - 1)));
                    // Halving rounds ties upwards: a difference of 3 gives 2, but −3 gives −1. The
                    // floor matters for negative values: −4 gives −1.5 and then −2, where integer
                    // division would give −1.
                    const int tx = int(std::floor((at(x - 1, y) - at(x + 1, y) + 1) / 2.0));
                    const int ty = int(std::floor((at(x, y - 1) - at(x, y + 1) + 1) / 2.0));
                    ASSERT_EQ(xx[i], tx * tx);
                    ASSERT_EQ(yy[i], ty * ty);
                    ASSERT_EQ(xy[i], tx * ty);
                }
            }

            // Radius 0 makes all five samples the same pixel, so the result is 0 everywhere and no
            // border remains.
            for (int r : {0, 1, 2, 3}) {
                std::vector<int16_t> l16(n, 5000);
                std::vector<int8_t> l8(n, 77);
                laplacian16(I.data(), l16.data(), w, h, r);
                laplacian8(I.data(), l8.data(), w, h, r);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const size_t i = size_t(y) * w + x;
                        if (!interior(x, y, w, h, r)) {
                            ASSERT_TRUE(l16[i] == 5000 && l8[i] == 77);
                            continue;
                        }
                        const int sum = at(x - r, y) + at(x + r, y) + at(x, y - r) + at(x, y + r) -
                                        4 * at(x, y);
                        ASSERT_EQ(l16[i], sum);
                        // Divides by 8, rounding to nearest with ties upwards: 12 gives 2 and −12
                        // gives −1. The largest sum, 1020, gives 128 and needs the clamp, while
                        // the smallest, −1020, gives −127 and fits.
                        ASSERT_EQ(l8[i], std::clamp(int(std::floor((sum + 4) / 8.0)), -128, 127));
                    }
                }
            }
        }
    }
}

TEST(Derivatives, ExtremesFitTheirStorage) {
    // A black pixel between four white ones saturates the byte Laplacian at 127.
    std::vector<uint8_t> image(9, 255);
    // The sum is 4·255 = 1020, the largest possible; the 16-bit version must return it unclamped.
    image[4] = 0;
    std::vector<int8_t> l8(9, 0);
    std::vector<int16_t> l16(9, 0);
    laplacian8(image.data(), l8.data(), 3, 3, 1);
    laplacian16(image.data(), l16.data(), 3, 3, 1);
    EXPECT_EQ(l8[4], 127);
    EXPECT_EQ(l16[4], 1020);
    // Left 0, right 255: gx = (-255 + 1) >> 1 = -127; right 0, left 255: gx = 128.
    const uint8_t rising[9] = {0, 0, 255, 0, 0, 255, 0, 0, 255};
    const uint8_t falling[9] = {255, 0, 0, 255, 0, 0, 255, 0, 0};
    std::vector<int16_t> xx(9), yy(9), xy(9);
    structureTensorProducts(rising, xx.data(), yy.data(), xy.data(), 3, 3, 3);
    EXPECT_EQ(xx[4], 16129);
    structureTensorProducts(falling, xx.data(), yy.data(), xy.data(), 3, 3, 3);
    // 128² = 16384 is the largest square that can occur and fits 16 bits; without the halving,
    // 255² = 65025 would not.
    EXPECT_EQ(xx[4], 16384);
}

}  // namespace
}  // namespace tarvo
