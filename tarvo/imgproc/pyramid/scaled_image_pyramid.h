// ScaledImagePyramid: the unsmoothed pyramid of a target model image. Level 0 views the caller's
// pixels (never copied; they must outlive the pyramid) and level l is resizeGrey of level l - 1
// to (w / 2^l) x (h / 2^l): an exact 2 x 2 box halving where level l - 1 has even sides,
// bilinear otherwise. Its serialised size is part of the target model file.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/image.h"

namespace tarvo {

class ScaledImagePyramid {
public:
    ScaledImagePyramid() = default;
    ScaledImagePyramid(const ScaledImagePyramid&) = delete;
    ScaledImagePyramid& operator=(const ScaledImagePyramid&) = delete;

    void init() noexcept { release(); }
    // Frees every level and the table; the level count becomes 0.
    void release() noexcept;

    // False, nothing changed, for levels < 1 or a side below 1. Otherwise the old levels are
    // released and the new ones built; false when memory runs out, with nothing held. With valid
    // sizes and levels, false means memory ran out, which callers report as such.
    bool build(uint8_t* pixels, int32_t w, int32_t h, int32_t levels);
    bool buildFromImage(const Image& image, int32_t levels);

    // Bytes the model file spends on the pyramid: 12 with no levels, else
    // 20 + 8 levels + the sum over levels of 18 + (l >= 1 ? its pixel bytes : 0). True.
    bool serializedSize(uint64_t& out) const;

    int32_t levels() const { return levels_; }
    Image& level(int32_t l) const { return *level_[static_cast<size_t>(l)]; }

private:
    int32_t levels_ = 0;
    AllocArray<Owned<Image>> level_;
};

}  // namespace tarvo
