/*
 * Recognises keypoints by cutting a square patch around each from its pyramid level and letting
 * the model's ferns vote on the class. Class and score are written back into the keypoints, where
 * matchKeypointsToClasses reads them to keep the best keypoint of each class, strongest class
 * first.
 */
#include "tarvo/tracking/detect/fern_classification.h"

#include <algorithm>
#include <cfloat>

#include "tarvo/base/float_to_int.h"

namespace tarvo {

bool extractPatch(const ImagePyramid* pyramid, const ModelKeypoint* kp, uint8_t* patch, int32_t r) {
    // Adding 0.5 and truncating rounds positions that are not negative to the nearest pixel: 12.6
    // becomes 13.
    const int32_t x = truncToInt(kp->u + 0.5f);
    const int32_t y = truncToInt(kp->v + 0.5f);
    const Image& level = pyramid->level(truncToInt(kp->level));
    const int32_t width = static_cast<int32_t>(level.width());
    const int32_t height = static_cast<int32_t>(level.height());
    // In 64 bits: a saturated position from a far-off mapped point must not wrap inside.
    const int64_t x64 = x, y64 = y;
    // The whole patch has to lie inside the level: with r = 7 and width 100, x may run from 7 to
    // 92.
    if (x64 - r < 0 || y64 - r < 0 || x64 >= width - r || y64 >= height - r) return false;
    const int32_t side = 2 * r + 1;
    const uint8_t* src = level.pixels() + static_cast<size_t>(y - r) * width + (x - r);
    for (int32_t row = 0; row < side; ++row) {
        std::copy(src, src + side, patch + row * side);
        src += width;
    }
    return true;
}

template <uint32_t kVoteTableSize>
FernVote classifyOne(const ModelData& model, const ImagePyramid& pyramid, const ModelKeypoint& kp) {
    // The buffer has a fixed size, so the radius must have been checked against its limit before
    // this call, as classifyKeypoints does.
    uint8_t patch[kMaxPatchBytes];
    if (!extractPatch(&pyramid, &kp, patch, static_cast<int32_t>(model.header_->patchRadius_))) {
        return FernVote{};
    }
    return voteForPatch<kVoteTableSize>(model, patch);
}

template FernVote classifyOne<kMaxClassifiedClasses>(const ModelData&, const ImagePyramid&,
                                                     const ModelKeypoint&);
template FernVote classifyOne<kMaxTrainingClasses>(const ModelData&, const ImagePyramid&,
                                                   const ModelKeypoint&);

bool classifyKeypoints(const ModelData* model, const ImagePyramid* pyramid,
                       ModelKeypoint* keypoints, int32_t count) {
    if (model == nullptr || pyramid == nullptr || keypoints == nullptr || !model->header_) {
        return false;
    }
    const ModelHeader& h = *model->header_;
    // Compared as unsigned: a huge radius read from a file must not pass as negative.
    if (h.patchRadius_ > kMaxClassifiedPatchRadius || h.numKeypoints_ > kMaxClassifiedClasses ||
        h.numFerns_ > kMaxClassifiedFerns) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        const FernVote vote = classifyOne<kMaxClassifiedClasses>(*model, *pyramid, keypoints[i]);
        keypoints[i].score = vote.score;
        keypoints[i].idx = vote.classIndex;
    }
    return true;
}

int32_t matchKeypointsToClasses(const ModelData* model, const ImagePyramid* pyramid,
                                ModelKeypoint* keypoints, int32_t count, ClassMatch* out,
                                int32_t numClasses) {
    if (model == nullptr || pyramid == nullptr || keypoints == nullptr || out == nullptr ||
        !model->header_ || numClasses < 0 ||
        static_cast<uint32_t>(numClasses) != model->header_->numKeypoints_) {
        return 0;
    }
    if (!classifyKeypoints(model, pyramid, keypoints, count)) return 0;
    // Until the sort, slot c belongs to class c; a score of -FLT_MAX marks it as empty.
    for (int32_t c = 0; c < numClasses; ++c) out[c] = {c, -1, -FLT_MAX};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = keypoints[i].idx;
        if (c < 0) continue;
        // The first of equal scores wins. Scores -4, -2 and -7 for classes 3, 3 and 5 leave class
        // 3 with the second keypoint and class 5 with the third.
        if (keypoints[i].score > out[c].score) {
            out[c].score = keypoints[i].score;
            out[c].keypointIndex = i;
        }
    }
    std::sort(out, out + numClasses,
              [](const ClassMatch& a, const ClassMatch& b) { return compareScoreGreater(a, b); });
    // Empty slots have sunk to the end, still with keypointIndex -1, so the count stops at the
    // first of them.
    int32_t matched = 0;
    while (matched < numClasses && out[matched].score != -FLT_MAX) ++matched;
    return matched;
}

}  // namespace tarvo
