/*
 * Turns a rectangle of a grey image into a target that can be detected and tracked. The build
 * crops the region, extracts features from it at four scales, resamples it into the tracking image
 * and picks tracking points on that image. Each step stores its result in the target for the next
 * one, and a failed step clears the target. The builder keeps its descriptor, feature scratch and
 * scaling buffer between builds, so two builds must not share a builder at the same time.
 */
#include "tarvo/tracking/model/image_target.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tarvo/base/float_to_int.h"
#include "tarvo/core/image_buffers.h"
#include "tarvo/imgproc/grey.h"
#include "tarvo/imgproc/resampling/resize.h"
#include "tarvo/tracking/follow/tracking_point_selection.h"
#include "tarvo/tracking/model/model_data.h"

namespace tarvo {

namespace {

constexpr int32_t kTargetCellSide = 18;
constexpr int32_t kTargetCornersPerCell = 16;
constexpr float kScaleStep = 0.7f;
constexpr float kMinSpread = 0.3f;
constexpr int32_t kTrackingGridLevels = 3;
constexpr uint32_t kMinPointsPerGridLevel = 4;
constexpr int32_t kTrackingMargin = 10;
constexpr float kTrackingCornerThreshold = 10.0f;

}  // namespace

void ImageTarget::clear() {
    // Goes before the image, because the pyramid views that image's pixels.
    trackingPyramid.reset();
    trackingImage.reset();
    gridLevelCounts.reset();
    trackingPositions.reset();
    for (DescriptorSet& set : descriptorSets) set.resize(0);
    // regionWidth and regionHeight keep their old values through a clear; build overwrites them
    // before its steps read them.
    trackingPointCount = 0;
    descriptorTotal = kNoDescriptors;
    physicalWidth = -FLT_MAX;
    physicalHeight = -FLT_MAX;
}

// Compares the bounding box of the features, in whole pixels, with the region. In a 200 x 100
// region, features spanning x 20 to 90 and y 10 to 45 pass with 0.35 each way. An empty set leaves
// each maximum at 0 and each minimum at the full side, so the spans are negative and the test
// fails.
bool descriptorSpreadOk(int32_t width, int32_t height, const DescriptorSet* set) {
    int32_t minX = width, maxX = 0, minY = height, maxY = 0;
    for (uint32_t i = 0; i < set->size(); ++i) {
        const int32_t x = static_cast<int32_t>((*set)[i].x);
        const int32_t y = static_cast<int32_t>((*set)[i].y);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    return static_cast<float>(maxY - minY) / static_cast<float>(height) >= kMinSpread &&
           static_cast<float>(maxX - minX) / static_cast<float>(width) >= kMinSpread;
}

ImageTargetBuilder::ImageTargetBuilder() : descriptor_(makeOwned<GradientHistogramDescriptor>()) {}

// Runs the detector once per scale, on the region itself first and then on shrunken copies. A
// region 333 pixels wide is searched at widths 333, 233, 163 and 114. The copies are made from the
// full region each time, so resampling blur does not build up from scale to scale.
bool ImageTargetBuilder::buildDescriptorSets(ImageTarget* target, const Image* region) {
    const int32_t w = static_cast<int32_t>(region->width());
    const int32_t h = static_cast<int32_t>(region->height());
    float s = 1.0f;
    for (int32_t k = 0; k < kDescriptorScales; ++k) {
        const int32_t wk = static_cast<int32_t>(static_cast<float>(w) * s);
        const int32_t hk = static_cast<int32_t>(static_cast<float>(h) * s);
        const uint8_t* pixels = region->pixels();
        if (wk != w || hk != h) {
            // Truncation can use up a small side: 2 pixels become 2, 1 and then 0, which leaves
            // nothing to sample.
            if (wk < 1 || hk < 1) return false;
            // The buffer is replaced only when too small. As the scales shrink, the first reduced
            // one sizes it for the rest of the build, and later builds of smaller regions reuse
            // it.
            if (scaled_.size() < uint64_t(wk) * uint64_t(hk)) {
                scaled_ = AllocArray<uint8_t>(uint64_t(wk) * uint64_t(hk));
            }
            resizeGrey(region->pixels(), w, h, scaled_.data(), wk, hk);
            pixels = scaled_.data();
        }
        DescriptorSet& set = target->descriptorSets[k];
        if (detectGridFeatures(pixels, wk, hk, kTargetCellSide, kTargetCellSide,
                               kTargetCornersPerCell, descriptor_.get(), &work_, &set,
                               static_cast<int32_t>(kMaxFeaturesPerScale)) < 0) {
            return false;
        }
        // Dividing by the scale brings the features back to region pixels: x = 70 found at scale
        // 0.7 is stored as 100.
        for (uint32_t i = 0; i < set.size(); ++i) {
            set[i].x /= s;
            set[i].y /= s;
        }
        s *= kScaleStep;
    }
    // Only the full-scale set is tested for spread; the smaller scales just have to reach the
    // minimum count that build checks.
    if (!descriptorSpreadOk(w, h, &target->descriptorSets[0])) {
        target->descriptorTotal = 0;
        return false;
    }
    uint32_t total = 0;
    for (DescriptorSet& set : target->descriptorSets) {
        set.resize(std::min(set.size(), kMaxFeaturesPerScale));
        total += set.size();
    }
    target->descriptorTotal = total;
    return true;
}

// Scales the larger side to kTrackingImageSide, up or down, and rounds both sides to the nearest
// pixel. An 800 x 600 region has f = 0.5 and gives 400 x 300; a 200 x 150 one is enlarged to the
// same size.
bool ImageTargetBuilder::makeTrackingImage(ImageTarget* target, const Image* region) {
    const int32_t w = static_cast<int32_t>(region->width());
    const int32_t h = static_cast<int32_t>(region->height());
    const float f = static_cast<float>(kTrackingImageSide) / static_cast<float>(std::max(w, h));
    const int32_t tw = truncToInt(static_cast<float>(w) * f + 0.5f);
    const int32_t th = truncToInt(static_cast<float>(h) * f + 0.5f);
    target->trackingImage = makeOwned<Image>();
    target->trackingImage->create(static_cast<uint32_t>(tw), static_cast<uint32_t>(th), 1);
    if (tw == w && th == h) {
        // Both images have one channel and equal sides here, so the region's byte count fits the
        // new image too.
        std::memcpy(target->trackingImage->pixels(), region->pixels(), region->byteCount());
    } else {
        resizeGrey(region->pixels(), w, h, target->trackingImage->pixels(), tw, th);
    }
    return true;
}

bool ImageTargetBuilder::buildTrackingData(ImageTarget* target) {
    Image& image = *target->trackingImage;
    target->trackingPyramid = makeOwned<ScaledImagePyramid>();
    // A pyramid that reports failure is turned into bad_alloc, so that build handles it like any
    // failed allocation.
    if (!target->trackingPyramid->buildFromImage(image, 4)) throw std::bad_alloc();

    // The point selection works on a model; this one carries a copy of the tracking image.
    ModelData model;
    model.header_ = makeOwned<ModelHeader>();
    ModelHeader::init(model.header_.get());
    ModelHeader& header = *model.header_;
    // The model gets two sizes: the region's for detection, and the tracking image's for the
    // pixels it carries.
    header.detModelWidth_ = target->regionWidth;
    header.detModelHeight_ = target->regionHeight;
    header.modelImageWidth_ = image.width();
    header.modelImageHeight_ = image.height();
    header.numGridLevels_ = kTrackingGridLevels;
    model.modelImage_ = AllocArray<uint8_t>(image.byteCount());
    std::memcpy(model.modelImage_.data(), image.pixels(), image.byteCount());
    buildTrackingPoints(&model, kTrackingMargin, nullptr, 1, 0, kTrackingCornerThreshold);

    // Each grid level must bring enough points by itself: counts of 40, 12 and 3 fail although
    // they add up to 55. Nothing has been copied to the target yet.
    for (int32_t l = 0; l < kTrackingGridLevels; ++l) {
        if (model.gridLevelCounts_[static_cast<size_t>(l)] < kMinPointsPerGridLevel) return false;
    }
    target->gridLevelCounts = AllocArray<uint32_t>(4);
    uint32_t total = 0;
    for (int32_t l = 0; l < kTrackingGridLevels; ++l) {
        target->gridLevelCounts[static_cast<size_t>(l)] = model.gridLevelCounts_[size_t(l)];
        total += model.gridLevelCounts_[static_cast<size_t>(l)];
    }
    target->trackingPositions = AllocArray<int32_t>(2 * uint64_t{total});
    // Copied out because the model is gone when this method returns. Positions are (x, y) pairs,
    // so 55 points take 110 integers.
    std::memcpy(target->trackingPositions.data(), model.trackingPositions_.data(),
                2 * sizeof(int32_t) * total);
    target->trackingPointCount = total;
    return true;
}

bool ImageTargetBuilder::build(ImageTarget* target, const uint8_t* pixels, int32_t width,
                               int32_t height, int32_t x, int32_t y, int32_t w, int32_t h,
                               float physicalWidth) {
    // NaN fails this test too.
    if (!(physicalWidth > 0.0f) || target == nullptr) return false;
    // Cleared before the region is checked, so a rejected region cannot leave the previous
    // target's data in place.
    target->clear();
    target->physicalWidth = physicalWidth;
    target->physicalHeight = physicalWidth * static_cast<float>(h) / static_cast<float>(w);
    // The sums are taken in 64 bits, since x + w could overflow int32_t when w is near its maximum
    // and then slip under the width.
    const bool inside = w > 0 && h > 0 && x >= 0 && y >= 0 && x <= width && y <= height &&
                        int64_t{x} + w <= width && int64_t{y} + h <= height;
    if (!inside) {
        target->clear();
        return false;
    }
    target->regionWidth = static_cast<uint32_t>(w);
    target->regionHeight = static_cast<uint32_t>(h);
    try {
        Image region;
        region.create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1);
        cropImage(pixels, region.pixels(), width, height, 1, x, y, w, h);
        bool built = buildDescriptorSets(target, &region);
        // Every scale has to reach the minimum, not just the total. Once built is false, the &&
        // chain below skips the tracking steps.
        for (const DescriptorSet& set : target->descriptorSets) {
            built = built && set.size() >= static_cast<uint32_t>(kMinGridCorners);
        }
        built = built && makeTrackingImage(target, &region) && buildTrackingData(target);
        if (built) return true;
    } catch (const std::bad_alloc&) {
    }
    // Both a failed step and a caught bad_alloc end here, so the caller never sees a half-built
    // target.
    target->clear();
    return false;
}

bool ImageTargetBuilder::buildFromRgb(ImageTarget* target, const uint8_t* pixels, int32_t width,
                                      int32_t height, int32_t channels, float physicalWidth,
                                      int32_t x, int32_t y, int32_t w, int32_t h) {
    if (channels != 3) return build(target, pixels, width, height, x, y, w, h, physicalWidth);
    try {
        // A negative side counts as 0; converted directly to uint64_t it would ask for an enormous
        // buffer. The grey copy lives until build returns, which is long enough because build
        // crops its own region from it.
        AllocArray<uint8_t> grey(uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)));
        convertRgbToGrey(pixels, grey.data(), width, height);
        return build(target, grey.data(), width, height, x, y, w, h, physicalWidth);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace tarvo
