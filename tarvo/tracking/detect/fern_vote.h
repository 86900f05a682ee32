// Random-fern voting: the classification of one keypoint patch by the model's ferns.
//
// Each fern answers D pixel comparisons of the patch; the answers index one of its 2^D leaves,
// whose compact record lists the classes that often fell there with a quantised log weight. A
// class's vote is the sum of its weights over the ferns; the leaves' offsets (their quantised
// base values) are summed once for the keypoint. The winning class needs a clear margin over the
// runner-up.
//
// Classification at run time accepts at most 128 classes; the offline evaluation votes for the
// up to 256 classes of a first training through the same code with a larger table.
#pragma once

#include <cfloat>
#include <cstdint>

#include "tarvo/tracking/model/model_data.h"

namespace tarvo {

inline constexpr uint32_t kMaxClassifiedClasses = 128;
inline constexpr uint32_t kMaxTrainingClasses = 256;  // class indices are one byte
inline constexpr uint32_t kMaxClassifiedFerns = 30;
inline constexpr uint32_t kMaxClassifiedPatchRadius = 12;  // a 25 x 25 patch
inline constexpr uint32_t kMaxPatchBytes =
    (2 * kMaxClassifiedPatchRadius + 1) * (2 * kMaxClassifiedPatchRadius + 1);

// The leaf that a patch reaches in one fern: bit d is set when patch[first[d]] < patch[second[d]]
// (unsigned bytes); the first comparison is the most significant bit. depth >= 1.
inline uint32_t fernLeafIndex(const uint8_t* patch, const uint32_t* first, const uint32_t* second,
                              int32_t depth) {
    uint32_t leaf = 0;
    for (int32_t d = 0; d < depth; ++d) {
        leaf = (leaf << 1) | (patch[first[d]] < patch[second[d]] ? 1u : 0u);
    }
    return leaf;
}

struct FernVote {
    float score = -FLT_MAX;  // best vote minus 1/16 of the summed offsets; -FLT_MAX: no class
    int32_t classIndex = -1;
};

// Votes with every fern of `model` for the (2r+1)^2 patch. The model must have been checked
// against the limits (K <= kVoteTableSize, F <= 30, r <= 12) by the caller.
template <uint32_t kVoteTableSize>
FernVote voteForPatch(const ModelData& model, const uint8_t* patch) {
    const ModelHeader& h = *model.header_;
    const uint32_t k = h.numKeypoints_;
    const uint32_t depth = h.fernDepth_;
    int32_t votes[kVoteTableSize] = {};
    uint32_t offsetSum = 0;
    for (uint32_t f = 0; f < h.numFerns_; ++f) {
        const uint32_t leaf =
            fernLeafIndex(patch, model.compPosFirst_.data() + f * depth,
                          model.compPosSecond_.data() + f * depth, static_cast<int32_t>(depth));
        const CompactDistribution record = model.leaf((f << depth) + leaf);
        for (uint32_t e = 0; e < record.num(); ++e) {
            const LeafEntry entry = record.entry(e);
            votes[entry.classIndex] += entry.weight;
        }
        offsetSum += record.offset();
    }

    int32_t best = votes[0];
    int32_t second = 0;  // votes are never negative, so 0 is the least "largest other vote"
    int32_t bestClass = 0;
    for (uint32_t c = 1; c < k; ++c) {
        if (votes[c] > best) {
            second = best;
            best = votes[c];
            bestClass = static_cast<int32_t>(c);
        } else if (votes[c] > second) {
            second = votes[c];
        }
    }
    FernVote vote;
    if (static_cast<float>(best - second) > 0.1f * static_cast<float>(best) && best > 0) {
        vote.score = static_cast<float>(best) - 0.0625f * static_cast<float>(offsetSum);
        vote.classIndex = bestClass;
    }
    return vote;
}

}  // namespace tarvo
