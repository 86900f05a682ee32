/*
 * Trains random ferns by counting, over many random warps of one image, which leaf each keypoint's
 * patch drops into, and measures the finished ferns on further warps. Both loops take the same
 * path: render a view, build its pyramid, map each keypoint into it and work on the patch found
 * there. Training writes the header, comparison positions and leaf records that evaluation reads,
 * so it has to run first on a model.
 */
#include "tarvo/tracking/training/fern_training.h"

#include <cmath>
#include <new>
#include <vector>

#include "tarvo/base/float_to_int.h"
#include "tarvo/imgproc/pyramid/image_pyramid.h"
#include "tarvo/tracking/detect/fern_classification.h"
#include "tarvo/tracking/detect/fern_vote.h"
#include "tarvo/tracking/training/random_view_generator.h"

namespace tarvo {

namespace {

constexpr int32_t kMaxTrainingLevels = 3;

// A model keypoint as it lies in the current view, at its own level (rounded).
ModelKeypoint inView(const RandomViewGenerator& generator, const ModelKeypoint& kp) {
    // The homography works in level 0 pixels, so the position is scaled up by 2^level, mapped and
    // scaled back. A keypoint at u = 10 on level 2 enters the mapping as 40, and a result of 12.6
    // on its own level becomes 13. The class is not carried over, so callers compare with the
    // original keypoint's idx.
    const int32_t level = truncToInt(kp.level);
    const float scale = std::ldexp(1.0f, level);
    const Point2 p = generator.mapToView(kp.u * scale, kp.v * scale, nullptr);
    ModelKeypoint mapped{};
    mapped.u = static_cast<float>(truncToInt(scaleBetweenLevels(0, level, p.x) + 0.5f));
    mapped.v = static_cast<float>(truncToInt(scaleBetweenLevels(0, level, p.y) + 0.5f));
    mapped.level = static_cast<float>(level);
    mapped.idx = -1;
    return mapped;
}

// Margin 0 keeps the homography as drawn, so inView can map straight into level 0 of this pyramid.
// The view's size can change with each draw and is therefore read afresh.
bool renderView(RandomViewGenerator& generator, ImagePyramid& pyramid, int32_t levels) {
    generator.generate(0);
    const Image& view = *generator.view;
    return pyramid.build(view.pixels(), static_cast<int32_t>(view.width()),
                         static_cast<int32_t>(view.height()), levels, 7);
}

}  // namespace

bool trainFerns(FernCounts* counts, const uint8_t* image, int32_t width, int32_t height,
                int32_t levels, int32_t numFerns, int32_t depth, int32_t r, int32_t numViews,
                const ModelKeypoint* keypoints, int32_t numKeypoints, ModelData* model,
                const int32_t* presetPairs) {
    if (model == nullptr || keypoints == nullptr || counts == nullptr) return false;
    if (r < 1 || r > static_cast<int32_t>(kMaxClassifiedPatchRadius) || depth < 1 || depth > 16 ||
        numKeypoints < 1 || levels < 1) {
        return false;
    }
    // From here on each return, successful or not, releases the counts, so the caller can pass the
    // same object to another training.
    struct CountsGuard {
        FernCounts* counts;
        ~CountsGuard() { FernCounts::release(counts); }
    } guard{counts};
    // The model is emptied and sized first, since the positions are written into its arrays. The
    // keypoints are copied after that because the allocation fills them with blanks.
    if (!allocateClassifier(numFerns, depth, r, numKeypoints, model) ||
        !FernCounts::allocate(counts, numFerns, numKeypoints, depth) ||
        !generateComparisonPositions(model, presetPairs)) {
        return false;
    }
    for (int32_t i = 0; i < numKeypoints; ++i)
        model->keypoints_[static_cast<size_t>(i)] = keypoints[i];
    try {
        RandomViewGenerator generator;
        generator.setSource(image, width, height);
        ImagePyramid pyramid;
        const uint32_t leaves = 1u << depth;
        const size_t k = static_cast<size_t>(numKeypoints);
        uint8_t patch[kMaxPatchBytes];
        for (int32_t view = 0; view < numViews; ++view) {
            if (!renderView(generator, pyramid, levels)) return false;
            for (int32_t i = 0; i < numKeypoints; ++i) {
                const ModelKeypoint& kp = keypoints[i];
                // Keypoints without a valid class, such as the idx -1 padding from modelDataBuild,
                // add no counts; a class that no keypoint claims keeps the prior in every leaf.
                if (kp.idx < 0 || kp.idx >= numKeypoints || truncToInt(kp.level) >= levels)
                    continue;
                const ModelKeypoint mapped = inView(generator, kp);
                if (!extractPatch(&pyramid, &mapped, patch, r)) continue;
                for (int32_t f = 0; f < numFerns; ++f) {
                    const uint32_t leaf = fernLeafIndex(
                        patch, model->compPosFirst_.data() + size_t(f) * size_t(depth),
                        model->compPosSecond_.data() + size_t(f) * size_t(depth), depth);
                    // Each leaf holds a row of K counts, and the leaves are grouped by fern: with
                    // depth 10 and K = 64, class 3 in leaf 5 of fern 2 is entry (2 * 1024 + 5) *
                    // 64 + 3 = 131395.
                    const size_t entry = (size_t(f) * leaves + leaf) * k + size_t(kp.idx);
                    counts->counts[entry] = static_cast<uint16_t>(counts->counts[entry] + 1);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    computeLogPosteriors(counts, numFerns, numKeypoints, depth);
    if (levels > kMaxTrainingLevels) return false;
    return compressDistributions(counts, model);
}

float evaluateFerns(const uint8_t* image, int32_t width, int32_t height, int32_t levels,
                    const ModelData* model, const ModelKeypoint* keypoints, int32_t numKeypoints,
                    int32_t numViews, float* rates) {
    if (model == nullptr || rates == nullptr || numKeypoints <= 0) return 0.0f;
    const ModelHeader& h = *model->header_;
    if (h.numKeypoints_ > kMaxTrainingClasses || h.patchRadius_ > kMaxClassifiedPatchRadius) {
        for (int32_t i = 0; i < numKeypoints; ++i) rates[i] = 0.0f;
        return 0.0f;
    }
    std::vector<int32_t> right(static_cast<size_t>(numKeypoints), 0);
    std::vector<int32_t> classified(static_cast<size_t>(numKeypoints), 0);
    RandomViewGenerator generator;
    generator.setSource(image, width, height);
    ImagePyramid pyramid;
    for (int32_t view = 0; view < numViews; ++view) {
        if (!renderView(generator, pyramid, levels)) break;
        for (int32_t i = 0; i < numKeypoints; ++i) {
            const ModelKeypoint& kp = keypoints[i];
            if (kp.idx == -1 || truncToInt(kp.level) >= levels) continue;
            // The first training has up to 256 classes: the evaluation votes with a table that
            // holds them all, where run-time classification stops at 128.
            const FernVote vote =
                classifyOne<kMaxTrainingClasses>(*model, pyramid, inView(generator, kp));
            if (vote.classIndex < 0) continue;
            ++classified[static_cast<size_t>(i)];
            if (vote.classIndex == kp.idx) ++right[static_cast<size_t>(i)];
        }
    }
    float sum = 0.0f;
    for (int32_t i = 0; i < numKeypoints; ++i) {
        const size_t u = static_cast<size_t>(i);
        // Views without a vote stay out of the denominator: 600 right of 800 classified gives 0.75
        // even when 1000 views were drawn. A keypoint that was never classified gets 0 instead of
        // a division by zero, and still weighs on the mean.
        rates[i] = keypoints[i].idx == -1 || classified[u] == 0
                       ? 0.0f
                       : static_cast<float>(right[u]) / static_cast<float>(classified[u]);
        sum += rates[i];
    }
    return sum / static_cast<float>(numKeypoints);
}

}  // namespace tarvo
