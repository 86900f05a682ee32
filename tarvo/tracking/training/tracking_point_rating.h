// The offline choice of tracking points: corners rated by how distinctive their neighbourhood
// stays over the levels of a pyramid, on the model image blurred up to twice and on random views
// of each, then chosen one per cell of a 5 x 5 grid; the further grid levels are detected cell
// by cell.
#pragma once

#include <cstdint>

#include "tarvo/core/image.h"
#include "tarvo/tracking/detect/corner_point.h"
#include "tarvo/tracking/model/model_data.h"

namespace tarvo {

// For each candidate, the patch test from topLevel down to level 0 with a correlation threshold
// that grows from s by (1/s)^(1/3) per level: keep = 0 at the first failure, passCount = the
// levels passed. Throws std::bad_alloc.
void filterDistinctivePoints(const uint8_t* image, int32_t width, int32_t height, int32_t topLevel,
                             int32_t patchSize, uint64_t minVariance, const CornerPoint* candidates,
                             int32_t n, uint8_t* keep, int32_t* passCount, float s);

// score[i] = the sum over `views` random views of passCount^2 of candidate i mapped into them.
void distinctivenessOverViews(const uint8_t* image, int32_t width, int32_t height, int32_t topLevel,
                              int32_t patchSize, int32_t views, uint64_t minVariance,
                              const CornerPoint* candidates, int32_t n, uint8_t* keep, float* score,
                              float s);

// Fills the model's tracking section from its tracking image (modelImage_, modelImageWidth_ x
// modelImageHeight_, numGridLevels_ levels). False, with a message and the section unchanged,
// when fewer than 4 corners or level-0 points are found. Throws std::bad_alloc.
bool extractTrackingPoints(ModelData* model, const Image* mask);

}  // namespace tarvo
