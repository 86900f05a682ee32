// Training and evaluating a model's random ferns on random views of the model image (offline).
//
// Each view draws from the library's random source; training seeds it with 1 first (through the
// comparison positions), so every training of the same image draws the same views.
#pragma once

#include <cstdint>

#include "tarvo/tracking/model/model_data.h"
#include "tarvo/tracking/training/fern_classifier.h"

namespace tarvo {

// Gives the model a classifier of numFerns ferns of `depth` comparisons over patches of radius r
// for the numKeypoints keypoints (their idx is the class), counted over numViews views. False
// for null inputs, r outside 1..12, more than 3 levels, more classes than a byte names, or an
// allocation failure; the counts are released on every path.
bool trainFerns(FernCounts* counts, const uint8_t* image, int32_t width, int32_t height,
                int32_t levels, int32_t numFerns, int32_t depth, int32_t r, int32_t numViews,
                const ModelKeypoint* keypoints, int32_t numKeypoints, ModelData* model,
                const int32_t* presetPairs);

// rates[k]: the share of views in which the ferns gave keypoint k its own class, among the
// views in which they gave it any class. Returns the mean rate; 0 for a null model or rates.
float evaluateFerns(const uint8_t* image, int32_t width, int32_t height, int32_t levels,
                    const ModelData* model, const ModelKeypoint* keypoints, int32_t numKeypoints,
                    int32_t numViews, float* rates);

}  // namespace tarvo
