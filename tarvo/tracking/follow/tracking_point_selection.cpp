#include "tarvo/tracking/follow/tracking_point_selection.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/float_to_int.h"
#include "tarvo/imgproc/smoothing/blur.h"
#include "tarvo/tracking/detect/corner_detector.h"

namespace tarvo {

namespace {

bool allowedByMask(const Image* mask, float x, float y) {
    if (mask == nullptr) return true;
    const size_t index =
        (static_cast<size_t>(truncToInt(y)) * mask->width() + static_cast<size_t>(truncToInt(x))) *
        mask->channels();
    return mask->pixels()[index] == 255;
}

// One sweep over the candidates: appends those passing `accept` with no selected point closer
// than d, until `count` are selected.
template <typename Accept>
void sweep(int32_t n, const CornerPoint* candidates, float d, int32_t count, CornerPoint* out,
           int32_t* selected, Accept accept) {
    for (int32_t i = 0; i < n && *selected < count; ++i) {
        const CornerPoint& c = candidates[i];
        if (!accept(c)) continue;
        if (isNearAnyPoint(out, *selected, c.x, c.y, d)) continue;
        out[(*selected)++] = c;
    }
}

}  // namespace

bool isNearAnyPoint(const CornerPoint* points, int32_t n, float x, float y, float d) {
    for (int32_t i = 0; i < n; ++i) {
        if (std::hypot(points[i].x - x, points[i].y - y) < d) return true;
    }
    return false;
}

int compareCandidateScore(const void* a, const void* b) {
    const float sa = static_cast<const CornerPoint*>(a)->score;
    const float sb = static_cast<const CornerPoint*>(b)->score;
    if (sb > sa) return 1;
    if (sb == sa) return 0;
    return -1;
}

int32_t rankTrackingCandidates(int32_t width, int32_t height, const CornerPoint* candidates,
                               int32_t n, int32_t margin, const Image* mask, CornerPoint* out,
                               int32_t capacity) {
    int32_t kept = 0;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float m = static_cast<float>(margin);
    for (int32_t i = 0; i < n && kept < capacity; ++i) {
        const CornerPoint& c = candidates[i];
        if (margin != 0 && (c.x < m || c.x >= w - m || c.y < m || c.y >= h - m)) continue;
        if (!allowedByMask(mask, c.x, c.y)) continue;
        out[kept++] = {c.x, c.y, 1.0f};
    }
    return kept;
}

int32_t selectSpreadPoints(int32_t n, const CornerPoint* candidates, int32_t width, int32_t height,
                           int32_t count, CornerPoint* out) {
    if (n < 1) return 0;
    float floor = std::max(candidates[std::min(2 * count, n - 1)].score, 0.5f);
    const float d0 = 0.5f * std::sqrt(static_cast<float>(width) * static_cast<float>(height) /
                                      static_cast<float>(count));
    int32_t selected = 0;
    for (int32_t pass = 0; pass < 2; ++pass) {
        if (pass == 1) floor = std::max(0.8f * floor, 0.5f);
        float d = d0;
        for (int32_t s = 0; s < 5; ++s) {
            sweep(n, candidates, d, count, out, &selected,
                  [floor](const CornerPoint& c) { return c.score >= floor; });
            d *= 0.8f;
        }
    }
    return selected;
}

int32_t spreadPointsInBorder(int32_t n, const CornerPoint* candidates, int32_t width,
                             int32_t height, int32_t count, CornerPoint* out, int32_t border) {
    const float b = static_cast<float>(border);
    const float right = static_cast<float>(width - border);
    const float bottom = static_cast<float>(height - border);
    float d = 0.5f * std::sqrt(static_cast<float>(width) * static_cast<float>(height) /
                               static_cast<float>(count));
    int32_t selected = 0;
    for (int32_t s = 0; s < 10 && selected < count; ++s) {
        sweep(n, candidates, d, count, out, &selected, [&](const CornerPoint& c) {
            return c.x >= b && c.x <= right && c.y >= b && c.y <= bottom;
        });
        d *= 0.8f;
    }
    return selected;
}

int32_t gridSelectPoints(const CornerPoint* candidates, int32_t n, CornerPoint* out,
                         int32_t flagCapacity, int32_t width, int32_t height, int32_t cols,
                         int32_t rows, int32_t perCell, int32_t margin, float minScore) {
    std::vector<uint8_t> used(static_cast<size_t>(std::max(flagCapacity, n)), 0);
    const int32_t cellW = static_cast<int32_t>(static_cast<float>(width - 2 * margin) / cols);
    const int32_t cellH = static_cast<int32_t>(static_cast<float>(height - 2 * margin) / rows);
    int32_t selected = 0;
    const auto take = [&](int32_t i) {
        used[static_cast<size_t>(i)] = 1;
        out[selected++] = candidates[i];
    };
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t col = 0; col < cols; ++col) {
            const float x0 = static_cast<float>(margin + col * cellW);
            const float y0 = static_cast<float>(margin + row * cellH);
            const float x1 = x0 + static_cast<float>(cellW);
            const float y1 = y0 + static_cast<float>(cellH);
            int32_t inCell = 0;
            for (int32_t i = 0; i < n && inCell < perCell; ++i) {
                const CornerPoint& c = candidates[i];
                if (used[static_cast<size_t>(i)] || !(c.score > minScore)) continue;
                if (!(c.x >= x0 && c.x < x1 && c.y >= y0 && c.y < y1)) continue;
                if (isNearAnyPoint(out, selected, c.x, c.y, 16.0f)) continue;
                take(i);
                ++inCell;
            }
        }
    }
    const int32_t wanted = cols * rows;
    const float m = static_cast<float>(margin);
    const float right = static_cast<float>(width - margin);
    const float bottom = static_cast<float>(height - margin);
    for (float spacing : {16.0f, 8.0f, 4.0f}) {
        if (selected >= wanted) break;
        for (int32_t i = 0; i < n && selected < wanted; ++i) {
            const CornerPoint& c = candidates[i];
            if (used[static_cast<size_t>(i)] || !(c.score > minScore)) continue;
            if (!(c.x >= m && c.x <= right && c.y >= m && c.y <= bottom)) continue;
            if (isNearAnyPoint(out, selected, c.x, c.y, spacing)) continue;
            take(i);
        }
    }
    return selected;
}

void buildTrackingPoints(ModelData* model, int32_t margin, const Image* mask, int32_t blurPasses,
                         float threshold) {
    const ModelHeader& h = *model->header_;
    const int32_t w = static_cast<int32_t>(h.modelImageWidth_);
    const int32_t ht = static_cast<int32_t>(h.modelImageHeight_);
    const uint32_t levels = std::min<uint32_t>(h.numGridLevels_, 3);
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(ht);

    AllocArray<uint8_t> blurred(pixels);
    gaussianBlur(model->modelImage_.data(), blurred.data(), w, ht, 7);
    if (blurPasses != 1) {
        AllocArray<uint8_t> again(pixels);
        gaussianBlur(blurred.data(), again.data(), w, ht, 7);
        blurred = std::move(again);
    }

    AllocArray<int16_t> work(4 * pixels);
    AllocArray<float> response(pixels);
    AllocArray<CornerPoint> corners(kCandidateCapacity);
    const int32_t found = detectCorners(blurred.data(), w, w, ht, &threshold, corners.data(),
                                        kCandidateCapacity, work.data(), response.data());
    AllocArray<CornerPoint> ranked(kCandidateCapacity);
    const int32_t m = rankTrackingCandidates(w, ht, corners.data(), found, margin, mask,
                                             ranked.data(), kCandidateCapacity);

    AllocArray<uint32_t> counts(h.numGridLevels_);
    AllocArray<CornerPoint> result(kCandidateCapacity);
    int32_t total = 0;
    if (levels > 0) {
        total = selectSpreadPoints(m, ranked.data(), w, ht, kSpreadPointCount, result.data());
        counts[0] = static_cast<uint32_t>(total);
    }
    for (uint32_t l = 1; l < levels; ++l) {
        const float g = static_cast<float>(kGridSizes[l]);
        const int32_t cellW = truncToInt(static_cast<float>(w - 2 * margin) / g + 0.5f);
        const int32_t cellH = truncToInt(static_cast<float>(ht - 2 * margin) / g + 0.5f);
        const int32_t added = detectCornersAlloc(
            blurred.data(), w, ht, &threshold, cellW, cellH, kGridSizes[l], kGridSizes[l], 1,
            result.data() + total, kCandidateCapacity - total, nullptr, margin, mask, nullptr);
        counts[l] = static_cast<uint32_t>(added);
        total += added;
    }

    AllocArray<int32_t> positions(2 * static_cast<uint64_t>(total));
    for (int32_t i = 0; i < total; ++i) {
        positions[2 * size_t(i)] = truncToInt(result[size_t(i)].x + 0.5f);
        positions[2 * size_t(i) + 1] = truncToInt(result[size_t(i)].y + 0.5f);
    }
    model->gridLevelCounts_ = std::move(counts);
    model->trackingPositions_ = std::move(positions);
    model->header_->numTrackingPoints_ = static_cast<uint32_t>(total);
}

}  // namespace tarvo
