/*
 * Builds the fern classifier of a target model: it allocates the model arrays, picks the pixel
 * pairs the ferns compare, and turns training counts into compact leaf tables. The counts live in
 * a FernCounts, which is initialised, then allocated, and filled by the caller.
 * computeLogPosteriors must run on them before compressDistributions, which reads only the
 * logarithms and not the counts.
 */
#include "tarvo/tracking/training/fern_classifier.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <vector>

#include "tarvo/base/float_to_int.h"
#include "tarvo/base/random.h"
#include "tarvo/tracking/detect/fern_vote.h"

namespace tarvo {

void FernCounts::init(FernCounts* counts) {
    // The arrays are dropped on init, and the prior must be set before allocate, which fills the
    // counts with it.
    release(counts);
    counts->prior = 1;
    counts->baseCount = 1;
}

bool FernCounts::allocate(FernCounts* counts, int32_t numFerns, int32_t numClasses, int32_t depth) {
    release(counts);
    if (numFerns < 0 || numClasses < 0 || depth < 0 || depth >= 32) return false;
    // Each fern has 2^depth leaves and each leaf one row of numClasses values: 30 ferns of depth
    // 10 give 30720 rows. The value for a class is at leaf * numClasses + class.
    const uint64_t leaves = uint64_t(numFerns) << depth;
    try {
        counts->counts = AllocArray<uint16_t>(leaves * uint64_t(numClasses));
        counts->logPosteriors = AllocArray<float>(leaves * uint64_t(numClasses));
        counts->leafBase = AllocArray<float>(leaves);
    } catch (const std::bad_alloc&) {
        release(counts);
        return false;
    }
    // Every class starts at the prior, so with the default of 1 an unseen class still has a finite
    // logarithm.
    std::fill(counts->counts.begin(), counts->counts.end(),
              static_cast<uint16_t>(counts->prior & 0xFFFF));
    return true;
}

void FernCounts::release(FernCounts* counts) {
    counts->counts.reset();
    counts->logPosteriors.reset();
    counts->leafBase.reset();
}

bool allocateClassifier(int32_t numFerns, int32_t depth, int32_t r, int32_t numKeypoints,
                        ModelData* model) {
    modelDataRelease(model);
    try {
        model->header_ = makeOwned<ModelHeader>();
        ModelHeader::init(model->header_.get());
        ModelHeader& h = *model->header_;
        h.numFerns_ = static_cast<uint32_t>(numFerns);
        h.numKeypoints_ = static_cast<uint32_t>(numKeypoints);
        h.fernDepth_ = static_cast<uint32_t>(depth);
        h.patchRadius_ = static_cast<uint32_t>(r);
        model->keypoints_ = AllocArray<ModelKeypoint>(h.numKeypoints_);
        for (ModelKeypoint& kp : model->keypoints_) kp.idx = -1;
        // One pixel pair per fern and depth level. The product is widened to 64 bits so that it
        // cannot wrap.
        const uint64_t comparisons = uint64_t{h.numFerns_} * h.fernDepth_;
        model->compPosFirst_ = AllocArray<uint32_t>(comparisons);
        model->compPosSecond_ = AllocArray<uint32_t>(comparisons);
    } catch (const std::bad_alloc&) {
        modelDataRelease(model);
        return false;
    }
    return true;
}

bool generateComparisonPositions(ModelData* model, const int32_t* presetPairs) {
    const ModelHeader& h = *model->header_;
    const int32_t r = static_cast<int32_t>(h.patchRadius_);
    if (r <= 0) return false;
    const int32_t side = 2 * r + 1;
    // A fixed seed gives the same pairs on every run with the same sizes.
    randomSeed(1);
    const uint64_t comparisons = uint64_t{h.numFerns_} * h.fernDepth_;
    for (uint64_t i = 0; i < comparisons; ++i) {
        int32_t v[4];
        for (int32_t j = 0; j < 4; ++j) {
            // C remainder: a negative preset keeps its sign and may leave the patch.
            v[j] = presetPairs != nullptr ? presetPairs[i * 4 + j] % side - r
                                          : static_cast<int32_t>(randomDraw() % side) - r;
        }
        // Offsets from -r to r become a row-major index into the patch. With r = 3 the side is 7,
        // and the offset (-3, 2) gives 0 + 5 * 7 = 35.
        const int32_t first = (v[0] + r) + (v[1] + r) * side;
        const int32_t second = (v[2] + r) + (v[3] + r) * side;
        // On failure the pairs before this one are already written, so the caller must not use the
        // arrays after false.
        if (first < 0 || second < 0 || first >= side * side || second >= side * side) {
            return false;
        }
        model->compPosFirst_[i] = static_cast<uint32_t>(first);
        model->compPosSecond_[i] = static_cast<uint32_t>(second);
    }
    return true;
}

// The sizes must be those given to allocate. leafBase is the logarithm a class with exactly
// baseCount samples would have in that leaf, so subtracting it later cancels the leaf total.
void computeLogPosteriors(FernCounts* counts, int32_t numFerns, int32_t numClasses, int32_t depth) {
    const uint64_t leaves = uint64_t(numFerns) << depth;
    const uint64_t k = uint64_t(numClasses);
    for (uint64_t leaf = 0; leaf < leaves; ++leaf) {
        const uint16_t* row = counts->counts.data() + leaf * k;
        int32_t total = 0;
        for (uint64_t c = 0; c < k; ++c) total += static_cast<int16_t>(row[c]);
        float* out = counts->logPosteriors.data() + leaf * k;
        for (uint64_t c = 0; c < k; ++c) {
            out[c] = std::log(static_cast<float>(static_cast<int16_t>(row[c])) /
                              static_cast<float>(total));
        }
        counts->leafBase[leaf] =
            std::log(static_cast<float>(counts->baseCount) / static_cast<float>(total));
    }
}

namespace {

struct Candidate {
    float value;
    uint32_t classIndex;
};

// trunc(-16 * leafBase) as a byte; a leaf seen so often that it would pass 255 stays at 255.
uint8_t quantisedOffset(float leafBase) {
    // With 100 classes at a count of 1 and a baseCount of 1, leafBase is ln(1/100) = -4.605 and
    // the byte is trunc(73.68) = 73. A positive leafBase, from a total below baseCount, gives 0.
    const int32_t offset = truncToInt(-16.0f * leafBase);
    return static_cast<uint8_t>(std::clamp(offset, 0, 255));
}

uint8_t quantisedWeight(float value) {
    // Rounding up gives any value above zero a weight of at least 1. A count of 8 against a
    // baseCount of 1 has the value ln 8 = 2.08 and the weight 3.
    return static_cast<uint8_t>(std::clamp(truncToInt(std::ceil(value)), 0, 255));
}

}  // namespace

bool compressDistributions(const FernCounts* counts, ModelData* model) {
    const ModelHeader& h = *model->header_;
    const uint32_t k = h.numKeypoints_;
    // An entry stores its class index in one byte, and the shift below needs a depth under 32.
    if (k > kMaxTrainingClasses || h.fernDepth_ >= 32) return false;
    const uint32_t leavesPerFern = 1u << h.fernDepth_;
    const uint64_t leaves = uint64_t{h.numFerns_} * leavesPerFern;
    const uint64_t valuesPerFern = uint64_t{k} * leavesPerFern;
    // About one value in twenty is kept per fern. With 100 classes and 1024 leaves that is index
    // 5120 of 102400; with 8 values in all the index is 0 and nothing is above the cut.
    const uint64_t cutIndex = static_cast<uint64_t>(truncToInt(0.05 * double(valuesPerFern) + 0.5));

    try {
        // First the entries of every leaf, so that the block is sized from what is kept.
        std::vector<std::vector<Candidate>> kept(leaves);
        // Holds one fern's values by leaf and class and is reused for each fern; only the copy
        // made from it below is put in order.
        std::vector<float> sorted(valuesPerFern);
        for (uint32_t f = 0; f < h.numFerns_; ++f) {
            const uint64_t firstLeaf = uint64_t{f} * leavesPerFern;
            for (uint64_t j = 0; j < leavesPerFern; ++j) {
                const float base = counts->leafBase[firstLeaf + j];
                for (uint32_t c = 0; c < k; ++c) {
                    sorted[j * k + c] = counts->logPosteriors[(firstLeaf + j) * k + c] - base;
                }
            }
            std::vector<float> order = sorted;
            std::sort(order.begin(), order.end(), std::greater<float>());
            // The cut is shared by all leaves of the fern, so some leaves may keep many entries
            // and others none.
            const float cut = cutIndex < order.size() ? order[cutIndex] : -FLT_MAX;
            for (uint64_t j = 0; j < leavesPerFern; ++j) {
                std::vector<Candidate>& leaf = kept[firstLeaf + j];
                for (uint32_t c = 0; c < k; ++c) {
                    const float v = sorted[j * k + c];
                    // Values equal to the cut are dropped, so ties can only make the kept share
                    // smaller.
                    if (v > cut) leaf.push_back({v, c});
                }
                if (leaf.size() > CompactDistribution::kMaxEntries) {
                    // The strongest entries survive, with the lower class first among equals; the
                    // second sort then restores class order.
                    std::stable_sort(
                        leaf.begin(), leaf.end(),
                        [](const Candidate& a, const Candidate& b) { return a.value > b.value; });
                    leaf.resize(CompactDistribution::kMaxEntries);
                    std::sort(leaf.begin(), leaf.end(), [](const Candidate& a, const Candidate& b) {
                        return a.classIndex < b.classIndex;
                    });
                }
            }
        }

        uint64_t entries = 0;
        for (const auto& leaf : kept) entries += leaf.size();
        model->distributions_ = AllocArray<uint8_t*>(leaves);
        model->leafBlock_ =
            AllocArray<uint8_t>(2 * entries + CompactDistribution::kHeaderBytes * leaves);
        uint8_t* next = model->leafBlock_.data();
        for (uint64_t i = 0; i < leaves; ++i) {
            // The table points into leafBlock_, so the block must live as long as the table and
            // must not be reallocated.
            model->distributions_[i] = next;
            next[0] = static_cast<uint8_t>(kept[i].size());
            next[1] = quantisedOffset(counts->leafBase[i]);
            uint8_t* entry = next + CompactDistribution::kHeaderBytes;
            for (const Candidate& candidate : kept[i]) {
                *entry++ = static_cast<uint8_t>(candidate.classIndex);
                *entry++ = quantisedWeight(candidate.value);
            }
            next = entry;
        }
    } catch (const std::bad_alloc&) {
        // Both go together, since the table would otherwise point into a freed block.
        model->distributions_.reset();
        model->leafBlock_.reset();
        return false;
    }
    return true;
}

}  // namespace tarvo
