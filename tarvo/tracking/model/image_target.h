// ImageTarget: a target built at run time from a rectangle of a grey image.
//
// Detection uses four sets of grid features of the region, at scales 0.7^k (k = 0..3) of it,
// with coordinates in region pixels. Tracking uses a tracking image (the region resampled so
// that its larger side is 400 pixels), its 4-level pyramid and tracking points chosen on it in
// three grid levels. Once built the target is only read, by several jobs at once.
#pragma once

#include <cfloat>
#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/image.h"
#include "tarvo/imgproc/pyramid/scaled_image_pyramid.h"
#include "tarvo/tracking/detect/grid_features.h"

namespace tarvo {

inline constexpr int32_t kDescriptorScales = 4;
inline constexpr uint32_t kMaxFeaturesPerScale = 256;
inline constexpr int32_t kTrackingImageSide = 400;

class ImageTarget {
public:
    static constexpr uint32_t kNoDescriptors = 0xFFFFFFFF;

    ImageTarget() = default;
    virtual ~ImageTarget() = default;
    ImageTarget(const ImageTarget&) = delete;
    ImageTarget& operator=(const ImageTarget&) = delete;

    // Releases the tracking image, pyramid and points and empties the sets (keeping their
    // storage); the first three fields return to their constructor values.
    void clear();

    uint32_t descriptorTotal = kNoDescriptors;
    float physicalWidth = -FLT_MAX;   // the application's unit
    float physicalHeight = -FLT_MAX;  // physicalWidth * regionHeight / regionWidth
    DescriptorSet descriptorSets[kDescriptorScales];
    uint32_t regionWidth = 0;
    uint32_t regionHeight = 0;
    Owned<Image> trackingImage;
    Owned<ScaledImagePyramid> trackingPyramid;  // declared after the image it views
    AllocArray<uint32_t> gridLevelCounts;       // 4 entries, 3 used
    AllocArray<int32_t> trackingPositions;      // 2 * trackingPointCount: (x, y) in tracking pixels
    uint32_t trackingPointCount = 0;
};

class ImageTargetBuilder {
public:
    // Throws std::bad_alloc.
    ImageTargetBuilder();
    virtual ~ImageTargetBuilder() = default;

    // Builds `target` from the w x h region at (x, y) of a width x height grey image. False, with
    // the target cleared, for a physical width that is not positive (target untouched), a region
    // that is empty or leaves the image, too few or too clustered features at any scale, too few
    // tracking points on a grid level, or a failed allocation.
    bool build(ImageTarget* target, const uint8_t* pixels, int32_t width, int32_t height, int32_t x,
               int32_t y, int32_t w, int32_t h, float physicalWidth);

    // The same from interleaved RGB (3 channels) or grey (any other count).
    bool buildFromRgb(ImageTarget* target, const uint8_t* pixels, int32_t width, int32_t height,
                      int32_t channels, float physicalWidth, int32_t x, int32_t y, int32_t w,
                      int32_t h);

    // The steps of build; each throws std::bad_alloc.
    bool buildDescriptorSets(ImageTarget* target, const Image* region);
    bool makeTrackingImage(ImageTarget* target, const Image* region);
    bool buildTrackingData(ImageTarget* target);

private:
    Owned<GradientHistogramDescriptor> descriptor_;
    GridFeatureWork work_;
    AllocArray<uint8_t> scaled_;  // the region at one of the smaller scales
};

// The spread test of set 0: its features span at least 0.3 of the region each way.
bool descriptorSpreadOk(int32_t width, int32_t height, const DescriptorSet* set);

}  // namespace tarvo
