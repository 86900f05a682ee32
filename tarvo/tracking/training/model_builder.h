// The offline model builder: one reference grey image of a flat target becomes a complete
// ModelData, ready for modelDataSave. It finds keypoints that the detector finds again under
// many random views, trains ferns on them, measures how well they are recognised, keeps the
// best K with a quota per level, trains the ferns again on those, and chooses tracking points on
// a separately sized tracking image. It prints its progress and errors to standard output.
//
// The physical width stays 0: the caller sets header_->physicalWidth_ before saving, or the
// model is never attached.
#pragma once

#include <cstdint>

#include "tarvo/base/owned.h"
#include "tarvo/core/image.h"
#include "tarvo/tracking/model/model_data.h"

namespace tarvo {

struct ModelBuildOptions {
    int32_t width = 320;  // W x H: the detection model image
    int32_t height = 240;
    int32_t depth = 10;         // D, comparisons per fern
    int32_t numFerns = 30;      // F
    int32_t numKeypoints = 64;  // K, the classes
    int32_t patchRadius = 12;   // r
    int32_t levels = 3;         // L, pyramid levels of detection and training
    int32_t stableViews = 200;
    int32_t trainViews = 2000;
    int32_t trackingImageSize = 320;  // the tracking image's longer side
    uint32_t reserved0 = 0;
    const int32_t* presetPairs = nullptr;  // four values per comparison, or null
    const Image* mask = nullptr;           // W x H, 255 = allowed, or null
};

// Null (everything freed) when too few stable keypoints or tracking points are found, when a
// training fails (limits: r 1..12, L <= 3, K <= 128 for run-time use) or memory runs out.
Owned<ModelData> modelDataBuild(const uint8_t* srcPixels, int32_t srcWidth, int32_t srcHeight,
                                const ModelBuildOptions& options);

// Reorders n keypoints: first those with rate >= rateFloor or repeat >= repeatFloor, within a
// quota of K / L per level (a level may take quota + 1), scored above all others; then the rest,
// scored by the product of the two rates.
void rerankKeypoints(ModelKeypoint* keypoints, int32_t n, int32_t K, const float* recognitionRates,
                     const float* repeatRates, int32_t L, float rateFloor, float repeatFloor);

}  // namespace tarvo
