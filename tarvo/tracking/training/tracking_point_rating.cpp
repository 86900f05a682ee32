/*
 * Rates corners of the model image and turns the best into the model's tracking points. The
 * corners are detected once, on the unblurred image, and the same list is tested on three degrees
 * of blur, both directly and mapped into random views, with squared pass counts added up per
 * index. The mask and a coarse grid then choose the level-0 points, and further grid levels are
 * detected straight on the twice blurred image and appended to the same array. The model is
 * written at the very end, from local buffers.
 */
#include "tarvo/tracking/training/tracking_point_rating.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/float_to_int.h"
#include "tarvo/base/owned.h"
#include "tarvo/imgproc/pyramid/scaled_image_pyramid.h"
#include "tarvo/imgproc/smoothing/blur.h"
#include "tarvo/tracking/detect/corner_detector.h"
#include "tarvo/tracking/detect/patch_distinctiveness.h"
#include "tarvo/tracking/follow/tracking_point_selection.h"
#include "tarvo/tracking/training/random_view_generator.h"

namespace tarvo {

namespace {

// Levels 3 down to 0 make four tests, so a pass count runs from 0 to 4 and its square from 0 to
// 16.
constexpr int32_t kTopLevel = 3;
constexpr int32_t kPatchSize = 8;
constexpr uint64_t kMinVariance = 25;
constexpr float kCorrelationStart = 0.64f;
// Also the divisor that turns the summed view scores into a mean; the two uses have to stay the
// same number.
constexpr int32_t kRatingViews = 100;
constexpr int32_t kGridMargin = 32;
constexpr int32_t kLevelMargin = 10;

void notEnough(int32_t n) {
    std::puts("### ERORR!!! ###");
    std::printf("There are not enough tracking points in model image : %d.\n", n);
}

}  // namespace

// Candidates are in level-0 pixels of `image`. Testing runs from coarse to fine and stops at the
// first failure, so passCount is the length of an unbroken run starting at the coarsest level.
void filterDistinctivePoints(const uint8_t* image, int32_t width, int32_t height, int32_t topLevel,
                             int32_t patchSize, uint64_t minVariance, const CornerPoint* candidates,
                             int32_t n, uint8_t* keep, int32_t* passCount, float s) {
    ScaledImagePyramid pyramid;
    // Any failure to build the pyramid is reported as std::bad_alloc.
    if (!pyramid.build(const_cast<uint8_t*>(image), width, height, 4)) throw std::bad_alloc();
    AllocArray<uint8_t> scratch(uint64_t(patchSize) * uint64_t(patchSize));
    // The cube root spreads the rise over the three steps between four levels: from s = 0.64, f is
    // about 1.16 and the thresholds are 0.64, 0.74, 0.86 and 1.0 at level 0.
    const float f = std::pow(1.0f / s, 1.0f / 3.0f);
    for (int32_t i = 0; i < n; ++i) {
        keep[i] = 1;
        passCount[i] = 0;
        float t = s;
        // With fewer levels in the pyramid the run starts lower but still at s: three levels use
        // 0.64, 0.74 and 0.86.
        for (int32_t l = std::min(topLevel, pyramid.levels() - 1); l >= 0; --l) {
            const Image& level = pyramid.level(l);
            const float scale = std::ldexp(1.0f, l);
            // Level l is 2^l times smaller: x = 100 becomes 12.5 at level 3.
            const float x = candidates[i].x / scale, y = candidates[i].y / scale;
            const bool ok = isPatchDistinctive(level.pixels(), static_cast<int32_t>(level.width()),
                                               static_cast<int32_t>(level.height()), &x, &y,
                                               patchSize, &t, minVariance, scratch.data());
            t = f * t;
            if (!ok) {
                keep[i] = 0;
                break;
            }
            ++passCount[i];
        }
    }
}

// A failure in a view does not remove a candidate, it only shortens that view's pass count. The
// score is a plain sum, which the caller divides by the number of views: 3 passes in each of 100
// views give 900, or 9 after the division.
void distinctivenessOverViews(const uint8_t* image, int32_t width, int32_t height, int32_t topLevel,
                              int32_t patchSize, int32_t views, uint64_t minVariance,
                              const CornerPoint* candidates, int32_t n, uint8_t* keep, float* score,
                              float s) {
    std::fill(keep, keep + n, 1);
    std::fill(score, score + n, 0.0f);
    Owned<RandomViewGenerator> generator = makeOwned<RandomViewGenerator>();
    generator->setSource(image, width, height);
    AllocArray<CornerPoint> mapped(static_cast<uint64_t>(n));
    AllocArray<uint8_t> viewKeep(static_cast<uint64_t>(n));
    AllocArray<int32_t> passes(static_cast<uint64_t>(n));
    for (int32_t v = 0; v < views; ++v) {
        generator->generate(0);
        for (int32_t i = 0; i < n; ++i) {
            // The null homography selects the one of the view just generated, so this mapping
            // belongs between generate() and the next view.
            const Point2 p = generator->mapToView(candidates[i].x, candidates[i].y, nullptr);
            mapped[size_t(i)] = {p.x, p.y, candidates[i].score};
        }
        const Image& view = *generator->view;
        filterDistinctivePoints(view.pixels(), static_cast<int32_t>(view.width()),
                                static_cast<int32_t>(view.height()), topLevel, patchSize,
                                minVariance, mapped.data(), n, viewKeep.data(), passes.data(), s);
        for (int32_t i = 0; i < n; ++i) {
            score[i] += static_cast<float>(passes[size_t(i)] * passes[size_t(i)]);
        }
    }
}

bool extractTrackingPoints(ModelData* model, const Image* mask) {
    ModelHeader& h = *model->header_;
    const int32_t w = static_cast<int32_t>(h.modelImageWidth_);
    const int32_t ht = static_cast<int32_t>(h.modelImageHeight_);
    const size_t pixels = size_t(w) * size_t(ht);
    const uint8_t* i0 = model->modelImage_.data();
    std::vector<uint8_t> i1(pixels), i2(pixels);
    gaussianBlur(i0, i1.data(), w, ht, 7);
    gaussianBlur(i1.data(), i2.data(), w, ht, 7);

    // Handed by pointer to the detector here and again for the further grid levels, so a value the
    // first call stores in it carries over to them.
    float threshold = 10.0f;
    std::vector<int16_t> work(4 * pixels);
    std::vector<float> response(pixels);
    std::vector<CornerPoint> corners(kCandidateCapacity);
    const int32_t n = detectCorners(i0, w, w, ht, &threshold, corners.data(), kCandidateCapacity,
                                    work.data(), response.data());
    // Nothing has been written to the model yet, so this return leaves it unchanged.
    if (n <= 3) {
        notEnough(n);
        return false;
    }
    std::vector<float> total(static_cast<size_t>(n), 0.0f);
    std::vector<uint8_t> keep(static_cast<size_t>(n));
    std::vector<int32_t> passes(static_cast<size_t>(n));
    std::vector<float> score(static_cast<size_t>(n));
    // An image contributes at most 16 from the direct test and 16 from the mean over its views, so
    // a total lies between 0 and 96. Indices must keep matching `corners` throughout, which is why
    // masking waits until after this loop.
    for (const uint8_t* image :
         {i0, static_cast<const uint8_t*>(i1.data()), static_cast<const uint8_t*>(i2.data())}) {
        filterDistinctivePoints(image, w, ht, kTopLevel, kPatchSize, kMinVariance, corners.data(),
                                n, keep.data(), passes.data(), kCorrelationStart);
        for (int32_t i = 0; i < n; ++i) {
            total[size_t(i)] += static_cast<float>(passes[size_t(i)] * passes[size_t(i)]);
        }
        distinctivenessOverViews(image, w, ht, kTopLevel, kPatchSize, kRatingViews, kMinVariance,
                                 corners.data(), n, keep.data(), score.data(), kCorrelationStart);
        for (int32_t i = 0; i < n; ++i) total[size_t(i)] += score[size_t(i)] / kRatingViews;
    }
    std::vector<CornerPoint> usable;
    for (int32_t i = 0; i < n; ++i) {
        const CornerPoint& c = corners[size_t(i)];
        if (mask != nullptr) {
            const size_t index = (static_cast<size_t>(truncToInt(c.y)) * mask->width() +
                                  static_cast<size_t>(truncToInt(c.x))) *
                                 mask->channels();
            if (mask->pixels()[index] != 255) continue;
        }
        // The detector's own score is replaced by the rating, which the sort below then compares.
        usable.push_back({c.x, c.y, total[size_t(i)]});
    }
    std::sort(usable.begin(), usable.end(),
              [](const CornerPoint& a, const CornerPoint& b) { return compareCornerScore(a, b); });

    std::vector<CornerPoint> result(kCandidateCapacity);
    // One point per cell, so the 5 x 5 grid yields at most 25.
    const int32_t c = gridSelectPoints(usable.data(), static_cast<int32_t>(usable.size()),
                                       result.data(), static_cast<int32_t>(usable.size()), w, ht,
                                       kGridSizes[0], kGridSizes[0], 1, kGridMargin, 0.0f);
    if (c <= 3) {
        notEnough(c);
        return false;
    }
    // Points are made for three grid levels at most, while the count array has an entry for each
    // level in the header. That number must be at least 1, as entry 0 is written unconditionally.
    const uint32_t levels = std::min<uint32_t>(h.numGridLevels_, 3);
    AllocArray<uint32_t> counts(h.numGridLevels_);
    counts[0] = static_cast<uint32_t>(c);
    int32_t totalPoints = c;
    for (uint32_t l = 1; l < levels; ++l) {
        const int32_t g = kGridSizes[l];
        // Whole pixels per cell inside the margin: a width of 640 and a g of 10 give (640 - 20) /
        // 10 = 62.
        const int32_t cellW = (w - 2 * kLevelMargin) / g;
        const int32_t cellH = (ht - 2 * kLevelMargin) / g;
        // Appends behind the points of the earlier levels and offers only the remaining capacity.
        // The levels lie back to back in `result`, so the counts are what tells them apart.
        const int32_t added = detectCornersAlloc(
            i2.data(), w, ht, &threshold, cellW, cellH, g, g, 1, result.data() + totalPoints,
            kCandidateCapacity - totalPoints, nullptr, kLevelMargin, mask, nullptr);
        counts[l] = static_cast<uint32_t>(added);
        totalPoints += added;
    }
    AllocArray<int32_t> positions(2 * static_cast<uint64_t>(totalPoints));
    for (int32_t i = 0; i < totalPoints; ++i) {
        // Adding 0.5 before truncation rounds to the nearest pixel: 12.6 becomes 13, 12.4 becomes
        // 12. x and y alternate in the array.
        positions[2 * size_t(i)] = truncToInt(result[size_t(i)].x + 0.5f);
        positions[2 * size_t(i) + 1] = truncToInt(result[size_t(i)].y + 0.5f);
    }
    // Stored only after the last early return and the last array is filled, so counts, positions
    // and their number change together.
    model->gridLevelCounts_ = std::move(counts);
    model->trackingPositions_ = std::move(positions);
    h.numTrackingPoints_ = static_cast<uint32_t>(totalPoints);
    return true;
}

}  // namespace tarvo
