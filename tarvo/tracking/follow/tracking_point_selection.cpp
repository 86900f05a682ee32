/*
 * Chooses the corners by which a target is tracked. buildTrackingPoints runs the whole chain: it
 * blurs the model image, detects corners, filters and optionally scores them, spreads the
 * survivors for grid level 0, lets the detector fill the further levels, and moves the result into
 * the model last. Scoring replays the template search of the tracking step on random views, so a
 * corner is judged by how well it can be followed. The selectors are greedy: they walk the
 * candidates in the given order and compare each with what is already in the output, so that order
 * decides which of two close corners wins.
 */
#include "tarvo/tracking/follow/tracking_point_selection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/float_to_int.h"
#include "tarvo/imgproc/pyramid/frame_pyramid.h"
#include "tarvo/imgproc/pyramid/scaled_image_pyramid.h"
#include "tarvo/imgproc/smoothing/blur.h"
#include "tarvo/tracking/detect/corner_detector.h"
#include "tarvo/tracking/follow/tracking_params.h"
#include "tarvo/tracking/follow/tracking_point_set.h"
#include "tarvo/tracking/follow/tracking_step.h"
#include "tarvo/tracking/training/random_view_generator.h"

namespace tarvo {

namespace {

// Coordinates are truncated to a mask pixel, so (10.9, 4.2) reads column 10 of row 4. Only the
// first channel is tested, and a value such as 254 counts as not allowed. The point must lie
// inside the mask.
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
    // `out` is both the result and the set that new candidates are tested against. A candidate
    // taken in an earlier sweep is at distance 0 from itself, so it is rejected when the list is
    // walked again, and callers need no used flags as long as d is positive.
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
        // The comparison is strict, so a point at exactly d is still far enough. With n = 0
        // nothing is near, which lets the first candidate in.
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

namespace {

constexpr int32_t kSimulationLevels = 3;
constexpr int32_t kSimulationViewMargin = 64;
constexpr int32_t kSimulationTemplateSize = 8;
constexpr int32_t kSimulationWindow = 9;
// Large enough that one missed search fails the view by itself: 1000 / 5 = 200 is far above the 2
// px limit on the mean of the five errors.
constexpr float kSimulationMissError = 1000.0f;
constexpr float kSimulationHitError = 2.0f;

// A frame-pyramid table that views the levels of `pyramid`, for the template search.
void viewLevels(const ScaledImagePyramid& pyramid, FramePyramid& table) {
    // The table entries must already hold Image objects, and `pyramid` must stay alive and
    // unchanged while the table is in use, because the levels are wrapped and not copied.
    for (int32_t l = 0; l < kSimulationLevels; ++l) {
        const Image& level = pyramid.level(l);
        table[static_cast<size_t>(l)]->wrap(level.pixels(), level.width(), level.height(), 1);
    }
}

// Tracks every candidate on `views` random views of the image and scores it by the fraction of
// views where five coarse-to-fine searches, from its true position and four points 2 px off
// diagonally, end within 2 px of it on average below the coarsest level. Draws six values per
// view from the library's random source, through the view generator.
void scoreBySimulatedTracking(const uint8_t* image, int32_t width, int32_t height,
                              CornerPoint* candidates, int32_t n, int32_t views) {
    ScaledImagePyramid modelPyramid;
    if (!modelPyramid.build(const_cast<uint8_t*>(image), width, height, kSimulationLevels)) {
        throw std::bad_alloc();
    }
    TrackingPointSet model;
    // The set is built without points or grid levels, since only its level images are needed to
    // cut templates. They are views of modelPyramid, which is declared first and therefore
    // outlives the set.
    if (!TrackingPointSet::build(modelPyramid, nullptr, 0, 0, nullptr, &model, false)) {
        throw std::bad_alloc();
    }
    Owned<RandomViewGenerator> generator = makeOwned<RandomViewGenerator>();
    generator->setSource(image, width, height);
    Image templateImages[kSimulationLevels];
    Image* templates[kSimulationLevels];
    for (int32_t l = 0; l < kSimulationLevels; ++l) {
        if (!templateImages[l].create(kSimulationTemplateSize, kSimulationTemplateSize, 1)) {
            throw std::bad_alloc();
        }
        templates[l] = &templateImages[l];
    }
    const TrackingParams params;
    float levelHomographies[kSimulationLevels * 9];
    // The counters are only ever incremented, so they depend on the array starting out zeroed.
    AllocArray<int32_t> hits(static_cast<uint64_t>(n));
    ScaledImagePyramid viewPyramid;
    FramePyramid viewTable(kSimulationLevels);
    for (int32_t l = 0; l < kSimulationLevels; ++l) {
        viewTable[static_cast<size_t>(l)] = makeOwned<Image>();
    }
    const float offsets[5][2] = {{0, 0}, {-2, -2}, {-2, 2}, {2, -2}, {2, 2}};

    for (int32_t view = 0; view < views; ++view) {
        generator->generate(kSimulationViewMargin);
        const Image& viewImage = *generator->view;
        if (!viewPyramid.buildFromImage(viewImage, kSimulationLevels)) throw std::bad_alloc();
        // Wrapped again for each view, because rebuilding viewPyramid may change the pixel buffers
        // that the table points at.
        viewLevels(viewPyramid, viewTable);
        levelHomographiesFixedScale(generator->inverseViewHomography, kSimulationLevels,
                                    levelHomographies, 0.5f);
        for (int32_t i = 0; i < n; ++i) {
            const Point2 v = generator->mapToView(candidates[i].x, candidates[i].y, nullptr);
            // The templates are cut once, centred on the true position in the view. The five
            // searches below share them and differ only in where they start.
            warpPatchesPerLevel(model, kSimulationLevels, levelHomographies, templates, v.x, v.y);
            float errorSum = 0.0f;
            for (const auto& offset : offsets) {
                float position[2] = {0.0f, 0.0f};
                float score = 0.0f;
                int32_t level = 0;
                searchTemplatesInWindow(kSimulationLevels - 1, viewTable, templates,
                                        kSimulationTemplateSize, kSimulationWindow,
                                        params.levelScoreThreshold, position, &score, &level,
                                        v.x + offset[0], v.y + offset[1]);
                // The search reports the finest level that passed, and the start level when none
                // did. Level 2 therefore means that the match was never confirmed below the
                // coarsest level, and it counts as a miss whatever the position says.
                errorSum += level < kSimulationLevels - 1
                                ? std::hypot(v.x - position[0], v.y - position[1])
                                : kSimulationMissError;
            }
            // It is the mean that counts: errors of 1, 1, 2, 2 and 3 px give 1.8 and a hit,
            // although one search ended 3 px away.
            if (errorSum / 5.0f < kSimulationHitError) ++hits[static_cast<size_t>(i)];
        }
    }
    for (int32_t l = 0; l < kSimulationLevels; ++l) viewTable[static_cast<size_t>(l)]->init();
    const float total = static_cast<float>(views);
    for (int32_t i = 0; i < n; ++i) {
        // Twelve hits on 16 views give 0.75. The caller runs the simulation only for a positive
        // view count, so the divisor is not zero.
        candidates[i].score = static_cast<float>(hits[static_cast<size_t>(i)]) / total;
    }
    std::qsort(candidates, static_cast<size_t>(n), sizeof(CornerPoint), compareCandidateScore);
}

}  // namespace

int32_t rankTrackingCandidates(const uint8_t* image, int32_t width, int32_t height,
                               const CornerPoint* candidates, int32_t n, int32_t margin,
                               const Image* mask, CornerPoint* out, int32_t capacity,
                               int32_t simulationViews) {
    AllocArray<CornerPoint> kept(static_cast<uint64_t>(std::max(n, 0)));
    int32_t m = 0;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float mf = static_cast<float>(margin);
    for (int32_t i = 0; i < n; ++i) {
        const CornerPoint& c = candidates[i];
        // A margin of 0 skips the bounds test altogether. With margin 5 and width 100, x may run
        // from 5 to just below 95.
        if (margin != 0 && (c.x < mf || c.x >= w - mf || c.y < mf || c.y >= h - mf)) continue;
        if (!allowedByMask(mask, c.x, c.y)) continue;
        // The incoming score is dropped. Without simulation the candidates all carry 1, so a later
        // score floor cannot separate them and the order they came in decides.
        kept[static_cast<size_t>(m++)] = {c.x, c.y, 1.0f};
    }
    if (simulationViews > 0) {
        scoreBySimulatedTracking(image, width, height, kept.data(), m, simulationViews);
    }
    // Cut to capacity only after the sort, so that with simulation the lowest scores are the ones
    // dropped.
    const int32_t written = std::min(m, capacity);
    for (int32_t i = 0; i < written; ++i) out[i] = kept[static_cast<size_t>(i)];
    return written;
}

int32_t selectSpreadPoints(int32_t n, const CornerPoint* candidates, int32_t width, int32_t height,
                           int32_t count, CornerPoint* out) {
    if (n < 1) return 0;
    // The floor is read at index 2 * count, which works only on a list sorted best first. For
    // count 25 it is the score of the 51st candidate, or of the last one in a shorter list, and
    // never below 0.5. A score of 0.7 there gives floors of 0.7 and then 0.56; 0.55 gives 0.55 and
    // then 0.5.
    float floor = std::max(candidates[std::min(2 * count, n - 1)].score, 0.5f);
    // For 640 x 480 and 25 points a square has 12288 px, so the distance starts at about 55 px and
    // is about 23 px in the fifth sweep.
    const float d0 = 0.5f * std::sqrt(static_cast<float>(width) * static_cast<float>(height) /
                                      static_cast<float>(count));
    int32_t selected = 0;
    for (int32_t pass = 0; pass < 2; ++pass) {
        if (pass == 1) floor = std::max(0.8f * floor, 0.5f);
        // The second pass starts again at the full distance, so weaker corners fill the wide gaps
        // first instead of crowding next to the strong ones.
        float d = d0;
        for (int32_t s = 0; s < 5; ++s) {
            sweep(n, candidates, d, count, out, &selected,
                  [floor](const CornerPoint& c) { return c.score >= floor; });
            d *= 0.8f;
        }
    }
    return selected;
}

// The bounds are inclusive on all four sides, unlike the margin test of rankTrackingCandidates.
// From a start of 55 px the tenth sweep still keeps points about 7 px apart, so fewer than `count`
// may be returned.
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

// `out` needs room for cols * rows * max(perCell, 1) points: the cell pass is limited by perCell
// alone, and the fill sweeps by cols * rows. The used flags must start zeroed.
int32_t gridSelectPoints(const CornerPoint* candidates, int32_t n, CornerPoint* out,
                         int32_t flagCapacity, int32_t width, int32_t height, int32_t cols,
                         int32_t rows, int32_t perCell, int32_t margin, float minScore) {
    AllocArray<uint8_t> used(static_cast<uint64_t>(std::max({flagCapacity, n, 0})));
    // The cell size is truncated, which can leave a strip at the right and bottom that belongs to
    // no cell. Width 640, margin 10 and 7 columns give 88 px cells that cover 616 of 620 px; only
    // the fill sweeps can pick points from the other 4.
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
                // Tested against the points of earlier cells too, so two neighbouring cells cannot
                // both take corners at their common edge.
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
    // Cells that found nothing are made up for anywhere inside the margin. The spacing is relaxed
    // only while points are still wanted, so a rich image never gets below 16 px.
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
                         int32_t simulationViews, float threshold) {
    const ModelHeader& h = *model->header_;
    const int32_t w = static_cast<int32_t>(h.modelImageWidth_);
    const int32_t ht = static_cast<int32_t>(h.modelImageHeight_);
    // Capped at 3 because kGridSizes has three entries; the header may name more levels.
    const uint32_t levels = std::min<uint32_t>(h.numGridLevels_, 3);
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(ht);

    AllocArray<uint8_t> blurred(pixels);
    gaussianBlur(model->modelImage_.data(), blurred.data(), w, ht, 7);
    // Any value other than 1, including 0, blurs a second time.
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
    const int32_t m =
        rankTrackingCandidates(blurred.data(), w, ht, corners.data(), found, margin, mask,
                               ranked.data(), kCandidateCapacity, simulationViews);

    // Sized for the header's level count, not the capped one. Entries past the third are not
    // written here and keep the value the array was created with.
    AllocArray<uint32_t> counts(h.numGridLevels_);
    AllocArray<CornerPoint> result(kCandidateCapacity);
    int32_t total = 0;
    if (levels > 0) {
        total = selectSpreadPoints(m, ranked.data(), w, ht, kSpreadPointCount, result.data());
        counts[0] = static_cast<uint32_t>(total);
    }
    for (uint32_t l = 1; l < levels; ++l) {
        const float g = static_cast<float>(kGridSizes[l]);
        // The cell size is rounded here, whereas gridSelectPoints truncates it: 620 px over 7
        // cells gives 89, not 88.
        const int32_t cellW = truncToInt(static_cast<float>(w - 2 * margin) / g + 0.5f);
        const int32_t cellH = truncToInt(static_cast<float>(ht - 2 * margin) / g + 0.5f);
        // New corners go straight behind those of the earlier levels, with only the remaining
        // capacity on offer. TrackingPointSet::build depends on this order when it derives the
        // level starts from the counts.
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
    // The model is changed only now, after the last allocation, so an exception further up leaves
    // its old points, counts and total consistent with each other.
    model->gridLevelCounts_ = std::move(counts);
    model->trackingPositions_ = std::move(positions);
    model->header_->numTrackingPoints_ = static_cast<uint32_t>(total);
}

}  // namespace tarvo
