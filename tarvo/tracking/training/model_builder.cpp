/*
 * Builds a complete model from one grey image by training twice: once on a generous set of
 * candidate keypoints, and again on the K that prove best. The score that selection leaves in each
 * candidate serves as its repeat rate, evaluation on random views adds a recognition rate, and the
 * two together decide the ranking. The second training empties the model, so the remaining header
 * fields, the tracking image and the tracking points are filled in after it. The model is owned
 * locally until the end, so an early return frees it.
 */
#include "tarvo/tracking/training/model_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "tarvo/base/float_to_int.h"
#include "tarvo/core/image_buffers.h"
#include "tarvo/imgproc/resampling/resize.h"
#include "tarvo/imgproc/smoothing/blur.h"
#include "tarvo/tracking/detect/keypoint_detector.h"
#include "tarvo/tracking/training/fern_training.h"
#include "tarvo/tracking/training/stable_keypoints.h"
#include "tarvo/tracking/training/tracking_point_rating.h"

namespace tarvo {

namespace {

constexpr int32_t kEvaluationViews = 1000;
constexpr float kRateFloor = 0.8f;
constexpr float kRepeatFloor = 0.5f;

// The keypoint pointer refers to a private copy of the input, which lets the ranking overwrite the
// caller's array while it still reads from the old order.
struct RankEntry {
    ModelKeypoint* keypoint;
    float product;
    float stability;
    float rate;
};

// The strict comparison is what std::sort requires; entries with equal products come out in no
// guaranteed order.
inline bool compareRankScore(const RankEntry& a, const RankEntry& b) {
    return a.product > b.product;
}

}  // namespace

// Works in two passes over the entries sorted by product: the first writes those that pass a floor
// and fit their level's quota, the second appends all the others. Each input keypoint is written
// exactly once, so the array keeps its n elements.
void rerankKeypoints(ModelKeypoint* keypoints, int32_t n, int32_t K, const float* recognitionRates,
                     const float* repeatRates, int32_t L, float rateFloor, float repeatFloor) {
    std::vector<ModelKeypoint> copy(keypoints, keypoints + n);
    std::vector<RankEntry> entries(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        entries[size_t(i)] = {&copy[size_t(i)], recognitionRates[i] * repeatRates[i],
                              repeatRates[i], recognitionRates[i]};
    }
    std::sort(entries.begin(), entries.end(),
              [](const RankEntry& a, const RankEntry& b) { return compareRankScore(a, b); });
    // Adding the top product lifts the accepted keypoints over the rest in a later sort by score.
    // With a best of 0.9, an accepted product of 0.4 scores 1.3, while a rejected 0.85 stays at
    // 0.85.
    const float best = n > 0 ? entries[0].product : 0.0f;
    // The division rounds down, and the test below lets a level reach quota + 1. For K = 64 and L
    // = 3 the quota is 21, so three levels can take 22 each, 66 in all, which is enough to fill K.
    const int32_t quota = L > 0 ? K / L : K;
    std::vector<int32_t> perLevel(static_cast<size_t>(std::max(L, 1)) + 1, 0);
    std::vector<uint8_t> used(static_cast<size_t>(n), 0);
    int32_t next = 0;
    for (int32_t i = 0; i < n; ++i) {
        const RankEntry& e = entries[size_t(i)];
        // One good rate is enough: with floors of 0.8 and 0.5, a recognition rate of 0.85 passes
        // even when the repeat rate is 0.1.
        if (!(e.rate >= rateFloor || e.stability >= repeatFloor)) continue;
        const size_t level = static_cast<size_t>(std::clamp(
            truncToInt(e.keypoint->level), 0, static_cast<int32_t>(perLevel.size()) - 1));
        if (perLevel[level] > quota) continue;
        keypoints[next] = *e.keypoint;
        keypoints[next].score = best + e.product;
        ++next;
        used[size_t(i)] = 1;
        ++perLevel[level];
    }
    for (int32_t i = 0; i < n; ++i) {
        if (used[size_t(i)]) continue;
        keypoints[next] = *entries[size_t(i)].keypoint;
        keypoints[next].score = entries[size_t(i)].product;
        ++next;
    }
}

Owned<ModelData> modelDataBuild(const uint8_t* srcPixels, int32_t srcWidth, int32_t srcHeight,
                                const ModelBuildOptions& o) {
    try {
        const int32_t W = o.width, H = o.height, K = o.numKeypoints, L = o.levels;
        if (W < 1 || H < 1 || K < 1 || L < 1 || srcWidth < 1 || srcHeight < 1) return nullptr;
        std::vector<uint8_t> image(size_t(W) * size_t(H));
        resizeGrey(srcPixels, srcWidth, srcHeight, image.data(), W, H);
        // Twice as many candidates as needed give the ranking something to reject. K = 128 leads
        // to 256 candidates, which is as many classes as one byte can name.
        const int32_t cap = std::min(2 * K, 1024);
        Owned<ModelData> model = makeOwned<ModelData>();
        std::vector<uint8_t> blurred(image.size());
        gaussianBlur(image.data(), blurred.data(), W, H, 7);
        std::vector<ModelKeypoint> keypoints(static_cast<size_t>(cap),
                                             ModelKeypoint{0, 0, 0, 0, -1});

        int32_t threshold = 0;
        const int32_t n = selectStableKeypoints(blurred.data(), W, H, cap, o.stableViews, L,
                                                keypoints.data(), &threshold, o.mask);
        // A homography needs at least four point pairs, so three keypoints or fewer could not
        // locate the target.
        if (n <= 3) {
            std::puts("### ERORR!!! ###");
            std::printf("There are not enough keypoints in model image : %d.\n", n);
            return nullptr;
        }
        std::vector<float> repeatRate(static_cast<size_t>(n));
        // The repeat rates are saved now because the score field is overwritten further down.
        for (int32_t i = 0; i < n; ++i) repeatRate[size_t(i)] = keypoints[size_t(i)].score;

        FernCounts counts;
        if (!trainFerns(&counts, blurred.data(), W, H, L, o.numFerns, o.depth, o.patchRadius,
                        o.trainViews, keypoints.data(), n, model.get(), o.presetPairs)) {
            return nullptr;
        }
        std::vector<float> recognitionRate(static_cast<size_t>(n));
        evaluateFerns(blurred.data(), W, H, L, model.get(), keypoints.data(), n, kEvaluationViews,
                      recognitionRate.data());
        for (int32_t i = 0; i < n; ++i) keypoints[size_t(i)].score = recognitionRate[size_t(i)];

        rerankKeypoints(keypoints.data(), n, K, recognitionRate.data(), repeatRate.data(), L,
                        kRateFloor, kRepeatFloor);
        std::qsort(keypoints.data(), static_cast<size_t>(n), sizeof(ModelKeypoint),
                   [](const void* a, const void* b) { return compareKeypointScore(a, b); });
        std::vector<int32_t> perLevel(static_cast<size_t>(L), 0);
        // After sorting, the position becomes the class. The numbers must run from 0 without gaps
        // beyond K, because training uses idx as the column in each leaf's row of counts.
        for (ModelKeypoint& kp : keypoints) kp.idx = -1;
        for (int32_t i = 0; i < std::min(n, K); ++i) {
            keypoints[size_t(i)].idx = i;
            const int32_t level = truncToInt(keypoints[size_t(i)].level);
            if (level >= 0 && level < L) ++perLevel[size_t(level)];
        }
        std::printf("points:");
        for (int32_t c : perLevel) std::printf(" %d", c);
        std::putchar('\n');

        // The classifier of the K kept keypoints replaces the first one.
        std::vector<ModelKeypoint> kept(static_cast<size_t>(K), ModelKeypoint{0, 0, 0, 0, -1});
        // With fewer than K keypoints the tail keeps idx -1: 50 keypoints for K = 64 leave 14
        // blank entries, and the model still has 64 classes.
        std::copy(keypoints.begin(), keypoints.begin() + std::min(n, K), kept.begin());
        if (!trainFerns(&counts, blurred.data(), W, H, L, o.numFerns, o.depth, o.patchRadius,
                        o.trainViews, kept.data(), K, model.get(), o.presetPairs)) {
            return nullptr;
        }

        // These fields are set after the second training, since each training gives the model a
        // fresh header.
        ModelHeader& h = *model->header_;
        h.detModelWidth_ = static_cast<uint32_t>(W);
        h.detModelHeight_ = static_cast<uint32_t>(H);
        h.versionMajor_ = 9;
        h.versionMinor_ = 2;
        h.flags_ = 0;
        h.unused7_ = 0;
        h.id_ = 0;
        h.reserved0_ = o.reserved0;
        h.detectThreshold_ = static_cast<uint32_t>(threshold);
        model->gridLevelCounts_ = AllocArray<uint32_t>(h.numGridLevels_);

        const int32_t size = o.trackingImageSize;
        if (srcWidth < size && srcHeight < size) {
            std::printf(
                "### WARNING !!! ###  the size of the input image (%d x %d) may too small. please "
                "use images more than %d x %d pixels if possible \n",
                srcWidth, srcHeight, size, size);
        }
        int32_t wt = size, ht = size;
        // The longer side gets the full size and the other follows the aspect ratio: 640 x 480
        // with size 320 gives 320 x 240. A square source takes the second branch and yields 320 x
        // 320.
        if (srcWidth > srcHeight) {
            ht = static_cast<int32_t>(
                std::round(static_cast<float>(size) *
                           (static_cast<float>(srcHeight) / static_cast<float>(srcWidth))));
        } else {
            wt = static_cast<int32_t>(
                std::round(static_cast<float>(size) *
                           (static_cast<float>(srcWidth) / static_cast<float>(srcHeight))));
        }
        model->modelImage_ = AllocArray<uint8_t>(uint64_t(wt) * uint64_t(ht));
        resizeGrey(srcPixels, srcWidth, srcHeight, model->modelImage_.data(), wt, ht);
        h.modelImageWidth_ = static_cast<uint32_t>(wt);
        h.modelImageHeight_ = static_cast<uint32_t>(ht);

        Image trackingMask;
        if (o.mask != nullptr) {
            trackingMask.create(static_cast<uint32_t>(wt), static_cast<uint32_t>(ht), 1);
            resizeGrey(o.mask->pixels(), static_cast<int32_t>(o.mask->width()),
                       static_cast<int32_t>(o.mask->height()), trackingMask.pixels(), wt, ht);
            // Thresholding follows the resize because scaling can leave in-between greys along the
            // edge of the mask.
            thresholdImage(trackingMask.pixels(), wt, ht, 255, 255);
        }
        // The tracking image and its dimensions must already be in the model, as the call is
        // handed nothing else but the mask.
        if (!extractTrackingPoints(model.get(), o.mask != nullptr ? &trackingMask : nullptr)) {
            return nullptr;
        }
        model->modelPyramid_ = makeOwned<ScaledImagePyramid>();
        if (!model->modelPyramid_->build(model->modelImage_.data(), wt, ht, 4)) return nullptr;
        return model;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace tarvo
