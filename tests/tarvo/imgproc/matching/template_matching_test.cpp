#include "tarvo/imgproc/matching/template_matching.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

using testing::randomBytes;

// An n x n window in the bottom-right corner of an exactly sized (n + 3) x (n + 2) image, so
// that a kernel reading past the window's last row or column leaves the buffer.
struct Window {
    explicit Window(int n, uint32_t seed, int low = 0, int high = 255)
        : n(n), stride(n + 3), image(randomBytes(size_t(stride) * (n + 2), seed, low, high)) {}
    const uint8_t* at() const { return image.data() + 2 * stride + 3; }
    uint8_t pixel(int x, int y) const { return at()[y * stride + x]; }
    int n, stride;
    std::vector<uint8_t> image;
};

// The signed squared correlation as its formula reads, from exact integer sums.
float referenceCorrelation(const Window& w, const std::vector<uint8_t>& t) {
    const int n = w.n;
    uint64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const uint64_t a = w.pixel(x, y), b = t[size_t(y) * n + x];
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
        }
    }
    const uint64_t area = uint64_t(n) * n;
    if (area * saa == sa * sa || area * sbb == sb * sb) return 0.0f;
    const float inv = 1.0f / float(n * n);
    const float den = (float(saa) - float(sa * sa) * inv) * (float(sbb) - float(sb * sb) * inv);
    if (den < FLT_EPSILON) return 0.0f;
    const float cov = float(sab) - float(sa * sb) * inv;
    return cov * std::fabs(cov) / den;
}

TEST(CorrelatePatch, EqualsTheFormulaAndTheSumsFormAtEverySize) {
    for (int n = 1; n <= 20; ++n) {
        const Window window(n, n);
        const auto templ = randomBytes(size_t(n) * n, 100 + n);
        const float expected = referenceCorrelation(window, templ);
        EXPECT_EQ(correlatePatch(window.at(), templ.data(), window.stride, n), expected) << n;
        uint64_t sum = 0, sumSq = 0;
        patchSums(templ.data(), n, &sum, &sumSq);
        EXPECT_EQ(correlatePatchWithSums(window.at(), templ.data(), window.stride, n, sum, sumSq),
                  expected)
            << n;
    }
}

// The tracker's 8 x 8 templates take their own path; it must give the formula's value on every
// mix of dark, bright and full-range windows and templates.
TEST(CorrelatePatch, EightByEightEqualsTheFormulaOverManyWindows) {
    const int ranges[][2] = {{0, 255}, {250, 255}, {0, 5}, {100, 140}};
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const auto& wr = ranges[seed % 4];
        const auto& tr = ranges[(seed / 4) % 4];
        const Window window(8, seed, wr[0], wr[1]);
        const auto templ = randomBytes(64, 500 + seed, tr[0], tr[1]);
        uint64_t sum = 0, sumSq = 0;
        patchSums(templ.data(), 8, &sum, &sumSq);
        uint64_t plainSum = 0, plainSumSq = 0;
        for (const uint8_t v : templ) plainSum += v, plainSumSq += uint64_t{v} * v;
        EXPECT_EQ(sum, plainSum) << seed;
        EXPECT_EQ(sumSq, plainSumSq) << seed;
        EXPECT_EQ(correlatePatchWithSums(window.at(), templ.data(), window.stride, 8, sum, sumSq),
                  referenceCorrelation(window, templ))
            << seed;
    }
}

// The grid form scores every centre as the single-window form does, bit for bit: grids of 1 to
// 12 rows and runs of every length up to past two vector steps, over dark, bright, flat and
// full-range pixels and flat templates, with rows that end right after the run (short runs are
// scored one window at a time) and rows with room to spare (short runs are scored eight wide).
TEST(CorrelateBlock8, EqualsTheSingleWindowFormAtEveryCentre) {
    const int ranges[][2] = {{0, 255}, {250, 255}, {0, 5}, {100, 140}, {77, 77}};
    for (uint32_t seed = 1; seed <= 240; ++seed) {
        const auto& ir = ranges[seed % 5];
        const auto& tr = ranges[(seed / 5) % 5];
        const int count = int(seed % 20) + 1;
        const int rows = int(seed % 12) + 1;
        const int stride = count + 7 + (seed % 3 == 0 ? int(seed % 11) : 0);
        // The last row ends at the buffer's end, so a read past `stride` leaves the buffer.
        const auto image = randomBytes(size_t(stride) * size_t(rows + 7), seed, ir[0], ir[1]);
        const auto templ = randomBytes(64, 700 + seed, tr[0], tr[1]);
        uint64_t sum = 0, sumSq = 0;
        patchSums(templ.data(), 8, &sum, &sumSq);
        Template8 prepared;
        prepareTemplate8(templ.data(), sum, sumSq, prepared);
        const int scoreStride = count + 3;
        std::vector<float> scores(size_t(rows) * size_t(scoreStride), 99.0f);
        correlateBlock8(prepared, image.data(), stride, rows, count, stride, scores.data(),
                        scoreStride);
        for (int y = 0; y < rows; ++y) {
            for (int i = 0; i < scoreStride; ++i) {
                const float got = scores[size_t(y) * scoreStride + size_t(i)];
                if (i >= count) {
                    EXPECT_EQ(got, 99.0f) << seed << " " << y << " " << i;
                    continue;
                }
                const float expected =
                    correlatePatchWithSums(image.data() + size_t(y) * size_t(stride) + size_t(i),
                                           templ.data(), stride, 8, sum, sumSq);
                EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected))
                    << seed << " " << y << " " << i;
            }
        }
    }
}

// Bright windows this large hold more than 2^32 in any 32-bit partial sum of squares.
TEST(CorrelatePatch, StaysExactForWindowsWhoseSumsOfSquaresPassThirtyTwoBits) {
    for (int n : {520, 600}) {
        const Window window(n, 300 + n, 240, 255);
        const auto templ = randomBytes(size_t(n) * n, 400 + n, 230, 255);
        const float expected = referenceCorrelation(window, templ);
        EXPECT_NE(expected, 0.0f) << n;
        EXPECT_EQ(correlatePatch(window.at(), templ.data(), window.stride, n), expected) << n;
    }
}

TEST(CorrelatePatch, IsOneForItselfMinusOneForItsInverseAndZeroForFlat) {
    for (int n : {7, 8, 9, 11, 15, 16, 17}) {
        const Window window(n, n, 10, 240);
        std::vector<uint8_t> same(size_t(n) * n), inverse(size_t(n) * n);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                same[size_t(y) * n + x] = window.pixel(x, y);
                inverse[size_t(y) * n + x] = uint8_t(255 - window.pixel(x, y));
            }
        }
        EXPECT_NEAR(correlatePatch(window.at(), same.data(), window.stride, n), 1.0f, 1e-5f);
        EXPECT_NEAR(correlatePatch(window.at(), inverse.data(), window.stride, n), -1.0f, 1e-5f);
        // Flat against flat is exactly 0 even where float rounding would leave a variance.
        const std::vector<uint8_t> flat(size_t(n) * n, 85);
        const std::vector<uint8_t> flatWindow(size_t(n) * n, 85);
        EXPECT_EQ(correlatePatch(window.at(), flat.data(), window.stride, n), 0.0f);
        EXPECT_EQ(correlatePatch(flatWindow.data(), flat.data(), n, n), 0.0f);
        EXPECT_EQ(correlatePatch(flatWindow.data(), same.data(), n, n), 0.0f);
    }
}

TEST(PatchSums, AreZeroForAnEmptyTemplate) {
    uint64_t sum = 1, sumSq = 1;
    patchSums(nullptr, 0, &sum, &sumSq);
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(sumSq, 0u);
}

TEST(SumAbsDiff, SumsWholeSmallWindowsAndStopsLargeOnesAtTheFirstPartialAboveTheLimit) {
    for (int n = 0; n <= 20; ++n) {
        const Window window(std::max(n, 1), n);
        const auto templ = randomBytes(size_t(n) * n, 50 + n);
        int total = 0, firstAbove = -1;
        const int limit = 300;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                total += std::abs(window.pixel(x, y) - templ[size_t(y) * n + x]);
                if (firstAbove < 0 && total > limit) firstAbove = total;
            }
        }
        const uint8_t* w = window.at();
        EXPECT_EQ(sumAbsDiff(w, templ.data(), window.stride, n, limit, false), total) << n;
        const int early = n > 16 && firstAbove >= 0 ? firstAbove : total;
        EXPECT_EQ(sumAbsDiff(w, templ.data(), window.stride, n, limit, true), early) << n;
    }
}

TEST(SumAbsDiffCentred, MakesTheCentresEqualAndTestsTheLimitOnceForSmallWindows) {
    for (int n = 1; n <= 20; ++n) {
        const Window window(n, n);
        const auto templ = randomBytes(size_t(n) * n, 70 + n);
        const int h = n >> 1;
        const int c = templ[size_t(h) * n + h] - window.pixel(h, h);
        int total = 0, top = 0, firstAbove = -1;
        const int limit = 200;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                total += std::abs(window.pixel(x, y) - templ[size_t(y) * n + x] + c);
                if (firstAbove < 0 && total > limit) firstAbove = total;
            }
            if (y == h - 1) top = total;
        }
        const uint8_t* w = window.at();
        EXPECT_EQ(sumAbsDiffCentred(w, templ.data(), window.stride, n, limit, false), total) << n;
        int early = total;
        if (n > 16 && firstAbove >= 0) early = firstAbove;
        if (n <= 16 && top > limit) early = top;
        EXPECT_EQ(sumAbsDiffCentred(w, templ.data(), window.stride, n, limit, true), early) << n;

        // A constant offset vanishes.
        std::vector<uint8_t> shifted(size_t(n) * n);
        std::vector<uint8_t> base(size_t(n) * n);
        for (size_t i = 0; i < shifted.size(); ++i) {
            base[i] = uint8_t(i % 200);
            shifted[i] = uint8_t(base[i] + 17);
        }
        EXPECT_EQ(sumAbsDiffCentred(base.data(), shifted.data(), n, n, 0, false), 0) << n;
    }
}

TEST(CorrelateBytes, IsPearsonCorrelationAndZeroWhenDegenerate) {
    const auto a = randomBytes(100, 1);
    const auto b = randomBytes(100, 2);
    double ma = 0, mb = 0;
    for (int i = 0; i < 100; ++i) ma += a[i], mb += b[i];
    ma /= 100, mb /= 100;
    double cov = 0, va = 0, vb = 0;
    for (int i = 0; i < 100; ++i) {
        cov += (a[i] - ma) * (b[i] - mb), va += (a[i] - ma) * (a[i] - ma),
            vb += (b[i] - mb) * (b[i] - mb);
    }
    EXPECT_NEAR(correlateBytes(a.data(), b.data(), 100), cov / std::sqrt(va * vb), 1e-5);
    EXPECT_NEAR(correlateBytes(a.data(), a.data(), 100), 1.0f, 1e-6f);
    const std::vector<uint8_t> flat(100, 9);
    EXPECT_EQ(correlateBytes(a.data(), flat.data(), 100), 0.0f);
    EXPECT_EQ(correlateBytes(a.data(), b.data(), 0), 0.0f);
}

}  // namespace
}  // namespace tarvo
