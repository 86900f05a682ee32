// Grid features: corners found cell by cell over an image, each described by the
// gradient-histogram descriptor, and their nearest-neighbour matching. Image targets keep four
// sets of them (one per scale of their region); every frame with image targets gets one set.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/core/array.h"
#include "tarvo/tracking/detect/corner_point.h"
#include "tarvo/tracking/detect/gradient_histogram_descriptor.h"

namespace tarvo {

struct GridFeature {
    float x;  // pixels of the image the feature was found in
    float y;
    float descriptor[kDescriptorLength];
};

using DescriptorSet = Array<GridFeature>;

struct FeatureMatch {
    int32_t queryIndex;
    int32_t modelIndex;
    float score;  // the negated mean squared descriptor distance: higher is better
};

// Scratch of the grid feature detector, kept between calls and grown when too small.
struct GridFeatureWork {
    AllocArray<uint8_t> tiles;  // the corner detector's tile planes
    AllocArray<CornerPoint> corners;
    AllocArray<uint8_t> blurred;
    AllocArray<uint8_t> blurScratch;
};

inline constexpr int32_t kMinGridCorners = 12;

// Corners (threshold 10, margin 10, perCell per cell of a grid of about cellWidth x cellHeight
// cells) described on the 5-tap blurred image. With maxCount > 0 only the maxCount strongest
// corners are described. Returns the number of features in `out`, or -1 when fewer than 12
// corners were found or the image holds no cell. Throws std::bad_alloc.
int32_t detectGridFeatures(const uint8_t* pixels, int32_t width, int32_t height, int32_t cellWidth,
                           int32_t cellHeight, int32_t perCell,
                           GradientHistogramDescriptor* descriptor, GridFeatureWork* work,
                           DescriptorSet* out, int32_t maxCount);

// The features of a camera frame: cells of 18 x 18, 8 per cell, at most 2048 corners.
int32_t detectFrameFeatures(const uint8_t* pixels, int32_t width, int32_t height,
                            GradientHistogramDescriptor* descriptor, GridFeatureWork* work,
                            DescriptorSet* out);

// For each query feature its nearest model feature, when that lies below 0.0064 and clearly
// nearer than the runner-up (ratio at most 0.9). Returns the number of matches, also stored as
// the size of `out`. Throws std::bad_alloc.
int32_t matchDescriptorSets(const DescriptorSet* query, const DescriptorSet* model,
                            Array<FeatureMatch>* out, bool rejectNearSecond);

}  // namespace tarvo
