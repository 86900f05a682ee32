// The frame pyramid: a bare table of levels of a camera frame. Level 0 views the frame's pixels;
// level l is the 2 x 2 box halving of level l - 1, (w / 2^l) x (h / 2^l). The holder (a frame
// slot of the tracker's pool) keeps one per frame and rebuilds it for every new frame, which
// allocates nothing while the frame's pixels, size and level count stay the same.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/image.h"

namespace tarvo {

// Absent until first built; its size is the level count.
using FramePyramid = AllocArray<Owned<Image>>;

// Builds `levels` levels over `pixels` (w x h, 1 channel). A table of another level count is
// released and made anew; level 0 is kept when it already views these pixels at this size; a
// level is resized only when its size differs. Throws std::bad_alloc when memory runs out: the
// table is then still releasable but its levels are not all computed.
void buildFramePyramid(FramePyramid& table, uint8_t* pixels, int32_t w, int32_t h, int32_t levels);

// Frees every level (the view of level 0 leaves the frame alone) and the table.
void releaseFramePyramid(FramePyramid& table) noexcept;

}  // namespace tarvo
