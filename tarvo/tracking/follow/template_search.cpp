/*
 * Finds where a small template fits best near a predicted position by scoring the centres of a
 * clipped window. Both entry points compute the window, prepare the template sums once, and then
 * take one of two paths: small windows with 8 x 8 templates are scored in one block, other cases
 * row by row. Both paths feed their scores to the same keepBest in the same order, which decides
 * ties and the second score. The entry points differ in row order and in what an empty window does
 * to the position.
 */
#include "tarvo/tracking/follow/template_search.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "tarvo/base/float_to_int.h"
#include "tarvo/imgproc/matching/template_matching.h"

namespace tarvo {

namespace {

struct Window {
    int32_t a, x0, x1, y0, y1;
    bool empty() const { return x1 < x0 || y1 < y0; }
};

Window searchWindow(int32_t width, int32_t height, const float predicted[2], int32_t size,
                    int32_t window) {
    // The template reaches a pixels left of and above its centre and b pixels right and below.
    // Size 7 gives a = b = 3; size 8 gives a = 3 and b = 4.
    const int32_t a = size % 2 == 1 ? size >> 1 : (size - 1) >> 1;
    const int32_t b = size % 2 == 1 ? a : a + 1;
    // The range runs from -r to +r inclusive: a window of 15 gives r = 7 and 15 centres a side,
    // while 16 gives r = 8 and 17 centres.
    const int32_t r = window >> 1;
    // Adding a half before truncating rounds a non-negative coordinate to the nearest pixel: 10.6
    // becomes 11.
    const int32_t cx = truncToInt(predicted[0] + 0.5f);
    const int32_t cy = truncToInt(predicted[1] + 0.5f);
    // 64-bit sums: a NaN or huge prediction saturates and simply gives an empty window.
    const auto clampSum = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    // Clipping keeps the whole template inside the image, so the scans need no bounds checks of
    // their own. For a width of 100 and size 8, x stays within 3 .. 95. A prediction far outside
    // leaves the upper bound below the lower one, which empty() detects.
    return {a, std::max(clampSum(int64_t{cx} - r), a),
            std::min(clampSum(int64_t{cx} + r), width - 1 - b),
            std::max(clampSum(int64_t{cy} - r), a),
            std::min(clampSum(int64_t{cy} + r), height - 1 - b)};
}

struct Best {
    float best = -1.0f;
    float second = -1.0f;
    float x, y;
};

// The strict comparison lets the first of equal scores win. The second score is the best one that
// was replaced, not the runner-up: 0.2, 0.9, 0.8 leaves 0.9 and 0.2, because 0.8 replaces nothing.
// Changing the visiting order can therefore change the second score.
void keepBest(float score, int32_t x, int32_t y, Best& best) {
    if (score > best.best) {
        best.second = best.best;
        best.best = score;
        best.x = static_cast<float>(x);
        best.y = static_cast<float>(y);
    }
}

// The template and its sums, prepared once per search.
struct SearchTemplate {
    // Borrowed from the caller, so it must stay alive for the whole search.
    const uint8_t* pixels;
    int32_t size;
    uint64_t sum, sumSq;
    Template8 eight;  // prepared only for size 8
};

SearchTemplate prepareSearchTemplate(const uint8_t* pixels, int32_t size) {
    SearchTemplate t;
    t.pixels = pixels;
    t.size = size;
    patchSums(pixels, size, &t.sum, &t.sumSq);
    if (size == 8) prepareTemplate8(pixels, t.sum, t.sumSq, t.eight);
    return t;
}

void scanRow(const uint8_t* pixels, int32_t width, const SearchTemplate& t, const Window& w,
             int32_t y, Best& best) {
    if (t.size == 8) {
        // Long rows are scored in runs that fit the local buffer: 150 centres are taken as 64, 64
        // and 22.
        constexpr int32_t kRun = 64;
        float scores[kRun];
        for (int32_t x = w.x0; x <= w.x1; x += kRun) {
            const int32_t count = std::min(kRun, w.x1 - x + 1);
            // The scorer wants the top-left pixel of the patch, so the centre is moved back by a
            // in both directions. The sixth argument below is the number of pixels left in the row
            // from there.
            const uint8_t* at = pixels + static_cast<size_t>(y - w.a) * width + (x - w.a);
            correlateBlock8(t.eight, at, width, 1, count, width - (x - w.a), scores, kRun);
            for (int32_t i = 0; i < count; ++i) keepBest(scores[i], x + i, y, best);
        }
        return;
    }
    for (int32_t x = w.x0; x <= w.x1; ++x) {
        const uint8_t* at = pixels + static_cast<size_t>(y - w.a) * width + (x - w.a);
        keepBest(correlatePatchWithSums(at, t.pixels, width, t.size, t.sum, t.sumSq), x, y, best);
    }
}

// The tracker's windows (8 x 8 templates, up to 16 x 64 centres): every score at once, then
// taken in the search's order.
constexpr int32_t kGridRows = 16;
constexpr int32_t kGridColumns = 64;

// The bounds are inclusive, so a difference below 16 means at most 16 rows. A window of 17 centres
// a side does not fit and goes through scanRow.
bool fitsGrid(const SearchTemplate& t, const Window& w) {
    return t.size == 8 && w.y1 - w.y0 < kGridRows && w.x1 - w.x0 < kGridColumns;
}

void scanGrid(const uint8_t* pixels, int32_t width, const SearchTemplate& t, const Window& w,
              bool middleFirst, Best& best) {
    // Rows of scores lie kGridColumns apart even when fewer centres are scored, and visit steps by
    // the same stride.
    float scores[kGridRows * kGridColumns];
    const int32_t rows = w.y1 - w.y0 + 1;
    const int32_t count = w.x1 - w.x0 + 1;
    const uint8_t* at = pixels + static_cast<size_t>(w.y0 - w.a) * width + (w.x0 - w.a);
    correlateBlock8(t.eight, at, width, rows, count, width - (w.x0 - w.a), scores, kGridColumns);
    const auto visit = [&](int32_t y) {
        const float* row = scores + static_cast<size_t>(y - w.y0) * kGridColumns;
        for (int32_t i = 0; i < count; ++i) keepBest(row[i], w.x0 + i, y, best);
    };
    if (!middleFirst) {
        for (int32_t y = w.y0; y <= w.y1; ++y) visit(y);
        return;
    }
    // For rows 10 to 15 the middle is 12, and the order is 12, 13, 14, 15, 11, 10. The row-by-row
    // path in searchTemplateNcc uses the same order, so ties fall the same way.
    const int32_t ym = w.y0 + (w.y1 - w.y0) / 2;
    for (int32_t y = ym; y <= w.y1; ++y) visit(y);
    for (int32_t y = ym - 1; y >= w.y0; --y) visit(y);
}

}  // namespace

bool searchTemplateNcc(const Image& image, const Image& templ, const float predicted[2],
                       int32_t size, int32_t window, float outPosition[2], float* outBest,
                       float* outSecond) {
    const int32_t width = static_cast<int32_t>(image.width());
    const Window w =
        searchWindow(width, static_cast<int32_t>(image.height()), predicted, size, window);
    if (w.empty()) {
        outPosition[0] = outPosition[1] = std::bit_cast<float>(0x7FC00000u);
        *outBest = -1.0f;
        if (outSecond != nullptr) *outSecond = -1.0f;
        return false;
    }
    const SearchTemplate t = prepareSearchTemplate(templ.pixels(), size);
    Best best;
    // If no score rises above -1, the prediction comes back unrounded with a best score of -1, and
    // the call still returns true.
    best.x = predicted[0];
    best.y = predicted[1];
    if (fitsGrid(t, w)) {
        scanGrid(image.pixels(), width, t, w, true, best);
    } else {
        const int32_t ym = w.y0 + (w.y1 - w.y0) / 2;
        for (int32_t y = ym; y <= w.y1; ++y) scanRow(image.pixels(), width, t, w, y, best);
        for (int32_t y = ym - 1; y >= w.y0; --y) scanRow(image.pixels(), width, t, w, y, best);
    }
    outPosition[0] = best.x;
    outPosition[1] = best.y;
    *outBest = best.best;
    if (outSecond != nullptr) *outSecond = best.second;
    return true;
}

bool searchTemplateNccInBuffer(const uint8_t* pixels, int32_t width, int32_t height,
                               const uint8_t* templPixels, const float predicted[2], int32_t size,
                               int32_t window, float outPosition[2], float* outBest,
                               float* outSecond) {
    const Window w = searchWindow(width, height, predicted, size, window);
    if (w.empty()) {
        *outBest = -1.0f;
        if (outSecond != nullptr) *outSecond = -1.0f;
        return false;
    }
    const SearchTemplate t = prepareSearchTemplate(templPixels, size);
    Best best;
    best.x = predicted[0];
    best.y = predicted[1];
    // Rows run from top to bottom here, so with equal scores this search can settle on a different
    // centre from searchTemplateNcc.
    if (fitsGrid(t, w)) {
        scanGrid(pixels, width, t, w, false, best);
    } else {
        for (int32_t y = w.y0; y <= w.y1; ++y) scanRow(pixels, width, t, w, y, best);
    }
    outPosition[0] = best.x;
    outPosition[1] = best.y;
    *outBest = best.best;
    if (outSecond != nullptr) *outSecond = best.second;
    return true;
}

}  // namespace tarvo
