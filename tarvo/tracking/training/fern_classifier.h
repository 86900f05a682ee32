// Building a random-fern classifier (offline): the training tally, the comparison positions,
// the log posteriors and their compression into the compact leaf records of a ModelData.
//
// Counts are 16-bit: every class starts each leaf at `prior` and gains one per view that drops
// it there, so training must use fewer than 32767 views.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/tracking/model/model_data.h"

namespace tarvo {

struct FernCounts {
    uint32_t prior = 1;           // starting count of every class in every leaf (low 16 bits used)
    uint32_t baseCount = 1;       // numerator of each leaf's base value
    AllocArray<uint16_t> counts;  // F*2^D*K, entry (f*2^D + j)*K + c
    AllocArray<float> logPosteriors;  // same indexing
    AllocArray<float> leafBase;       // F*2^D

    static void init(FernCounts* counts);
    // False on an allocation failure (nothing is then held).
    static bool allocate(FernCounts* counts, int32_t numFerns, int32_t numClasses, int32_t depth);
    static void release(FernCounts* counts);
};

// Empties the model and gives it a fresh header with the classifier's sizes, K keypoints
// {0, 0, 0, 0, -1} and zeroed comparison arrays of F*D entries. False on an allocation failure.
bool allocateClassifier(int32_t numFerns, int32_t depth, int32_t r, int32_t numKeypoints,
                        ModelData* model);

// Draws the comparison positions after seeding the random source with 1 (so every training
// draws the same ones), or maps the preset pairs (four values per comparison) into the patch by
// the C remainder. False when r <= 0 or a position falls outside the patch.
bool generateComparisonPositions(ModelData* model, const int32_t* presetPairs);

// ln(count / total) for every class of every leaf, and ln(baseCount / total) per leaf.
void computeLogPosteriors(FernCounts* counts, int32_t numFerns, int32_t numClasses, int32_t depth);

// Keeps, per fern, the class-leaf pairs whose log posterior above the leaf's base lies above
// the fern's 95th percentile, as entries {class, ceil(value)}, at most 255 per leaf (the
// strongest). The leaf block is sized from the entries kept. False on an allocation failure or
// for more classes than a byte can name.
bool compressDistributions(const FernCounts* counts, ModelData* model);

}  // namespace tarvo
