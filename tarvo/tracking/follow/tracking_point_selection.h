// Choosing tracking points on a model image: distinctive corners, spread over the image, in grid
// levels. Grid level 0 holds up to 25 strong corners spread apart; each further level l holds at
// most one corner per cell of a g x g grid, g = kGridSizes[l]. The tracking step samples its
// points from the first grid level with enough of them in view.
#pragma once

#include <cstdint>

#include "tarvo/core/image.h"
#include "tarvo/tracking/detect/corner_point.h"
#include "tarvo/tracking/model/model_data.h"

namespace tarvo {

inline constexpr int32_t kCandidateCapacity = 10000;
inline constexpr int32_t kGridSizes[3] = {5, 7, 10};
inline constexpr int32_t kSpreadPointCount = 25;

// Fills the tracking section of `model` (trackingPositions_, gridLevelCounts_ for its
// numGridLevels_ levels, numTrackingPoints_) from its model image: the image is blurred with the
// 7-tap Gaussian (twice unless blurPasses is 1), corners above `threshold` are ranked (on
// `simulationViews` random views when positive) and spread for level 0, and each further level
// takes one corner per grid cell. `mask` (value 255 = allowed) may be null. Throws
// std::bad_alloc; the model's tracking section is then unchanged.
void buildTrackingPoints(ModelData* model, int32_t margin, const Image* mask, int32_t blurPasses,
                         int32_t simulationViews, float threshold);

// The candidates that lie inside the margin (right and bottom bounds exclusive) and on an allowed
// mask pixel; at most `capacity` written. With simulationViews 0 they keep their order, each with
// score 1. Otherwise each is tracked on that many random views of `image` (W x H, 1 channel) and
// scored by the fraction it followed, best first (the order of equal scores is qsort's); this
// draws six values per view from the library's random source. Throws std::bad_alloc.
int32_t rankTrackingCandidates(const uint8_t* image, int32_t width, int32_t height,
                               const CornerPoint* candidates, int32_t n, int32_t margin,
                               const Image* mask, CornerPoint* out, int32_t capacity,
                               int32_t simulationViews);

// qsort comparator, higher score first: 1 when b's score is greater, 0 when equal, -1 otherwise.
int compareCandidateScore(const void* a, const void* b);

// Up to N of the candidates (best first), strong and spread: two passes of five sweeps that
// accept a candidate above a score floor with no selected point closer than a distance that
// starts at half the side of a W x H / N square and shrinks by 0.8 each sweep; the second pass
// lowers the floor.
int32_t selectSpreadPoints(int32_t n, const CornerPoint* candidates, int32_t width, int32_t height,
                           int32_t count, CornerPoint* out);

// Offline selection: the best unused candidate (score > minScore, 16 px from every selected
// point) of each cell of a cols x rows grid within the margin, then fill sweeps at 16, 8 and
// 4 px until cols * rows are selected. `flagCapacity` >= n.
int32_t gridSelectPoints(const CornerPoint* candidates, int32_t n, CornerPoint* out,
                         int32_t flagCapacity, int32_t width, int32_t height, int32_t cols,
                         int32_t rows, int32_t perCell, int32_t margin, float minScore);

// Like the first pass of selectSpreadPoints without a floor, for candidates inside the border,
// up to ten sweeps, stopping at N.
int32_t spreadPointsInBorder(int32_t n, const CornerPoint* candidates, int32_t width,
                             int32_t height, int32_t count, CornerPoint* out, int32_t border);

// Some point lies closer than d to (x, y).
bool isNearAnyPoint(const CornerPoint* points, int32_t n, float x, float y, float d);

}  // namespace tarvo
