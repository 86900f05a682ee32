/*
 * Compares two template searches with a slow reference search written out in this test. Random
 * images, templates and predictions go through all three, and the position and both scores must
 * agree to the last bit. The two searches visit rows in different orders, which changes the winner
 * among equal scores and also the second score, so the reference takes the order as a parameter.
 */
#include "tarvo/tracking/follow/template_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo/imgproc/matching/template_matching.h"
#include "tests/tarvo/imgproc/random_image.h"

namespace tarvo {
namespace {

using testing::randomBytes;

// The result of the reference search; ok is false when no window centre fits in the image, and the
// other values then mean nothing.
struct Found {
    bool ok = false;
    float x = 0, y = 0, best = 0, second = 0;
};

// The search as a plain loop: one window at a time, rows from the middle one down, then up
// from the one above it (or top to bottom), left to right, the first of equal scores kept.
Found plainSearch(const std::vector<uint8_t>& pixels, int width, int height, const uint8_t* templ,
                  const float predicted[2], int window, bool middleFirst) {
    const int r = window >> 1;
    // The cast cuts towards zero, so negative predictions do not round to the nearest: -7.55 + 0.5
    // = -7.05 gives -7, not -8.
    const int cx = int(predicted[0] + 0.5f), cy = int(predicted[1] + 0.5f);
    // An 8-pixel patch centred at x covers x - 3 to x + 4. With a width of 45 the last centre is
    // 40, whose patch ends at column 44.
    const int x0 = std::max(cx - r, 3), x1 = std::min(cx + r, width - 5);
    const int y0 = std::max(cy - r, 3), y1 = std::min(cy + r, height - 5);
    Found f;
    if (x1 < x0 || y1 < y0) return f;
    uint64_t sum = 0, sumSq = 0;
    patchSums(templ, 8, &sum, &sumSq);
    f.ok = true;
    // The position starts at the unrounded prediction and stays there if no score exceeds -1.
    f.best = f.second = -1.0f;
    f.x = predicted[0];
    f.y = predicted[1];
    const auto row = [&](int y) {
        for (int x = x0; x <= x1; ++x) {
            const float s = correlatePatchWithSums(pixels.data() + (y - 3) * width + (x - 3), templ,
                                                   width, 8, sum, sumSq);
            // Strictly greater, so a tie keeps the earlier window. The second score is the best
            // that was displaced, not the second highest seen: 0.5, 0.9, 0.7 leaves 0.5, because
            // 0.7 never becomes the best.
            if (s > f.best) {
                f.second = f.best;
                f.best = s;
                f.x = float(x);
                f.y = float(y);
            }
        }
    };
    if (!middleFirst) {
        for (int y = y0; y <= y1; ++y) row(y);
        return f;
    }
    // For rows 3 to 7 the middle is 5 and the order is 5, 6, 7, 4, 3. With an even count, such as
    // 3 to 6, it is the upper of the two middle rows, 4.
    const int ym = y0 + (y1 - y0) / 2;
    for (int y = ym; y <= y1; ++y) row(y);
    for (int y = ym - 1; y >= y0; --y) row(y);
    return f;
}

// Compares floats by their bits, so even 0 and -0 differ. After a failed search the outputs are
// not checked.
void expectSame(const Found& want, bool ok, const float position[2], float best, float second,
                int trial) {
    ASSERT_EQ(ok, want.ok) << trial;
    if (!ok) return;
    EXPECT_EQ(std::bit_cast<uint32_t>(position[0]), std::bit_cast<uint32_t>(want.x)) << trial;
    EXPECT_EQ(std::bit_cast<uint32_t>(position[1]), std::bit_cast<uint32_t>(want.y)) << trial;
    EXPECT_EQ(std::bit_cast<uint32_t>(best), std::bit_cast<uint32_t>(want.best)) << trial;
    EXPECT_EQ(std::bit_cast<uint32_t>(second), std::bit_cast<uint32_t>(want.second)) << trial;
}

// Both searches give the plain loop's position, best and second score, bit for bit: windows of
// 5 to 21 centres around predictions inside, across and beyond every border, over full-range
// pixels, two-valued pixels that tie many scores, and templates cut from the image itself.
TEST(TemplateSearch, EqualsThePlainLoopInItsOrderOfRows) {
    const int width = 45, height = 31;
    for (int trial = 0; trial < 400; ++trial) {
        const uint32_t seed = uint32_t(trial) + 1;
        std::vector<uint8_t> pixels = randomBytes(size_t(width) * height, seed);
        if (trial % 3 == 1) {
            for (uint8_t& p : pixels) p = p < 200 ? 0 : 255;
        }
        std::vector<uint8_t> templ = randomBytes(64, 1000 + seed);
        // Cut after the image has been made two-valued, so the template still matches its source
        // exactly. The remainders keep the whole 8 x 8 patch inside the image.
        if (trial % 2 == 0) {
            const int tx = int(seed * 7 % (width - 8)), ty = int(seed * 5 % (height - 8));
            for (int y = 0; y < 8; ++y) {
                std::memcpy(templ.data() + y * 8, pixels.data() + (ty + y) * width + tx, 8);
            }
        }
        const int windows[] = {5, 9, 13, 21};
        const int window = windows[trial % 4];
        // Predictions run from -8 to about 53 across and from about -7.5 to 38.5 down, past both
        // ends of the 45 x 31 image, so some windows are clipped and some are empty.
        const float predicted[2] = {float(int(seed * 13 % 61)) - 8.0f + 0.3f * float(trial % 4),
                                    float(int(seed * 11 % 47)) - 8.0f + 0.45f};
        Image image;
        Image t;
        ASSERT_TRUE(image.create(width, height, 1));
        ASSERT_TRUE(t.create(8, 8, 1));
        // Copied as one block, which relies on the image rows lying one after another without
        // padding.
        std::memcpy(image.pixels(), pixels.data(), pixels.size());
        std::memcpy(t.pixels(), templ.data(), 64);
        float position[2] = {7.0f, 7.0f};
        float best = 0, second = 0;
        const bool ok = searchTemplateNcc(image, t, predicted, 8, window, position, &best, &second);
        expectSame(plainSearch(pixels, width, height, templ.data(), predicted, window, true), ok,
                   position, best, second, trial);
        const bool okBuffer =
            searchTemplateNccInBuffer(pixels.data(), width, height, templ.data(), predicted, 8,
                                      window, position, &best, &second);
        expectSame(plainSearch(pixels, width, height, templ.data(), predicted, window, false),
                   okBuffer, position, best, second, trial);
    }
}

}  // namespace
}  // namespace tarvo
