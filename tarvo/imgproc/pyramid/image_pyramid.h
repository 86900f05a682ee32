// ImagePyramid: smoothed levels of a 1-channel image for keypoint detection and matching.
//
// Level l is (w / 2^l) x (h / 2^l), each level the integer half of the one before. Level 0 is
// the input smoothed with the 5-tap or 7-tap binomial kernel; each further level is the
// decimation of the one before (every second pixel of every second row), or its resizeGrey
// where the level before has an odd side, smoothed in place with the same kernel. The smoothing
// writes only the interior of each level, so the border columns of level 0 keep what level 0
// held before (zeros after a fresh allocation) and those of higher levels their decimated
// values; stored keypoints were made with these stripes and rely on them.
//
// The level images and their table come from gAllocator, as does one scratch buffer of the
// level-0 size shared by the smoothing of every level. Rebuilding at the same size and level
// count allocates nothing.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/image.h"

namespace tarvo {

class ImagePyramid {
public:
    ImagePyramid() = default;
    ImagePyramid(const ImagePyramid&) = delete;
    ImagePyramid& operator=(const ImagePyramid&) = delete;

    // No levels, size 0 x 0, nothing held.
    void init() noexcept { freeStorage(); }
    // Frees every level, the table and the scratch; levels, width and height become 0.
    void release() noexcept { freeStorage(); }
    void freeStorage() noexcept;

    // Keeps everything when w, h and levels are the stored ones. Otherwise frees the storage and
    // makes the table, levels zeroed at their sizes, and the scratch. False, with nothing held,
    // when a side or the level count is below 1 or memory runs out.
    bool allocate(int32_t w, int32_t h, int32_t levels);

    // Smooths `pixels` (w x h) into level 0 and builds the levels above it. blurKind is 5 or 7;
    // anything else returns false with the pyramid unchanged. False also when allocate fails or
    // memory for a resize runs out; the pyramid is then still releasable. With a valid kind and
    // sizes of at least 1, false means memory ran out, which callers report as such.
    bool build(const uint8_t* pixels, int32_t w, int32_t h, int32_t levels, int32_t blurKind);

    int32_t levels() const { return levels_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    Image& level(int32_t l) const { return *level_[static_cast<size_t>(l)]; }

private:
    int32_t levels_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    AllocArray<Owned<Image>> level_;
    AllocArray<uint8_t> scratch_;
};

// A coordinate or length measured at fromLevel expressed at toLevel: multiplied by
// 2^(fromLevel - toLevel) going down, divided going up.
float scaleBetweenLevels(int32_t fromLevel, int32_t toLevel, float v);

}  // namespace tarvo
