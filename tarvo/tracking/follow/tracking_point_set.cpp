/*
 * Prepares a target's points and model images for the tracking step. Building attaches the pyramid
 * levels, lays out the grid levels as consecutive index ranges, and stores the points both as
 * pixels and as plane coordinates, so one index addresses the same point in either form.
 */
#include "tarvo/tracking/follow/tracking_point_set.h"

#include <cstring>

namespace tarvo {

void trackingPointsToPlane(uint32_t width, uint32_t height, uint32_t n, const int32_t* positions,
                           float* out) {
    const float w = static_cast<float>(width);
    // In 64 bits: a model file may place a point anywhere in the i32 range.
    const int64_t halfW = width / 2;
    const int64_t halfH = height / 2;
    for (uint32_t i = 0; i < n; ++i) {
        // Both axes are divided by the width, which keeps the aspect ratio. In a 640 x 480 image
        // the point (480, 120) becomes (0.25, 0.1875).
        out[3 * i] = static_cast<float>(positions[2 * i] - halfW) / w;
        out[3 * i + 1] = static_cast<float>(halfH - positions[2 * i + 1]) / w;
        out[3 * i + 2] = 0.0f;
    }
}

void TrackingPointSet::release(TrackingPointSet* set) {
    set->levelImages.reset();
    set->levelCount = 0;
    set->positions.release();
    set->planePoints.release();
}

// A false return can leave the set partly replaced, so it must not be tracked with. The grid
// counts must not add up to more than `count`, because sampling indexes the points through them.
bool TrackingPointSet::build(const ScaledImagePyramid& pyramid, const int32_t* positions,
                             uint32_t count, int32_t gridLevelCount, const uint32_t* gridCounts,
                             TrackingPointSet* set, bool copyImages) {
    set->levelImages.reset();
    set->levelCount = 0;
    const int32_t levels = pyramid.levels();
    if (levels < 1 || levels > kMaxTrackingLevels) return false;
    set->levelImages = AllocArray<Owned<Image>>(static_cast<uint64_t>(levels));
    set->levelCount = levels;
    // Absent levels keep 0, which ends the scan in mapFrameLevelsToModel for a positive area
    // ratio.
    for (int32_t l = 0; l < kMaxTrackingLevels; ++l) set->levelAreaScale[l] = 0.0f;
    for (int32_t l = 0; l < levels; ++l) {
        Image& source = pyramid.level(l);
        Owned<Image> image = makeOwned<Image>();
        if (copyImages) {
            *image = source;
        } else {
            image->wrap(source.pixels(), source.width(), source.height(), 1);
        }
        set->levelImages[static_cast<size_t>(l)] = std::move(image);
        set->levelAreaScale[l] = 1.0f / static_cast<float>(1u << (2 * l));
    }
    if (gridLevelCount < 0 || gridLevelCount > kMaxGridLevels) return false;
    set->gridLevelCount = gridLevelCount;
    // Counts of 25, 40 and 70 give starts of 0, 25 and 65.
    int32_t start = 0;
    for (int32_t g = 0; g < kMaxGridLevels; ++g) {
        const bool present = g < gridLevelCount;
        set->gridCount[g] = present ? static_cast<int32_t>(gridCounts[g]) : 0;
        set->gridStart[g] = present ? start : 0;
        if (present) start += set->gridCount[g];
    }
    set->positions.resize(count, 2);
    set->planePoints.resize(count, 3);
    for (uint32_t i = 0; i < count; ++i) {
        set->positions[i][0] = static_cast<float>(positions[2 * i]);
        set->positions[i][1] = static_cast<float>(positions[2 * i + 1]);
    }
    const Image& base = pyramid.level(0);
    trackingPointsToPlane(base.width(), base.height(), count, positions, set->planePoints.data());
    return true;
}

}  // namespace tarvo
